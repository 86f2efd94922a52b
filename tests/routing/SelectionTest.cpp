// The selection rule, describe and resolveClickPoint, shared by every driver.
#include <gtest/gtest.h>

#include "MockDriver.h"
#include "UIDriver.h"

namespace quillfen {
namespace {

ElementInfo element(std::string role, std::optional<std::string> title,
                    std::optional<std::string> identifier = {},
                    std::optional<std::string> value = {}, std::optional<Rect> frame = {}) {
  const bool hasValue = value.has_value();
  return ElementInfo{std::move(role), std::move(title), std::move(identifier),
                     hasValue,        std::move(value), frame};
}

TEST(Describe, RendersPresentFieldsInOrder) {
  struct Case {
    ElementSelector selector;
    const char* text;
  };
  const Case cases[] = {
      {{}, "<any>"},
      {{.role = "AXButton", .index = 2}, "role=AXButton,index=2"},
      {{"AXButton", "Save", "ok", "memo", 0},
       "role=AXButton,title~=Save,id=ok,value~=memo,index=0"},
      {{.title = ""}, "title~="},
      {{.index = -1}, "index=-1"},
      {{.identifier = "a,b=c"}, "id=a,b=c"},
      {{.valueContains = "x", .index = INT64_MIN}, "value~=x,index=-9223372036854775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.selector), c.text);
  }
}

// Positions refer to this snapshot.
const std::vector<ElementInfo> kSnapshot = {
    element("AXButton", "Save", "save"),                        // 0
    element("AXButton", "SAVE AS"),                             // 1
    element("AXMenuItem", "Autosave", {}, "on"),                // 2
    element("AXButton", {}, "bare"),                            // 3
    element("AXTextField", "Memo", "memo", "Caf\u00E9 latte"),  // 4
    element("AXStaticText", "\u00C9T\u00C9", {}, ""),           // 5
};

struct SelectCase {
  const char* name;
  ElementSelector selector;
  std::vector<std::size_t> selected;
};
void PrintTo(const SelectCase& c, std::ostream* os) {
  *os << c.name;
}

class SelectElements : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectElements, KeepsMatchesInOrder) {
  const auto& c = GetParam();
  std::vector<ElementInfo> expected;
  for (auto i : c.selected) {
    expected.push_back(kSnapshot[i]);
  }
  EXPECT_EQ(selectElements(kSnapshot, c.selector), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, SelectElements,
    testing::Values(SelectCase{"EmptySelectorSelectsAll", {}, {0, 1, 2, 3, 4, 5}},
                    SelectCase{"TitleIsCaseInsensitiveSubstring", {.title = "save"}, {0, 1, 2}},
                    SelectCase{"RoleIsCaseSensitive", {.role = "axbutton"}, {}},
                    SelectCase{"RoleExact", {.role = "AXButton"}, {0, 1, 3}},
                    SelectCase{"IdentifierExact", {.identifier = "save"}, {0}},
                    SelectCase{"IdentifierCaseSensitive", {.identifier = "Save"}, {}},
                    SelectCase{"EmptyTitleSelectsNothing", {.title = ""}, {}},
                    SelectCase{"EmptyValueFragmentSelectsNothing", {.valueContains = ""}, {}},
                    SelectCase{"ValueCanonicalAndFolded", {.valueContains = "CAFE\u0301"}, {4}},
                    SelectCase{"UnicodeLowerCase", {.title = "\u00E9t\u00E9"}, {5}},
                    SelectCase{"AllCriteriaMustHold", {.role = "AXButton", .title = "as"}, {1}},
                    SelectCase{"IndexPicksOneMatch", {.role = "AXButton", .index = 1}, {1}},
                    SelectCase{"IndexPastEndKeepsAll", {.role = "AXButton", .index = 3}, {0, 1, 3}},
                    SelectCase{
                        "NegativeIndexKeepsAll", {.role = "AXButton", .index = -1}, {0, 1, 3}},
                    SelectCase{"IndexOverNoMatches", {.role = "AXMenu", .index = 0}, {}},
                    SelectCase{"OnlyIndex", {.index = 0}, {0}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MatchesCriteria, RoleUnderCanonicalEquivalence) {
  EXPECT_TRUE(matchesCriteria(element("caf\u00E9", {}), {.role = "cafe\u0301"}));
  EXPECT_FALSE(matchesCriteria(element("caf\u00E9", {}), {.role = "CAF\u00C9"}));
}

TEST(MatchesCriteria, IgnoresIndex) {
  EXPECT_TRUE(matchesCriteria(kSnapshot[0], {.role = "AXButton", .index = 7}));
}

TEST(RemoveValues, KeepsValuePresent) {
  std::vector<ElementInfo> elements = {kSnapshot[4], kSnapshot[0]};
  removeValues(elements);
  EXPECT_EQ(elements[0].value, std::nullopt);
  EXPECT_TRUE(elements[0].valuePresent);
  EXPECT_EQ(elements[0].title, "Memo");
  EXPECT_FALSE(elements[1].valuePresent);
}

struct ClickCase {
  const char* name;
  std::vector<ElementInfo> elements;
  ElementSelector selector;
  std::optional<Point> point;  // nullopt: elementNotFound
};
void PrintTo(const ClickCase& c, std::ostream* os) {
  *os << c.name;
}

class ResolveClickPoint : public testing::TestWithParam<ClickCase> {};

TEST_P(ResolveClickPoint, UsesTheFirstMatchOnly) {
  const auto& c = GetParam();
  MockDriver driver(std::nullopt, c.elements, "sha");
  if (c.point) {
    EXPECT_EQ(driver.resolveClickPoint("app", c.selector), *c.point);
  } else {
    try {
      driver.resolveClickPoint("app", c.selector);
      ADD_FAILURE() << "no error";
    } catch (const DriverError& error) {
      EXPECT_EQ(error, DriverError::elementNotFound(describe(c.selector)));
    }
  }
  // One query, without values.
  EXPECT_EQ(driver.calls, (std::vector<MockDriver::Call>{{"query", describe(c.selector)}}));
}

const Rect kBox{10, 20, 100, 50};
const Rect kOther{200, 200, 10, 10};

INSTANTIATE_TEST_SUITE_P(
    Rule, ResolveClickPoint,
    testing::Values(ClickCase{"CentreOfFrame",
                              {element("AXButton", "Go", {}, {}, kBox)},
                              {.title = "go"},
                              Point{60, 45}},
                    ClickCase{"FirstWithoutFrameFails",
                              {element("AXButton", "A"), element("AXButton", "B", {}, {}, kOther)},
                              {.role = "AXButton"},
                              std::nullopt},
                    ClickCase{"NothingMatches",
                              {element("AXButton", "A", {}, {}, kBox)},
                              {.role = "AXMenu"},
                              std::nullopt},
                    ClickCase{"IndexPastEndClicksFirst",
                              {element("AXButton", "A", {}, {}, kBox),
                               element("AXButton", "B", {}, {}, kOther)},
                              {.role = "AXButton", .index = 5},
                              Point{60, 45}},
                    ClickCase{"IndexPicksLaterMatch",
                              {element("AXButton", "A", {}, {}, kBox),
                               element("AXButton", "B", {}, {}, kOther)},
                              {.role = "AXButton", .index = 1},
                              Point{205, 205}},
                    ClickCase{"ZeroSizeFrameIsItsOrigin",
                              {element("AXButton", "A", {}, {}, Rect{3.5, -4, 0, 0})},
                              {},
                              Point{3.5, -4}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ResolveClickPointFailure, QueryFailurePassesThrough) {
  MockDriver driver(std::nullopt, {element("AXButton", "A", {}, {}, kBox)}, "sha");
  driver.failOn = {"query"};
  try {
    driver.resolveClickPoint("app", {});
    ADD_FAILURE() << "no error";
  } catch (const DriverError& error) {
    EXPECT_EQ(error, DriverError::osFailure("query"));
  }
}

}  // namespace
}  // namespace quillfen
