#include "ApprovedAppPolicy.h"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

using List = std::vector<std::string>;

struct AllowCase {
  const char* name;
  List approved;
  List denied;
  std::string bundleId;
  std::optional<std::string> appName;
  bool allowed;
};
void PrintTo(const AllowCase& c, std::ostream* os) {
  *os << c.name;
}

class IsAllowed : public testing::TestWithParam<AllowCase> {};

TEST_P(IsAllowed, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(ApprovedAppPolicy(c.approved, c.denied).isAllowed(c.bundleId, c.appName), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Policy, IsAllowed,
    testing::Values(
        AllowCase{"ExactBundleId", {"com.example.Notes"}, {}, "com.example.Notes", {}, true},
        AllowCase{"NothingApproved", {}, {}, "com.example.Notes", "Notes", false},
        AllowCase{"OnlyBlankApproved", {" ", "\t", "\u00A0"}, {}, "com.example.Notes", {}, false},
        AllowCase{"BlankApprovedIgnoresDenied", {}, {"other"}, "com.example.Notes", {}, false},
        AllowCase{
            "TrimmedAndCaseFolded", {"  COM.Example.NOTES\t"}, {}, "com.example.notes", {}, true},
        AllowCase{"LastComponent", {"notes"}, {}, "com.example.Notes", {}, true},
        AllowCase{"MiddleWord", {"example"}, {}, "com.example.Notes", {}, true},
        AllowCase{"UnrelatedEntry", {"mail"}, {}, "com.example.Notes", {}, false},
        AllowCase{
            "DisplayNameOnly", {"Scratch Pad"}, {}, "com.example.Notes", "My Scratch Pad", true},
        AllowCase{"DisplayNameAbsent", {"Scratch Pad"}, {}, "com.example.Notes", {}, false},
        AllowCase{"AsteriskIsLiteral", {"*"}, {}, "com.example.Notes", "Notes", false},
        AllowCase{"AsteriskInName", {"*"}, {}, "com.example.Notes", "Notes*", true},
        AllowCase{"DotIsLiteral", {"com.example."}, {}, "comXexampleXNotes", {}, false},
        AllowCase{"DeniedWins", {"com.example.Notes"}, {"notes"}, "com.example.Notes", {}, false},
        AllowCase{"DeniedByNameOnly",
                  {"com.example.Notes"},
                  {"pad"},
                  "com.example.Notes",
                  "Scratch Pad",
                  false},
        AllowCase{"BlankDeniedIgnored", {"notes"}, {"  "}, "com.example.Notes", {}, true},
        // A line break is not trimmed, so this entry never occurs in the name.
        AllowCase{"LineBreakKept", {"notes\n"}, {}, "com.example.Notes", {}, false},
        // Precomposed é in the entry against e + combining acute in the name.
        AllowCase{"CanonicalEquivalence", {"caf\u00E9"}, {}, "com.example.cafe\u0301", {}, true},
        // Full lower-case mapping, not ASCII only.
        AllowCase{"UnicodeCase", {"ÉDITEUR"}, {}, "org.example.éditeur", {}, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ApprovedAppPolicyDenies, OneNameAgainstTheDeniedEntries) {
  const ApprovedAppPolicy policy({}, {" WidgetFactory ", "caf\u00E9"});
  const struct {
    const char* name;
    bool denied;
  } cases[] = {
      {"org.gtk.WidgetFactory", true},  // case and spaces aside
      {"gtk3-widget-factory", false},   // another spelling is another name
      {"Cafe\u0301 Editor", true},      // canonically equivalent
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(policy.denies(c.name), c.denied);
  }
  EXPECT_FALSE(ApprovedAppPolicy({"x"}, {}).denies("x"));  // approval plays no part
}

TEST(ApprovedAppPolicyInit, KeepsOrderDuplicatesAndCaseButDropsBlanks) {
  const ApprovedAppPolicy policy({" Notes ", "", "notes", "Notes", "\u3000"}, {"\tMail", " "});
  EXPECT_EQ(policy.approved(), (List{"Notes", "notes", "Notes"}));
  EXPECT_EQ(policy.denied(), (List{"Mail"}));
}

TEST(ApprovedAppPolicyParseList, SplitsTrimsAndDrops) {
  struct Case {
    std::optional<std::string> text;
    List entries;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {" , ,, \t,", {}},
      {"  com.example.Notes ,", {"com.example.Notes"}},
      {",a,,B , a", {"a", "B", "a"}},
      {"x\n, y", {"x\n", "y"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApprovedAppPolicy::parseList(c.text), c.entries) << c.text.value_or("<absent>");
  }
}

}  // namespace
}  // namespace quillfen
