#include "LinuxWorkspace.h"

// Placeholder answers until the workspace services are written.
namespace quillfen::platform::linux_desktop {

struct LinuxWorkspace::State {};

LinuxWorkspace::LinuxWorkspace() : state_(std::make_unique<State>()) {}
LinuxWorkspace::~LinuxWorkspace() = default;

std::optional<std::string> LinuxWorkspace::frontmostApplicationId() { return std::nullopt; }
std::vector<RunningApplication> LinuxWorkspace::runningApplications(std::string_view) {
  return {};
}
void LinuxWorkspace::activate(const RunningApplication&) {}
std::optional<std::string> LinuxWorkspace::applicationLocation(std::string_view) {
  return std::nullopt;
}
void LinuxWorkspace::openApplication(const std::string&, bool, OpenCompletion completion) {
  completion(std::string("not available"));
}
std::optional<std::string> LinuxWorkspace::bundleExecutable(const std::string&) {
  return std::nullopt;
}
std::unique_ptr<ChildProcess> LinuxWorkspace::startProcess(const std::string&,
                                                           const std::vector<std::string>&) {
  return nullptr;
}

}  // namespace quillfen::platform::linux_desktop
