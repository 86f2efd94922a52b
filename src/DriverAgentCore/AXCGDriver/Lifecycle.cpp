// Whole applications: the driver object, frontmostBundleId, launch, focus and their helpers.

#include <algorithm>
#include <memory>
#include <utility>

#include "AXCGDriver/AXCGDriver.h"
#include "AXCGDriver/Box.h"

namespace quillfen {

namespace {

constexpr double kPoliteFocusWait = 0.6;
constexpr double kFrontmostPollInterval = 0.05;
constexpr double kLaunchWait = 10.0;

}  // namespace

AXCGDriver::AXCGDriver(const platform::Platform& platform, std::int64_t nodeBudget,
                       double focusTimeout, std::string preferredId)
    : platform_(platform),
      nodeBudget_(nodeBudget),
      focusTimeout_(focusTimeout),
      preferredId_(std::move(preferredId)) {}

std::optional<std::string> AXCGDriver::frontmostBundleId() {
  return platform_.workspace.frontmostApplicationId(preferredId_);
}

std::vector<std::string> AXCGDriver::applicationIdentifiers(const std::string& bundleId) {
  auto identifiers = platform_.workspace.applicationIdentifiers(bundleId);
  if (std::ranges::find(identifiers, bundleId) == identifiers.end()) {
    identifiers.insert(identifiers.begin(), bundleId);
  }
  return identifiers;
}

platform::RunningApplication AXCGDriver::runningApp(const std::string& bundleId) {
  auto running = platform_.workspace.firstRunning(bundleId);
  if (!running) {
    throw DriverError::appNotRunning(bundleId);
  }
  return std::move(*running);
}

void AXCGDriver::launch(const std::string& bundleId) {
  const auto location = platform_.workspace.bundleLocation(bundleId);
  if (!location) {
    throw DriverError::appNotRunning(bundleId);
  }
  LaunchBaseline baseline{bundleId, {}};
  for (const auto& app : platform_.workspace.runningApplications(bundleId)) {
    baseline.runningBefore.push_back(app.processId);
  }
  lastLaunch_ = std::move(baseline);
  // The completion may come on any thread, after the wait below has given up, or never; the
  // box and the semaphore live as long as it holds them.
  const auto done = platform_.tasks.makeSemaphore();
  const auto error = Box<std::optional<std::string>>::make();
  platform_.workspace.openApplication(*location, true,
                                      [done, error](std::optional<std::string> description) {
                                        error->put(std::move(description));
                                        done->signal();
                                      });
  // A launch whose completion has not come by then counts as started.
  done->wait(kLaunchWait);
  if (const auto description = error->close()) {
    throw DriverError::osFailure("launch: " + *description);
  }
}

void AXCGDriver::endLaunched(const std::string& bundleId) {
  if (!lastLaunch_ || lastLaunch_->bundleId != bundleId) {
    return;
  }
  try {
    for (const auto& app : platform_.workspace.runningApplications(bundleId)) {
      if (std::ranges::find(lastLaunch_->runningBefore, app.processId) ==
          lastLaunch_->runningBefore.end()) {
        platform_.workspace.terminate(app);
      }
    }
  } catch (...) {
    // Nothing more can be ended than what could be listed.
  }
}

bool AXCGDriver::focus(const std::string& bundleId) {
  const auto app = runningApp(bundleId);
  platform_.workspace.activate(app);
  if (waitFrontmost(bundleId, kPoliteFocusWait)) {
    return true;
  }
  // The polite request can be ignored (an application that is busy or kept back by the
  // system); the forced activation is not.
  platform_.workspace.forceActivate(bundleId);
  return waitFrontmost(bundleId, focusTimeout_);
}

bool AXCGDriver::waitFrontmost(const std::string& bundleId, double timeout) {
  const double deadline = platform_.tasks.now() + timeout;
  while (platform_.tasks.now() < deadline) {
    if (platform_.workspace.frontmostApplicationId(bundleId) == bundleId) {
      return true;
    }
    platform_.tasks.sleep(kFrontmostPollInterval);
  }
  return platform_.workspace.frontmostApplicationId(bundleId) == bundleId;
}

}  // namespace quillfen
