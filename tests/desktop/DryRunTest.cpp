// A dry run of the demo's request on the widget factory: it changes nothing (the check boxes,
// the entry's text, the pointer's place, no screenshot file), and the frames and points it
// reports are those the real run then clicks.

#include <filesystem>
#include <fstream>
#include <iterator>

#include "DesktopTest.h"

// After the test headers: Xlib defines macros (None, Bool) that they use as names.
#include <X11/Xlib.h>

namespace quillfen::desktop_test {
namespace {

using DryRunTest = DesktopTest;

json demoRequest(const std::string& shots) {
  std::ifstream in(std::string(QF_EXAMPLES_DIR) + "/requests/demo.json");
  json request = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  request["screenshotDir"] = shots;
  return request;
}

// Where the pointer is on the screen.
std::array<int, 2> pointerPlace() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    throw std::runtime_error("cannot open the display");
  }
  Window root = 0;
  Window child = 0;
  int x = -1;
  int y = -1;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY,
                &mask);
  XCloseDisplay(display);
  return {x, y};
}

struct FactoryState {
  std::vector<bool> checked;  // the check buttons, in tree order
  std::vector<std::optional<std::string>> entries;
  friend bool operator==(const FactoryState&, const FactoryState&) = default;
};

FactoryState stateOf(const Accessible& application) {
  FactoryState state;
  for (const Accessible& box : findAll(application, showingRole("check box"))) {
    state.checked.push_back(box.isChecked());
  }
  for (const Accessible& entry : findAll(application, showingRole("text"))) {
    state.entries.push_back(entry.text());
  }
  return state;
}

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

TEST_F(DryRunTest, TheDemoChangesNothingAndReportsTheFramesTheRealRunUses) {
  const ShownApp factory = startApp(kWidgetFactory);
  const TempDir shots;
  movePointer(5, 5);
  ASSERT_TRUE(waitUntil([] { return pointerPlace() == std::array<int, 2>{5, 5}; }));
  const FactoryState before = stateOf(factory.application);

  json request = demoRequest(shots.path());
  request["dryRun"] = true;
  const AgentRun dry = runAgent(request);
  ASSERT_TRUE(dry.response.is_object()) << dry.transcript();
  ASSERT_EQ(dry.response.at("receipts").size(), 10U) << dry.transcript();
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(dry.receipt(i).at("dryRun"), true) << i;
    // Only the assertion fails: the text it looks for was never typed.
    EXPECT_EQ(dry.receipt(i).at("succeeded").get<bool>(), i != 7) << dry.transcript();
  }
  EXPECT_EQ(stateOf(factory.application), before);
  EXPECT_EQ(pointerPlace(), (std::array<int, 2>{5, 5}));
  EXPECT_TRUE(filesIn(shots.path()).empty());
  const json tickFrame = dry.receipt(3).at("resolvedFrame");
  const json tickPoint = dry.receipt(3).at("resolvedPoint");
  const json caretPoint = dry.receipt(4).at("resolvedPoint");

  const AgentRun real = runAgent(demoRequest(shots.path()));
  ASSERT_EQ(real.process.exitStatus, 0) << real.transcript();
  EXPECT_FALSE(real.receipt(3).contains("resolvedPoint"));
  // The last click put the caret into the entry: the pointer stayed where it clicked.
  const auto place = pointerPlace();
  EXPECT_NEAR(place[0], caretPoint.at("x").get<double>(), 1.0);
  EXPECT_NEAR(place[1], caretPoint.at("y").get<double>(), 1.0);
  // The check box ticked is the one whose frame the dry run reported.
  const auto boxes = findAll(factory.application, showingRole("check box"));
  std::optional<std::array<int, 4>> ticked;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].isChecked() && !before.checked.at(i)) {
      ticked = boxes[i].extents();
    }
  }
  ASSERT_TRUE(ticked) << "no check box was ticked";
  EXPECT_EQ(tickFrame.at("x").get<double>(), (*ticked)[0]);
  EXPECT_EQ(tickFrame.at("y").get<double>(), (*ticked)[1]);
  EXPECT_EQ(tickFrame.at("width").get<double>(), (*ticked)[2]);
  EXPECT_EQ(tickFrame.at("height").get<double>(), (*ticked)[3]);
  EXPECT_EQ(tickPoint.at("x").get<double>(), (*ticked)[0] + (*ticked)[2] / 2.0);
}

}  // namespace
}  // namespace quillfen::desktop_test
