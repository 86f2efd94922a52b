#include "ActionRouter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>

#include "ApprovedAppPolicy.h"
#include "Text.h"

namespace quillfen {

namespace {

constexpr std::string_view kUnavailableDigest = "unavailable";

DriverResponse refusal(const DriverRequest& request, const DriverError& error) {
  return DriverResponse::make(request.sessionId, false, {}, error.description());
}

// The session identifier comes from the broker and ends up inside a path: a separator or a
// control character in it must not reach the file system as such.
std::string fileNameComponent(std::string_view sessionId) {
  std::string out;
  out.reserve(sessionId.size());
  for (std::size_t i = 0; i < sessionId.size(); ++i) {
    const auto byte = static_cast<unsigned char>(sessionId[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') {
      out += '_';
    } else if (byte == 0xC2 && i + 1 < sessionId.size() &&
               static_cast<unsigned char>(sessionId[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(sessionId[i + 1]) <= 0x9F) {
      out += '_';  // U+0080..U+009F, the C1 controls
      ++i;
    } else {
      out += sessionId[i];
    }
  }
  return out;
}

// The user's temporary directory as the environment names it, unchecked like a given
// screenshotDir (a missing one fails the capture, not the naming); unset or empty means /tmp.
std::string temporaryDirectory() {
  const char* fromEnvironment = std::getenv("TMPDIR");
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/tmp";
}

// Whole milliseconds, rounded down; the micro-second's slack keeps 0.25 s from reading 0.249.
double secondsToTheMillisecond(double seconds) {
  const double milliseconds = std::floor(seconds * 1000.0 + 1e-3);
  return milliseconds > 0 ? milliseconds / 1000.0 : 0.0;
}

std::string messageOf(const std::exception& error) {
  const std::string what = error.what();
  return what.empty() ? "unexpected failure without a description" : what;
}

// An error stops the kind's work: whatever it had gathered is not reported.
void failed(ActionReceipt& receipt, std::string message) {
  receipt.succeeded = false;
  receipt.errorMessage = std::move(message);
  receipt.queryResult.reset();
  receipt.truncated.reset();
  receipt.screenshotPath.reset();
  receipt.screenshotSha256.reset();
}

// Runs one step of an action; a failure is the receipt's: its message, and a target that lost
// the front during the action (its input stopped there) no longer counts as in front.
template <typename Step>
void attempt(ActionReceipt& receipt, Step&& step) {
  try {
    step();
  } catch (const DriverError& error) {
    if (error.errorCase() == DriverError::Case::notFrontmost) {
      receipt.frontmostTargetMatch = false;
    }
    failed(receipt, error.description());
  } catch (const std::exception& error) {
    failed(receipt, messageOf(error));
  } catch (...) {
    failed(receipt, "unexpected failure of an unknown kind");
  }
}

bool anyValue(const std::vector<ElementInfo>& elements, auto&& predicate) {
  return std::any_of(elements.begin(), elements.end(), [&](const ElementInfo& element) {
    return predicate(element.value.value_or(""));
  });
}

// The pause between assertion attempts, on the clock. A delay of zero, less or NaN does not
// wait; absurd delays are capped so the conversion to any sleep's clock cannot overflow.
void pauseFor(const Clock& clock, double seconds) {
  constexpr double kLongestPause = 1e9;
  if (seconds > 0) {
    clock.sleep(std::min(seconds, kLongestPause));
  }
}

}  // namespace

ActionRouter::ActionRouter(UIDriver& driver, Clock clock, std::int64_t assertRetries,
                           double assertRetryDelay)
    : driver_(driver),
      clock_(std::move(clock)),
      assertRetries_(std::max<std::int64_t>(assertRetries, 1)),
      assertRetryDelay_(assertRetryDelay) {}

DriverResponse ActionRouter::run(const DriverRequest& request) {
  if (request.dryRun && dry_ == nullptr) {
    DryRunDriver dry(driver_);
    ActionRouter planner(dry, clock_, assertRetries_, assertRetryDelay_);
    planner.dry_ = &dry;
    return planner.run(request);
  }
  // Admission, in this order: the first failing check is the one reported.
  if (request.protocolVersion != kDriverBrokerProtocol) {
    return refusal(request, DriverError::unsupportedProtocol(request.protocolVersion));
  }
  if (text::trimSpaces(request.seatLease).empty()) {
    return refusal(request, DriverError::missingLease());
  }
  const ApprovedAppPolicy policy(request.approvedApps, request.deniedApps);
  if (!policy.isAllowed(request.targetBundleId, request.targetAppName) ||
      deniedByAnotherName(request)) {
    return refusal(request, DriverError::consentDenied(request.targetBundleId));
  }

  driver_.setTreeReading(TreeReading{request.includeStates, request.nodeBudget});
  driver_.setDigestWrites(request.reportDigests);
  std::string sha;
  try {
    sha = driver_.binarySha256(request.targetBundleId);
  } catch (...) {
    sha = kUnavailableDigest;
  }
  const ConsentScope consent = request.consent.value_or(ConsentScope{});

  // One request's actions at a time on a desktop: the seat is held from the first action to
  // the last, and a request that cannot have it in time runs none of them.
  std::shared_ptr<void> seat;
  if (!request.actions.empty()) {
    try {
      seat = driver_.holdSeat();
    } catch (const DriverError& error) {
      return refusal(request, error);
    }
  }

  bool allOk = true;
  bool refused = false;
  std::vector<ActionReceipt> receipts;
  receipts.reserve(request.actions.size());
  for (const auto& action : request.actions) {
    if (refused) {
      receipts.push_back(refusedReceipt(action, request, sha));
    } else {
      receipts.push_back(execute(action, request, sha, consent));
      refused = deniedOnceRunning_;
    }
    allOk = allOk && receipts.back().succeeded;
  }
  return DriverResponse::make(request.sessionId, allOk, std::move(receipts), std::nullopt);
}

void ActionRouter::admitRunning(const DriverRequest& request, bool launched) {
  if (!deniedByAnotherName(request)) {
    return;
  }
  if (launched) {
    driver_.endLaunched(request.targetBundleId);
  }
  deniedOnceRunning_ = true;
  throw DriverError::consentDenied(request.targetBundleId);
}

bool ActionRouter::deniedByAnotherName(const DriverRequest& request) {
  const ApprovedAppPolicy policy({}, request.deniedApps);
  if (policy.denied().empty()) {
    return false;
  }
  std::vector<std::string> names;
  try {
    names = driver_.applicationIdentifiers(request.targetBundleId);
  } catch (...) {
    return true;  // a denial that cannot be checked holds
  }
  return std::ranges::any_of(names, [&](const std::string& name) { return policy.denies(name); });
}

std::optional<std::string> ActionRouter::frontmostOrNone() {
  try {
    return driver_.frontmostBundleId();
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

ActionReceipt startReceipt(const DriverAction& action, const DriverRequest& request,
                           const std::string& sha) {
  ActionReceipt receipt;
  receipt.schema = kNativeAppRuntimeReceiptSchema;
  receipt.action = rawValue(action.kind);
  receipt.label = action.label;
  receipt.bundleIdentifier = request.targetBundleId;
  receipt.binarySha256 = sha;
  receipt.reversible = !isWrite(action.kind);
  receipt.frontmostTargetMatch = false;
  receipt.succeeded = true;
  return receipt;
}

}  // namespace

ActionReceipt ActionRouter::refusedReceipt(const DriverAction& action, const DriverRequest& request,
                                           const std::string& sha) {
  const bool measured = request.reportDurations && static_cast<bool>(clock_.elapsed);
  const double started = measured ? clock_.elapsed() : 0.0;
  ActionReceipt receipt = startReceipt(action, request, sha);
  failed(receipt, DriverError::consentDenied(request.targetBundleId).description());
  receipt.postActionStructuralState = StructuralState{};
  if (measured) {
    receipt.duration = secondsToTheMillisecond(clock_.elapsed() - started);
  }
  receipt.ts = iso8601(clock_.now());
  receipt.receiptId = clock_.newId();
  return receipt;
}

ActionReceipt ActionRouter::execute(const DriverAction& action, const DriverRequest& request,
                                    const std::string& sha, const ConsentScope& consent) {
  const std::string& target = request.targetBundleId;
  const bool measured = request.reportDurations && static_cast<bool>(clock_.elapsed);
  const double started = measured ? clock_.elapsed() : 0.0;
  ActionReceipt receipt = startReceipt(action, request, sha);
  deniedOnceRunning_ = false;
  if (dry_ != nullptr) {
    dry_->beginAction();
  }

  attempt(receipt, [&] {
    checkFront(action.kind, request, receipt);
    perform(action, request, consent, receipt);
  });

  // Also after a failed action: the broker wants to see where it left the target. A denied
  // application is not read. A screenshot's capture runs meanwhile: it only reads the
  // display, so the tree it leaves is the one it found, and its encoding and writing need
  // not wait for the read.
  if (deniedOnceRunning_) {
    receipt.frontmostTargetMatch = false;
    receipt.postActionStructuralState = StructuralState{};
  } else {
    try {
      receipt.postActionStructuralState = driver_.structuralState(target);
    } catch (...) {
      receipt.postActionStructuralState = StructuralState{frontmostOrNone(), 0, {}};
    }
  }
  if (pendingCapture_) {
    PendingCapture capture = std::move(*pendingCapture_);
    pendingCapture_.reset();
    attempt(receipt, [&] {
      driver_.finishCapture(target, capture.path, capture.area, request.deniedApps);
      receipt.screenshotPath = std::move(capture.path);
      if (request.reportDigests) {
        receipt.screenshotSha256 = driver_.lastWrittenSha256();
      }
    });
  }

  if (dry_ != nullptr) {
    // Nothing was written: a path would name a file that does not exist.
    receipt.dryRun = true;
    receipt.screenshotPath.reset();
    receipt.resolvedFrame = dry_->resolvedFrame();
    receipt.resolvedPoint = dry_->resolvedPoint();
  }
  if (!request.reportTruncation) {
    receipt.postActionStructuralState.truncated.reset();
    receipt.truncated.reset();
  }

  if (measured) {
    receipt.duration = secondsToTheMillisecond(clock_.elapsed() - started);
  }
  receipt.ts = iso8601(clock_.now());
  receipt.receiptId = clock_.newId();
  return receipt;
}

void ActionRouter::checkFront(ActionKind kind, const DriverRequest& request,
                              ActionReceipt& receipt) {
  const std::string& target = request.targetBundleId;
  if (!needsFront(kind)) {
    receipt.frontmostTargetMatch = frontmostOrNone() == target;
    return;
  }
  // Input goes to whatever is frontmost, so it is never sent unless the target is.
  if (!ensureFrontmost(target, &request)) {
    throw DriverError::notFrontmost(target, frontmostOrNone());
  }
  receipt.frontmostTargetMatch = true;
}

void ActionRouter::perform(const DriverAction& action, const DriverRequest& request,
                           const ConsentScope& consent, ActionReceipt& receipt) {
  const std::string& target = request.targetBundleId;
  switch (action.kind) {
    case ActionKind::launch:
      driver_.launch(target);
      admitRunning(request, /*launched=*/true);
      return;
    case ActionKind::focus:
      receipt.succeeded = driver_.focus(target);
      admitRunning(request, /*launched=*/false);
      return;
    case ActionKind::click:
    case ActionKind::doubleClick:
      click(action, target);
      return;
    case ActionKind::typeText:
      if (!action.text) {
        throw DriverError::osFailure("typeText requires text");
      }
      driver_.typeText(target, *action.text);
      return;
    case ActionKind::keyPress:
      if (!action.keys || action.keys->empty()) {
        throw DriverError::osFailure("keyPress requires keys");
      }
      driver_.pressKeys(target, *action.keys);
      return;
    case ActionKind::scroll:
      if (!action.scroll) {
        throw DriverError::osFailure("scroll requires spec");
      }
      driver_.scroll(target, *action.scroll);
      return;
    case ActionKind::query:
      receipt.queryResult = driver_.query(target, action.selector, /*includeValues=*/false);
      receipt.truncated = driver_.lastTruncation();
      return;
    case ActionKind::assert:
      assertion(action, target, receipt);
      return;
    case ActionKind::screenshot:
      screenshot(action, request, consent);
      return;
    case ActionKind::frontmost:
    case ActionKind::healthTick:
      return;
    case ActionKind::rightClick:
    case ActionKind::hover:
    case ActionKind::drag:
      pointer(action, target);
      return;
    case ActionKind::press:
    case ActionKind::setValue:
      elementAction(action, target);
      return;
  }
}

void ActionRouter::pointer(const DriverAction& action, const std::string& target) {
  const std::string kind(rawValue(action.kind));
  if (!action.point && !action.selector) {
    throw DriverError::osFailure(kind + " requires point or selector");
  }
  if (action.kind == ActionKind::drag && !action.to) {
    throw DriverError::osFailure("drag requires to");
  }
  const Point at =
      action.point ? *action.point : driver_.resolveClickPoint(target, *action.selector);
  switch (action.kind) {
    case ActionKind::rightClick:
      driver_.rightClick(target, at);
      return;
    case ActionKind::hover:
      driver_.hover(target, at);
      return;
    default:
      driver_.drag(target, at, *action.to);
      return;
  }
}

void ActionRouter::elementAction(const DriverAction& action, const std::string& target) {
  const std::string kind(rawValue(action.kind));
  if (!action.selector) {
    throw DriverError::osFailure(kind + " requires selector");
  }
  if (action.kind == ActionKind::press) {
    driver_.press(target, *action.selector);
    return;
  }
  if (!action.text) {
    throw DriverError::osFailure("setValue requires text");
  }
  driver_.setValue(target, *action.selector, *action.text);
}

void ActionRouter::click(const DriverAction& action, const std::string& target) {
  const bool doubleClick = action.kind == ActionKind::doubleClick;
  if (action.point) {
    driver_.click(target, *action.point, doubleClick);
  } else if (action.selector) {
    driver_.click(target, driver_.resolveClickPoint(target, *action.selector), doubleClick);
  } else {
    throw DriverError::osFailure("click requires point or selector");
  }
}

void ActionRouter::assertion(const DriverAction& action, const std::string& target,
                             ActionReceipt& receipt) {
  auto outcome = evaluateAssert(action, target);
  receipt.queryResult = std::move(outcome.elements);
  receipt.truncated = driver_.lastTruncation();
  if (!outcome.held) {
    receipt.succeeded = false;
    receipt.errorMessage =
        "assertion failed: " + describe(action.selector.value_or(ElementSelector{}));
  }
}

void ActionRouter::screenshot(const DriverAction& action, const DriverRequest& request,
                              const ConsentScope& consent) {
  if (!consent.allowScreenshots) {
    throw DriverError::consentDenied("screenshots not permitted by consent scope");
  }
  const std::string& target = request.targetBundleId;
  const ScreenshotScope scope = action.scope.value_or(ScreenshotScope::display);
  if (scope == ScreenshotScope::element && !action.selector) {
    throw DriverError::osFailure("screenshot of an element requires selector");
  }
  auto path = screenshotDestination(request, action);
  std::optional<Rect> area;
  switch (scope) {
    case ScreenshotScope::display:
      break;
    case ScreenshotScope::window:
      area = driver_.windowFrame(target);
      break;
    case ScreenshotScope::element:
      area = driver_.resolveFrame(target, *action.selector);
      break;
  }
  // Finished in execute, once the structural state has been read.
  driver_.startCapture(target, area, request.deniedApps);
  pendingCapture_ = PendingCapture{std::move(path), area};
}

bool ActionRouter::ensureFrontmost(const std::string& bundleId, const DriverRequest* request) {
  if (frontmostOrNone() == bundleId) {
    return true;
  }
  const bool front = driver_.focus(bundleId);
  // Before any input reaches what the activation brought forward.
  if (request != nullptr) {
    admitRunning(*request, /*launched=*/false);
  }
  return front;
}

std::string ActionRouter::screenshotDestination(const DriverRequest& request,
                                                const DriverAction& /*action*/) {
  const std::string directory =
      request.screenshotDir ? *request.screenshotDir : temporaryDirectory();
  std::string unique = "-";
  unique += clock_.newId();
  unique += ".png";
  std::string session = fileNameComponent(request.sessionId);
  // A file name holds at most 255 bytes: a longer session part is cut, at a character's
  // start, and the UUID after it keeps the name unique.
  constexpr std::size_t kLongestFileName = 255;
  if (session.size() + unique.size() > kLongestFileName) {
    std::size_t cut = kLongestFileName > unique.size() ? kLongestFileName - unique.size() : 0;
    while (cut > 0 && (static_cast<unsigned char>(session[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    session.resize(cut);
  }
  std::string fileName = session + unique;
  if (directory.empty()) {
    return fileName;
  }
  return directory.back() == '/' ? directory + fileName : directory + "/" + fileName;
}

ActionRouter::AssertOutcome ActionRouter::evaluateAssert(const DriverAction& action,
                                                         const std::string& target) {
  const ElementSelector selector = action.selector.value_or(ElementSelector{});
  Expectation byDefault;
  byDefault.exists = true;
  const Expectation expectation = action.expect.value_or(byDefault);
  for (std::int64_t attempt = 1;; ++attempt) {
    auto elements = driver_.query(target, selector, /*includeValues=*/true);
    if (checkExpectation(expectation, elements)) {
      return {true, std::move(elements)};
    }
    if (attempt >= assertRetries_) {
      return {false, std::move(elements)};
    }
    pauseFor(clock_, assertRetryDelay_);
  }
}

bool ActionRouter::checkExpectation(const Expectation& expectation,
                                    const std::vector<ElementInfo>& elements) {
  if (expectation.exists && elements.empty() == *expectation.exists) {
    return false;
  }
  if (expectation.minCount && static_cast<std::int64_t>(elements.size()) < *expectation.minCount) {
    return false;
  }
  if (expectation.valueEquals) {
    return anyValue(elements, [&](const std::string& value) {
      return text::canonicalEquals(value, *expectation.valueEquals);
    });
  }
  if (expectation.valueContains) {
    const auto fragment = text::toLower(*expectation.valueContains);
    return anyValue(elements, [&](const std::string& value) {
      return text::canonicalContains(text::toLower(value), fragment);
    });
  }
  return expectation.exists.has_value() || !elements.empty();
}

}  // namespace quillfen
