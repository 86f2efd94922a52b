// Launching by desktop entry ID, the two IDs of one application, the vocabulary of the
// frontmost application's ID, and focus switching.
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

}  // namespace
}  // namespace quillfen::desktop_test
