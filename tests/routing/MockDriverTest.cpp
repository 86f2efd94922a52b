#include "MockDriver.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quillfen {
namespace {

using Calls = std::vector<MockDriver::Call>;

ElementInfo element(std::string role, std::optional<std::string> value = {}) {
  const bool hasValue = value.has_value();
  return ElementInfo{std::move(role), std::nullopt,     std::nullopt,
                     hasValue,        std::move(value), std::nullopt};
}

TEST(MockDriver, StartsWithNoCallsAndNoFailures) {
  MockDriver driver("com.example.a", {element("AXWindow")}, "abc");
  EXPECT_EQ(driver.frontmost, "com.example.a");
  EXPECT_EQ(driver.elements.size(), 1u);
  EXPECT_EQ(driver.sha, "abc");
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_TRUE(driver.failOn.empty());
  EXPECT_TRUE(driver.focusSucceeds);
  EXPECT_FALSE(driver.screenshotShouldFail);
}

TEST(MockDriver, ObservationsRecordNothingEvenWhenNamedInFailOn) {
  MockDriver driver("com.example.a", {}, "abc");
  driver.failOn = {"frontmostBundleId", "binarySha256"};
  EXPECT_EQ(driver.frontmostBundleId(), "com.example.a");
  EXPECT_EQ(driver.binarySha256("anything"), "abc");
  EXPECT_TRUE(driver.calls.empty());
}

TEST(MockDriver, RecordsTheExtensionsOperations) {
  MockDriver driver(std::nullopt, {element("AXButton"), element("AXTextField", "old")}, "abc");
  driver.frontWindow = Rect{1, 2, 300, 200.5};
  driver.rightClick("com.example.a", {10, 20.5});
  driver.hover("com.example.a", {-1.25, 0});
  driver.drag("com.example.a", {1, 2}, {3.5, -4});
  driver.press("com.example.a", ElementSelector{.role = "AXButton"});
  driver.setValue("com.example.a", ElementSelector{.role = "AXTextField"}, "s3cret");
  EXPECT_EQ(driver.windowFrame("com.example.a"), (Rect{1, 2, 300, 200.5}));
  driver.screenshotArea("com.example.a", "/tmp/x.png", Rect{0, 0.5, 10, 20}, {"com.d"});
  EXPECT_EQ(driver.leftOut, std::vector<std::string>{"com.d"});
  EXPECT_EQ(driver.calls, (Calls{
                              {"rightClick", "10.0,20.5"},
                              {"hover", "-1.25,0.0"},
                              {"drag", "1.0,2.0->3.5,-4.0"},
                              {"press", "role=AXButton"},
                              {"setValue", "role=AXTextField"},
                              {"windowFrame", "com.example.a"},
                              {"screenshotArea", "0.0,0.5,10.0,20.0 /tmp/x.png"},
                          }));
  // The selected snapshot element takes the value; nothing recorded holds it.
  EXPECT_EQ(driver.elements[1].value, "s3cret");

  driver.calls.clear();
  driver.frontWindow.reset();
  driver.screenshotShouldFail = true;
  const auto failure = [](auto&& call) {
    try {
      call();
    } catch (const DriverError& error) {
      return error.description();
    }
    return std::string("(returned)");
  };
  EXPECT_EQ(failure([&] { driver.press("a", ElementSelector{.role = "AXMenu"}); }),
            "element not found: role=AXMenu");
  EXPECT_EQ(failure([&] { driver.setValue("a", ElementSelector{.role = "AXMenu"}, "x"); }),
            "element not found: role=AXMenu");
  EXPECT_EQ(failure([&] { driver.windowFrame("a"); }), "element not found: window of a");
  EXPECT_EQ(failure([&] { driver.screenshotArea("a", "/p", Rect{}, {}); }),
            "screenshot failed: mock");
  driver.failOn = {"drag"};
  EXPECT_EQ(failure([&] { driver.drag("a", {0, 0}, {1, 1}); }), "os failure: drag");
  EXPECT_EQ(driver.calls.size(), 5u);
}

TEST(MockDriver, RecordsEachOperationWithItsDetail) {
  MockDriver driver(std::nullopt, {element("AXButton")}, "abc");
  driver.launch("com.example.a");
  driver.click("app", {10, 20.5}, false);
  driver.click("app", {-1.25, 0}, true);
  driver.typeText("app", "h\u00E9llo, world");
  driver.typeText("app", "");
  driver.pressKeys("app", {"cmd", "shift", "z"});
  driver.pressKeys("app", {"cmd+shift+z"});
  driver.pressKeys("app", {});
  driver.scroll("app", {-3, 5, std::nullopt});
  driver.scroll("app", {-3, 5, Point{1, 2}});
  driver.query("com.example.a", std::nullopt, false);
  driver.query("com.example.a", ElementSelector{.role = "AXButton", .index = 0}, true);
  driver.structuralState("com.example.b");
  driver.screenshot("com.example.a", "/tmp/x.png", {});
  EXPECT_EQ(driver.calls, (Calls{
                              {"launch", "com.example.a"},
                              {"click", "10.0,20.5"},
                              {"doubleClick", "-1.25,0.0"},
                              {"typeText", "h\u00E9llo, world"},
                              {"typeText", ""},
                              {"pressKeys", "cmd+shift+z"},
                              {"pressKeys", "cmd+shift+z"},
                              {"pressKeys", ""},
                              {"scroll", "-3,5"},
                              {"scroll", "-3,5"},
                              {"query", "<all>"},
                              {"query", "role=AXButton,index=0"},
                              {"structuralState", "com.example.b"},
                              {"screenshot", "/tmp/x.png"},
                          }));
  // Launch never moves the front.
  EXPECT_EQ(driver.frontmost, std::nullopt);
}

TEST(MockDriver, FocusFollowsTheSwitch) {
  struct Case {
    std::optional<std::string> frontmost;
    bool focusSucceeds;
    bool inFailOn;
    // nullopt: throws osFailure("focus")
    std::optional<bool> answer;
    std::optional<std::string> frontmostAfter;
  };
  const Case cases[] = {
      {"com.example.other", true, false, true, "com.example.a"},
      {std::nullopt, true, false, true, "com.example.a"},
      {"com.example.other", false, false, false, "com.example.other"},
      {"com.example.a", false, false, true, "com.example.a"},
      {std::nullopt, false, false, false, std::nullopt},
      {"com.example.other", true, true, std::nullopt, "com.example.other"},
  };
  for (const auto& c : cases) {
    MockDriver driver(c.frontmost, {}, "abc");
    driver.focusSucceeds = c.focusSucceeds;
    if (c.inFailOn) {
      driver.failOn = {"focus"};
    }
    if (c.answer) {
      EXPECT_EQ(driver.focus("com.example.a"), *c.answer);
    } else {
      EXPECT_THROW(
          {
            try {
              driver.focus("com.example.a");
            } catch (const DriverError& error) {
              EXPECT_EQ(error.description(), "os failure: focus");
              throw;
            }
          },
          DriverError);
    }
    EXPECT_EQ(driver.frontmost, c.frontmostAfter);
    EXPECT_EQ(driver.calls, (Calls{{"focus", "com.example.a"}}));
  }
}

TEST(MockDriver, FailOnMatchesTheRecordedName) {
  MockDriver driver(std::nullopt, {}, "abc");
  driver.failOn = {"click"};
  EXPECT_NO_THROW(driver.click("app", {1, 2}, true));
  EXPECT_THROW(driver.click("app", {1, 2}, false), DriverError);
  // The failing call stays recorded.
  EXPECT_EQ(driver.calls, (Calls{{"doubleClick", "1.0,2.0"}, {"click", "1.0,2.0"}}));
}

TEST(MockDriver, QueryReturnsValuesOnlyWhenAskedOrWithoutSelector) {
  MockDriver driver(std::nullopt, {element("AXTextField", "memo"), element("AXButton")}, "abc");
  const auto all = driver.query("x", std::nullopt, false);
  EXPECT_EQ(all, driver.elements);

  const auto stripped = driver.query("x", ElementSelector{}, false);
  ASSERT_EQ(stripped.size(), 2u);
  EXPECT_EQ(stripped[0].value, std::nullopt);
  EXPECT_TRUE(stripped[0].valuePresent);

  // Values are matched even when they are not returned.
  const auto byValue = driver.query("x", ElementSelector{.valueContains = "MEM"}, false);
  ASSERT_EQ(byValue.size(), 1u);
  EXPECT_EQ(byValue[0].role, "AXTextField");
  EXPECT_EQ(byValue[0].value, std::nullopt);

  EXPECT_EQ(driver.query("x", ElementSelector{.valueContains = "mem"}, true),
            (std::vector<ElementInfo>{driver.elements[0]}));
}

TEST(MockDriver, QueryIndexRule) {
  MockDriver driver(std::nullopt, {element("AXButton", "a"), element("AXButton", "b")}, "abc");
  struct Case {
    std::int64_t index;
    std::vector<std::string> values;
  };
  for (const auto& c : {Case{5, {"a", "b"}}, Case{-1, {"a", "b"}}, Case{1, {"b"}}}) {
    std::vector<std::string> values;
    for (const auto& e : driver.query("x", ElementSelector{.index = c.index}, true)) {
      values.push_back(*e.value);
    }
    EXPECT_EQ(values, c.values) << c.index;
  }
}

TEST(MockDriver, StructuralStateCountsRolesAndReportsFrontmost) {
  MockDriver driver("com.example.other",
                    {element("AXButton"), element("AXWindow"), element("AXButton")}, "abc");
  const auto state = driver.structuralState("com.example.a");
  EXPECT_EQ(state, (StructuralState{"com.example.other", 3, {{"AXButton", 2}, {"AXWindow", 1}}}));

  driver.frontmost.reset();
  driver.elements.clear();
  EXPECT_EQ(driver.structuralState("com.example.a"), (StructuralState{std::nullopt, 0, {}}));
}

TEST(MockDriver, ScreenshotFailsAfterRecordingAndNeverWritesAFile) {
  const auto path = (std::filesystem::temp_directory_path() / "qf-mock-never-written.png").string();
  std::filesystem::remove(path);
  MockDriver driver(std::nullopt, {}, "abc");
  driver.screenshot("app", path, {});
  EXPECT_FALSE(std::filesystem::exists(path));

  driver.screenshotShouldFail = true;
  try {
    driver.screenshot("app", path, {});
    ADD_FAILURE() << "no error";
  } catch (const DriverError& error) {
    EXPECT_EQ(error, DriverError::screenshotFailed("mock"));
  }
  // A name in failOn wins over the screenshot switch.
  driver.failOn = {"screenshot"};
  try {
    driver.screenshot("app", path, {});
    ADD_FAILURE() << "no error";
  } catch (const DriverError& error) {
    EXPECT_EQ(error, DriverError::osFailure("screenshot"));
  }
  EXPECT_EQ(driver.calls, (Calls(3, {"screenshot", path})));
}

TEST(MockDriver, FormatsCoordinatesShortestWithFraction) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {10, "10.0"},
      {20.5, "20.5"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100000, "100000.0"},
      {1e15, "1000000000000000.0"},
      {9007199254740991.0, "9007199254740991.0"},
      {0.0001, "0.0001"},
      {-1234.5625, "-1234.5625"},
      {1e20, "1.0e+20"},
      {1.5e-7, "1.5e-07"},
      {-2.5e300, "-2.5e+300"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MockDriver::formatCoordinate(c.value), c.text);
    EXPECT_EQ(std::stod(MockDriver::formatCoordinate(c.value)), c.value);
  }
}

}  // namespace
}  // namespace quillfen
