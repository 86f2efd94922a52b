// The permission probes answer through the platform and never ask for a grant themselves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AXCGDriver/Permissions.h"
#include "SimulatedDesktop.h"

namespace quillfen {
namespace {

using ::testing::ElementsAre;

TEST(Permissions, ProbesAskThePlatformOnce) {
  struct Case {
    bool accessibility;
    bool screenRecording;
    bool grantOnRequest;
    bool requested;
  };
  const Case cases[] = {
      {false, false, false, false},
      {true, false, true, true},
      {false, true, false, true},
  };
  for (const auto& c : cases) {
    sim::SimulatedDesktop desktop;
    desktop.accessibilityGranted = c.accessibility;
    desktop.screenRecordingAllowed = c.screenRecording;
    desktop.grantOnRequest = c.grantOnRequest;
    EXPECT_EQ(Permissions::accessibilityTrusted(desktop), c.accessibility);
    EXPECT_EQ(Permissions::screenRecordingGranted(desktop), c.screenRecording);
    // Neither probe asks for a grant.
    EXPECT_THAT(desktop.journal(), ElementsAre("accessibilityTrusted", "screenRecordingGranted"));
    EXPECT_EQ(Permissions::requestScreenRecording(desktop), c.requested);
  }
}

}  // namespace
}  // namespace quillfen
