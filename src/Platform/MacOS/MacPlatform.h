// The macOS platform layer: each seam primitive is one or a few calls into Accessibility,
// CoreGraphics, AppKit, ScreenCaptureKit, Dispatch, Foundation or CommonCrypto, and a
// conversion. Pure C++: the Objective-C lives in the .mm files, one per concern:
//   MacAccessibility.mm  application element, attribute reads
//   MacEvents.mm         pointer warping, event creation and posting
//   MacWorkspace.mm      NSWorkspace, NSRunningApplication, NSBundle, NSTask
//   MacCapture.mm        ScreenCaptureKit capture, PNG encoding
//   MacSystem.mm         semaphores, background tasks, time, files, SHA-256, permission
//                        probes, hostPlatform()
// Every primitive drains its own autorelease pool, so the agent's thread needs none.
#pragma once

#include "Platform/Platform.h"

namespace quillfen::platform::macos {

class MacPlatform final : public Platform {
 public:
  MacPlatform() = default;
  MacPlatform(const MacPlatform&) = delete;
  MacPlatform& operator=(const MacPlatform&) = delete;

  // MacAccessibility.mm
  ElementRef applicationElement(std::int32_t processId) override;
  AttributeResult copyAttributeValue(const ElementRef& element,
                                     std::string_view attribute) override;

  // MacEvents.mm
  void warpPointer(double x, double y) override;
  std::unique_ptr<Event> createMouseEvent(std::uint32_t eventType, double x, double y,
                                          std::uint32_t button) override;
  void setIntegerValueField(Event& event, std::uint32_t field, std::int64_t value) override;
  std::unique_ptr<EventSource> createEventSource(std::int32_t stateId) override;
  std::unique_ptr<Event> createKeyboardEvent(EventSource* source, std::uint16_t virtualKey,
                                             bool keyDown) override;
  void keyboardSetUnicodeString(Event& event, std::u16string_view units) override;
  void setFlags(Event& event, std::uint64_t flags) override;
  std::unique_ptr<Event> createScrollWheelEvent(std::uint32_t units, std::uint32_t wheelCount,
                                                std::int32_t wheel1, std::int32_t wheel2,
                                                std::int32_t wheel3) override;
  void postEvent(std::uint32_t tapLocation, Event& event) override;

  // MacWorkspace.mm
  std::optional<std::string> frontmostApplicationId() override;
  std::vector<RunningApplication> runningApplications(std::string_view appId) override;
  void activate(const RunningApplication& app) override;
  std::optional<std::string> applicationLocation(std::string_view appId) override;
  void openApplication(const std::string& location, bool activates,
                       OpenCompletion completion) override;
  std::optional<std::string> bundleExecutable(const std::string& bundleLocation) override;
  std::unique_ptr<ChildProcess> startProcess(const std::string& executable,
                                             const std::vector<std::string>& arguments) override;

  // MacSystem.mm
  std::shared_ptr<Semaphore> makeSemaphore() override;
  void runAsync(std::function<void()> task) override;
  Seconds now() override;
  void sleep(Seconds seconds) override;

  // MacCapture.mm
  void getShareableContent(ShareableContentCompletion completion) override;
  void captureImage(const Display& display, std::int64_t width, std::int64_t height,
                    CaptureCompletion completion) override;
  std::optional<std::vector<std::uint8_t>> encodePng(const Image& image) override;

  // MacSystem.mm
  std::unique_ptr<FileContents> readFile(const std::string& path) override;
  void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) override;
  std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) override;
  bool accessibilityTrusted() override;
  bool screenRecordingGranted() override;
  bool requestScreenRecording() override;
};

}  // namespace quillfen::platform::macos
