// An in-memory desktop behind the platform seam, for testing the driver.
//
// It holds applications (identifiers, process ids, install locations, executables), their
// accessibility trees, a frontmost application, scripted answers of the workspace, the event
// system and screen capture, and files. It records every platform call in a journal of short
// texts ("read save AXRole", "sleep 0.4", "post hid mouseDown 10,20 button=0 clickState=1",
// "press save").
//
// Time is virtual: sleep() advances the clock at once, and a semaphore wait that nothing will
// signal in time advances the clock to its deadline. Background work is deterministic: a
// runAsync task runs on a real thread and a delivery scripted as "in time" runs while the work
// counts as in flight, so a waiter blocks (for real) only until that work is done; a delivery
// scripted as "late" is held until the test calls deliverLate(), after the waiter timed out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Platform.h"

namespace quillfen::sim {

// ---------------------------------------------------------------------------------------------
// Accessibility elements

// One element with scripted attribute answers. Children and windows are built through the
// element, so a tree reads top-down:
//   auto& window = app.root().child("main").role("AXWindow");
//   window.child("save").role("AXButton").title("Save").position(10, 20).size(80, 24);
//   app.root().window(window);
class SimElement : public platform::AXElement, public std::enable_shared_from_this<SimElement> {
 public:
  explicit SimElement(std::string label) : label_(std::move(label)) {}

  // The name the journal uses for this element.
  const std::string& label() const { return label_; }

  SimElement& role(std::string role);
  SimElement& title(std::string title);
  SimElement& identifier(std::string identifier);
  // Any typed value: text, a number, a Boolean, OtherValue{}, ...
  SimElement& value(platform::AttributeValue value);
  SimElement& position(double x, double y);
  SimElement& size(double width, double height);
  // A successful read with this value (or none).
  SimElement& set(const std::string& attribute, std::optional<platform::AttributeValue> value);
  // A read that fails with this status.
  SimElement& fail(const std::string& attribute,
                   std::int32_t status = platform::kAXErrorCannotComplete);

  // How performDefaultAction and setValue answer (success unless set). A successful setValue
  // makes the text the element's "AXValue".
  SimElement& pressStatus(std::int32_t status);
  SimElement& setValueStatus(std::int32_t status);
  std::int32_t pressStatus() const { return pressStatus_; }
  std::int32_t setValueStatus() const { return setValueStatus_; }

  // A new child, appended to "AXChildren"; returns the child.
  SimElement& child(std::string label);
  // An existing element appended to "AXWindows" (it may also be a child somewhere).
  SimElement& window(SimElement& element);

  // The answer to a read: a scripted one, else "AXChildren" and "AXWindows" from the lists
  // built above, else kAXErrorAttributeUnsupported.
  platform::AttributeResult read(std::string_view attribute) const;

  std::shared_ptr<SimElement> ref() { return shared_from_this(); }

 private:
  std::string label_;
  std::map<std::string, platform::AttributeResult, std::less<>> attributes_;
  std::vector<std::shared_ptr<SimElement>> children_;
  std::vector<std::shared_ptr<SimElement>> windows_;
  std::int32_t pressStatus_ = platform::kAXErrorSuccess;
  std::int32_t setValueStatus_ = platform::kAXErrorSuccess;
};

// ---------------------------------------------------------------------------------------------
// Input

struct PostedEvent {
  platform::Event event;
  // The tap, "hid" or "session", and the event: "hid mouseDown 10,20 button=0 clickState=1",
  // "hid key 6 down flags=0x120000", "session key 0 down source=1 text=U+0065,U+0301",
  // "hid scroll pixel wheels=2 -120,0,0".
  std::string describe() const;
};

// ---------------------------------------------------------------------------------------------
// Applications

// How a running application answers a request to come to the front.
enum class Activation {
  immediate,   // frontmost after the polite request, once `activationDelay` has passed
  refuses,     // never comes forward
  whenForced,  // ignores the polite request; comes forward on a forced activation
};

struct SimApp {
  std::string id;
  std::int32_t processId = 0;
  std::optional<std::string> bundleLocation;
  std::shared_ptr<SimElement> rootElement;
  Activation activation = Activation::immediate;
  double activationDelay = 0;  // virtual seconds

  SimElement& root() { return *rootElement; }
};

// How the workspace answers a request to open an application.
struct LaunchScript {
  enum class Kind { succeeds, fails, late, never };
  Kind kind = Kind::succeeds;
  std::string errorDescription;  // for fails; for late, an empty text means success
  // For succeeds: the application the open starts, an instance of this identifier running (as
  // runApp makes it) before the open returns.
  std::optional<std::string> starts;
};

// How screen capture answers.
struct CaptureScript {
  CaptureScript();  // one display, 1440 x 900
  enum class Content { delivers, fails, never };
  enum class Image { delivers, nullImage, fails, late, never };
  Content content = Content::delivers;
  std::string contentError;
  // The displays in the system's order, and which of them is the main one: the content lists it
  // first, by the rule a layer applies (mainDisplayFirst); none, in the system's order.
  std::vector<platform::Display> displays;
  std::optional<std::uint32_t> mainDisplayId;
  Image image = Image::delivers;
  std::string imageError;
  bool pngEncodes = true;
  // Image pixels per point asked for (2 for a Retina display).
  std::int64_t pixelScale = 1;
};

// An image of the simulated screen.
class SimImage : public platform::Image {
 public:
  SimImage(std::int64_t width, std::int64_t height) : width_(width), height_(height) {}
  std::int64_t width() const override { return width_; }
  std::int64_t height() const override { return height_; }

 private:
  std::int64_t width_;
  std::int64_t height_;
};

// ---------------------------------------------------------------------------------------------

class SimulatedDesktop : public platform::Accessibility,
                         public platform::Input,
                         public platform::Workspace,
                         public platform::Capture,
                         public platform::Files,
                         public platform::Tasks,
                         public platform::Permissions {
 public:
  SimulatedDesktop();
  ~SimulatedDesktop() override;
  SimulatedDesktop(const SimulatedDesktop&) = delete;
  SimulatedDesktop& operator=(const SimulatedDesktop&) = delete;

  // The desktop as the whole platform, every concern answered by this object.
  operator platform::Platform() {  // NOLINT(google-explicit-constructor): a desktop is a platform
    return platform::Platform{*this, *this, *this, *this, *this, *this, *this};
  }

  // --- Scripting ------------------------------------------------------------------------------
  // A running instance, listed after those already running. Its bundle sits at
  // "/Applications/<id>.app" with an executable "<bundle>/Contents/MacOS/app" holding the bytes
  // "binary of <id>", unless a bundle was installed there already. Its root element is labelled
  // with the identifier and has the role "AXApplication".
  SimApp& runApp(const std::string& id);
  // An installed application: `location` answers bundleLocation(id); its bundle's
  // executable is `executable`, holding `bytes`.
  void installApp(const std::string& id, const std::string& location, const std::string& executable,
                  std::string bytes);
  // The frontmost application's identifier; nullopt for none (or one without an identifier).
  // Its process owns the focused window.
  void setFrontmost(std::optional<std::string> id);
  // The running application `id` takes the front once the clock reaches `time` (virtual).
  void takeFrontAt(const std::string& id, double time);
  // A window of the running application `id` (process 0 for an id not running), placed on top
  // of those already on screen, on the window system's `layer` (the Dock's 20, the menu bar's
  // 24); returns its window id.
  std::uint32_t placeWindow(const std::string& id, double x, double y, double width, double height,
                            std::int32_t layer = platform::kNormalWindowLayer);
  // Puts the pointer somewhere without a journal entry (as the user would).
  void setPointer(double x, double y);
  // Further identifiers of an application: applicationIdentifiers(id) answers id and these;
  // processApplicationNames of its processes answers the same.
  std::map<std::string, std::vector<std::string>, std::less<>> otherIdentifiers;
  // Identifiers that only a running instance tells (on Linux the ID its windows publish):
  // applicationIdentifiers(id) answers them too while an instance of id runs.
  std::map<std::string, std::vector<std::string>, std::less<>> identifiersWhileRunning;

  LaunchScript launchScript;
  CaptureScript captureScript;

  // An application that stops answering: once this many attribute reads have been answered
  // (counted from when it is set), every further read fails with kAXErrorUnresponsive, as a
  // layer answers a read that timed out.
  void hangAfterReads(std::int64_t reads);

  // Events that cannot be made: the n-th mouse or keyboard event made (from 0), every scroll
  // event; a post holding one posts nothing. No event source can be made when failEventSource.
  std::set<int> failMouseEventAt;
  std::set<int> failKeyboardEventAt;
  bool failScrollEvent = false;
  bool failEventSource = false;

  // Forced activation: whether it acts at all (false: it does nothing and takes no time, as a
  // script runner that cannot start), and how long it takes when it does (virtual seconds).
  bool forcedActivationActs = true;
  double forcedActivationTime = 0.25;
  // Child processes: whether they can be started, and how long a run takes (virtual seconds).
  // The script runner "/usr/bin/osascript" reads its activation statement back and, once it has
  // ended, has forced the activation; anything else it is given does nothing.
  bool childProcessesStart = true;
  double childRunTime = 0.25;

  // Files. Writing needs the parent directory to exist; "/" and "/Applications" always do.
  // A write is whole or not at all: with `writeFault` set ("No space left on device") it fails
  // with that reason and leaves any file at the path as it was.
  std::optional<std::string> writeFault;
  // A file that is there but not a regular file (a FIFO, a device): opening it for reading is
  // refused. Each read of a file takes `fileReadTime` virtual seconds and is journalled as
  // "read N" with the size asked for, "read N off a page" when the buffer does not start on
  // a page boundary (the kernel copies into such a buffer slowly).
  void setSpecialFile(const std::string& path);
  double fileReadTime = 0;
  void addDirectory(const std::string& path);
  void setFile(const std::string& path, std::string bytes);
  void removeFile(const std::string& path);
  std::optional<std::string> file(const std::string& path) const;

  // The seat: another process holds it until this virtual time (infinity: for good); with
  // `seatFault` set its lock cannot be made at all. seatHeld() tells whether a hold of this
  // desktop is alive.
  double seatTakenUntil = 0;
  std::optional<std::string> seatFault;
  bool seatHeld() const;

  // Permission grants; requestScreenRecording grants when `grantOnRequest`.
  bool accessibilityGranted = false;
  bool eventPostingAllowed = true;
  bool screenRecordingAllowed = false;
  bool grantOnRequest = false;
  // No window holds the input focus (as without a window manager), whatever is frontmost.
  bool withoutInputFocus = false;
  // What missingReasons answers.
  std::vector<std::string> missing;

  // Runs the completions held back as late, in the order they were held, on this thread.
  void deliverLate();

  // --- Observing ------------------------------------------------------------------------------
  // The journal, or only the entries beginning with `prefix` (e.g. "read", "sleep", "post").
  std::vector<std::string> journal(std::string_view prefix = {}) const;
  // Whether to keep the journal (benchmarks turn it off).
  void setJournalEnabled(bool enabled);
  void clearJournal();
  std::vector<PostedEvent> posted() const;
  // The posts as "hid mouseDown 10,20 ..." texts.
  std::vector<std::string> postedTexts() const;
  // Where the pointer is (nullopt until warped).
  std::optional<platform::AXPointValue> pointer() const;
  // Arguments of every started child process, executable first.
  std::vector<std::vector<std::string>> childProcesses() const;
  // Whether screen capture was ever asked for outside a runAsync task (on the caller's thread).
  bool captureAskedOutsideTask() const;
  // Whether the last captureImage was handed a display as getShareableContent listed it, with
  // the handle it carries (as a layer keeps its own objects in it).
  bool lastCaptureOfListedDisplay() const;
  double clock() const;

  // --- Platform -------------------------------------------------------------------------------
  // Every read answers live (the seam allows it); the plan is recorded for the tests.
  platform::ElementRef applicationElement(std::int32_t processId,
                                          const platform::TreeReadPlan& plan) override;
  // Journalled as "subtreeElement <label>"; the element itself, its plan recorded.
  platform::ElementRef subtreeElement(const platform::ElementRef& element,
                                      const platform::TreeReadPlan& plan) override;
  // The plan of the last applicationElement or subtreeElement.
  const platform::TreeReadPlan& lastTreeReadPlan() const { return lastPlan_; }
  platform::AttributeResult copyAttributeValue(const platform::ElementRef& element,
                                               std::string_view attribute) override;
  // Journalled as "willRead <label>,<label> <attribute>,<attribute>"; reads nothing.
  void willRead(const std::vector<platform::ElementRef>& elements,
                const std::vector<std::string>& attributes) override;
  // Journalled as "press <label>" and "setValue <label>" (never the text).
  std::int32_t performDefaultAction(const platform::ElementRef& element) override;
  std::int32_t setValue(const platform::ElementRef& element, const std::string& text) override;

  void warpPointer(double x, double y) override;
  std::unique_ptr<platform::EventSource> makeEventSource(std::int32_t stateId) override;
  bool post(std::span<const platform::Event> events) override;

  std::optional<std::int32_t> focusedProcessId() override;
  std::vector<platform::WindowInfo> windowsOnScreen() override;
  std::optional<platform::AXPointValue> pointerLocation() override;
  std::vector<std::string> applicationIdentifiers(std::string_view bundleId) override;
  std::vector<std::string> processApplicationNames(std::int32_t processId) override;
  std::unique_ptr<platform::SeatHold> tryHoldSeat() override;
  // Each application has one identifier, so the preference makes no difference.
  std::optional<std::string> frontmostApplicationId(std::string_view preferredId) override;
  std::vector<platform::RunningApplication> runningApplications(std::string_view bundleId) override;
  void activate(const platform::RunningApplication& app) override;
  // Journalled as "forceActivate <id>" ("forceActivate <id> idle" when it does not act); the
  // first running instance that does not refuse comes to the front.
  void forceActivate(std::string_view bundleId) override;
  // Journalled as "terminate <process id>"; the instance stops running at once.
  void terminate(const platform::RunningApplication& app) override;
  std::optional<std::string> bundleLocation(std::string_view bundleId) override;
  // Journalled as "open <location>" (" activates" added when asked).
  void openApplication(const std::string& location, bool activates,
                       platform::OpenCompletion completion) override;
  std::optional<std::string> bundleExecutable(const std::string& bundleLocation) override;

  std::unique_ptr<platform::ChildProcess> startProcess(
      const std::string& executable, const std::vector<std::string>& arguments) override;

  std::shared_ptr<platform::Semaphore> makeSemaphore() override;
  void runAsync(std::function<void()> task) override;
  platform::Seconds now() override;
  void sleep(platform::Seconds seconds) override;

  void getShareableContent(platform::ShareableContentCompletion completion) override;
  void captureImage(const platform::Display& display, std::int64_t width, std::int64_t height,
                    std::vector<platform::WindowInfo> excluded,
                    platform::CaptureCompletion completion) override;
  std::optional<std::vector<std::uint8_t>> encodePng(const platform::Image& image) override;
  // Journalled as "crop x,y widthxheight"; nullptr when the rectangle leaves the image.
  platform::ImageRef cropImage(const platform::Image& image, std::int64_t x, std::int64_t y,
                               std::int64_t width, std::int64_t height) override;

  std::unique_ptr<platform::FileReader> openRegularFile(const std::string& path) override;
  void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) override;
  std::unique_ptr<platform::Sha256> startSha256() override;

  bool accessibilityTrusted() override;
  bool eventPostingGranted() override;
  bool screenRecordingGranted() override;
  bool requestScreenRecording() override;
  std::vector<std::string> missingReasons() override;

 private:
  class SimSemaphore;
  class SimChild;
  class SimFileReader;

  void note(std::string entry);  // journal under the lock
  void noteLocked(std::string entry);
  SimApp& runAppLocked(const std::string& id);
  // Runs `work` on a thread of its own while it counts as in flight.
  void inFlight(std::function<void()> work);
  void scriptedActivation(const std::string& bundleId);
  // The frontmost application once a pending activation has come due.
  const std::optional<std::string>& frontmostLocked();
  void forcedActivation(std::string_view bundleId);
  // Makes one event of a post, as the journal tells; false when it cannot be made.
  bool makeLocked(const platform::Event& event);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  platform::TreeReadPlan lastPlan_;
  std::optional<std::int64_t> readsBeforeHang_;
  double clock_ = 0;
  int inFlight_ = 0;
  bool journalEnabled_ = true;
  std::vector<std::string> journal_;
  std::vector<PostedEvent> posted_;
  std::optional<platform::AXPointValue> pointer_;
  std::vector<std::vector<std::string>> children_;
  bool captureOutsideTask_ = false;
  bool seatHeld_ = false;
  std::vector<std::weak_ptr<const platform::DisplayHandle>> listedHandles_;
  bool lastCaptureOfListed_ = false;

  std::vector<SimApp*> running_;
  std::vector<std::unique_ptr<SimApp>> apps_;
  std::map<std::string, std::string, std::less<>> installed_;  // id -> location
  std::map<std::string, std::string> bundles_;                 // location -> executable
  std::map<std::string, std::string> files_;
  std::set<std::string> specialFiles_;
  std::set<std::string> directories_;
  std::optional<std::string> frontmost_;
  std::vector<platform::WindowInfo> windows_;  // topmost first
  std::uint32_t nextWindowId_ = 1;
  // A pending activation: the application comes forward at this virtual time.
  std::optional<std::pair<std::string, double>> comingForward_;

  int mouseEvents_ = 0;
  int keyboardEvents_ = 0;
  int eventSources_ = 0;
  int semaphores_ = 0;
  int nextProcessId_ = 501;

  std::vector<std::function<void()>> late_;
  std::vector<std::thread> threads_;
};

}  // namespace quillfen::sim
