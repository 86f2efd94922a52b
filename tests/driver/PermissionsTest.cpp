// The permission probes answer through the platform and never ask for a grant themselves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AXCGDriver/Permissions.h"
#include "SimulatedDesktop.h"

namespace quillfen {
namespace {

TEST(Permissions, ProbesAskThePlatformOnce) {
  struct Case {
    bool accessibility;
    bool eventPosting;
    bool screenRecording;
    bool grantOnRequest;
    bool trusted;  // what accessibilityTrusted answers
    bool requested;
    std::vector<std::string> asked;
  };
  const std::vector<std::string> all{"accessibilityTrusted", "eventPostingGranted",
                                     "screenRecordingGranted"};
  // Posting events is not asked of an untrusted process.
  const std::vector<std::string> untrusted{"accessibilityTrusted", "screenRecordingGranted"};
  const Case cases[] = {
      {false, true, false, false, false, false, untrusted},
      {true, true, false, true, true, true, all},
      {false, true, true, false, false, true, untrusted},
      // Reads are trusted, posting is not: the agent cannot operate.
      {true, false, true, false, false, true, all},
  };
  for (const auto& c : cases) {
    sim::SimulatedDesktop desktop;
    desktop.accessibilityGranted = c.accessibility;
    desktop.eventPostingAllowed = c.eventPosting;
    desktop.screenRecordingAllowed = c.screenRecording;
    desktop.grantOnRequest = c.grantOnRequest;
    EXPECT_EQ(Permissions::accessibilityTrusted(desktop), c.trusted);
    EXPECT_EQ(Permissions::screenRecordingGranted(desktop), c.screenRecording);
    // No probe asks for a grant.
    EXPECT_EQ(desktop.journal(), c.asked);
    EXPECT_EQ(Permissions::requestScreenRecording(desktop), c.requested);
  }
}

}  // namespace
}  // namespace quillfen
