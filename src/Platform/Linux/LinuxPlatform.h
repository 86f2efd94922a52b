// The Linux desktop behind the platform seam: AT-SPI2 for accessibility (AtspiAccessibility),
// XTest for input (XTestInput), GIO, X11 and /proc for the workspace (LinuxWorkspace), threads
// and posix_spawn for tasks (LinuxTasks), X11 (XRandR, MIT-SHM) for capture, POSIX files and
// OpenSSL for files and the digest. Primitive answers only; all policy lives in the driver.
#pragma once

#include <memory>

#include "Platform/Platform.h"
#include "x11/X11Capture.h"

namespace quillfen::platform::linux_desktop {

class AccessibilityBusLink;
class XcbLink;

// Screen capture over a ScreenReader of its own (X11Capture.h).
class X11ScreenCapture final : public Capture {
 public:
  // The windows to black out are found on `display`.
  explicit X11ScreenCapture(std::shared_ptr<XcbLink> display) : display_(std::move(display)) {}
  void getShareableContent(ShareableContentCompletion completion) override;
  // Excluded windows come out black where they show (the windows above them stay).
  void captureImage(const Display& display, std::int64_t width, std::int64_t height,
                    std::vector<WindowInfo> excluded, CaptureCompletion completion) override;
  std::optional<std::vector<std::uint8_t>> encodePng(const Image& image) override;
  ImageRef cropImage(const Image& image, std::int64_t x, std::int64_t y, std::int64_t width,
                     std::int64_t height) override;

 private:
  const std::shared_ptr<XcbLink> display_;
  x11_capture::ScreenReader reader_;
};

// Accessibility is granted when the AT-SPI bus answers; screen recording when the X display's
// pixels can be read. X has no capture grant to ask for: the request answers what the probe
// sees.
class LinuxPermissions final : public Permissions {
 public:
  explicit LinuxPermissions(AccessibilityBusLink& bus) : bus_(bus) {}
  bool accessibilityTrusted() override;
  bool screenRecordingGranted() override;
  bool requestScreenRecording() override;
  // No display (DISPLAY unset, or it cannot be opened), no session bus, no accessibility bus.
  std::vector<std::string> missingReasons() override;

 private:
  AccessibilityBusLink& bus_;
};

}  // namespace quillfen::platform::linux_desktop
