// Whole applications: the driver object, frontmostBundleId, launch, focus and their helpers.

#include <memory>
#include <utility>

#include "AXCGDriver/AXCGDriver.h"
#include "AXCGDriver/Box.h"

namespace quillfen {

namespace {

constexpr double kPoliteFocusWait = 0.6;
constexpr double kFrontmostPollInterval = 0.05;
constexpr double kLaunchWait = 10.0;
constexpr const char* kScriptRunner = "/usr/bin/osascript";

}  // namespace

AXCGDriver::AXCGDriver(platform::Platform& platform, std::int64_t nodeBudget, double focusTimeout)
    : platform_(platform), nodeBudget_(nodeBudget), focusTimeout_(focusTimeout) {}

std::optional<std::string> AXCGDriver::frontmostBundleId() {
  return platform_.frontmostApplicationId();
}

platform::RunningApplication AXCGDriver::runningApp(const std::string& bundleId) {
  auto running = platform_.runningApplications(bundleId);
  if (running.empty()) {
    throw DriverError::appNotRunning(bundleId);
  }
  return std::move(running.front());
}

void AXCGDriver::launch(const std::string& bundleId) {
  const auto location = platform_.applicationLocation(bundleId);
  if (!location) {
    throw DriverError::appNotRunning(bundleId);
  }
  // The completion may come on any thread, after the wait below has given up, or never; the
  // box and the semaphore live as long as it holds them.
  const auto done = platform_.makeSemaphore();
  const auto error = Box<std::optional<std::string>>::make();
  platform_.openApplication(*location, true, [done, error](std::optional<std::string> description) {
    error->put(std::move(description));
    done->signal();
  });
  // A launch whose completion has not come by then counts as started.
  done->wait(kLaunchWait);
  if (const auto description = error->close()) {
    throw DriverError::osFailure("launch: " + *description);
  }
}

bool AXCGDriver::focus(const std::string& bundleId) {
  const auto app = runningApp(bundleId);
  platform_.activate(app);
  if (waitFrontmost(bundleId, kPoliteFocusWait)) {
    return true;
  }
  // The polite request can be ignored (an application that is busy or kept back by the
  // system); the script runner's activation is not.
  forceActivate(bundleId);
  return waitFrontmost(bundleId, focusTimeout_);
}

bool AXCGDriver::waitFrontmost(const std::string& bundleId, double timeout) {
  const double deadline = platform_.now() + timeout;
  while (platform_.now() < deadline) {
    if (platform_.frontmostApplicationId() == bundleId) {
      return true;
    }
    platform_.sleep(kFrontmostPollInterval);
  }
  return platform_.frontmostApplicationId() == bundleId;
}

void AXCGDriver::forceActivate(const std::string& bundleId) {
  // Started directly, never through a shell; the identifier is confined to a string literal.
  const auto child = platform_.startProcess(kScriptRunner, {"-e", activationStatement(bundleId)});
  if (child) {
    child->waitUntilExit();
  }
}

std::string activationStatement(std::string_view bundleId) {
  std::string literal;
  literal.reserve(bundleId.size() + 2);
  literal += '"';
  for (const char c : bundleId) {
    if (c == '\\' || c == '"') {
      literal += '\\';
    }
    literal += c;
  }
  literal += '"';
  return "tell application id " + literal + " to activate";
}

}  // namespace quillfen
