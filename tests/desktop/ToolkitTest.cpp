// The agent on other toolkits than GTK 3: GTK 4 (window-relative positions, texts read to their
// end), Qt 5 (empty frames for what is not showing) and Chromium showing a local page.
// Every click is checked by what it did in the application; each application is started once
// for its group of tests.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "BusWatch.h"
#include "DesktopTest.h"

namespace quillfen::desktop_test {
namespace {

constexpr const char* kGtk4WidgetFactory = "/usr/bin/gtk4-widget-factory";
constexpr const char* kQtGallery = "/usr/lib/x86_64-linux-gnu/qt5/examples/widgets/gallery/gallery";
constexpr const char* kChromium = "/usr/lib/chromium/chromium";

// An application started once for a group of tests, and ended after the last of them.
class SharedApp {
 public:
  template <class Start>
  void start(Start&& startIt) {
    if (!insideVirtualDesktop()) {
      return;
    }
    initAccessibility();
    try {
      app_ = startIt();
    } catch (const std::exception& error) {
      failure_ = error.what();
    }
  }
  void end() { app_.reset(); }
  // Fails the calling test when the application could not be started.
  const ShownApp& get() const {
    if (!app_) {
      throw std::runtime_error("the application was not started: " + failure_);
    }
    return *app_;
  }

 private:
  std::optional<ShownApp> app_;
  std::string failure_;
};

json selector(const std::string& role, const std::string& title, int index = -1) {
  json fields{{"role", role}, {"title", title}};
  if (index >= 0) {
    fields["index"] = index;
  }
  return fields;
}

json clickOn(const json& which) {
  return action("click", {{"selector", which}});
}

json assertThat(const json& which, const json& expect) {
  return action("assert", {{"selector", which}, {"expect", expect}});
}

// --- GTK 4 ------------------------------------------------------------------------------------

class Gtk4Test : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    factory_.start([] {
      ShownApp shown = startShownApp(kGtk4WidgetFactory, {});
      // Away from the screen's corner, where window-relative positions would pass for screen
      // ones.
      const pid_t pid = shown.process->pid();
      moveWindowOf(pid, 457, 164);
      if (!waitUntil([pid] {
            const auto geometry = windowGeometryOf(pid);
            return geometry && (*geometry)[0] == 457 && (*geometry)[1] == 164;
          })) {
        throw std::runtime_error("the widget factory's window did not move");
      }
      return shown;
    });
  }
  static void TearDownTestSuite() { factory_.end(); }
  const Accessible& application() const { return factory_.get().application; }

  AgentRun run(json actions) { return runAgent(makeRequest("org.gtk.WidgetFactory4", actions)); }

  static inline SharedApp factory_;
};

TEST_F(Gtk4Test, ClickBySelectorTogglesTheCheckBoxInAWindowAwayFromTheCorner) {
  const std::vector<Accessible> boxes =
      findAll(application(), roleAndName("check box", "checkbutton"));
  ASSERT_GE(boxes.size(), 4u);
  // The first boxes accept no input; the clicks go to one that does, and back.
  int index = 0;
  while (index < static_cast<int>(boxes.size()) && !boxes[index].isSensitive()) {
    ++index;
  }
  ASSERT_LT(index, static_cast<int>(boxes.size()));
  const bool before = boxes[index].isChecked();
  for (const bool expected : {!before, before}) {
    const AgentRun click =
        run(json::array({clickOn(selector("AXCheckBox", "checkbutton", index))}));
    ASSERT_EQ(click.process.exitStatus, 0) << click.transcript();
    EXPECT_TRUE(waitUntil([&] { return boxes[index].isChecked() == expected; }))
        << "the click did not reach check box " << index << "\n"
        << click.transcript();
  }
}

TEST_F(Gtk4Test, EntriesAndLabelsReadAsTheirText) {
  const AgentRun run = this->run(json::array({
      assertThat({{"role", "AXTextField"}}, {{"valueEquals", "entry"}}),
      assertThat(selector("AXStaticText", "label"), {{"valueEquals", "label"}}),
  }));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(run.receipt(i).at("succeeded").get<bool>()) << i << "\n" << run.transcript();
  }
}

TEST_F(Gtk4Test, EachTextIsReadByOneRequest) {
  // GTK 4 answers nothing to the usual (0, -1); asking each text's length first would cost a
  // turn of its main loop per text, one after another.
  BusWatch lengths(busNameOf(application()),
                   "type='method_call',interface='org.freedesktop.DBus.Properties',"
                   "member='Get',arg1='CharacterCount'");
  ASSERT_TRUE(lengths.monitoring()) << "cannot watch the accessibility bus";
  const AgentRun run = this->run(json::array({
      action("query", {{"selector", {{"role", "AXStaticText"}}}}),
      assertThat(selector("AXStaticText", "label"), {{"valueEquals", "label"}}),
  }));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_TRUE(run.receipt(1).at("succeeded").get<bool>()) << run.transcript();
  EXPECT_FALSE(run.receipt(0).at("queryResult").empty()) << run.transcript();
  const auto asked = lengths.countSoFar();
  ASSERT_TRUE(asked) << "the monitor did not see the test's own call";
  EXPECT_EQ(*asked, 0);
}

TEST_F(Gtk4Test, TypedTextReplacesTheSelectedContentsOfAnEntry) {
  // The agent's matches of the selector below, in its order: text fields whose text holds
  // "entry"; the click goes to the first plain "entry" that accepts input.
  const std::vector<Accessible> fields = findAll(application(), [](const Accessible& object) {
    const std::string role = object.role();
    return (role == "text" || role == "entry") &&
           object.text().value_or("").find("entry") != std::string::npos;
  });
  int index = 0;
  while (index < static_cast<int>(fields.size()) &&
         !(fields[index].text() == "entry" && fields[index].isSensitive())) {
    ++index;
  }
  ASSERT_LT(index, static_cast<int>(fields.size())) << "no entry holds \"entry\"";
  const Accessible& field = fields[index];

  const std::string typed = "typed into GTK 4";
  const AgentRun run = this->run(json::array({
      clickOn({{"role", "AXTextField"}, {"valueContains", "entry"}, {"index", index}}),
      action("keyPress", {{"keys", {"ctrl+a"}}}),
      action("typeText", {{"text", typed}}),
      assertThat({{"role", "AXTextField"}, {"valueContains", "typed into"}},
                 {{"valueEquals", typed}}),
  }));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_TRUE(waitUntil([&] { return field.text() == typed; }))
      << "the entry holds \"" << field.text().value_or("(unreadable)") << "\"";

  // (Another entry holding "entry" is left for the other tests.)
}

// --- Qt 5 -------------------------------------------------------------------------------------

class QtTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    gallery_.start([] { return startShownApp(kQtGallery, {}); });
    if (insideVirtualDesktop()) {
      // The agent names the gallery by a desktop entry of its own.
      dataHome_ = std::make_unique<TempDir>();
      writeDesktopEntry(dataHome_->path(), kId,
                        std::string("Name=Widget Gallery\nExec=") + kQtGallery + "\n");
    }
  }
  static void TearDownTestSuite() {
    gallery_.end();
    dataHome_.reset();
  }
  const Accessible& application() const { return gallery_.get().application; }

  AgentRun run(json actions) {
    return runAgent(makeRequest(kId, actions),
                    EnvironmentChange().set("XDG_DATA_HOME", dataHome_->path()));
  }

  static constexpr const char* kId = "org.quillfen.QtGallery";
  static inline SharedApp gallery_;
  static inline std::unique_ptr<TempDir> dataHome_;
};

TEST_F(QtTest, ClickOnACheckBoxBySelectorDisablesTheButtons) {
  const std::optional<Accessible> box =
      findFirst(application(), roleAndName("check box", "Disable widgets"));
  const std::optional<Accessible> button =
      findFirst(application(), roleAndName("push button", "Default Push Button"));
  ASSERT_TRUE(box && button);
  ASSERT_FALSE(box->isChecked());
  for (const bool disabled : {true, false}) {
    const AgentRun click = run(json::array({clickOn(selector("AXCheckBox", "Disable widgets"))}));
    ASSERT_EQ(click.process.exitStatus, 0) << click.transcript();
    EXPECT_TRUE(waitUntil([&] {
      return box->isChecked() == disabled && button->isSensitive() == !disabled;
    })) << "the click did not reach the check box\n"
        << click.transcript();
  }
}

TEST_F(QtTest, TypedTextReplacesTheSelectedContentsOfATextEdit) {
  const std::string typed = "typed into Qt";
  const AgentRun run = this->run(json::array({
      clickOn({{"role", "AXTextField"}, {"valueContains", "Twinkle"}}),
      action("keyPress", {{"keys", {"ctrl+a"}}}),
      action("typeText", {{"text", typed}}),
      assertThat({{"role", "AXTextField"}, {"valueContains", "typed"}}, {{"valueEquals", typed}}),
  }));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_TRUE(findFirst(
      application(),
      [&](const Accessible& object) { return object.role() == "text" && object.text() == typed; }))
      << "no text edit holds \"" << typed << "\"";
}

TEST_F(QtTest, ElementsThatAreNotShowingOfferNoFrame) {
  // The table sits on a tab that is not shown: Qt gives it an empty frame at (0, 0).
  const std::optional<Accessible> table =
      findFirst(application(), [](const Accessible& object) { return object.role() == "table"; });
  ASSERT_TRUE(table);
  ASSERT_EQ(table->extents(), (std::array{0, 0, 0, 0}));
  const AgentRun run = this->run(json::array({
      action("query", {{"selector", {{"role", "AXTable"}}}}),
      action("query", {{"selector", {{"role", "AXOutline"}}}}),
  }));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const json& hidden = run.receipt(0).at("queryResult");
  ASSERT_FALSE(hidden.empty()) << run.transcript();
  for (const json& element : hidden) {
    EXPECT_FALSE(element.contains("frame")) << element.dump();
  }
  // The tree view on the tab that is shown keeps its frame.
  const json& shown = run.receipt(1).at("queryResult");
  ASSERT_FALSE(shown.empty()) << run.transcript();
  EXPECT_TRUE(shown[0].contains("frame")) << shown[0].dump();
}

// --- Chromium ---------------------------------------------------------------------------------

class ChromiumTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    if (insideVirtualDesktop()) {
      profile_ = std::make_unique<TempDir>();
    }
    browser_.start([] {
      const std::string page = std::string("file://") + QF_DESKTOP_PAGES_DIR + "/form.html";
      // Web pages are read over AT-SPI only with --force-renderer-accessibility. The sandbox
      // refuses to run as root, and the page is the test's own.
      ShownApp shown = startShownApp(
          kChromium,
          {"--no-sandbox", "--force-renderer-accessibility", "--user-data-dir=" + profile_->path(),
           "--no-first-run", "--no-default-browser-check", "--disable-sync",
           "--password-store=basic", "--class=chromium", "--window-position=120,90",
           "--window-size=1000,800", page},
          {}, true);
      if (!waitUntil(
              [&] {
                return findFirst(shown.application, roleAndName("push button", "Press"))
                    .has_value();
              },
              std::chrono::seconds(30))) {
        throw std::runtime_error("the page did not show over AT-SPI");
      }
      return shown;
    });
  }
  static void TearDownTestSuite() {
    browser_.end();
    profile_.reset();
  }
  const Accessible& application() const { return browser_.get().application; }

  AgentRun run(json actions) { return runAgent(makeRequest("chromium", actions)); }

  // The paragraph where the page writes where the last click landed.
  std::string landed() const {
    const std::optional<Accessible> paragraph =
        findFirst(application(), [](const Accessible& object) {
          return object.role() == "paragraph" &&
                 object.text().value_or("").find("click") != std::string::npos;
        });
    return paragraph ? paragraph->text().value_or("") : "";
  }

  static inline SharedApp browser_;
  static inline std::unique_ptr<TempDir> profile_;
};

TEST_F(ChromiumTest, ClickBySelectorLandsWhereThePageSeesIt) {
  struct Case {
    const char* role;
    const char* title;
    const char* target;  // the id the page names
  };
  for (const Case& c : {Case{"AXButton", "Press", "press"}, Case{"AXCheckBox", "Agree", "agree"},
                        Case{"AXTextField", "Name", "name"}}) {
    SCOPED_TRACE(c.target);
    const AgentRun click = run(json::array({
        action("query", {{"selector", selector(c.role, c.title)}}),
        clickOn(selector(c.role, c.title)),
    }));
    ASSERT_EQ(click.process.exitStatus, 0) << click.transcript();
    const json& found = click.receipt(0).at("queryResult");
    ASSERT_FALSE(found.empty()) << click.transcript();
    const json& frame = found[0].at("frame");
    const double x = frame.at("x").get<double>() + frame.at("width").get<double>() / 2;
    const double y = frame.at("y").get<double>() + frame.at("height").get<double>() / 2;
    std::string seen;
    const std::regex said(std::string("click on ") + c.target + " at (-?[0-9]+),(-?[0-9]+)");
    std::smatch point;
    EXPECT_TRUE(waitUntil([&] {
      seen = landed();
      return std::regex_match(seen, point, said);
    })) << "the page says \""
        << seen << "\"";
    if (!point.empty()) {
      EXPECT_NEAR(std::stod(point[1]), x, 1.0) << seen;
      EXPECT_NEAR(std::stod(point[2]), y, 1.0) << seen;
    }
  }
  const std::optional<Accessible> agree =
      findFirst(application(), roleAndName("check box", "Agree"));
  ASSERT_TRUE(agree);
  EXPECT_TRUE(waitUntil([&] { return agree->isChecked(); }));
}

TEST_F(ChromiumTest, TypedTextIsTheFieldsValue) {
  const std::string typed = "Ada Lovelace";
  const AgentRun run = this->run(json::array({
      clickOn(selector("AXTextField", "Name")),
      action("keyPress", {{"keys", {"ctrl+a"}}}),
      action("typeText", {{"text", typed}}),
      assertThat(selector("AXTextField", "Name"), {{"valueEquals", typed}}),
  }));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const std::optional<Accessible> field = findFirst(application(), roleAndName("entry", "Name"));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), typed);
}

// A query that selects reads the fields besides its criteria of its matches only, after the
// selection: it answers as the same selection of the whole tree, read in the same request just
// before it.
json wholeTreeThenEachRole(const std::vector<std::string>& roles) {
  json actions = json::array({action("query")});
  for (const auto& role : roles) {
    actions.push_back(action("query", {{"selector", {{"role", role}}}}));
  }
  return actions;
}

void expectSelectionsOfTheWholeTree(const AgentRun& run, const std::vector<std::string>& roles) {
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const json& whole = run.receipt(0).at("queryResult");
  for (std::size_t i = 0; i < roles.size(); ++i) {
    SCOPED_TRACE(roles[i]);
    json expected = json::array();
    for (const json& element : whole) {
      if (element.at("role") == roles[i]) {
        expected.push_back(element);
      }
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(run.receipt(i + 1).at("queryResult"), expected);
  }
}

TEST_F(Gtk4Test, ASelectingQueryAnswersAsTheSelectionOfTheWholeTree) {
  const std::vector<std::string> roles = {"AXCheckBox", "AXStaticText"};
  expectSelectionsOfTheWholeTree(run(wholeTreeThenEachRole(roles)), roles);
}
TEST_F(QtTest, ASelectingQueryAnswersAsTheSelectionOfTheWholeTree) {
  const std::vector<std::string> roles = {"AXCheckBox", "AXRadioButton"};
  expectSelectionsOfTheWholeTree(run(wholeTreeThenEachRole(roles)), roles);
}
TEST_F(ChromiumTest, ASelectingQueryAnswersAsTheSelectionOfTheWholeTree) {
  const std::vector<std::string> roles = {"AXButton", "AXTextField"};
  expectSelectionsOfTheWholeTree(run(wholeTreeThenEachRole(roles)), roles);
}

// A scope's content, read under a walk of its own, answers as the same elements of the whole
// tree: GTK 4's frames are placed by the window (and popovers) above the scope. (Of roles that
// do not animate: the factory's spinners and overlay scroll bars move between two reads.)
TEST_F(Gtk4Test, AScopesContentAnswersAsTheWholeTreeDoes) {
  const std::vector<std::string> roles = {"AXCheckBox", "AXStaticText"};
  json actions = json::array({action("query")});
  for (const auto& role : roles) {
    actions.push_back(
        action("query", {{"selector", {{"role", role}, {"within", {{"role", "AXWindow"}}}}}}));
  }
  const AgentRun run = this->run(actions);
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const json& whole = run.receipt(0).at("queryResult");
  for (std::size_t i = 0; i < roles.size(); ++i) {
    SCOPED_TRACE(roles[i]);
    // The whole tree holds the first window's subtree first.
    json expected = json::array();
    for (const json& element : whole) {
      if (element.at("role") == roles[i]) {
        expected.push_back(element);
      }
    }
    const json& scoped = run.receipt(i + 1).at("queryResult");
    ASSERT_GT(scoped.size(), 5u) << run.transcript();
    ASSERT_GE(expected.size(), scoped.size());
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(scoped.size()), expected.end());
    EXPECT_EQ(scoped, expected);
    EXPECT_TRUE(std::ranges::any_of(scoped, [](const json& e) { return e.contains("frame"); }));
  }
}

// Every role the toolkits report has its place in the role table.
void expectNoUnknownRole(const AgentRun& run) {
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const json& histogram = run.receipt(0).at("postActionStructuralState").at("roleHistogram");
  EXPECT_GT(histogram.size(), 5u) << run.transcript();
  EXPECT_FALSE(histogram.contains("AXUnknown")) << histogram.dump();
}

TEST_F(Gtk4Test, EveryRoleHasAMacRole) {
  expectNoUnknownRole(run(json::array({action("frontmost")})));
}
TEST_F(QtTest, EveryRoleHasAMacRole) {
  expectNoUnknownRole(run(json::array({action("frontmost")})));
}
TEST_F(ChromiumTest, EveryRoleHasAMacRole) {
  expectNoUnknownRole(run(json::array({action("frontmost")})));
}

TEST_F(ChromiumTest, APageOfThousandsOfElementsIsReadWithinTheBudget) {
  const AgentRun click = run(json::array({clickOn(selector("AXButton", "Many"))}));
  ASSERT_EQ(click.process.exitStatus, 0) << click.transcript();
  // The button says when the list is full; it comes before the list, so it is found quickly.
  ASSERT_TRUE(waitUntil(
      [&] {
        return findFirst(application(), roleAndName("push button", "Many (1000)")).has_value();
      },
      std::chrono::seconds(30)))
      << "the page did not fill its list";
  // Reading a tree of the budget's size takes Chromium several seconds, twice per action.
  const AgentRun query = runAgent(
      makeRequest(
          "chromium",
          json::array({action("query", {{"selector", selector("AXStaticText", "item 1000")}})})),
      {}, std::chrono::seconds(120));
  ASSERT_EQ(query.process.exitStatus, 0) << query.transcript();
  EXPECT_FALSE(query.receipt(0).at("queryResult").empty()) << query.transcript();
  EXPECT_GT(query.receipt(0).at("postActionStructuralState").at("elementCount").get<int>(), 2000)
      << query.transcript();
  // The list stays: no test after this one reads the page.
}

}  // namespace
}  // namespace quillfen::desktop_test
