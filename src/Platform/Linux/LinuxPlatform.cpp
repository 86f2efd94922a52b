#include "LinuxPlatform.h"

#include <algorithm>

#include "atspi/AccessibilityBus.h"
#include "atspi/AtspiAccessibility.h"
#include "posix/LinuxTasks.h"
#include "posix/PosixFiles.h"
#include "workspace/LinuxWorkspace.h"
#include "x11/X11Capture.h"
#include "x11/X11Windows.h"
#include "x11/XTestInput.h"

namespace quillfen::platform {

Platform hostPlatform() {
  using namespace linux_desktop;
  // Never destroyed: detached capture and launch tasks may still run while the process exits.
  static auto* tasks = new LinuxTasks;
  // Its waits for an application pause through the platform's own time.
  static auto* accessibility = new AtspiAccessibility(*tasks);
  static auto* input = new XTestInput;
  static auto* workspace = new LinuxWorkspace;
  static auto* capture = new X11ScreenCapture;
  static auto* files = new PosixFiles;
  static auto* permissions = new LinuxPermissions;
  return Platform{*accessibility, *input, *workspace, *capture, *files, *tasks, *permissions};
}

namespace linux_desktop {

void X11ScreenCapture::getShareableContent(ShareableContentCompletion completion) {
  x11_capture::getShareableContent(std::move(completion));
}

void X11ScreenCapture::captureImage(const Display& display, std::int64_t width, std::int64_t height,
                                    std::vector<WindowInfo> excluded,
                                    CaptureCompletion completion) {
  if (excluded.empty()) {
    x11_capture::captureImage(display, width, height, std::move(completion));
    return;
  }
  // X draws no window on its own: the excluded windows' visible parts are blacked out over the
  // captured pixels, in the display's coordinates.
  X11Windows x;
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
  x11_capture::captureImage(display, width, height,
                            [areas = std::move(areas), completion = std::move(completion)](
                                ImageRef image, std::optional<std::string> error) {
                              if (image) {
                                x11_capture::fillBlack(image, areas);
                              }
                              completion(std::move(image), std::move(error));
                            });
}

std::optional<std::vector<std::uint8_t>> X11ScreenCapture::encodePng(const Image& image) {
  return x11_capture::encodePng(image);
}

ImageRef X11ScreenCapture::cropImage(const Image& image, std::int64_t x, std::int64_t y,
                                     std::int64_t width, std::int64_t height) {
  return x11_capture::cropImage(image, x, y, width, height);
}

bool LinuxPermissions::accessibilityTrusted() {
  return accessibilityBusReachable();
}

bool LinuxPermissions::screenRecordingGranted() {
  return x11_capture::displayReadable();
}

bool LinuxPermissions::requestScreenRecording() {
  return x11_capture::displayReadable();
}

}  // namespace linux_desktop
}  // namespace quillfen::platform
