#include "rules/ProcessTree.h"

#include <algorithm>

namespace quillfen::platform::linux_desktop {

bool inProcessTree(std::int32_t pid, std::int32_t root, const ParentOf& parentOf) {
  std::optional<std::int32_t> at = pid;
  for (int step = 0; at && *at > 0 && step <= kDeepestProcessTree; ++step) {
    if (*at == root) {
      return true;
    }
    // The first process has no parent to go to; 0 is the kernel's.
    if (*at == 1) {
      return false;
    }
    at = parentOf(*at);
  }
  return false;
}

bool ownsInheritedLaunch(std::int32_t pid, std::int32_t launcher, bool launcherShowsWindow,
                         const ParentOf& parentOf) {
  if (pid == launcher) {
    return true;
  }
  return !launcherShowsWindow && launcher > 1 && inProcessTree(pid, launcher, parentOf);
}

std::vector<std::int32_t> instanceOrder(std::vector<InstanceCandidate> candidates) {
  std::ranges::sort(candidates, [](const InstanceCandidate& a, const InstanceCandidate& b) {
    if (a.showsWindow != b.showsWindow) {
      return a.showsWindow;
    }
    return a.startTime != b.startTime ? a.startTime < b.startTime : a.pid < b.pid;
  });
  std::vector<std::int32_t> pids;
  pids.reserve(candidates.size());
  for (const auto& c : candidates) {
    pids.push_back(c.pid);
  }
  return pids;
}

}  // namespace quillfen::platform::linux_desktop
