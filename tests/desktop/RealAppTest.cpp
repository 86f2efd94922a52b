// The agent on real applications as users have them: Firefox on a local page, LibreOffice Writer
// on a document, gnome-text-editor (GTK 4) with its popover menus, the GTK 3 widget factory's
// insensitive widgets. Each application is started through start-app on a throwaway profile
// under the test's own directory.
//
// The DISABLED_ tests describe what the agent does not do yet: each names the behaviour, and
// runs with --gtest_also_run_disabled_tests once the Linux layer does it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DesktopTest.h"
#include "RealApps.h"

namespace quillfen::desktop_test {
namespace {

json selectorOf(const std::string& role, const std::string& title) {
  return json{{"role", role}, {"title", title}};
}

// The paragraph whose text starts with `prefix`, below `root`.
std::optional<Accessible> paragraphStarting(const Accessible& root, const std::string& prefix) {
  return findFirst(root, [&](const Accessible& object) {
    return object.role() == "paragraph" && object.text().value_or("").starts_with(prefix);
  });
}

class RealAppTest : public DesktopTest {
 protected:
  void TearDown() override {
    endRealApps();
    DesktopTest::TearDown();
  }
  TempDir dir_;
};

// --- Firefox ------------------------------------------------------------------------------------

// Whether the page's button "Answer" is ready for a press: laid out (Firefox lists a page's
// elements before it has placed them; their extents are -1, -1, -1, -1 then) and with its
// action known. A freshly started Firefox counts no action of a page's element until a client
// asks; it answers a DoAction that comes before with true and does nothing. Asking the count
// (as this does) makes it load them.
bool ready(const Accessible& button) {
  const auto extents = button.extents();
  return extents && (*extents)[2] > 0 && (*extents)[3] > 0 && button.actionCount() > 0;
}

class FirefoxTest : public RealAppTest {
 protected:
  void SetUp() override {
    RealAppTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    browser_ = startRealApp("firefox", dir_.path(), {pageAddress("answer.html")});
    ASSERT_TRUE(waitUntil(
        [&] {
          const auto button =
              findFirst(browser_->application, roleAndName("push button", "Answer"));
          return button && ready(*button) && browser_->frame.isActive();
        },
        std::chrono::seconds(30)))
        << "the page did not show over AT-SPI";
  }
  void TearDown() override {
    browser_.reset();
    RealAppTest::TearDown();
  }
  // Firefox's desktop entry ID, as its window's WM_CLASS names it.
  AgentRun run(json actions) { return runAgent(makeRequest("firefox-esr", std::move(actions))); }

  std::optional<RealApp> browser_;
};

TEST_F(FirefoxTest, StartsOnThePageAlone) {
  // No first-run page, no welcome tab, no hidden new-tab document: the one page in one tab.
  const auto documents = findAll(browser_->application, [](const Accessible& object) {
    return object.role() == "document web";
  });
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents.front().name(), "Quillfen answer");
  EXPECT_EQ(browser_->accessiblePid, browser_->process->pid());
}

TEST_F(FirefoxTest, PressIsSeenByThePage) {
  const AgentRun press =
      run(json::array({action("press", {{"selector", selectorOf("AXButton", "Answer")}})}));
  ASSERT_EQ(press.process.exitStatus, 0) << press.transcript();
  EXPECT_TRUE(waitUntil(
      [&] { return paragraphStarting(browser_->application, "answer 1: hello").has_value(); },
      std::chrono::seconds(5)))
      << press.transcript();
}

// A paragraph's and a heading's text are their values, as a text field's is.
TEST_F(FirefoxTest, TextOfParagraphsAndHeadingsIsTheirValue) {
  const AgentRun check = run(json::array({
      action("assert", {{"selector", {{"role", "AXGroup"}, {"valueContains", "no answer"}}},
                        {"expect", {{"valueEquals", "no answer yet"}}}}),
      action("assert", {{"selector", {{"role", "AXHeading"}}},
                        {"expect", {{"valueEquals", "Quillfen answer page"}}}}),
  }));
  EXPECT_EQ(check.process.exitStatus, 0) << check.transcript();
}

// What is typed into the page's field is what the page answers once its button is pressed,
// and the answer is read back as the paragraph's value; the disabled button refuses a press.
TEST_F(FirefoxTest, TypedTextIsAnsweredByThePageAfterAPress) {
  const json field = selectorOf("AXTextField", "Word");
  const AgentRun typed = run(json::array({
      action("focus"),
      action("click", {{"selector", field}}),
      action("keyPress", {{"keys", {"ctrl+a"}}}),
      action("typeText", {{"text", "quill"}}),
      action("press", {{"selector", selectorOf("AXButton", "Answer")}}),
      action("press", {{"selector", selectorOf("AXButton", "Disabled")}}),
  }));
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(typed.receipt(i).at("succeeded").get<bool>()) << i << typed.transcript();
  }
  EXPECT_FALSE(typed.receipt(5).at("succeeded").get<bool>()) << typed.transcript();
  ASSERT_TRUE(
      waitUntil([&] { return paragraphStarting(browser_->application, "answer 1:").has_value(); },
                std::chrono::seconds(5)))
      << typed.transcript();
  const AgentRun check = run(json::array(
      {action("assert", {{"selector", {{"role", "AXGroup"}, {"valueContains", "answer 1:"}}},
                         {"expect", {{"valueEquals", "answer 1: quill"}}}})}));
  EXPECT_EQ(check.process.exitStatus, 0) << check.transcript();
}

// With the page open in a second tab, a press reaches the tab in front, not the same button
// of the tab behind it (whose elements are visible but not showing, at the same place).
TEST_F(FirefoxTest, PressReachesTheTabInFront) {
  const AgentRun open = run(json::array({
      action("focus"),
      action("keyPress", {{"keys", {"cmd+t"}}}),
      action("typeText", {{"text", pageAddress("answer.html") + "\n"}}),
  }));
  ASSERT_EQ(open.process.exitStatus, 0) << open.transcript();
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto buttons = findAll(browser_->application, roleAndName("push button", "Answer"));
        return buttons.size() == 2 && std::ranges::all_of(buttons, ready);
      },
      std::chrono::seconds(20)));
  const AgentRun press =
      run(json::array({action("press", {{"selector", selectorOf("AXButton", "Answer")}})}));
  ASSERT_EQ(press.process.exitStatus, 0) << press.transcript();
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto answered = paragraphStarting(browser_->application, "answer 1:");
        return answered && answered->isShowing();
      },
      std::chrono::seconds(5)))
      << press.transcript();
}

// The first press on a freshly started Firefox, when nothing has asked for the button's actions
// yet, reaches the page (or fails); it does not answer success and do nothing.
TEST_F(RealAppTest, FirstPressOnAFreshFirefoxReachesThePage) {
  RealApp browser = startRealApp("firefox", dir_.path(), {pageAddress("answer.html")});
  ASSERT_TRUE(waitUntil(
      [&] {
        // Laid out, and nothing asked for its actions.
        const auto button = findFirst(browser.application, roleAndName("push button", "Answer"));
        const auto extents = button ? button->extents() : std::nullopt;
        return extents && (*extents)[2] > 0;
      },
      std::chrono::seconds(30)));
  const AgentRun press = runAgent(makeRequest(
      "firefox-esr",
      json::array({action("press", {{"selector", selectorOf("AXButton", "Answer")}})})));
  const bool failed = !press.receipt(0).at("succeeded").get<bool>();
  EXPECT_TRUE(
      failed ||
      waitUntil([&] { return paragraphStarting(browser.application, "answer 1:").has_value(); },
                std::chrono::seconds(5)))
      << press.transcript();
}

// --- LibreOffice --------------------------------------------------------------------------------

class LibreOfficeTest : public RealAppTest {};

TEST_F(LibreOfficeTest, WriterIsReadInTheProcessBelowTheLauncher) {
  const RealApp writer =
      startRealApp("libreoffice", dir_.path(), {"--writer", pagePath("document.fodt")});
  // The started process is the launcher (oosplash); soffice.bin below it joins AT-SPI.
  EXPECT_NE(writer.accessiblePid, writer.process->pid());
  const auto descendants = descendantsOf(writer.process->pid());
  EXPECT_NE(std::ranges::find(descendants, writer.accessiblePid), descendants.end());
  EXPECT_TRUE(waitUntil(
      [&] { return paragraphStarting(writer.application, "The first paragraph").has_value(); },
      std::chrono::seconds(20)));
}

// A Writer paragraph's text is its value.
TEST_F(LibreOfficeTest, WriterParagraphsReadAsTheirText) {
  const RealApp writer =
      startRealApp("libreoffice", dir_.path(), {"--writer", pagePath("document.fodt")});
  ASSERT_TRUE(waitUntil(
      [&] { return paragraphStarting(writer.application, "The first paragraph").has_value(); },
      std::chrono::seconds(20)));
  json request = makeRequest(
      "libreoffice-writer",
      json::array(
          {action("assert",
                  {{"selector", {{"role", "AXGroup"}, {"valueContains", "first paragraph"}}},
                   {"expect", {{"valueEquals", "The first paragraph of the document."}}}}),
           action("assert", {{"selector", {{"role", "AXHeading"}}},
                             {"expect", {{"valueEquals", "Quillfen heading"}}}})}));
  request["nodeBudget"] = 20000;
  const AgentRun run = runAgent(request, EnvironmentChange(), std::chrono::seconds(60));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
}

// Calc's sheet counts 2^31 - 1 cells: its first cells are read one by one, so text typed into
// a cell is read back as the cell's value, and LibreOffice goes on answering.
TEST_F(LibreOfficeTest, TextTypedIntoACalcCellIsItsValue) {
  const RealApp calc = startRealApp("libreoffice", dir_.path(), {"--calc", pagePath("sheet.fods")});
  const json a1 = {{"role", "AXCell"}, {"title", "A1"}};
  const auto assertA1 = [&](const char* text) {
    return runAgent(
        makeRequest("libreoffice-calc",
                    json::array({action("assert",
                                        {{"selector", a1}, {"expect", {{"valueEquals", text}}}})})),
        EnvironmentChange(), std::chrono::seconds(60));
  };
  // The window shows before its document is loaded and named after it.
  std::string last;
  ASSERT_TRUE(waitUntil(
      [&] {
        const AgentRun before = assertA1("Quillfen cell");
        last = before.transcript();
        return before.process.exitStatus == 0;
      },
      std::chrono::seconds(30)))
      << last;
  const AgentRun typed =
      runAgent(makeRequest("libreoffice-calc",
                           json::array({action("focus"), action("click", {{"selector", a1}}),
                                        action("typeText", {{"text", "typed by the agent\n"}})})),
               EnvironmentChange(), std::chrono::seconds(60));
  ASSERT_EQ(typed.process.exitStatus, 0) << typed.transcript();
  // LibreOffice takes the typed text in its own time.
  EXPECT_TRUE(waitUntil(
      [&] {
        const AgentRun after = assertA1("typed by the agent");
        last = after.transcript();
        return after.process.exitStatus == 0;
      },
      std::chrono::seconds(20)))
      << last;
  // The sheet's cells beyond the budget are not read, and the answer says the tree was cut.
  json query = makeRequest(
      "libreoffice-calc",
      json::array({action("query", {{"selector", {{"role", "AXCell"}, {"title", "C1"}}}})}));
  query["reportTruncation"] = true;
  const AgentRun cells = runAgent(query, EnvironmentChange(), std::chrono::seconds(60));
  ASSERT_EQ(cells.process.exitStatus, 0) << cells.transcript();
  EXPECT_FALSE(cells.receipt(0).at("queryResult").empty()) << cells.transcript();
  EXPECT_EQ(cells.receipt(0).at("truncated"), "budget") << cells.transcript();
  // Still answering: its window is read over AT-SPI.
  EXPECT_TRUE(calc.frame.extents().has_value());
}

// `launch` of an entry that starts LibreOffice completes when Writer's window shows, and the
// agent then reads Writer (soffice.bin), not the windowless launcher that was started; what it
// types reaches the document, and ctrl+s (cmd+s) saves it.
TEST_F(LibreOfficeTest, LaunchedWriterIsReadInTheProcessThatShowsIt) {
  const std::string dataHome = dir_.path() + "/data";
  writeRealAppEntry("libreoffice", dir_.path(), dataHome, "quillfen-writer",
                    {"--writer", pagePath("document.fodt")});
  const std::string typed = "Quillfen typed this. ";
  json request = makeRequest(
      "quillfen-writer",
      json::array({action("launch"), action("query", {{"selector", {{"role", "AXHeading"}}}}),
                   action("assert",
                          {{"selector", {{"role", "AXHeading"}}}, {"expect", {{"exists", true}}}}),
                   action("typeText", {{"text", typed}}),
                   action("keyPress", {{"keys", json::array({"cmd+s"})}})}));
  request["reportDurations"] = true;
  const AgentRun run = runAgent(request, EnvironmentChange().set("XDG_DATA_HOME", dataHome),
                                std::chrono::seconds(60));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_LT(run.receipt(0).at("duration").get<double>(), 8.0) << run.transcript();
  EXPECT_GT(run.receipt(1).at("postActionStructuralState").at("elementCount").get<int>(), 100)
      << run.transcript();

  // Read back by the independent reader, in the process that joined AT-SPI.
  const auto writers = desktopProcessesOf(kSofficeBin);
  ASSERT_EQ(writers.size(), 1u);
  const auto writer = applicationOfProcessTree(writers[0]);
  ASSERT_TRUE(writer.has_value());
  EXPECT_TRUE(waitUntil(
      [&] {
        return findFirst(*writer,
                         [&](const Accessible& object) {
                           return object.text().value_or("").starts_with(typed);
                         })
            .has_value();
      },
      std::chrono::seconds(10)))
      << "the typed text is not in the document";
  const std::string saved = dir_.path() + "/documents/document.fodt";
  EXPECT_TRUE(waitUntil([&] { return readFile(saved).find(typed) != std::string::npos; },
                        std::chrono::seconds(20)))
      << "the document was not saved with the typed text";
}

// --- GTK 4: a popover menu is an X window of its own --------------------------------------------

class TextEditorTest : public RealAppTest {};

TEST_F(TextEditorTest, ClickOnAPopoverItemLandsOnIt) {
  const std::string note = dir_.path() + "/note.txt";
  writeFile(note, "Some text in the editor\n");
  const RealApp editor = startRealApp("text-editor", dir_.path(), {note});
  moveWindowOf(editor.accessiblePid, 200, 150);
  const auto isView = roleAndName("text", "EditorSourceView");
  ASSERT_TRUE(findFirst(editor.application, isView).has_value());
  const json view = selectorOf("AXTextField", "EditorSourceView");
  const AgentRun menu = runAgent(
      makeRequest("org.gnome.TextEditor",
                  json::array({action("focus"), action("rightClick", {{"selector", view}})})));
  ASSERT_EQ(menu.process.exitStatus, 0) << menu.transcript();
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto item = findFirst(editor.application, roleAndName("menu item", "Select All"));
        return item && item->isSensitive();
      },
      std::chrono::seconds(10)));
  const AgentRun click = runAgent(makeRequest(
      "org.gnome.TextEditor",
      json::array({action("click", {{"selector", selectorOf("AXMenuItem", "Select All")}})})));
  ASSERT_EQ(click.process.exitStatus, 0) << click.transcript();
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto text = findFirst(editor.application, isView);
        const auto selected = text ? text->selection() : std::nullopt;
        return selected && selected->first == 0 && selected->second > 20;
      },
      std::chrono::seconds(5)))
      << click.transcript();
}

// GTK 4.8 gives its file chooser dialog the role filler; it is one of the application's windows
// all the same, placed by its own X window, and the window in front.
TEST_F(TextEditorTest, WindowScreenshotTakesTheSaveDialogInFront) {
  const std::string note = dir_.path() + "/note.txt";
  writeFile(note, "Some text in the editor\n");
  const RealApp editor = startRealApp("text-editor", dir_.path(), {note});
  moveWindowOf(editor.accessiblePid, 200, 150);
  ASSERT_TRUE(findFirst(editor.application, roleAndName("text", "EditorSourceView")).has_value());
  const AgentRun save = runAgent(makeRequest(
      "org.gnome.TextEditor",
      json::array({action("focus"), action("keyPress", {{"keys", {"ctrl+shift+s"}}})})));
  ASSERT_EQ(save.process.exitStatus, 0) << save.transcript();
  std::optional<std::array<int, 4>> dialog;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const Accessible& window : editor.application.children()) {
          if (window.name() == "Save As") {
            dialog = window.extents();
          }
        }
        return dialog && (*dialog)[2] > 0 && (*dialog)[3] > 0;
      },
      std::chrono::seconds(10)))
      << save.transcript();
  const auto [width, height] = std::pair((*dialog)[2], (*dialog)[3]);
  const TempDir shots;
  json request =
      makeRequest("org.gnome.TextEditor",
                  json::array({action("screenshot", {{"scope", "window"}}),
                               action("query", {{"selector", {{"title", "Save As"}}}})}));
  request["screenshotDir"] = shots.path();
  const AgentRun run = runAgent(request);
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_EQ(pngSize(run.receipt(0).at("screenshotPath")),
            (std::pair<std::uint32_t, std::uint32_t>(width, height)))
      << run.transcript();
  // Placed inside the screen, the size GTK reports (whatever role the layer gives it).
  const auto [screenWidth, screenHeight] = screenSize();
  const json& found = run.receipt(1).at("queryResult");
  const auto placed = std::ranges::find_if(found, [&](const json& element) {
    const json& frame = element.at("frame");
    const int x = frame.at("x");
    const int y = frame.at("y");
    return frame.at("width") == width && frame.at("height") == height && x >= 0 && y >= 0 &&
           x + width <= screenWidth && y + height <= screenHeight;
  });
  EXPECT_NE(placed, found.end()) << run.transcript();
}

// GTK 4 gives its file chooser dialog the role filler; as a top-level of the application it is
// one of its windows all the same.
TEST_F(TextEditorTest, TheSaveDialogIsAWindow) {
  const std::string note = dir_.path() + "/note.txt";
  writeFile(note, "Some text in the editor\n");
  const RealApp editor = startRealApp("text-editor", dir_.path(), {note});
  const AgentRun open = runAgent(makeRequest(
      "org.gnome.TextEditor",
      json::array({action("focus"), action("keyPress", {{"keys", {"ctrl+shift+s"}}})})));
  ASSERT_EQ(open.process.exitStatus, 0) << open.transcript();
  ASSERT_TRUE(waitUntil(
      [&] {
        return findFirst(editor.application,
                         [](const Accessible& object) { return object.name() == "Save As"; })
            .has_value();
      },
      std::chrono::seconds(10)))
      << "no Save As dialog";
  const AgentRun query = runAgent(makeRequest(
      "org.gnome.TextEditor",
      json::array({action("query", {{"selector", selectorOf("AXWindow", "Save As")}})})));
  ASSERT_EQ(query.process.exitStatus, 0) << query.transcript();
  EXPECT_FALSE(query.receipt(0).at("queryResult").empty()) << query.transcript();
}

// --- GTK 3: an insensitive widget accepts no action --------------------------------------------

class InsensitiveTest : public RealAppTest {};

TEST_F(InsensitiveTest, PressOnAnInsensitiveCheckBoxFails) {
  const ShownApp factory = startApp(kWidgetFactory);
  const auto boxes = findAll(factory.application, roleAndName("check box", "checkbutton"));
  const auto insensitive = std::ranges::find_if(
      boxes, [](const Accessible& box) { return !box.isSensitive() && !box.isChecked(); });
  ASSERT_NE(insensitive, boxes.end());
  const int index = static_cast<int>(insensitive - boxes.begin());
  json chosen = selectorOf("AXCheckBox", "checkbutton");
  chosen["index"] = index;
  const AgentRun press = runAgent(
      makeRequest("gtk3-widget-factory", json::array({action("press", {{"selector", chosen}})})));
  EXPECT_FALSE(press.receipt(0).at("succeeded").get<bool>()) << press.transcript();
  EXPECT_FALSE(insensitive->isChecked());
}

// Check boxes' states are read before and after a press that changes one.
TEST_F(InsensitiveTest, StatesOfACheckBoxFollowAPress) {
  const ShownApp factory = startApp(kWidgetFactory);
  const auto boxes = findAll(factory.application, roleAndName("check box", "checkbutton"));
  const auto usable = std::ranges::find_if(
      boxes, [](const Accessible& box) { return box.isSensitive() && !box.isChecked(); });
  ASSERT_NE(usable, boxes.end());
  json chosen = selectorOf("AXCheckBox", "checkbutton");
  chosen["index"] = static_cast<int>(usable - boxes.begin());
  json request = makeRequest(
      "gtk3-widget-factory",
      json::array({action("query", {{"selector", chosen}}), action("press", {{"selector", chosen}}),
                   action("query", {{"selector", chosen}})}));
  request["includeStates"] = true;
  const AgentRun run = runAgent(request);
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const auto statesAt = [&](std::size_t receipt) {
    const json& found = run.receipt(receipt).at("queryResult");
    return found.empty() ? std::vector<std::string>{}
                         : found.at(0).at("states").get<std::vector<std::string>>();
  };
  const std::vector<std::string> before = statesAt(0);
  const std::vector<std::string> after = statesAt(2);
  const auto holds = [](const std::vector<std::string>& states, const char* state) {
    return std::ranges::find(states, state) != states.end();
  };
  EXPECT_TRUE(holds(before, "enabled")) << run.transcript();
  EXPECT_TRUE(holds(before, "visible")) << run.transcript();
  EXPECT_FALSE(holds(before, "checked")) << run.transcript();
  EXPECT_FALSE(holds(before, "editable")) << run.transcript();
  EXPECT_TRUE(holds(after, "checked")) << run.transcript();
  EXPECT_TRUE(holds(after, "enabled")) << run.transcript();
  EXPECT_TRUE(usable->isChecked());
}

}  // namespace
}  // namespace quillfen::desktop_test
