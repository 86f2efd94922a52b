#include "LinuxPlatform.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "atspi/AccessibilityBus.h"
#include "atspi/AtspiAccessibility.h"
#include "posix/LinuxEnvironment.h"
#include "posix/LinuxTasks.h"
#include "posix/PosixFiles.h"
#include "workspace/LinuxWorkspace.h"
#include "x11/X11Capture.h"
#include "x11/X11Windows.h"
#include "x11/XTestInput.h"

namespace quillfen::platform {

namespace linux_desktop {
namespace {

// The layer's process-wide state in one object, which hostPlatform() makes once and never
// destroys: detached capture and launch tasks may still run while the process exits. Each part
// is given what it shares with another: the post clock goes to the input, which notes each
// post on it, and to the tasks, whose pauses count from it. Each member guards itself (its own
// mutex or, for the AT-SPI reads, the layer's lock: docs/linux-layer.md).
struct LinuxHost {
  // The X display's one XCB connection; shared with the launch watches, which may outlive a
  // workspace.
  std::shared_ptr<XcbLink> display = std::make_shared<XcbLink>();
  AccessibilityBusLink accessibilityBus{display};
  PostClock posts;
  LinuxTasks tasks{posts};
  // Its waits for an application pause through the platform's own time.
  AtspiAccessibility accessibility{accessibilityBus, display, tasks};
  XTestInput input{posts};
  LinuxWorkspace workspace{display};
  X11ScreenCapture capture{display};
  PosixFiles files;
  LinuxPermissions permissions{accessibilityBus};
};

}  // namespace
}  // namespace linux_desktop

Platform hostPlatform() {
  static auto* host = new linux_desktop::LinuxHost;
  return Platform{host->accessibility, host->input, host->workspace,  host->capture,
                  host->files,         host->tasks, host->permissions};
}

namespace linux_desktop {

void X11ScreenCapture::getShareableContent(ShareableContentCompletion completion) {
  reader_.getShareableContent(std::move(completion));
}

void X11ScreenCapture::captureImage(const Display& display, std::int64_t width, std::int64_t height,
                                    std::vector<WindowInfo> excluded,
                                    CaptureCompletion completion) {
  if (excluded.empty()) {
    reader_.captureImage(display, width, height, std::move(completion));
    return;
  }
  // X draws no window on its own: the excluded windows' visible parts are blacked out over the
  // captured pixels, in the display's coordinates.
  X11Windows x(*display_);
  const auto windows = x.screenWindows();
  std::vector<Area> stack;
  std::vector<bool> hidden;
  for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
    stack.push_back({w->x - static_cast<int>(display.x), w->y - static_cast<int>(display.y),
                     w->width, w->height});
    hidden.push_back(std::ranges::any_of(
        excluded, [&](const WindowInfo& e) { return e.windowId == w->window; }));
  }
  auto areas = visibleParts(stack, hidden);
  reader_.captureImage(display, width, height,
                       [areas = std::move(areas), completion = std::move(completion)](
                           ImageRef image, std::optional<std::string> error) {
                         if (image) {
                           x11_capture::fillBlack(image, areas);
                         }
                         completion(std::move(image), std::move(error));
                       });
}

std::optional<std::vector<std::uint8_t>> X11ScreenCapture::encodePng(const Image& image) {
  return reader_.encodePng(image);
}

ImageRef X11ScreenCapture::cropImage(const Image& image, std::int64_t x, std::int64_t y,
                                     std::int64_t width, std::int64_t height) {
  return x11_capture::cropImage(image, x, y, width, height);
}

bool LinuxPermissions::accessibilityTrusted() {
  return bus_.reachable();
}

bool LinuxPermissions::screenRecordingGranted() {
  return x11_capture::displayReadable();
}

bool LinuxPermissions::requestScreenRecording() {
  return x11_capture::displayReadable();
}

std::vector<std::string> LinuxPermissions::missingReasons() {
  std::vector<std::string> reasons;
  const char* display = environment::display();
  if (display == nullptr || *display == '\0') {
    reasons.emplace_back("no display: DISPLAY is not set");
  } else if (!x11_capture::displayReadable()) {
    reasons.push_back("the display " + std::string(display) + " cannot be opened or read");
  }
  if (!sessionBusAddress()) {
    reasons.emplace_back(
        "no session bus: DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus is absent");
  }
  if (!bus_.reachable()) {
    reasons.emplace_back(bus_.address()
                             ? "the accessibility bus does not answer"
                             : "no accessibility bus: neither AT_SPI_BUS_ADDRESS, the display's "
                               "AT_SPI_BUS nor the session bus names one");
  }
  return reasons;
}

}  // namespace linux_desktop
}  // namespace quillfen::platform
