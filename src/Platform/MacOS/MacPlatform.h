// The macOS platform layer: one object that answers every concern of the seam; each primitive
// is one or a few calls into Accessibility,
// CoreGraphics, AppKit, ScreenCaptureKit, Dispatch, Foundation or CommonCrypto, and a
// conversion. Pure C++: the Objective-C lives in the .mm files, one per concern:
//   MacAccessibility.mm  application element, attribute reads, press action, value setting
//   MacEvents.mm         pointer warping, event sources, CGEvents made from the seam's
//                        plain-value events and posted
//   MacWorkspace.mm      NSWorkspace, NSRunningApplication, NSBundle, NSTask (also the
//                        script runner of the forced activation)
//   MacCapture.mm        ScreenCaptureKit capture, cropping, PNG encoding
//   MacSystem.mm         semaphores, background tasks, time, files, SHA-256, permission
//                        probes, hostPlatform()
// Every primitive drains its own autorelease pool, so the agent's thread needs none.
#pragma once

#include "Platform/Platform.h"

namespace quillfen::platform::macos {

class MacPlatform final : public Accessibility,
                          public Input,
                          public Workspace,
                          public Capture,
                          public Files,
                          public Tasks,
                          public Permissions {
 public:
  MacPlatform() = default;
  MacPlatform(const MacPlatform&) = delete;
  MacPlatform& operator=(const MacPlatform&) = delete;

  // MacAccessibility.mm
  ElementRef applicationElement(std::int32_t processId, const TreeReadPlan& plan) override;
  AttributeResult copyAttributeValue(const ElementRef& element,
                                     std::string_view attribute) override;
  std::int32_t performDefaultAction(const ElementRef& element) override;
  std::int32_t setValue(const ElementRef& element, const std::string& text) override;

  // MacEvents.mm
  void warpPointer(double x, double y) override;
  std::unique_ptr<EventSource> makeEventSource(std::int32_t stateId) override;
  bool post(std::span<const Event> events) override;

  // MacWorkspace.mm
  // A bundle identifier is the only identifier an application has.
  std::optional<std::string> frontmostApplicationId(std::string_view preferredId) override;
  std::vector<RunningApplication> runningApplications(std::string_view bundleId) override;
  void activate(const RunningApplication& app) override;
  // The script runner with the activation statement, started through startProcess and waited
  // for until it ends; a runner that cannot start is passed over.
  void forceActivate(std::string_view bundleId) override;
  void terminate(const RunningApplication& app) override;
  std::optional<std::string> bundleLocation(std::string_view bundleId) override;
  void openApplication(const std::string& location, bool activates,
                       OpenCompletion completion) override;
  std::optional<std::string> bundleExecutable(const std::string& bundleLocation) override;
  // The frontmost application's process: on macOS keyboard focus follows it.
  std::optional<std::int32_t> focusedProcessId() override;
  // CGWindowListCopyWindowInfo's on-screen windows (front to back) with kCGWindowOwnerPID and
  // kCGWindowBounds; fully transparent ones left out.
  std::vector<WindowInfo> windowsOnScreen() override;
  // The location of a null event (CGEventCreate(NULL)), in global display coordinates.
  std::optional<AXPointValue> pointerLocation() override;
  // Only the bundle identifier itself.
  std::vector<std::string> applicationIdentifiers(std::string_view bundleId) override;
  // The bundle identifier and the localized name of the running application.
  std::vector<std::string> processApplicationNames(std::int32_t processId) override;
  // MacSeat.mm
  std::unique_ptr<SeatHold> tryHoldSeat() override;
  std::unique_ptr<ChildProcess> startProcess(const std::string& executable,
                                             const std::vector<std::string>& arguments) override;

  // MacSystem.mm
  std::shared_ptr<Semaphore> makeSemaphore() override;
  void runAsync(std::function<void()> task) override;
  Seconds now() override;
  void sleep(Seconds seconds) override;

  // MacCapture.mm
  void getShareableContent(ShareableContentCompletion completion) override;
  // Excluded windows are left out by the content filter (excludingWindows:).
  void captureImage(const Display& display, std::int64_t width, std::int64_t height,
                    std::vector<WindowInfo> excluded, CaptureCompletion completion) override;
  std::optional<std::vector<std::uint8_t>> encodePng(const Image& image) override;
  ImageRef cropImage(const Image& image, std::int64_t x, std::int64_t y, std::int64_t width,
                     std::int64_t height) override;

  // MacSystem.mm
  std::unique_ptr<FileReader> openRegularFile(const std::string& path) override;
  void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) override;
  std::unique_ptr<Sha256> startSha256() override;
  bool accessibilityTrusted() override;
  bool eventPostingGranted() override;
  bool screenRecordingGranted() override;
  bool requestScreenRecording() override;
};

}  // namespace quillfen::platform::macos
