// The platform seam: the primitive questions and effects that the desktop driver needs from
// an operating system. It holds no policy: budgets, orders of reads, event sequences, pauses,
// deadlines and fallbacks all live in AXCGDriver, above this seam.
//
// One implementation is linked into the product: src/Platform/Linux (AT-SPI2, XTest, X11, GIO)
// or src/Platform/MacOS (Accessibility, CoreGraphics, AppKit, ScreenCaptureKit), each defining
// hostPlatform(). Tests use an in-memory simulated desktop (tests/support).
//
// Rules for every implementation:
// - Signatures are the same on every platform; OS differences are smoothed inside the layer and
//   never passed up as "platform dependent" answers.
// - Nothing here throws except where a call says so (FileError).
// - Calls are made from the driver's thread, except the completions handed to
//   openApplication, getShareableContent and captureImage, which an implementation may run on
//   any thread, later, or never; and runAsync tasks, which run on a background thread.
// - Every call that waits on another process is bounded in time by the implementation: a
//   target that hangs or dies makes answers fail, it never hangs the agent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillfen::platform {

using Seconds = double;

// ---------------------------------------------------------------------------------------------
// Accessibility

// An accessibility element handle (an AXUIElementRef, an AtspiAccessible, a node of the
// simulated desktop). Owned by shared_ptr; never kept beyond one driver operation.
class AXElement {
 public:
  virtual ~AXElement() = default;
};
using ElementRef = std::shared_ptr<const AXElement>;

// Status codes of an attribute read (the Accessibility API's AXError values).
inline constexpr std::int32_t kAXErrorSuccess = 0;
inline constexpr std::int32_t kAXErrorFailure = -25200;
inline constexpr std::int32_t kAXErrorCannotComplete = -25204;
inline constexpr std::int32_t kAXErrorAttributeUnsupported = -25205;
inline constexpr std::int32_t kAXErrorNoValue = -25212;

// Typed attribute values. AXPointValue and AXSizeValue are the two kinds of "AXValue" (the
// AXValueGetTypeID family) that the driver unpacks; OtherValue is any type it does not read.
struct AXPointValue {
  double x = 0;
  double y = 0;
};
struct AXSizeValue {
  double width = 0;
  double height = 0;
};
struct OtherValue {};
using AttributeValue = std::variant<std::string,                // text (CFString)
                                    double,                     // number (CFNumber)
                                    bool,                       // boolean (CFBoolean)
                                    ElementRef,                 // one element
                                    std::vector<ElementRef>,    // list of elements
                                    AXPointValue, AXSizeValue,  // AXValue point / size
                                    OtherValue>;

struct AttributeResult {
  std::int32_t status = kAXErrorSuccess;  // zero is success
  std::optional<AttributeValue> value;    // may be empty even on success
};

// ---------------------------------------------------------------------------------------------
// Synthesised input (CoreGraphics event model)

inline constexpr std::uint32_t kEventLeftMouseDown = 1;
inline constexpr std::uint32_t kEventLeftMouseUp = 2;
inline constexpr std::uint32_t kMouseButtonLeft = 0;
inline constexpr std::uint32_t kEventFieldMouseClickState = 1;
inline constexpr std::uint32_t kHIDEventTap = 0;
inline constexpr std::uint32_t kSessionEventTap = 1;
inline constexpr std::int32_t kEventSourceStateCombinedSession = 0;
inline constexpr std::uint32_t kScrollUnitPixel = 0;

inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagSecondaryFn = 0x800000;

// An event made by a create call and not yet posted; freed by its unique_ptr.
class Event {
 public:
  virtual ~Event() = default;
};
// An event source (CGEventSourceRef).
class EventSource {
 public:
  virtual ~EventSource() = default;
};

// ---------------------------------------------------------------------------------------------
// Workspace

struct RunningApplication {
  std::int32_t processId = 0;
  // Location of the application's bundle (macOS) or its equivalent (Linux: the instance's
  // /proc directory); what bundleExecutable() accepts. Absent when unknown.
  std::optional<std::string> bundleLocation;
};

// Called once with the open request's error description, or nullopt on success.
using OpenCompletion = std::function<void(std::optional<std::string> errorDescription)>;

// A started child process.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Returns once the child has ended. No time limit.
  virtual void waitUntilExit() = 0;
};

// ---------------------------------------------------------------------------------------------
// Concurrency

// A counting semaphore made with count 0.
class Semaphore {
 public:
  virtual ~Semaphore() = default;
  virtual void signal() = 0;
  // Waits until signalled or until `timeout` seconds have passed; true when signalled.
  virtual bool wait(Seconds timeout) = 0;
};

// ---------------------------------------------------------------------------------------------
// Screen capture

struct Display {
  std::uint32_t displayId = 0;
  std::int64_t width = 0;  // as the display reports it, in points
  std::int64_t height = 0;
};
struct ShareableContent {
  std::vector<Display> displays;  // the first is the main display
};
// A captured image (CGImageRef, an X image). Immutable once delivered.
class Image {
 public:
  virtual ~Image() = default;
  virtual std::int64_t width() const = 0;
  virtual std::int64_t height() const = 0;
};
using ImageRef = std::shared_ptr<const Image>;

using ShareableContentCompletion =
    std::function<void(std::optional<ShareableContent>, std::optional<std::string> error)>;
using CaptureCompletion = std::function<void(ImageRef image, std::optional<std::string> error)>;

// ---------------------------------------------------------------------------------------------
// Files

// A file-system failure passed on to the caller unchanged; what() reads well on its own
// ("cannot write /x/y.png: No such file or directory").
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole contents of a file, possibly memory-mapped.
class FileContents {
 public:
  virtual ~FileContents() = default;
  virtual std::span<const std::uint8_t> bytes() const = 0;
};

// ---------------------------------------------------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Accessibility -------------------------------------------------------------------------
  // The application element of the process (AXUIElementCreateApplication). Never null; a
  // process without accessibility gives an element whose reads fail.
  virtual ElementRef applicationElement(std::int32_t processId) = 0;
  // One attribute read by the platform's attribute name ("AXRole", "AXChildren", ...)
  // (AXUIElementCopyAttributeValue). Never throws; unreadable is a non-zero status.
  virtual AttributeResult copyAttributeValue(const ElementRef& element,
                                             std::string_view attribute) = 0;

  // --- Input ---------------------------------------------------------------------------------
  // Moves the pointer; it is there before the next event (CGWarpMouseCursorPosition).
  virtual void warpPointer(double x, double y) = 0;
  // CGEventCreateMouseEvent with no source; nullptr when it cannot be made.
  virtual std::unique_ptr<Event> createMouseEvent(std::uint32_t eventType, double x, double y,
                                                  std::uint32_t button) = 0;
  // CGEventSetIntegerValueField.
  virtual void setIntegerValueField(Event& event, std::uint32_t field, std::int64_t value) = 0;
  // CGEventSourceCreate; nullptr when none could be made (callers go on without a source).
  virtual std::unique_ptr<EventSource> createEventSource(std::int32_t stateId) = 0;
  // CGEventCreateKeyboardEvent; `source` may be null. nullptr when it cannot be made.
  virtual std::unique_ptr<Event> createKeyboardEvent(EventSource* source, std::uint16_t virtualKey,
                                                     bool keyDown) = 0;
  // CGEventKeyboardSetUnicodeString: the event types exactly these UTF-16 units.
  virtual void keyboardSetUnicodeString(Event& event, std::u16string_view units) = 0;
  // CGEventSetFlags: the event carries exactly these modifier flags.
  virtual void setFlags(Event& event, std::uint64_t flags) = 0;
  // CGEventCreateScrollWheelEvent2 with no source; nullptr when it cannot be made.
  virtual std::unique_ptr<Event> createScrollWheelEvent(std::uint32_t units,
                                                        std::uint32_t wheelCount,
                                                        std::int32_t wheel1, std::int32_t wheel2,
                                                        std::int32_t wheel3) = 0;
  // CGEventPost: events enter the event stream in posting order.
  virtual void postEvent(std::uint32_t tapLocation, Event& event) = 0;

  // --- Workspace -----------------------------------------------------------------------------
  // Identifier of the frontmost application; nullopt when none or it has no identifier.
  virtual std::optional<std::string> frontmostApplicationId() = 0;
  // Running instances with exactly this identifier, in the workspace's order; possibly empty.
  virtual std::vector<RunningApplication> runningApplications(std::string_view appId) = 0;
  // Polite activation request with an empty option set; its answer is not read.
  virtual void activate(const RunningApplication& app) = 0;
  // Location of the installed application with this identifier, or nullopt.
  virtual std::optional<std::string> applicationLocation(std::string_view appId) = 0;
  // Opens the application at `location`. `completion` is called at most once, on any thread,
  // possibly after any delay or never.
  virtual void openApplication(const std::string& location, bool activates,
                               OpenCompletion completion) = 0;
  // The executable of the bundle at `bundleLocation` (NSBundle executableURL), or nullopt.
  virtual std::optional<std::string> bundleExecutable(const std::string& bundleLocation) = 0;

  // --- Child processes -----------------------------------------------------------------------
  // Starts `executable` with `arguments` (not through a shell), inheriting the agent's standard
  // streams. nullptr when it cannot be started.
  virtual std::unique_ptr<ChildProcess> startProcess(const std::string& executable,
                                                     const std::vector<std::string>& arguments) = 0;

  // --- Concurrency and time ------------------------------------------------------------------
  virtual std::shared_ptr<Semaphore> makeSemaphore() = 0;
  // Runs `task` on a background thread, never on the caller's; its handle is not kept.
  virtual void runAsync(std::function<void()> task) = 0;
  // Current time in seconds (any fixed origin); sleep pauses the calling thread.
  virtual Seconds now() = 0;
  virtual void sleep(Seconds seconds) = 0;

  // --- Screen capture ------------------------------------------------------------------------
  virtual void getShareableContent(ShareableContentCompletion completion) = 0;
  // One image of `display` at `width` x `height`.
  virtual void captureImage(const Display& display, std::int64_t width, std::int64_t height,
                            CaptureCompletion completion) = 0;
  // PNG bytes of the image, or nullopt when encoding gave nothing.
  virtual std::optional<std::vector<std::uint8_t>> encodePng(const Image& image) = 0;

  // --- Files and digest ----------------------------------------------------------------------
  // The whole file, mapped when that is safe. Throws FileError.
  virtual std::unique_ptr<FileContents> readFile(const std::string& path) = 0;
  // Writes `bytes` to `path`, replacing any file there; not atomic; creates no directory.
  // Throws FileError.
  virtual void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) = 0;
  // Standard SHA-256 (FIPS 180-4).
  virtual std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) = 0;

  // --- Permission probes (never prompt, except requestScreenRecording) -----------------------
  virtual bool accessibilityTrusted() = 0;
  virtual bool screenRecordingGranted() = 0;
  virtual bool requestScreenRecording() = 0;
};

// The platform of the host, made on first use; defined by the linked platform layer.
Platform& hostPlatform();

}  // namespace quillfen::platform
