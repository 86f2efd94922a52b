// The simulated desktop's own promises that the driver's tests lean on: virtual time, waits
// that end at once when nothing can signal in time, and the script runner reading its string
// literal strictly.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "SimulatedDesktop.h"

namespace quillfen::sim {
namespace {

TEST(SimulatedDesktop, WaitsEndAtOnceInVirtualTime) {
  SimulatedDesktop desktop;
  const auto idle = desktop.makeSemaphore();
  EXPECT_FALSE(idle->wait(8.0));
  EXPECT_DOUBLE_EQ(desktop.clock(), 8.0);

  idle->signal();
  EXPECT_TRUE(idle->wait(8.0));
  EXPECT_DOUBLE_EQ(desktop.clock(), 8.0);

  // Work in flight is waited for for real, and costs no virtual time.
  const auto done = desktop.makeSemaphore();
  desktop.runAsync([done] { done->signal(); });
  EXPECT_TRUE(done->wait(8.0));
  EXPECT_DOUBLE_EQ(desktop.clock(), 8.0);

  desktop.sleep(0.05);
  desktop.sleep(-1);
  EXPECT_DOUBLE_EQ(desktop.clock(), 8.05);
}

TEST(SimulatedDesktop, ScriptRunnerActivatesOnlyAWellFormedStatement) {
  struct Case {
    std::string statement;
    bool activates;
  };
  const Case cases[] = {
      {R"(tell application id "com.x" to activate)", true},
      {R"(tell application id "com.x" & do shell script "y" to activate)", false},
      {R"(tell application id "com.x" to activate and quit)", false},
      {R"(tell application id "com.x to activate)", false},
      {R"(tell application id "com\.x" to activate)", false},
      {R"(tell application "com.x" to activate)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    SimulatedDesktop desktop;
    desktop.runApp("com.x").activation = Activation::whenForced;
    auto child = desktop.startProcess("/usr/bin/osascript", {"-e", c.statement});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(desktop.frontmostApplicationId("com.x"), std::nullopt);  // not before it has run
    child->waitUntilExit();
    EXPECT_EQ(desktop.frontmostApplicationId("com.x") == "com.x", c.activates);
  }
}

}  // namespace
}  // namespace quillfen::sim
