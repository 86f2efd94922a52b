// Answers one request: admits it (protocol, seat lease, consent lists under every name of the
// target, asked again once a launch or an activation has given it a running instance), takes
// the target's digest once, executes every action in order through the driver and receipts
// each one. Never throws and never writes output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "Contract.h"
#include "DryRunDriver.h"
#include "UIDriver.h"

namespace quillfen {

class ActionRouter {
 public:
  // The driver is held by reference and must outlive the router. assertRetries below 1 is
  // stored as 1; assertRetryDelay (seconds) is stored as given.
  ActionRouter(UIDriver& driver, Clock clock, std::int64_t assertRetries, double assertRetryDelay);

  // A refusal (ok false, no receipts, error set, no driver call) or one receipt per action.
  // Once an action has found the target's application denied under a name that only its
  // running instance tells (after a launch or an activation), every later action is refused
  // without a driver call (refusedReceipt).
  // A dry run is answered by a router of its own over a DryRunDriver wrapping this one's
  // driver, so that none of its actions can reach an effect.
  DriverResponse run(const DriverRequest& request);

  // The steps of run, each usable (and tested) on its own.

  struct AssertOutcome {
    bool held = false;
    std::vector<ElementInfo> elements;  // of the last query
  };

  // Whether a denied entry matches any identifier of the target's application (the driver's
  // applicationIdentifiers); a failure to tell counts as denied. No driver call without denied
  // entries.
  bool deniedByAnotherName(const DriverRequest& request);
  // One action, always one receipt; every failure ends up in its errorMessage. A launch or an
  // activation gives the application a running instance, whose names are checked against the
  // denied entries again at once (admitRunning); a denial fails the action with
  // "consent denied for app: " and the target, ends the instance a launch started, leaves the
  // application unread (an empty structural state) and sets deniedOnceRunning().
  ActionReceipt execute(const DriverAction& action, const DriverRequest& request,
                        const std::string& sha, const ConsentScope& consent);
  // Whether the last execute found the target denied once it ran.
  bool deniedOnceRunning() const { return deniedOnceRunning_; }
  // The receipt of an action that does not run because the request was refused during an
  // earlier action: not succeeded, the refusal's text as errorMessage, not frontmost, an empty
  // structural state; stamped like every receipt. No driver call.
  ActionReceipt refusedReceipt(const DriverAction& action, const DriverRequest& request,
                               const std::string& sha);
  // After a launch (`launched`) or an activation: throws the request's consent denial when a
  // denied entry matches a name of the target's application now (deniedByAnotherName), after
  // ending what the launch started. Nothing without denied entries.
  void admitRunning(const DriverRequest& request, bool launched);
  // The action's steps: the frontmost check (kinds that send input need the target in front,
  // the others only observe it), then the action itself, one step per kind that needs more than one
  // call. Failures pass through to execute.
  void checkFront(ActionKind kind, const DriverRequest& request, ActionReceipt& receipt);
  void perform(const DriverAction& action, const DriverRequest& request,
               const ConsentScope& consent, ActionReceipt& receipt);
  void click(const DriverAction& action, const std::string& target);
  // rightClick, hover and drag: where the pointer goes, from `point`, else the selector's
  // element centre.
  void pointer(const DriverAction& action, const std::string& target);
  // press and setValue: on the selector's element, no input.
  void elementAction(const DriverAction& action, const std::string& target);
  void assertion(const DriverAction& action, const std::string& target, ActionReceipt& receipt);
  // Starts the capture; execute finishes it once the structural state is read.
  void screenshot(const DriverAction& action, const DriverRequest& request,
                  const ConsentScope& consent);
  // True when bundleId is frontmost, else what focus answers; focus failures pass through. With
  // a request, the activation is followed by admitRunning before the answer.
  bool ensureFrontmost(const std::string& bundleId, const DriverRequest* request = nullptr);
  // <screenshotDir or the temporary directory>/<sessionId>-<newId>.png. Takes one identifier.
  std::string screenshotDestination(const DriverRequest& request, const DriverAction& action);
  // Queries with values up to assertRetries times, pausing assertRetryDelay between attempts;
  // query failures pass through.
  AssertOutcome evaluateAssert(const DriverAction& action, const std::string& target);
  static bool checkExpectation(const Expectation& expectation,
                               const std::vector<ElementInfo>& elements);

  // The frontmost application, or none when the driver cannot tell.
  std::optional<std::string> frontmostOrNone();

 private:
  UIDriver& driver_;
  Clock clock_;
  std::int64_t assertRetries_;
  double assertRetryDelay_;
  bool deniedOnceRunning_ = false;  // of the last execute
  // The screenshot the last perform started, finished after the structural state is read.
  struct PendingCapture {
    std::string path;
    std::optional<Rect> area;  // the window's or element's frame; none for the display
  };
  std::optional<PendingCapture> pendingCapture_;
  // Set in the router that answers a dry run, which holds the dry-run driver as its driver_.
  DryRunDriver* dry_ = nullptr;
};

}  // namespace quillfen
