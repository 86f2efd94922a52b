// Launching by desktop entry ID, the two IDs of one application, the vocabulary of the
// frontmost application's ID, and focus switching; where a launch starts, a launcher script's
// program as the instance, and a denied name that only the launched instance tells.
#include <sys/stat.h>

#include <filesystem>

#include "DesktopTest.h"
#include "workspace/LinuxWorkspace.h"

namespace quillfen::desktop_test {
namespace {

using LifecycleTest = DesktopTest;

TEST_F(LifecycleTest, LaunchByDesktopEntryIdStartsTheAppAndBothIdsNameIt) {
  ASSERT_TRUE(desktopProcessesOf(kWidgetFactory).empty());
  const AgentRun launched =
      runAgent(makeRequest("gtk3-widget-factory",
                           json::array({action("launch"), action("focus"), action("frontmost")})));
  ASSERT_EQ(launched.process.exitStatus, 0) << launched.transcript();
  EXPECT_TRUE(launched.receipt(1).at("succeeded").get<bool>()) << launched.transcript();
  EXPECT_TRUE(launched.receipt(2).at("frontmostTargetMatch").get<bool>()) << launched.transcript();

  std::vector<pid_t> instances;
  ASSERT_TRUE(waitUntil([&] {
    instances = desktopProcessesOf(kWidgetFactory);
    return instances.size() == 1;
  })) << "widget factory processes: "
      << instances.size();
  const std::optional<ShownApp> shown = waitForShownApp(instances[0], std::chrono::seconds(10));
  ASSERT_TRUE(shown) << "the launched widget factory shows no window over AT-SPI";
  EXPECT_TRUE(waitUntil([&] { return shown->frame.isActive(); }))
      << "the launched widget factory's window does not have the focus";

  // The desktop entry ID and the application ID it publishes name the same running process.
  for (const char* id : {"gtk3-widget-factory", "org.gtk.WidgetFactory"}) {
    SCOPED_TRACE(id);
    const AgentRun run = runAgent(makeRequest(
        id,
        json::array({action("frontmost"),
                     action("query",
                            {{"selector", {{"role", "AXCheckBox"}, {"title", "checkbutton"}}}})})));
    ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
    EXPECT_TRUE(run.receipt(0).at("frontmostTargetMatch").get<bool>()) << run.transcript();
    EXPECT_EQ(run.receipt(0).at("postActionStructuralState").value("frontmostBundleId", ""), id);
    EXPECT_FALSE(run.receipt(1).at("queryResult").empty()) << run.transcript();
  }
  EXPECT_EQ(desktopProcessesOf(kWidgetFactory), instances) << "a query started another instance";
}

TEST_F(LifecycleTest, FocusSwitchesBetweenTwoRunningApplications) {
  const ShownApp factory = startApp(kWidgetFactory);
  const ShownApp demo = startApp(kGtkDemo);
  struct Step {
    const char* target;
    const ShownApp* front;
    const ShownApp* back;
    const char* backId;
    // How an agent that was asked only about the other application names this one.
    const char* frontPrimaryId;
  };
  for (const Step& step :
       {Step{"gtk3-widget-factory", &factory, &demo, "gtk3-demo", "gtk3-widget-factory"},
        Step{"gtk3-demo", &demo, &factory, "gtk3-widget-factory", "gtk3-demo"},
        Step{"org.gtk.WidgetFactory", &factory, &demo, "gtk3-demo", "gtk3-widget-factory"}}) {
    SCOPED_TRACE(step.target);
    const AgentRun run =
        runAgent(makeRequest(step.target, json::array({action("focus"), action("frontmost")})));
    ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
    EXPECT_TRUE(run.receipt(0).at("succeeded").get<bool>()) << run.transcript();
    EXPECT_TRUE(run.receipt(1).at("frontmostTargetMatch").get<bool>()) << run.transcript();
    EXPECT_TRUE(waitUntil([&] {
      return step.front->frame.isActive() && !step.back->frame.isActive();
    })) << "the desktop did not move the focus to "
        << step.target;

    const AgentRun other = runAgent(makeRequest(step.backId, json::array({action("frontmost")})));
    ASSERT_EQ(other.process.exitStatus, 0) << other.transcript();
    EXPECT_FALSE(other.receipt(0).at("frontmostTargetMatch").get<bool>()) << other.transcript();
    EXPECT_EQ(other.receipt(0).at("postActionStructuralState").value("frontmostBundleId", ""),
              step.frontPrimaryId);
  }
}

// The workspace names the frontmost application in the caller's vocabulary: either of its IDs
// when asked in that one, its primary ID otherwise, whatever was asked before.
TEST_F(LifecycleTest, FrontmostAnswersInThePreferredId) {
  const ShownApp factory = startApp(kWidgetFactory);
  const AgentRun focused =
      runAgent(makeRequest("gtk3-widget-factory", json::array({action("focus")})));
  ASSERT_EQ(focused.process.exitStatus, 0) << focused.transcript();
  ASSERT_TRUE(waitUntil([&] { return factory.frame.isActive(); }));

  platform::linux_desktop::LinuxWorkspace workspace(
      std::make_shared<platform::linux_desktop::XcbLink>());
  const struct {
    const char* preferred;
    const char* answer;
  } cases[] = {
      {"org.gtk.WidgetFactory", "org.gtk.WidgetFactory"},
      {"", "gtk3-widget-factory"},
      {"org.gtk.WidgetFactory", "org.gtk.WidgetFactory"},
      {"gtk3-demo", "gtk3-widget-factory"},  // another application's ID
      {"gtk3-widget-factory", "gtk3-widget-factory"},
      {"qf-not-installed", "gtk3-widget-factory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred);
    EXPECT_EQ(workspace.frontmostApplicationId(c.preferred), c.answer);
  }
}

// As a desktop's launcher starts it: in the entry's Path, else in the user's home, never in
// the directory the agent runs in.
TEST_F(LifecycleTest, ALaunchStartsInTheEntrysPathElseInTheHome) {
  TempDir dir;
  const std::string home = dir.path() + "/home";
  const std::string work = dir.path() + "/work";
  const std::string dataHome = dir.path() + "/data";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(work);
  const struct {
    const char* id;
    std::string path;  // the entry's Path; empty: none
    std::string expected;
  } cases[] = {{"quillfen-cwd-home", "", home}, {"quillfen-cwd-path", work, work}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    writeDesktopEntry(dataHome, c.id,
                      std::string("Type=Application\nName=Cwd\nExec=") + QF_ARGV_RECORDER_PATH +
                          "\n" + (c.path.empty() ? "" : "Path=" + c.path + "\n"));
    const std::string record = dir.path() + "/" + c.id + ".cwd";
    const AgentRun run =
        runAgent(makeRequest(c.id, json::array({action("launch")})),
                 EnvironmentChange()
                     .set("XDG_DATA_HOME", dataHome)
                     .set("HOME", home)
                     .set("QUILLFEN_ARGV_RECORD", dir.path() + "/" + c.id + ".argv")
                     .set("QUILLFEN_CWD_RECORD", record));
    ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ(readFile(record), c.expected);
    endDesktopProcessesOf(QF_ARGV_RECORDER_PATH);
  }
}

// An entry whose Exec is a script that runs the program as its child (not exec): the program,
// which shows the windows and joins AT-SPI, is the application's instance; the windowless
// script above it is not what is read or focused.
TEST_F(LifecycleTest, TheProgramALauncherScriptRunsIsTheInstance) {
  ASSERT_TRUE(desktopProcessesOf(kWidgetFactory).empty());
  TempDir dir;
  const std::string dataHome = dir.path() + "/data";
  const std::string script = dir.path() + "/wrapper.sh";
  writeFile(script, std::string("#!/bin/sh\n") + kWidgetFactory + " \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  writeDesktopEntry(dataHome, "quillfen-wrapped",
                    "Type=Application\nName=Wrapped\nExec=" + script + "\n");
  json request = makeRequest(
      "quillfen-wrapped",
      json::array(
          {action("launch"), action("focus"),
           action("query", {{"selector", {{"role", "AXCheckBox"}, {"title", "checkbutton"}}}}),
           action("frontmost")}));
  request["reportDurations"] = true;
  const AgentRun run = runAgent(request, EnvironmentChange().set("XDG_DATA_HOME", dataHome));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  // Done when the program's window shows, not after the wait for a window of the script.
  EXPECT_LT(run.receipt(0).at("duration").get<double>(), 8.0) << run.transcript();
  EXPECT_TRUE(run.receipt(1).at("succeeded").get<bool>()) << run.transcript();
  EXPECT_FALSE(run.receipt(2).at("queryResult").empty()) << run.transcript();
  EXPECT_TRUE(run.receipt(3).at("frontmostTargetMatch").get<bool>()) << run.transcript();
  EXPECT_EQ(run.receipt(3).at("postActionStructuralState").value("frontmostBundleId", ""),
            "quillfen-wrapped");
}

// The widget factory's window publishes org.gtk.WidgetFactory, which its desktop entry does not
// say: while it does not run, a request that denies that name is admitted, and its launch
// learns the name from the instance it started. The launch then fails with the denial, the
// instance is ended and no later action runs; while it runs, the request is refused outright.
TEST_F(LifecycleTest, ADeniedNameThatOnlyTheLaunchedInstanceTellsEndsTheRequest) {
  ASSERT_TRUE(desktopProcessesOf(kWidgetFactory).empty());
  json request =
      makeRequest("gtk3-widget-factory",
                  json::array({action("launch"), action("focus"),
                               action("query", {{"selector", {{"role", "AXCheckBox"}}}})}));
  request["deniedApps"] = json::array({"org.gtk.WidgetFactory"});
  const std::string denial = "consent denied for app: gtk3-widget-factory";

  const AgentRun launched = runAgent(request);
  ASSERT_EQ(launched.process.exitStatus, 2) << launched.transcript();
  EXPECT_FALSE(launched.response.contains("error")) << launched.transcript();
  ASSERT_EQ(launched.response.at("receipts").size(), 3u) << launched.transcript();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(launched.receipt(i).at("succeeded").get<bool>());
    EXPECT_EQ(launched.receipt(i).value("errorMessage", ""), denial);
    EXPECT_EQ(launched.receipt(i).at("postActionStructuralState").at("elementCount"), 0);
  }
  EXPECT_TRUE(waitUntil([&] { return desktopProcessesOf(kWidgetFactory).empty(); }))
      << "the launched instance was not ended";

  const ShownApp factory = startApp(kWidgetFactory);
  const AgentRun running = runAgent(request);
  EXPECT_EQ(running.process.exitStatus, 2) << running.transcript();
  EXPECT_EQ(running.response.value("error", ""), denial) << running.transcript();
  EXPECT_TRUE(running.response.at("receipts").empty());
  EXPECT_EQ(desktopProcessesOf(kWidgetFactory).size(), 1u);
}

}  // namespace
}  // namespace quillfen::desktop_test
