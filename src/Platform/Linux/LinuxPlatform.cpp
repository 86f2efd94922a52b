#include "LinuxPlatform.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AccessibilityBus.h"
#include "AtspiAccessibility.h"
#include "PosixFiles.h"
#include "X11Capture.h"
#include "XTestInput.h"

namespace quillfen::platform {

Platform& hostPlatform() {
  // Never destroyed: detached capture and launch tasks may still run while the process exits.
  static auto* platform = new linux_desktop::LinuxPlatform;
  return *platform;
}

namespace linux_desktop {
namespace {

class CountingSemaphore final : public Semaphore {
 public:
  void signal() override {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_one();
  }

  bool wait(Seconds timeout) override {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout > 0 ? timeout : 0));
    if (!changed_.wait_until(lock, deadline, [this] { return count_ > 0; })) {
      return false;
    }
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};

}  // namespace

LinuxPlatform::LinuxPlatform()
    : accessibility_(std::make_unique<AtspiAccessibility>()),
      input_(std::make_unique<XTestInput>()) {}

LinuxPlatform::~LinuxPlatform() = default;

ElementRef LinuxPlatform::applicationElement(std::int32_t processId) {
  return accessibility_->applicationElement(processId);
}

AttributeResult LinuxPlatform::copyAttributeValue(const ElementRef& element,
                                                  std::string_view attribute) {
  return accessibility_->copyAttributeValue(element, attribute);
}

void LinuxPlatform::warpPointer(double x, double y) {
  input_->warpPointer(x, y);
}

std::unique_ptr<Event> LinuxPlatform::createMouseEvent(std::uint32_t eventType, double x, double y,
                                                       std::uint32_t button) {
  return input_->createMouseEvent(eventType, x, y, button);
}

void LinuxPlatform::setIntegerValueField(Event& event, std::uint32_t field, std::int64_t value) {
  input_->setIntegerValueField(event, field, value);
}

std::unique_ptr<EventSource> LinuxPlatform::createEventSource(std::int32_t stateId) {
  return input_->createEventSource(stateId);
}

std::unique_ptr<Event> LinuxPlatform::createKeyboardEvent(EventSource* source,
                                                          std::uint16_t virtualKey, bool keyDown) {
  return input_->createKeyboardEvent(source, virtualKey, keyDown);
}

void LinuxPlatform::keyboardSetUnicodeString(Event& event, std::u16string_view units) {
  input_->keyboardSetUnicodeString(event, units);
}

void LinuxPlatform::setFlags(Event& event, std::uint64_t flags) {
  input_->setFlags(event, flags);
}

std::unique_ptr<Event> LinuxPlatform::createScrollWheelEvent(std::uint32_t units,
                                                             std::uint32_t wheelCount,
                                                             std::int32_t wheel1,
                                                             std::int32_t wheel2,
                                                             std::int32_t wheel3) {
  return input_->createScrollWheelEvent(units, wheelCount, wheel1, wheel2, wheel3);
}

void LinuxPlatform::postEvent(std::uint32_t tapLocation, Event& event) {
  input_->postEvent(tapLocation, event);
}

std::optional<std::string> LinuxPlatform::frontmostApplicationId() {
  return workspace_.frontmostApplicationId();
}

std::vector<RunningApplication> LinuxPlatform::runningApplications(std::string_view appId) {
  return workspace_.runningApplications(appId);
}

void LinuxPlatform::activate(const RunningApplication& app) {
  workspace_.activate(app);
}

std::optional<std::string> LinuxPlatform::applicationLocation(std::string_view appId) {
  return workspace_.applicationLocation(appId);
}

void LinuxPlatform::openApplication(const std::string& location, bool activates,
                                    OpenCompletion completion) {
  workspace_.openApplication(location, activates, std::move(completion));
}

std::optional<std::string> LinuxPlatform::bundleExecutable(const std::string& bundleLocation) {
  return workspace_.bundleExecutable(bundleLocation);
}

std::unique_ptr<ChildProcess> LinuxPlatform::startProcess(
    const std::string& executable, const std::vector<std::string>& arguments) {
  return workspace_.startProcess(executable, arguments);
}

std::shared_ptr<Semaphore> LinuxPlatform::makeSemaphore() {
  return std::make_shared<CountingSemaphore>();
}

void LinuxPlatform::runAsync(std::function<void()> task) {
  std::thread(std::move(task)).detach();
}

Seconds LinuxPlatform::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LinuxPlatform::sleep(Seconds seconds) {
  if (seconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
}

void LinuxPlatform::getShareableContent(ShareableContentCompletion completion) {
  x11_capture::getShareableContent(std::move(completion));
}

void LinuxPlatform::captureImage(const Display& display, std::int64_t width, std::int64_t height,
                                 CaptureCompletion completion) {
  x11_capture::captureImage(display, width, height, std::move(completion));
}

std::optional<std::vector<std::uint8_t>> LinuxPlatform::encodePng(const Image& image) {
  return x11_capture::encodePng(image);
}

std::unique_ptr<FileContents> LinuxPlatform::readFile(const std::string& path) {
  return posix_files::readFile(path);
}

void LinuxPlatform::writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  posix_files::writeFile(path, bytes);
}

std::array<std::uint8_t, 32> LinuxPlatform::sha256(std::span<const std::uint8_t> bytes) {
  return posix_files::sha256(bytes);
}

bool LinuxPlatform::accessibilityTrusted() {
  return accessibilityBusReachable();
}

bool LinuxPlatform::screenRecordingGranted() {
  return x11_capture::displayReadable();
}

// X has no capture grant to ask for: the request answers what the probe sees.
bool LinuxPlatform::requestScreenRecording() {
  return x11_capture::displayReadable();
}

}  // namespace linux_desktop
}  // namespace quillfen::platform
