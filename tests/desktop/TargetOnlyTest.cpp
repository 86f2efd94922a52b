// Input, capture and admission reach only the application the request admits: recorders of
// their own input placed side by side (or overlapping), one of them taking the focus back.
#include <png.h>

#include <filesystem>
#include <sstream>

#include "DesktopTest.h"

namespace quillfen::desktop_test {
namespace {

constexpr const char* kTargetId = "qf-recorder-target";
constexpr const char* kNeighbourId = "qf-recorder-neighbour";

struct Frame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  json centre() const { return json{{"x", x + width / 2}, {"y", y + height / 2}}; }
};

// One recorder: its process, its record, where it shows.
struct Recorder {
  std::string record;
  std::unique_ptr<ChildApp> process;
  Frame frame;

  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> found;
    std::istringstream in(std::filesystem::exists(record) ? readFile(record) : "");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) {
        found.push_back(line);
      }
    }
    return found;
  }
};

class TargetOnlyTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    writeDesktopEntry(dataHome.path(), kTargetId,
                      std::string("Name=Target\nExec=") + QF_INPUT_RECORDER_PATH + "\n");
    writeDesktopEntry(dataHome.path(), kNeighbourId,
                      std::string("Name=Neighbour\nExec=") + QF_NEIGHBOUR_RECORDER_PATH + "\n");
  }

  // Starts a recorder at the place asked for and waits until it shows.
  // `option`: the recorder's last argument (the focus taken back after so many ms, or moved to
  // its second window).
  Recorder start(const char* executable, const std::string& name, const Frame& at,
                 const std::string& option = "") {
    Recorder r;
    r.record = dataHome.path() + "/" + name + ".record";
    std::vector<std::string> arguments{r.record, std::to_string(at.x), std::to_string(at.y),
                                       std::to_string(at.width), std::to_string(at.height)};
    if (!option.empty()) {
      arguments.push_back(option);
    }
    r.process = std::make_unique<ChildApp>(executable, arguments);
    std::vector<std::string> ready;
    EXPECT_TRUE(waitUntil([&] { return !(ready = r.lines("ready")).empty(); }))
        << name << " never showed";
    if (!ready.empty()) {
      std::istringstream in(ready.front().substr(6));
      in >> r.frame.x >> r.frame.y >> r.frame.width >> r.frame.height;
    }
    return r;
  }

  AgentRun run(json request) {
    request["approvedApps"] = json::array({kTargetId, "widget"});
    return runAgent(request, EnvironmentChange().set("XDG_DATA_HOME", dataHome.path()));
  }

  TempDir dataHome;
};

TEST_F(TargetOnlyTest, TypingStopsWhenAnotherWindowTakesTheFocusBack) {
  Recorder target = start(QF_INPUT_RECORDER_PATH, "target", {0, 0, 400, 300});
  // Shown last, so it has the focus; it takes it back 60 ms after the agent activates the
  // target.
  Recorder thief = start(QF_NEIGHBOUR_RECORDER_PATH, "thief", {450, 0, 400, 300}, "60");
  const std::string text(200, 'q');
  const AgentRun agent =
      run(makeRequest(kTargetId, json::array({action("typeText", {{"text", text}})})));
  ASSERT_TRUE(agent.response.is_object()) << agent.transcript();
  const json& receipt = agent.receipt(0);
  EXPECT_FALSE(receipt.at("succeeded").get<bool>()) << agent.transcript();
  EXPECT_FALSE(receipt.at("frontmostTargetMatch").get<bool>());
  EXPECT_TRUE(receipt.value("errorMessage", "")
                  .starts_with(std::string("target not frontmost: expected ") + kTargetId))
      << agent.transcript();
  ASSERT_FALSE(thief.lines("took the focus").empty());
  EXPECT_LT(target.lines("key").size(), text.size());
  // At most the one character already on its way when the focus moved.
  EXPECT_LE(thief.lines("key").size(), 1u) << readFile(thief.record);
}

TEST_F(TargetOnlyTest, TypingGoesOnWhenTheFocusMovesToAnotherWindowOfTheTarget) {
  Recorder neighbour = start(QF_NEIGHBOUR_RECORDER_PATH, "neighbour", {450, 0, 400, 300});
  // Two windows; 60 ms after the first key the target gives the focus to its other window.
  Recorder target = start(QF_INPUT_RECORDER_PATH, "target", {0, 0, 400, 300}, "second:60");
  const std::string text(200, 'q');
  const AgentRun agent =
      run(makeRequest(kTargetId, json::array({action("typeText", {{"text", text}})})));
  ASSERT_TRUE(agent.response.is_object()) << agent.transcript();
  EXPECT_TRUE(agent.receipt(0).at("succeeded").get<bool>()) << agent.transcript();
  ASSERT_FALSE(target.lines("moved the focus").empty());
  const std::size_t first = target.lines("key").size();
  const std::size_t second = target.lines("second key").size();
  EXPECT_GT(first, 0u);
  EXPECT_GT(second, 0u);
  // Every character reached one of the target's windows, none was lost in the move.
  EXPECT_EQ(first + second, text.size()) << readFile(target.record);
  EXPECT_TRUE(neighbour.lines("key").empty()) << readFile(neighbour.record);
}

TEST_F(TargetOnlyTest, PointsOutsideTheTargetAreRefusedBeforeAnyEvent) {
  Recorder target = start(QF_INPUT_RECORDER_PATH, "target", {0, 0, 400, 300});
  Recorder neighbour = start(QF_NEIGHBOUR_RECORDER_PATH, "neighbour", {450, 0, 400, 300});
  const auto [width, height] = screenSize();
  const json nowhere = {{"x", width - 5}, {"y", height - 5}};
  struct Case {
    const char* name;
    json action;
    bool reachesTarget;
    std::optional<json> pointer = std::nullopt;  // where the pointer is before the run
  };
  const std::vector<Case> cases = {
      {"click inside the target", action("click", {{"point", target.frame.centre()}}), true},
      {"click on the neighbour", action("click", {{"point", neighbour.frame.centre()}}), false},
      {"double click on the neighbour",
       action("doubleClick", {{"point", neighbour.frame.centre()}}), false},
      {"click on no window", action("click", {{"point", nowhere}}), false},
      {"scroll on the neighbour",
       action("scroll", {{"scroll", {{"dx", 0}, {"dy", 3}, {"at", neighbour.frame.centre()}}}}),
       false},
      {"scroll without a point where the pointer is over the neighbour",
       action("scroll", {{"scroll", {{"dx", 0}, {"dy", 3}}}}), false, neighbour.frame.centre()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pointer) {
      movePointer(c.pointer->at("x").get<int>(), c.pointer->at("y").get<int>());
    }
    const std::size_t before = target.lines("button").size();
    const AgentRun agent = run(makeRequest(kTargetId, json::array({c.action})));
    ASSERT_TRUE(agent.response.is_object()) << agent.transcript();
    const json& receipt = agent.receipt(0);
    EXPECT_EQ(receipt.at("succeeded").get<bool>(), c.reachesTarget) << agent.transcript();
    if (!c.reachesTarget) {
      EXPECT_TRUE(receipt.value("errorMessage", "")
                      .ends_with(std::string(" is not over a window of ") + kTargetId))
          << agent.transcript();
    }
    EXPECT_EQ(target.lines("button").size(), before + (c.reachesTarget ? 1 : 0));
    EXPECT_TRUE(neighbour.lines("button").empty()) << readFile(neighbour.record);
  }
}

// The RGB pixels of a PNG file.
struct Pixels {
  int width = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Pixels decodePng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Pixels pixels;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return pixels;
  }
  image.format = PNG_FORMAT_RGB;
  pixels.width = static_cast<int>(image.width);
  pixels.rgb.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, pixels.rgb.data(), 0, nullptr);
  return pixels;
}

TEST_F(TargetOnlyTest, DeniedWindowsAreBlackWhereTheyShow) {
  // The neighbour below, the target over part of it.
  Recorder neighbour = start(QF_NEIGHBOUR_RECORDER_PATH, "neighbour", {300, 150, 400, 300});
  Recorder target = start(QF_INPUT_RECORDER_PATH, "target", {0, 0, 400, 300});
  const TempDir shots;
  json request = makeRequest(kTargetId, json::array({action("screenshot")}));
  request["screenshotDir"] = shots.path();
  request["deniedApps"] = json::array({kNeighbourId});
  const AgentRun agent = run(request);
  ASSERT_EQ(agent.process.exitStatus, 0) << agent.transcript();
  const Pixels pixels = decodePng(readFile(agent.receipt(0).at("screenshotPath")));
  ASSERT_GT(pixels.width, 0);
  const std::array<int, 3> black{0, 0, 0};
  const std::array<int, 3> white{255, 255, 255};
  const Frame& n = neighbour.frame;
  const Frame& t = target.frame;
  EXPECT_EQ(pixels.at(n.x + n.width - 20, n.y + n.height - 20), black);  // the neighbour shows
  EXPECT_EQ(pixels.at(t.x + t.width - 20, t.y + t.height - 20), white);  // the target above it
  EXPECT_EQ(pixels.at(t.x + 20, t.y + 20), white);
}

TEST_F(TargetOnlyTest, ADenialHoldsUnderEveryNameOfTheApplication) {
  const ShownApp factory = startApp(kWidgetFactory);
  struct Case {
    const char* target;
    const char* denied;
    bool refused;
  };
  const Case cases[] = {
      {"org.gtk.WidgetFactory", "gtk3-widget-factory", true},
      {"gtk3-widget-factory", "org.gtk.WidgetFactory", true},
      {"gtk3-widget-factory", "gtk3-demo", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " denied as " + c.denied);
    json request = makeRequest(c.target, json::array({action("frontmost")}));
    request["deniedApps"] = json::array({c.denied});
    const AgentRun agent = run(request);
    ASSERT_TRUE(agent.response.is_object()) << agent.transcript();
    if (c.refused) {
      EXPECT_EQ(agent.response.value("error", ""),
                std::string("consent denied for app: ") + c.target);
      EXPECT_TRUE(agent.response.at("receipts").empty());
    } else {
      EXPECT_EQ(agent.response.at("receipts").size(), 1u) << agent.transcript();
    }
  }
}

}  // namespace
}  // namespace quillfen::desktop_test
