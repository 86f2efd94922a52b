// The platform seam: the primitive questions and effects that the desktop driver needs from
// an operating system. It holds no policy: budgets, orders of reads, event sequences, pauses,
// deadlines and fallbacks all live in AXCGDriver, above this seam.
//
// It is split by concern into small interfaces, held together by the struct Platform (one
// reference each), so that a fake implements only what its tests use:
//   Accessibility  application elements and attribute reads
//   Input          pointer warps, event sources, posting plain-value events
//   Workspace      frontmost and running applications, polite and forced activation, install
//                  locations, launch
//   Capture        displays, screen images, PNG encoding
//   Files          regular files read in pieces, whole-or-nothing writes, SHA-256 in pieces
//   Tasks          child processes, semaphores, background tasks, now and sleep
//   Permissions    the grant probes
//
// One implementation is linked into the product: src/Platform/Linux (AT-SPI2, XTest, X11, GIO)
// or src/Platform/MacOS (Accessibility, CoreGraphics, AppKit, ScreenCaptureKit), each defining
// hostPlatform(), which only the entry point calls. Tests use an in-memory simulated desktop
// (tests/support).
//
// Glossary:
// - bundle identifier (`bundleId`): the name the broker gives an application: a bundle
//   identifier on macOS; on Linux a desktop entry ID or the application ID the application
//   publishes (the Linux layer's own rules call both an application ID).
// - bundle location: where an application's bundle is: of a running instance (macOS: its
//   bundle; Linux: the instance's /proc directory) or of an installed application (macOS: its
//   bundle; Linux: its desktop entry file). What openApplication() and bundleExecutable()
//   accept.
// - element: one node of an application's accessibility tree, read attribute by attribute.
// - event: a plain value (MouseEvent, KeyEvent, ScrollEvent) that Input::post() makes into the
//   platform's own event and posts; tap: where it enters the event stream (the HID system or
//   the login session).
// - script runner: the system program that runs the activation statement (ActivationScript.h).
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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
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
inline constexpr std::int32_t kAXErrorIllegalArgument = -25201;
inline constexpr std::int32_t kAXErrorCannotComplete = -25204;
inline constexpr std::int32_t kAXErrorAttributeUnsupported = -25205;
inline constexpr std::int32_t kAXErrorNoValue = -25212;
// The application did not answer in time (it hangs, or went away during the operation): not
// an AXError. The Accessibility API answers a messaging time-out with kAXErrorCannotComplete,
// which it also gives for other failures; a layer answers this status instead when it knows
// the read timed out (macOS: kAXErrorCannotComplete after the messaging time-out elapsed;
// AT-SPI: no reply within the layer's time-out, or the application's connection gone while
// the operation reads). The driver then reports the tree as cut short, never as whole; a
// failure of another kind (an element that cannot answer that attribute) keeps its own status.
inline constexpr std::int32_t kAXErrorUnresponsive = -25290;

// Element states, read as Boolean attributes (true: the state holds; false or unreadable: not
// reported). The macOS names where macOS has them:
//   "AXEnabled", "AXFocused", "AXSelected", "AXExpanded"
//     AT-SPI: STATE_SENSITIVE (and ENABLED), STATE_FOCUSED, STATE_SELECTED, STATE_EXPANDED
//   checked: "AXValue" of an element whose role is "AXCheckBox" or "AXRadioButton", the number
//     1 (0 unchecked, 2 mixed) or a Boolean; AT-SPI: such a role's "AXValue" answers 1 when
//     STATE_CHECKED is set, 2 for STATE_INDETERMINATE, else 0.
// And two that macOS has no attribute for, answered by the layer (the rules in LayerStates.h):
//   "QFEditable": the element takes typed text. macOS: AXUIElementIsAttributeSettable of
//     "AXValue" on a text role ("AXTextField", "AXTextArea", "AXComboBox", "AXSearchField");
//     false for any other role; AT-SPI: STATE_EDITABLE.
//   "QFShowing": the element is drawn on screen now. macOS: its window (its "AXWindow"; a
//     window element is its own) is not minimised ("AXMinimized" false, or not supported), the
//     window's frame ("AXPosition", "AXSize") meets an active display's bounds
//     (CGGetActiveDisplayList, CGDisplayBounds), and the element's frame meets the window's
//     (they overlap, not only along an edge: rectsMeet). Not seen there: a window on another
//     Space, a hidden application, windows in front of it. AT-SPI: STATE_SHOWING and
//     STATE_VISIBLE both set.
// On macOS, when a read these answers need fails, the state is unreadable with that read's
// status.
inline constexpr std::string_view kAttributeEditable = "QFEditable";
inline constexpr std::string_view kAttributeShowing = "QFShowing";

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

// What one operation's tree walk will read, declared when it asks for the application element.
// Reads ahead (the one rule for any implementation that reads before it is asked):
// - An implementation may answer every read of an attribute on one handle from a single read
//   of the application (a read that failed then fails again), made when the attribute is first
//   asked for or earlier, ahead of the driver, under the next points. Fresh answers come from
//   fresh handles; handles never outlive an operation, so every operation reads afresh.
// - Ahead of the driver, only the attributes named in `attributes` are read, and only of
//   elements the walk can reach: elements listed by "AXChildren" (or an application's
//   "AXWindows") of elements already known, at most `maxDepth` levels below the application
//   element, and only while fewer than `elements` known elements precede it in the walk's
//   pre-order (the node budget). An element's "AXChildren" is read ahead only when its
//   children can still be visited: above `maxDepth`, and with budget left after it.
// - Nothing is read ahead that could reveal more than a read the driver makes itself: a value
//   is read as "AXValue" would read it (a password field's text never).
// - Beyond the plan, what `willRead` names: those attributes of those elements.
// - A walk of one element's subtree under a plan of its own (`subtreeElement`) counts from that
//   element: its pre-order and depths start there (position 0, depth 0), whatever the walk that
//   found it read ahead.
// An empty plan (the default) reads nothing ahead.
struct TreeReadPlan {
  std::vector<std::string> attributes;  // "AXRole", "AXTitle", ...
  std::int64_t elements = 0;
  int maxDepth = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // The application element of the process (AXUIElementCreateApplication). Never null; a
  // process without accessibility gives an element whose reads fail.
  // `plan` says what the walk of this operation will read (see TreeReadPlan for the rule).
  virtual ElementRef applicationElement(std::int32_t processId,
                                        const TreeReadPlan& plan = TreeReadPlan{}) = 0;
  // A handle of the same element (one of this operation's) for a walk of its subtree under
  // `plan`: what is read ahead below it counts from it, so that no child list is cut to what
  // an earlier walk had left. The element's other handles stay valid. An implementation that
  // reads nothing ahead answers the element itself.
  virtual ElementRef subtreeElement(const ElementRef& element, const TreeReadPlan& /*plan*/) {
    return element;
  }
  // One attribute read by the platform's attribute name ("AXRole", "AXChildren", ...)
  // (AXUIElementCopyAttributeValue). Never throws; unreadable is a non-zero status.
  virtual AttributeResult copyAttributeValue(const ElementRef& element,
                                             std::string_view attribute) = 0;
  // The driver will next read `attributes` of each of `elements` (handles of one operation, in
  // the walk's order), attributes its plan did not name: they may be read ahead now, together.
  // Only a hint: the reads that follow answer as they would without it.
  virtual void willRead(const std::vector<ElementRef>& /*elements*/,
                        const std::vector<std::string>& /*attributes*/) {}
  // Performs the element's default action (AXUIElementPerformAction with kAXPressAction; AT-SPI:
  // the element's first action). No input is sent and nothing is activated. A status as above.
  virtual std::int32_t performDefaultAction(const ElementRef& element) = 0;
  // Sets the element's value to `text` (AXUIElementSetAttributeValue of kAXValueAttribute;
  // AT-SPI: EditableText SetTextContents), also for a password field. The text is kept nowhere
  // and appears in no message. A status as above.
  virtual std::int32_t setValue(const ElementRef& element, const std::string& text) = 0;
};

// ---------------------------------------------------------------------------------------------
// Synthesised input (CoreGraphics event model)

inline constexpr std::uint32_t kEventLeftMouseDown = 1;
inline constexpr std::uint32_t kEventLeftMouseUp = 2;
inline constexpr std::uint32_t kEventRightMouseDown = 3;
inline constexpr std::uint32_t kEventRightMouseUp = 4;
inline constexpr std::uint32_t kEventMouseMoved = 5;
inline constexpr std::uint32_t kEventLeftMouseDragged = 6;
inline constexpr std::uint32_t kMouseButtonLeft = 0;
inline constexpr std::uint32_t kMouseButtonRight = 1;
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

// An event source (CGEventSourceRef): events made from one share its modifier and key state.
class EventSource {
 public:
  virtual ~EventSource() = default;
};

// A posted event is a plain value: everything the event is made with. `tap` is where it enters
// the event stream (kHIDEventTap, kSessionEventTap).
struct MouseEvent {
  std::uint32_t tap = kHIDEventTap;
  // A press or release of the left or right button, a move with no button held, or a move with
  // the left button held (kEventLeftMouseDown ... kEventLeftMouseDragged).
  std::uint32_t type = kEventLeftMouseDown;
  double x = 0;  // the event happens at its own location
  double y = 0;
  std::uint32_t button = kMouseButtonLeft;
  std::int64_t clickState = 1;  // 1 for a single click, 2 for the second click of a double
};
struct KeyEvent {
  std::uint32_t tap = kHIDEventTap;
  // Made by the same Input's makeEventSource and alive until posted; null: no source.
  const EventSource* source = nullptr;
  std::uint16_t virtualKey = 0;
  bool keyDown = false;
  // The event types exactly these UTF-16 units instead of the key's own character.
  std::optional<std::u16string> unicode;
  // The event carries exactly these modifier flags; absent leaves them as the system makes them.
  std::optional<std::uint64_t> flags;
};
struct ScrollEvent {
  std::uint32_t tap = kHIDEventTap;
  std::uint32_t units = kScrollUnitPixel;
  std::uint32_t wheelCount = 1;
  std::int32_t wheel1 = 0;  // vertical
  std::int32_t wheel2 = 0;  // horizontal
  std::int32_t wheel3 = 0;
};
using Event = std::variant<MouseEvent, KeyEvent, ScrollEvent>;

class Input {
 public:
  virtual ~Input() = default;
  // Moves the pointer; it is there before the next event (CGWarpMouseCursorPosition).
  virtual void warpPointer(double x, double y) = 0;
  // CGEventSourceCreate; nullptr when none could be made (callers go on without a source).
  virtual std::unique_ptr<EventSource> makeEventSource(std::int32_t stateId) = 0;
  // Makes every event (CGEventCreate...), then posts them in order (CGEventPost); they enter
  // the event stream in posting order. When one of them cannot be made, none is posted and the
  // answer is false.
  virtual bool post(std::span<const Event> events) = 0;
};

// ---------------------------------------------------------------------------------------------
// Workspace

// The layer of applications' ordinary windows (macOS: kCGNormalWindowLevel).
inline constexpr std::int32_t kNormalWindowLayer = 0;

// A window on screen as the window system stacks it.
struct WindowInfo {
  std::uint32_t windowId = 0;  // the X window, the CGWindowID
  std::int32_t processId = 0;  // its owner; 0 when unknown
  double x = 0;                // its frame in screen coordinates
  double y = 0;
  double width = 0;
  double height = 0;
  // The window system's layer (macOS: kCGWindowLayer): kNormalWindowLayer for applications'
  // ordinary windows; the Dock's, the menu bar's and the status items' lie on higher layers
  // (20, 24, 25). X11 windows are all on the normal layer.
  std::int32_t layer = kNormalWindowLayer;
};

struct RunningApplication {
  std::int32_t processId = 0;
  // The instance's bundle location; absent when unknown.
  std::optional<std::string> bundleLocation;
};

// Called once with the open request's error description, or nullopt on success.
using OpenCompletion = std::function<void(std::optional<std::string> errorDescription)>;

// A hold on the seat: the desktop that every agent started on it drives. While a hold lives no
// other exists, in this process or another; it ends when destroyed, or with its process.
class SeatHold {
 public:
  virtual ~SeatHold() = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Identifier of the frontmost application in the caller's vocabulary. An application may
  // answer to several identifiers (on Linux its desktop entry ID and the ID it publishes): the
  // answer is `preferredId` when the frontmost application is an instance of it, else the
  // platform's own identifier for it. The answer never depends on earlier calls. nullopt when
  // none is frontmost or it has no identifier.
  virtual std::optional<std::string> frontmostApplicationId(std::string_view preferredId) = 0;
  // Running instances with exactly this identifier, in the workspace's order; possibly empty.
  virtual std::vector<RunningApplication> runningApplications(std::string_view bundleId) = 0;
  // Whether runningApplications(bundleId) would answer any: a platform may know it sooner.
  virtual bool anyRunning(std::string_view bundleId) {
    return !runningApplications(bundleId).empty();
  }
  // The first of runningApplications(bundleId), nullopt when it answers none: a platform may
  // find it without listing every instance.
  virtual std::optional<RunningApplication> firstRunning(std::string_view bundleId) {
    auto running = runningApplications(bundleId);
    if (running.empty()) {
      return std::nullopt;
    }
    return std::move(running.front());
  }
  // Polite activation request with an empty option set; its answer is not read.
  virtual void activate(const RunningApplication& app) = 0;
  // Forced activation: brings the running application `bundleId` to the front by a means it
  // cannot ignore, as it can ignore a polite request. macOS: the script runner
  // "/usr/bin/osascript" with the activation statement (ActivationScript.h), waited for until it
  // ends without a time limit, as ChildProcess::waitUntilExit; Linux: the window manager, asked
  // as a pager asks, with a raise and the input focus, for the oldest instance with a window.
  // Returns once the attempt has ended; whether it took effect is not reported (the caller looks
  // at the frontmost application). Never throws: no running instance, or a script runner that
  // cannot start or reports an error, does nothing.
  virtual void forceActivate(std::string_view bundleId) = 0;
  // Asks the running instance to end and returns at once; whether it ended is not reported.
  // macOS: -[NSRunningApplication terminate], the request a user's Quit makes (an application
  // may still ask about unsaved work or refuse); Linux: SIGTERM to its process. An instance
  // that has ended already is left alone. Never throws.
  virtual void terminate(const RunningApplication& app) = 0;
  // Bundle location of the installed application with this identifier, or nullopt.
  virtual std::optional<std::string> bundleLocation(std::string_view bundleId) = 0;
  // Opens the application at `location`. `completion` is called at most once, on any thread,
  // possibly after any delay or never.
  virtual void openApplication(const std::string& location, bool activates,
                               OpenCompletion completion) = 0;
  // The executable of the bundle at `bundleLocation` (NSBundle executableURL), or nullopt.
  virtual std::optional<std::string> bundleExecutable(const std::string& bundleLocation) = 0;

  // The process owning the focused window (macOS: the frontmost application's), or nullopt.
  // Cheap enough to be asked before every event posted.
  virtual std::optional<std::int32_t> focusedProcessId() = 0;
  // The windows on screen, topmost first. Never launches or activates anything.
  virtual std::vector<WindowInfo> windowsOnScreen() = 0;
  // Where the pointer is now; nullopt when unknown.
  virtual std::optional<AXPointValue> pointerLocation() = 0;
  // Every identifier of the application that `bundleId` names, `bundleId` first (on Linux its
  // desktop entry IDs, the IDs its windows publish, StartupWMClass, the entries that run the
  // same program). Reads what is installed and running; launches nothing, sends no input.
  virtual std::vector<std::string> applicationIdentifiers(std::string_view bundleId) = 0;
  // Every name of the application of a running process: its identifiers as above, and on
  // macOS its display name. Empty when the process is unknown.
  virtual std::vector<std::string> processApplicationNames(std::int32_t processId) = 0;
  // Takes the seat when no one holds it, without waiting: the hold, or nullptr while another
  // holds it. Throws FileError when the seat's lock cannot be made at all.
  virtual std::unique_ptr<SeatHold> tryHoldSeat() = 0;
};

// ---------------------------------------------------------------------------------------------
// Tasks and time: child processes, semaphores, background tasks, the clock

// A started child process.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Returns once the child has ended. No time limit.
  virtual void waitUntilExit() = 0;
};

// A counting semaphore made with count 0.
class Semaphore {
 public:
  virtual ~Semaphore() = default;
  virtual void signal() = 0;
  // Waits until signalled or until `timeout` seconds have passed; true when signalled.
  virtual bool wait(Seconds timeout) = 0;
};

class Tasks {
 public:
  virtual ~Tasks() = default;
  // Starts `executable` with `arguments` (not through a shell), inheriting the agent's standard
  // streams. nullptr when it cannot be started.
  virtual std::unique_ptr<ChildProcess> startProcess(const std::string& executable,
                                                     const std::vector<std::string>& arguments) = 0;
  virtual std::shared_ptr<Semaphore> makeSemaphore() = 0;
  // Runs `task` on a background thread, never on the caller's; its handle is not kept.
  virtual void runAsync(std::function<void()> task) = 0;
  // Current time in seconds (any fixed origin); sleep pauses the calling thread. The one
  // source of elapsed time and pauses above the seam (the agent binds the router's Clock pauses
  // and action durations to it; only receipts' wall-clock stamps come from elsewhere), so tests
  // can make it virtual.
  virtual Seconds now() = 0;
  // A pause that follows a post at once may count from the end of the post's own work (Linux:
  // the X server the post woke runs on the caller's processor before the post returns).
  virtual void sleep(Seconds seconds) = 0;
};

// ---------------------------------------------------------------------------------------------
// Screen capture

// What a layer keeps of a display it listed, to capture it without listing the displays again
// (macOS: the SCDisplay and the content it came from). Immutable; lives as long as a copy of
// the Display that holds it, no longer than the operation that listed it.
class DisplayHandle {
 public:
  virtual ~DisplayHandle() = default;
};

struct Display {
  std::uint32_t displayId = 0;
  std::int64_t width = 0;  // as the display reports it, in points
  std::int64_t height = 0;
  std::int64_t x = 0;  // its top-left corner in screen coordinates
  std::int64_t y = 0;
  // Null when the layer keeps nothing (captureImage then finds the display by its id).
  std::shared_ptr<const DisplayHandle> handle = nullptr;
};
struct ShareableContent {
  // The first is the main display, whose top-left corner is the origin of screen coordinates;
  // the others follow in the system's order (mainDisplayFirst, DisplayOrder.h).
  std::vector<Display> displays;
};
// A captured image (CGImageRef, an X image). Immutable once delivered. A layer may read its
// pixels only when the image is encoded (the Linux layer does, a band of rows at a time, so
// that the whole screen never sits in memory): they are then those on screen at that moment.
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

class Capture {
 public:
  virtual ~Capture() = default;
  virtual void getShareableContent(ShareableContentCompletion completion) = 0;
  // One image of `display` at `width` x `height`, without the `excluded` windows (macOS: left
  // out by the content filter; X11: their visible area black).
  virtual void captureImage(const Display& display, std::int64_t width, std::int64_t height,
                            std::vector<WindowInfo> excluded, CaptureCompletion completion) = 0;
  // PNG bytes of the image, or nullopt when encoding gave nothing.
  virtual std::optional<std::vector<std::uint8_t>> encodePng(const Image& image) = 0;
  // The part of the image inside the rectangle, in the image's pixels; the rectangle lies
  // within the image and is not empty. nullptr when it cannot be made.
  virtual ImageRef cropImage(const Image& image, std::int64_t x, std::int64_t y, std::int64_t width,
                             std::int64_t height) = 0;
};

// ---------------------------------------------------------------------------------------------
// Files

// A file-system failure passed on to the caller unchanged; what() reads well on its own
// ("cannot write /x/y.png: No such file or directory").
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A regular file open for reading from its start.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Up to into.size() bytes from where the last read ended; 0 at the end of the file. Throws
  // FileError.
  virtual std::size_t read(std::span<std::uint8_t> into) = 0;
};

// A SHA-256 computation (FIPS 180-4) fed in pieces.
class Sha256 {
 public:
  virtual ~Sha256() = default;
  virtual void update(std::span<const std::uint8_t> bytes) = 0;
  // The digest of everything fed so far; call once.
  virtual std::array<std::uint8_t, 32> finish() = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  // Opens the file at `path`, symbolic links followed, when it is a regular file. Never
  // blocks: a FIFO, a device, a socket or a directory is refused without waiting for a peer.
  // Throws FileError ("cannot read PATH: not a regular file").
  virtual std::unique_ptr<FileReader> openRegularFile(const std::string& path) = 0;
  // Writes `bytes` to `path` whole or not at all: a new file beside it, renamed over whatever
  // file or symbolic link is there (never written through the link); a failure leaves `path`
  // as it was and nothing else behind. Creates no directory. Throws FileError.
  virtual void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) = 0;
  virtual std::unique_ptr<Sha256> startSha256() = 0;
};

// ---------------------------------------------------------------------------------------------
// Permission probes (never prompt, except requestScreenRecording)

class Permissions {
 public:
  virtual ~Permissions() = default;
  // Trusted to read other applications' user interfaces (macOS: AXIsProcessTrusted).
  virtual bool accessibilityTrusted() = 0;
  // Allowed to post synthesised input events (macOS: CGPreflightPostEventAccess, a grant the
  // system keeps apart from the trust above). A platform whose input needs no grant of its own
  // keeps this answer.
  virtual bool eventPostingGranted() { return true; }
  virtual bool screenRecordingGranted() = 0;
  virtual bool requestScreenRecording() = 0;
  // Why the grants above are refused, one sentence each, for an operator: what the agent did
  // not find (a display, a bus). Empty when nothing is known to be missing.
  virtual std::vector<std::string> missingReasons() { return {}; }
};

// ---------------------------------------------------------------------------------------------
// Handles

// Elements and images cross the seam as handles of the layer that made them, and come back to
// that layer only. handleCast turns one back into the layer's own type: null for a null handle;
// a handle of any other kind is a programming error (handles of two layers mixed), which ends
// the process with a message naming both types rather than being answered as a failure.
[[noreturn]] inline void wrongHandleKind(const char* given, const char* expected) {
  std::fprintf(stderr, "platform handle of the wrong kind: %s where %s was expected\n", given,
               expected);
  std::abort();
}

template <class Own, class Handle>
const Own* handleCast(const Handle* handle) {
  static_assert(std::is_base_of_v<Handle, Own>, "a handle turns only into its own layer's type");
  if (handle == nullptr) {
    return nullptr;
  }
  if (const auto* own = dynamic_cast<const Own*>(handle)) {
    return own;
  }
  wrongHandleKind(typeid(*handle).name(), typeid(Own).name());
}

template <class Own, class Handle>
const Own* handleCast(const std::shared_ptr<const Handle>& handle) {
  return handleCast<Own>(handle.get());
}

template <class Own, class Handle>
const Own& handleCast(const Handle& handle) {
  return *handleCast<Own>(&handle);
}

// ---------------------------------------------------------------------------------------------

// The whole seam: one reference per concern. A plain value; the referenced services must
// outlive every copy and any capture or launch begun through them. A fake may implement all of
// them in one object or only those its tests use, borrowing the rest.
struct Platform {
  Accessibility& accessibility;
  Input& input;
  Workspace& workspace;
  Capture& capture;
  Files& files;
  Tasks& tasks;
  Permissions& permissions;
};

// The platform of the host, made on first use and never destroyed (detached capture and
// launch tasks may still run while the process exits); defined by the linked platform layer.
// Only the entry point calls it and hands the platform down.
Platform hostPlatform();

}  // namespace quillfen::platform
