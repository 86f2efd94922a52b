// The desktop driver: the twelve driver operations written once over the platform seam. Every
// budget, order of reads, event sequence, pause, deadline and fallback lives here; the platform
// layer below only answers primitive questions. All time goes through the platform's
// Tasks::now() and Tasks::sleep() and every wait through a platform semaphore, so the driver runs
// unchanged on a simulated desktop in virtual time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Platform.h"
#include "UIDriver.h"

namespace quillfen {

class AXCGDriver : public UIDriver {
 public:
  // Over the given platform, whose services must outlive the driver and any capture or launch
  // it began. frontmostBundleId() answers in the vocabulary of `preferredId` (the request's
  // target) when the frontmost application answers to several identifiers; the other
  // operations answer in the vocabulary of the identifier they are given.
  AXCGDriver(const platform::Platform& platform, std::int64_t nodeBudget, double focusTimeout,
             std::string preferredId = {});

  // Lifecycle.
  std::optional<std::string> frontmostBundleId() override;
  // Notes the instances running before it opens the application, for endLaunched.
  void launch(const std::string& bundleId) override;
  bool focus(const std::string& bundleId) override;
  void endLaunched(const std::string& bundleId) override;

  // Input.
  // Input reaches the target only: a point must be over one of its windows (else osFailure,
  // before any event), and the focused window must be one of its processes' before every event
  // (else notFrontmost, nothing more posted). A drag's two ends must both be over the target.
  void click(const std::string& bundleId, Point point, bool doubleClick) override;
  void typeText(const std::string& bundleId, const std::string& text) override;
  void pressKeys(const std::string& bundleId, const std::vector<std::string>& keys) override;
  void scroll(const std::string& bundleId, const ScrollSpec& scrollSpec) override;
  void rightClick(const std::string& bundleId, Point point) override;
  void hover(const std::string& bundleId, Point point) override;
  void drag(const std::string& bundleId, Point from, Point to) override;

  // Actions on an element found through the walk: no input, no activation.
  void press(const std::string& bundleId, const ElementSelector& selector) override;
  void setValue(const std::string& bundleId, const ElementSelector& selector,
                const std::string& text) override;

  // Accessibility tree.
  std::vector<ElementInfo> query(const std::string& bundleId,
                                 const std::optional<ElementSelector>& selector,
                                 bool includeValues) override;
  StructuralState structuralState(const std::string& bundleId) override;
  // Reads what the selector tests, then the first match's frame only.
  Rect resolveFrame(const std::string& bundleId, const ElementSelector& selector) override;
  // Reads what the selector tests, then the first match's frame, "AXEnabled" and "QFShowing";
  // the frame is clipped to the display that shows most of it (the displays as the capture
  // service lists them; unclipped when it cannot tell).
  Point resolveClickPoint(const std::string& bundleId, const ElementSelector& selector) override;
  void setTreeReading(const TreeReading& reading) override { reading_ = reading; }
  std::optional<Truncation> lastTruncation() const override { return cut_; }

  // Capture and digest.
  void screenshot(const std::string& bundleId, const std::string& path,
                  const std::vector<std::string>& deniedApps) override;
  Rect windowFrame(const std::string& bundleId) override;
  void screenshotArea(const std::string& bundleId, const std::string& path, const Rect& area,
                      const std::vector<std::string>& deniedApps) override;
  void startCapture(const std::string& bundleId, const std::optional<Rect>& area,
                    const std::vector<std::string>& deniedApps) override;
  void finishCapture(const std::string& bundleId, const std::string& path,
                     const std::optional<Rect>& area,
                     const std::vector<std::string>& deniedApps) override;
  std::string binarySha256(const std::string& bundleId) override;
  std::vector<std::string> applicationIdentifiers(const std::string& bundleId) override;
  // The seat, polled every kSeatPollInterval for up to kSeatWait seconds.
  std::shared_ptr<void> holdSeat() override;
  void setDigestWrites(bool digest) override { digestWrites_ = digest; }
  std::optional<std::string> lastWrittenSha256() const override { return written_; }
  // Dry runs: reads only (DryRun.cpp).
  TargetState targetState(const std::string& bundleId) override;
  void checkPointer(const std::string& bundleId, const std::string& gesture,
                    std::optional<Point> point) override;
  void checkKeys(const std::vector<std::string>& keys) override;
  std::optional<Rect> checkElement(const std::string& bundleId,
                                   const ElementSelector& selector) override;
  static constexpr double kSeatWait = 30.0;
  static constexpr double kSeatPollInterval = 0.05;
  // The digest text of the regular file at `path`, as binarySha256 makes it of the executable.
  std::string fileDigest(const std::string& path);

  // The deepest depth the walk records; the root is depth 0.
  static constexpr int kMaxDepth = 60;

 private:
  platform::RunningApplication runningApp(const std::string& bundleId);

  // The pointer extensions are each one gesture: a warp to the start, then each event posted
  // on its own through postPointerEvent (the focus confirmed before it), with its pause after
  // it. Unlike a click's, an event that cannot be made fails the gesture.
  struct PointerStep {
    platform::MouseEvent event;
    double pauseAfter = 0;
  };

  // The input target's processes, resolved once per operation so that the check before each
  // event compares process ids only.
  struct InputTarget {
    std::string bundleId;
    std::vector<std::int32_t> processIds;
    bool owns(std::optional<std::int32_t> processId) const;
  };
  InputTarget inputTarget(const std::string& bundleId);
  void confirmFocus(const InputTarget& target);
  void confirmOverTarget(const InputTarget& target, std::string_view what, double x, double y);
  // A point outside every display is refused before the pointer moves; nothing is refused
  // when the displays cannot be listed (the window check still holds).
  void confirmOnDisplay(std::string_view what, double x, double y);
  // The displays, or nullopt when the capture service does not list them in time.
  std::optional<std::vector<platform::Display>> displays();
  void pointerGesture(const InputTarget& target, Point start,
                      const std::vector<PointerStep>& steps);
  void postPointerEvent(const InputTarget& target, const platform::MouseEvent& event);
  std::vector<platform::WindowInfo> deniedWindows(const std::vector<std::string>& deniedApps);
  bool waitFrontmost(const std::string& bundleId, double timeout);

  // What one walk reads of each element beside its role and its children: everything for a
  // query of the whole tree, nothing more for structuralState (it reports roles and counts), and
  // for a walk that selects, what the selection tests; the selected elements' other fields
  // are read afterwards, of them only (readSelected). A field left out is absent from the info.
  // With `handles`, each recorded element's handle is kept beside its info, at the same
  // position (for reading or acting on one within the same operation).
  struct Reads {
    bool title = false;
    bool identifier = false;
    bool value = false;  // valuePresent and value
    bool frame = false;
    // One bit per ElementState (1 << its value); read into `states`, merged and sorted.
    unsigned states = 0;
    static constexpr unsigned kAllStates = (1U << kElementStateCount) - 1;
    static Reads all() { return {true, true, true, true, 0}; }
    // What the selection rule tests of the selector's criteria.
    static Reads testedBy(const ElementSelector& selector);
    // The platform's attributes behind these fields, in the order they are read.
    std::vector<std::string> attributes() const;
  };
  // With `scope` carrying `within`, the walk is of the subtree of the element that selector
  // picks (a walk of its own first). Throws osFailure when the application stopped answering,
  // unless `tolerateUnresponsive` (structuralState reports what it read).
  std::vector<ElementInfo> readTree(const std::string& bundleId, const Reads& reads,
                                    std::vector<platform::ElementRef>* handles = nullptr,
                                    const ElementSelector* scope = nullptr,
                                    bool tolerateUnresponsive = false,
                                    const ElementSelector* searching = nullptr);
  // With `searching`, the walk stops once it has recorded the element that selector picks (the
  // match at its index, else the first match), reading nothing after it: a scope needs only
  // its first element.
  struct Search {
    const ElementSelector* selector = nullptr;
    std::size_t needed = 1;
    std::size_t found = 0;
  };
  void beginSearch(const ElementSelector* searching);
  bool searchDone() const;
  // One attribute read; an unresponsive answer marks the walk cut.
  platform::AttributeResult read(const platform::ElementRef& element, std::string_view attribute);
  void noteCut(Truncation why);
  void failIfUnresponsive(const std::string& bundleId) const;
  // Refuses an element that reports itself disabled.
  void confirmEnabled(const std::string& bundleId, const platform::ElementRef& element,
                      const ElementSelector& selector);
  // The state as the element answers it: nullopt when it does not tell.
  std::optional<bool> stateOf(const platform::ElementRef& element, const std::string& role,
                              ElementState state);
  void readStates(const platform::ElementRef& element, unsigned states, ElementInfo& info);
  std::int64_t budget() const { return reading_.nodeBudget.value_or(nodeBudget_); }
  void walk(const platform::ElementRef& element, int depth, const Reads& reads,
            std::vector<ElementInfo>& into, std::vector<platform::ElementRef>* handles,
            std::int64_t& budget);
  // Reads the fields `reads` names of the element into `info`, in the walk's order.
  void readFields(const platform::ElementRef& element, const Reads& reads, ElementInfo& info);
  // The elements at `positions`, with the fields `reads` names read now (announced to the
  // platform together first).
  std::vector<ElementInfo> readSelected(const std::vector<ElementInfo>& elements,
                                        const std::vector<platform::ElementRef>& handles,
                                        const std::vector<std::size_t>& positions,
                                        const Reads& reads);
  // The first element the selector selects, by a walk that reads what the selector tests:
  // its handle, role and frame. elementNotFound when none matches or the first has no frame.
  struct FirstMatch {
    platform::ElementRef handle;
    std::string role;
    Rect frame;
  };
  FirstMatch firstMatch(const std::string& bundleId, const ElementSelector& selector);
  // The handle of the first element the selector selects; elementNotFound when none. With
  // `firstOnly` the walk stops there (a scope's walk).
  platform::ElementRef selectedElement(const std::string& bundleId, const ElementSelector& selector,
                                       bool firstOnly = false);

  // A capture under way: the boxes its task fills, and when it started.
  struct CaptureInFlight;
  // Checks that the target runs, then captures the first display (denied windows left out),
  // crops it to `area` when given and encodes it, on the task queue.
  std::shared_ptr<CaptureInFlight> beginCapture(const std::string& bundleId,
                                                const std::vector<std::string>& deniedApps,
                                                const std::optional<Rect>& area);
  // Waits for a capture until kCaptureDeadline after its start; its PNG, or screenshotFailed.
  std::vector<std::uint8_t> awaitCapture(CaptureInFlight& capture);
  void writePng(const std::vector<std::uint8_t>& png, const std::string& path);
  std::optional<std::string> stringAttr(const platform::ElementRef& element,
                                        std::string_view attribute);
  std::optional<Rect> frame(const platform::ElementRef& element);
  std::vector<platform::ElementRef> attributeElements(const platform::ElementRef& element,
                                                      std::string_view attribute);

  platform::Platform platform_;
  TreeReading reading_;
  std::optional<Truncation> cut_;
  std::optional<Search> search_;
  std::int64_t nodeBudget_;
  double focusTimeout_;
  std::string preferredId_;
  // The last launch: its identifier and the processes of the instances that ran before it.
  struct LaunchBaseline {
    std::string bundleId;
    std::vector<std::int32_t> runningBefore;
  };
  std::optional<LaunchBaseline> lastLaunch_;
  bool digestWrites_ = false;
  std::optional<std::string> written_;
  // The capture startCapture began, for finishCapture.
  std::shared_ptr<CaptureInFlight> capturing_;
};

}  // namespace quillfen
