// Queries and assertions against the widget factory's tree, checked against what AT-SPI says.
#include "BusWatch.h"
#include "DesktopTest.h"

namespace quillfen::desktop_test {
namespace {

class QueryTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (!IsSkipped()) {
      factory_ = startApp(kWidgetFactory);
    }
  }
  std::optional<ShownApp> factory_;
};

// The application's windows are read twice, once as its children and once as its windows, so
// every element of a window is listed twice.
constexpr std::size_t kListings = 2;

TEST_F(QueryTest, QueryByRoleAndTitleFindsWhatAtspiShows) {
  struct Case {
    const char* role;
    const char* title;
    const char* atspiRole;
  };
  for (const Case& c :
       {Case{"AXCheckBox", "checkbutton", "check box"}, Case{"AXButton", "Close", "push button"},
        Case{"AXButton", "volume", "push button"}}) {
    SCOPED_TRACE(c.title);
    const std::string lowered = [&] {
      std::string text = c.title;
      for (char& ch : text) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
      return text;
    }();
    const std::vector<Accessible> expected =
        findAll(factory_->application, [&](const Accessible& object) {
          std::string name = object.name();
          for (char& ch : name) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          }
          return object.role() == c.atspiRole && name.find(lowered) != std::string::npos;
        });
    ASSERT_FALSE(expected.empty());
    const AgentRun run = runAgent(makeRequest(
        "gtk3-widget-factory",
        json::array({action("query", {{"selector", {{"role", c.role}, {"title", c.title}}}})})));
    ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
    const json& found = run.receipt(0).at("queryResult");
    ASSERT_EQ(found.size(), kListings * expected.size()) << run.transcript();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(found[i].at("role"), c.role);
      EXPECT_EQ(found[i].value("title", ""), expected[i].name());
      if (expected[i].isShowing()) {
        const auto extents = *expected[i].extents();
        EXPECT_EQ(found[i].at("frame").at("x").get<double>(), extents[0]);
        EXPECT_EQ(found[i].at("frame").at("y").get<double>(), extents[1]);
      } else {
        // GTK places widgets that are not on screen at the most negative coordinates; no
        // click may be aimed there.
        EXPECT_FALSE(found[i].contains("frame")) << found[i].dump();
      }
    }
  }
}

TEST_F(QueryTest, AnEmptyTextIsReadByOneRequest) {
  // GTK 3 reads (0, -1) as the whole text: an empty answer is the text, and asking its length
  // after it would cost a round trip through the bus per empty text, one after another.
  const std::vector<Accessible> empty =
      findAll(factory_->application, [](const Accessible& object) {
        const std::string role = object.role();
        return (role == "label" || role == "text" || role == "entry") && object.text() == "";
      });
  ASSERT_FALSE(empty.empty()) << "the widget factory shows no empty text";
  BusWatch lengths(busNameOf(factory_->application),
                   "type='method_call',interface='org.freedesktop.DBus.Properties',"
                   "member='Get',arg1='CharacterCount'");
  ASSERT_TRUE(lengths.monitoring()) << "cannot watch the accessibility bus";
  const AgentRun run = runAgent(makeRequest("gtk3-widget-factory", json::array({action("query")})));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_FALSE(run.receipt(0).at("queryResult").empty()) << run.transcript();
  const auto asked = lengths.countSoFar();
  ASSERT_TRUE(asked) << "the monitor did not see the test's own call";
  EXPECT_EQ(*asked, 0);
}

TEST_F(QueryTest, IndexKeepsTheOneMatchAtThatPosition) {
  const std::vector<Accessible> boxes =
      findAll(factory_->application, roleAndName("check box", "checkbutton"));
  ASSERT_GE(boxes.size(), 3u);
  const AgentRun run = runAgent(makeRequest(
      "gtk3-widget-factory",
      json::array(
          {action("query",
                  {{"selector", {{"role", "AXCheckBox"}, {"title", "checkbutton"}, {"index", 2}}}}),
           action("query", {{"selector", {{"role", "AXCheckBox"}, {"index", 100000}}}})})));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const json& one = run.receipt(0).at("queryResult");
  ASSERT_EQ(one.size(), 1u) << run.transcript();
  const auto extents = *boxes[2].extents();
  EXPECT_EQ(one[0].at("frame").at("x").get<double>(), extents[0]);
  EXPECT_EQ(one[0].at("frame").at("y").get<double>(), extents[1]);
  // An index beyond the matches keeps them all.
  EXPECT_GT(run.receipt(1).at("queryResult").size(), boxes.size()) << run.transcript();
}

TEST_F(QueryTest, AssertionsHoldOrFailAsTheTreeSays) {
  struct Case {
    json selector;
    json expect;
    bool holds;
  };
  const std::vector<Case> cases = {
      {{{"role", "AXCheckBox"}, {"title", "checkbutton"}}, {{"minCount", 6}}, true},
      {{{"role", "AXTextField"}}, {{"valueEquals", "entry"}}, true},
      {{{"role", "AXTextField"}}, {{"valueContains", "COMBOBOX"}}, true},
      {{{"role", "AXButton"}, {"title", "no such button here"}}, {{"exists", false}}, true},
      {{{"role", "AXButton"}, {"title", "no such button here"}}, {{"exists", true}}, false},
  };
  json actions = json::array();
  for (const Case& c : cases) {
    actions.push_back(action("assert", {{"selector", c.selector}, {"expect", c.expect}}));
  }
  const AgentRun run = runAgent(makeRequest("gtk3-widget-factory", actions));
  ASSERT_EQ(run.process.exitStatus, 2) << run.transcript();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].selector.dump() + " " + cases[i].expect.dump());
    EXPECT_EQ(run.receipt(i).at("succeeded").get<bool>(), cases[i].holds) << run.transcript();
  }
  EXPECT_EQ(run.receipt(4).value("errorMessage", ""),
            "assertion failed: role=AXButton,title~=no such button here");
}

}  // namespace
}  // namespace quillfen::desktop_test
