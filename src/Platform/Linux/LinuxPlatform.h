// The Linux desktop behind the platform seam: AT-SPI2 for accessibility, XTest for input, X11
// (XRandR, MIT-SHM) for capture, GIO and /proc for the workspace (LinuxWorkspace), POSIX files
// and OpenSSL for the digest. Primitive answers only; all policy lives in the driver.
#pragma once

#include <memory>

#include "LinuxWorkspace.h"
#include "Platform/Platform.h"

namespace quillfen::platform::linux_desktop {

class AtspiAccessibility;
class XTestInput;

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform();
  ~LinuxPlatform() override;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  ElementRef applicationElement(std::int32_t processId) override;
  AttributeResult copyAttributeValue(const ElementRef& element,
                                     std::string_view attribute) override;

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

  std::optional<std::string> frontmostApplicationId() override;
  std::vector<RunningApplication> runningApplications(std::string_view appId) override;
  void activate(const RunningApplication& app) override;
  std::optional<std::string> applicationLocation(std::string_view appId) override;
  void openApplication(const std::string& location, bool activates,
                       OpenCompletion completion) override;
  std::optional<std::string> bundleExecutable(const std::string& bundleLocation) override;

  std::unique_ptr<ChildProcess> startProcess(const std::string& executable,
                                             const std::vector<std::string>& arguments) override;

  std::shared_ptr<Semaphore> makeSemaphore() override;
  void runAsync(std::function<void()> task) override;
  Seconds now() override;
  void sleep(Seconds seconds) override;

  void getShareableContent(ShareableContentCompletion completion) override;
  void captureImage(const Display& display, std::int64_t width, std::int64_t height,
                    CaptureCompletion completion) override;
  std::optional<std::vector<std::uint8_t>> encodePng(const Image& image) override;

  std::unique_ptr<FileContents> readFile(const std::string& path) override;
  void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) override;
  std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) override;

  bool accessibilityTrusted() override;
  bool screenRecordingGranted() override;
  bool requestScreenRecording() override;

 private:
  LinuxWorkspace workspace_;
  std::unique_ptr<AtspiAccessibility> accessibility_;
  std::unique_ptr<XTestInput> input_;
};

}  // namespace quillfen::platform::linux_desktop
