// The one seam between the request logic and the desktop. The router performs every effect on
// the user's desktop through these operations (twelve, and the agent's extensions) and never
// talks to the operating system.
//
// The input operations (5 to 8, and the extensions' rightClick, hover and drag) take the
// target: input reaches only the application the request admits. Before each event that
// reaches an application a driver confirms that the focused window still belongs to the target
// and otherwise posts nothing more and throws DriverError::notFrontmost; a point that is not
// over a window of the target is refused before any event is posted.
//
// Every operation is synchronous and may throw: a DriverError for the failures the driver
// detects itself, or a platform error passed on unchanged where a driver says so (file-system
// errors of screenshot and binarySha256). Drivers are used from one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Contract.h"

namespace quillfen {

// How a request asks its tree reads to be made (extensions): with every element's states, and
// with a node budget of its own instead of the driver's.
struct TreeReading {
  bool includeStates = false;
  std::optional<std::int64_t> nodeBudget;
  friend bool operator==(const TreeReading&, const TreeReading&) = default;
};

class UIDriver {
 public:
  virtual ~UIDriver() = default;

  // 1. Bundle identifier of the frontmost application; nullopt when none or it has no id.
  virtual std::optional<std::string> frontmostBundleId() = 0;
  // 2. SHA-256 of the application's executable as 64 lower-case hexadecimal digits.
  virtual std::string binarySha256(const std::string& bundleId) = 0;
  // 3. Starts the application.
  virtual void launch(const std::string& bundleId) = 0;
  // 4. Brings the application to the front; true when it is frontmost afterwards.
  virtual bool focus(const std::string& bundleId) = 0;
  // 5. A single click, or a double click when the flag is true, at the screen point.
  virtual void click(const std::string& bundleId, Point point, bool doubleClick) = 0;
  // 6. Types the text into the target.
  virtual void typeText(const std::string& bundleId, const std::string& text) = 0;
  // 7. Presses each key combination ("cmd+shift+s") in order.
  virtual void pressKeys(const std::string& bundleId, const std::vector<std::string>& keys) = 0;
  // 8. Scrolls by dx and dy, at `at` when given, else where the pointer is.
  virtual void scroll(const std::string& bundleId, const ScrollSpec& scrollSpec) = 0;
  // 9. The elements of the application's tree that the selection rule selects.
  virtual std::vector<ElementInfo> query(const std::string& bundleId,
                                         const std::optional<ElementSelector>& selector,
                                         bool includeValues) = 0;
  // 10. Frontmost application, element count and role histogram of the target's tree.
  virtual StructuralState structuralState(const std::string& bundleId) = 0;
  // 11. Captures the first display and writes it as a PNG file at `path`; the target must be
  // running (else DriverError::appNotRunning). Windows of every application that a `deniedApps`
  // entry matches (ApprovedAppPolicy's matching) are left out of the image.
  virtual void screenshot(const std::string& bundleId, const std::string& path,
                          const std::vector<std::string>& deniedApps) = 0;
  // 12. Every identifier of the application that `bundleId` names, `bundleId` first. Reads
  // what is installed and running; launches nothing and sends no input.
  virtual std::vector<std::string> applicationIdentifiers(const std::string& bundleId) = 0;

  // The agent's extensions (docs/extensions.md). The three pointer operations send input like
  // click; press and setValue act on the element itself, with no input and no activation.
  // A click with the secondary button at the screen point.
  virtual void rightClick(const std::string& bundleId, Point point) = 0;
  // Moves the pointer to the screen point, no button held.
  virtual void hover(const std::string& bundleId, Point point) = 0;
  // Presses the primary button at `from`, moves to `to` in steps that read as a drag, releases.
  // Both points must be over windows of the target.
  virtual void drag(const std::string& bundleId, Point from, Point to) = 0;
  // Performs the default accessibility action of the first element `selector` selects.
  // elementNotFound(describe(selector)) when nothing matches.
  virtual void press(const std::string& bundleId, const ElementSelector& selector) = 0;
  // Sets the value of the first element `selector` selects to `text`, which no message, receipt
  // or record ever holds. elementNotFound(describe(selector)) when nothing matches.
  virtual void setValue(const std::string& bundleId, const ElementSelector& selector,
                        const std::string& text) = 0;
  // The frame of the application's frontmost window, in screen coordinates.
  virtual Rect windowFrame(const std::string& bundleId) = 0;
  // Captures the first display as screenshot does (denied windows left out) and writes the part
  // of it inside `area` (clipped to the display, at the display's resolution) as a PNG file at
  // `path`.
  virtual void screenshotArea(const std::string& bundleId, const std::string& path,
                              const Rect& area, const std::vector<std::string>& deniedApps) = 0;
  // screenshot (no `area`) or screenshotArea in two steps, so that the caller may read the tree
  // while the display is captured and encoded: startCapture makes the checks and starts the
  // capture, finishCapture (with the same arguments) waits for it and writes the file. Each
  // fails as the one-step call would at that point; a finishCapture without its startCapture
  // does the whole capture. The default makes the whole capture in finishCapture.
  virtual void startCapture(const std::string& /*bundleId*/, const std::optional<Rect>& /*area*/,
                            const std::vector<std::string>& /*deniedApps*/) {}
  virtual void finishCapture(const std::string& bundleId, const std::string& path,
                             const std::optional<Rect>& area,
                             const std::vector<std::string>& deniedApps) {
    if (area) {
      screenshotArea(bundleId, path, *area, deniedApps);
    } else {
      screenshot(bundleId, path, deniedApps);
    }
  }

  // How the reads of the operations that follow are made (the request's extensions); until
  // called, as the protocol reads: no states, the driver's own budget.
  virtual void setTreeReading(const TreeReading& reading) = 0;
  // Why the last query (or the walk behind resolveFrame, press, setValue) was cut short;
  // nullopt when it read the whole tree. A structural state carries its own.
  virtual std::optional<Truncation> lastTruncation() const = 0;

  // Where a pointer action aimed at `selector` lands: the centre of the first match's frame, or
  // of the part of it on a display when it lies partly off screen. Throws
  // DriverError::elementNotFound(describe(selector)) when nothing matches or the first match has
  // no frame, osFailure when it reports itself not enabled or not showing ("element
  // <selector> is not enabled") or lies outside every display; passes on whatever query
  // throws. The default answers the frame's centre from resolveFrame: a driver that can tell
  // the states and the displays overrides it.
  virtual Point resolveClickPoint(const std::string& bundleId, const ElementSelector& selector);
  // The frame itself, under the same rule of the first match (its states not asked). A driver may
  // answer it with fewer reads than a query makes (only the first match's frame is used), never
  // with another answer.
  virtual Rect resolveFrame(const std::string& bundleId, const ElementSelector& selector);

  // Ends what this driver's last launch of the application started: its instances that run
  // now and did not when that launch began, each asked to end as the platform asks (a user's
  // Quit on macOS, SIGTERM on Linux), without waiting for them to go. Nothing without such a
  // launch. Never throws. The default, for a driver that starts nothing, does nothing.
  virtual void endLaunched(const std::string& /*bundleId*/) {}

  // Holds the seat for one request's actions, so that two requests on one desktop never
  // interleave: waits while another holds it, and throws DriverError::osFailure once it has
  // stayed taken for the driver's bound. The hold ends when the answer is destroyed; a driver
  // with no shared desktop (the in-memory one) answers an empty hold.
  virtual std::shared_ptr<void> holdSeat() { return nullptr; }

  // Whether the screenshots that follow are digested as they are written (a request that
  // reports digests); until called, they are not.
  virtual void setDigestWrites(bool /*digest*/) {}
  // The SHA-256 (64 lower-case hexadecimal digits) of the bytes the last successful screenshot
  // or screenshotArea wrote, when digests are on; nullopt otherwise, and from a driver that
  // writes no file.
  virtual std::optional<std::string> lastWrittenSha256() const { return std::nullopt; }

  // Reads for a dry run (DryRunDriver.h), which change nothing. Whether the application is
  // installed (launch would find it) and running; a driver that cannot tell answers both true.
  struct TargetState {
    bool installed = true;
    bool running = true;
  };
  virtual TargetState targetState(const std::string& /*bundleId*/) { return {}; }
  // Throws what the pointer operation `gesture` ("click", "double click", "right click",
  // "hover", "drag", "drag end", "scroll") would throw at `point` before its first event: the
  // target not running, the point on no display or not over a window of the target; without a
  // point, where the pointer is (a scroll without `at`). The default checks nothing.
  virtual void checkPointer(const std::string& /*bundleId*/, const std::string& /*gesture*/,
                            std::optional<Point> /*point*/) {}
  // Throws what pressKeys would throw for one of the entries before its first event (a key it
  // cannot make). The default checks nothing.
  virtual void checkKeys(const std::vector<std::string>& /*keys*/) {}
  // Throws what press and setValue would throw before they act (nothing selected, the element
  // not enabled) and answers the selected element's frame, if it has one. The default selects
  // through query.
  virtual std::optional<Rect> checkElement(const std::string& bundleId,
                                           const ElementSelector& selector);
};

// The selector as short text for messages: "role=AXButton,title~=Save,id=ok,value~=memo,index=0"
// with one part per present field, "<any>" when none; the extensions follow as
// "states=enabled+visible" and "within(<its selector>)".
std::string describe(const ElementSelector& selector);

// The element-selection rule, written once for every driver.
// Whether `candidate` satisfies every criterion (role, title, identifier, valueContains, and
// every state of `states`, an element without states having none) that the selector carries;
// the index and `within` are not looked at.
bool matchesCriteria(const ElementInfo& candidate, const ElementSelector& selector);
// Criteria, then the index: the candidates the selector selects, in candidate order. Values are
// kept as read.
std::vector<ElementInfo> selectElements(const std::vector<ElementInfo>& candidates,
                                        const ElementSelector& selector);
// The same selection as positions in `candidates`, for a driver that keeps something beside
// each candidate (its element handle).
std::vector<std::size_t> selectPositions(const std::vector<ElementInfo>& candidates,
                                         const ElementSelector& selector);
// Removes `value` from every element; valuePresent and the other fields stay.
void removeValues(std::vector<ElementInfo>& elements);
// Removes `states` from every element.
void removeStates(std::vector<ElementInfo>& elements);
// Whether the list holds the state.
bool hasState(const std::optional<std::vector<ElementState>>& states, ElementState state);
// The message of a pointer action or element action refused because of the element's state.
DriverError notEnabled(const ElementSelector& selector);
DriverError notShowing(const ElementSelector& selector);

}  // namespace quillfen
