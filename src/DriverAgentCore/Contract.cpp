#include "Contract.h"

#include <array>
#include <utility>

namespace quillfen {

namespace {

struct KindName {
  ActionKind kind;
  std::string_view raw;
};

// In declaration order; the index of an entry is the enumerator's value.
constexpr std::array<KindName, 17> kKindNames{{
    {ActionKind::launch, "launch"},
    {ActionKind::focus, "focus"},
    {ActionKind::click, "click"},
    {ActionKind::doubleClick, "doubleClick"},
    {ActionKind::typeText, "typeText"},
    {ActionKind::keyPress, "keyPress"},
    {ActionKind::scroll, "scroll"},
    {ActionKind::query, "query"},
    {ActionKind::assert, "assert"},
    {ActionKind::screenshot, "screenshot"},
    {ActionKind::frontmost, "frontmost"},
    {ActionKind::healthTick, "healthTick"},
    {ActionKind::rightClick, "rightClick"},
    {ActionKind::hover, "hover"},
    {ActionKind::drag, "drag"},
    {ActionKind::press, "press"},
    {ActionKind::setValue, "setValue"},
}};

struct ScopeName {
  ScreenshotScope scope;
  std::string_view raw;
};

constexpr std::array<ScopeName, 3> kScopeNames{{
    {ScreenshotScope::display, "display"},
    {ScreenshotScope::window, "window"},
    {ScreenshotScope::element, "element"},
}};

constexpr std::array<std::string_view, kElementStateCount> kStateNames{
    "checked", "editable", "enabled", "expanded", "focused", "selected", "visible"};

constexpr std::array<std::string_view, 3> kTruncationNames{"budget", "depth", "unresponsive"};

std::string_view prefixOf(DriverError::Case c) {
  switch (c) {
    case DriverError::Case::unsupportedProtocol:
      return "unsupported protocol: ";
    case DriverError::Case::consentDenied:
      return "consent denied for app: ";
    case DriverError::Case::appNotRunning:
      return "app not running: ";
    case DriverError::Case::notFrontmost:
      return "target not frontmost: expected ";
    case DriverError::Case::elementNotFound:
      return "element not found: ";
    case DriverError::Case::screenshotFailed:
      return "screenshot failed: ";
    case DriverError::Case::osFailure:
      return "os failure: ";
    case DriverError::Case::missingLease:
      return "missing GUI-seat lease (RequiresLease)";
  }
  return {};
}

}  // namespace

std::string_view rawValue(ActionKind kind) {
  for (const auto& entry : kKindNames) {
    if (entry.kind == kind) {
      return entry.raw;
    }
  }
  return {};
}

std::optional<ActionKind> actionKindFromRaw(std::string_view raw) {
  for (const auto& entry : kKindNames) {
    if (entry.raw == raw) {
      return entry.kind;
    }
  }
  return std::nullopt;
}

bool isWrite(ActionKind kind) {
  return needsFront(kind) || kind == ActionKind::press || kind == ActionKind::setValue;
}

bool needsFront(ActionKind kind) {
  switch (kind) {
    case ActionKind::click:
    case ActionKind::doubleClick:
    case ActionKind::typeText:
    case ActionKind::keyPress:
    case ActionKind::scroll:
    case ActionKind::rightClick:
    case ActionKind::hover:
    case ActionKind::drag:
      return true;
    default:
      return false;
  }
}

std::string_view rawValue(ScreenshotScope scope) {
  for (const auto& entry : kScopeNames) {
    if (entry.scope == scope) {
      return entry.raw;
    }
  }
  return {};
}

std::optional<ScreenshotScope> screenshotScopeFromRaw(std::string_view raw) {
  for (const auto& entry : kScopeNames) {
    if (entry.raw == raw) {
      return entry.scope;
    }
  }
  return std::nullopt;
}

std::string_view rawValue(ElementState state) {
  const auto at = static_cast<std::size_t>(state);
  return at < kStateNames.size() ? kStateNames[at] : std::string_view{};
}

std::optional<ElementState> elementStateFromRaw(std::string_view raw) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == raw) {
      return static_cast<ElementState>(i);
    }
  }
  return std::nullopt;
}

std::string_view rawValue(Truncation truncation) {
  const auto at = static_cast<std::size_t>(truncation);
  return at < kTruncationNames.size() ? kTruncationNames[at] : std::string_view{};
}

std::optional<Truncation> truncationFromRaw(std::string_view raw) {
  for (std::size_t i = 0; i < kTruncationNames.size(); ++i) {
    if (kTruncationNames[i] == raw) {
      return static_cast<Truncation>(i);
    }
  }
  return std::nullopt;
}

bool operator==(const ElementSelector& a, const ElementSelector& b) {
  const bool sameWithin =
      a.within == nullptr ? b.within == nullptr : b.within != nullptr && *a.within == *b.within;
  return a.role == b.role && a.title == b.title && a.identifier == b.identifier &&
         a.valueContains == b.valueContains && a.index == b.index && a.states == b.states &&
         sameWithin;
}

DriverRequest DriverRequest::make(std::string sessionId, std::string seatLease,
                                  std::string targetBundleId, std::vector<DriverAction> actions,
                                  std::optional<std::string> targetAppName,
                                  std::optional<std::vector<std::string>> approvedApps,
                                  std::vector<std::string> deniedApps,
                                  std::optional<ConsentScope> consent,
                                  std::optional<std::string> screenshotDir,
                                  std::string protocolVersion) {
  DriverRequest request;
  request.protocolVersion = std::move(protocolVersion);
  request.sessionId = std::move(sessionId);
  request.seatLease = std::move(seatLease);
  request.approvedApps =
      approvedApps ? std::move(*approvedApps) : std::vector<std::string>{targetBundleId};
  request.targetBundleId = std::move(targetBundleId);
  request.targetAppName = std::move(targetAppName);
  request.deniedApps = std::move(deniedApps);
  request.actions = std::move(actions);
  request.consent = consent;
  request.screenshotDir = std::move(screenshotDir);
  return request;
}

DriverResponse DriverResponse::make(std::string sessionId, bool ok,
                                    std::vector<ActionReceipt> receipts,
                                    std::optional<std::string> error, std::string protocolVersion) {
  DriverResponse response;
  response.protocolVersion = std::move(protocolVersion);
  response.sessionId = std::move(sessionId);
  response.ok = ok;
  response.receipts = std::move(receipts);
  response.error = std::move(error);
  return response;
}

DriverError::DriverError(Case c, std::string payload, std::optional<std::string> actual,
                         bool noFocus)
    : case_(c), payload_(std::move(payload)), actual_(std::move(actual)) {
  description_ = prefixOf(c);
  if (c == Case::missingLease) {
    return;
  }
  description_ += payload_;
  if (c == Case::notFrontmost && noFocus) {
    description_ += ", but no window has the focus";
  } else if (c == Case::notFrontmost) {
    description_ += ", got ";
    description_ += actual_ ? *actual_ : std::string("none");
  }
}

DriverError DriverError::unsupportedProtocol(std::string received) {
  return DriverError(Case::unsupportedProtocol, std::move(received));
}
DriverError DriverError::consentDenied(std::string appOrReason) {
  return DriverError(Case::consentDenied, std::move(appOrReason));
}
DriverError DriverError::appNotRunning(std::string bundleId) {
  return DriverError(Case::appNotRunning, std::move(bundleId));
}
DriverError DriverError::notFrontmost(std::string expected, std::optional<std::string> actual) {
  return DriverError(Case::notFrontmost, std::move(expected), std::move(actual));
}
DriverError DriverError::noWindowFocused(std::string expected) {
  return DriverError(Case::notFrontmost, std::move(expected), std::nullopt, true);
}
DriverError DriverError::elementNotFound(std::string selectorDescription) {
  return DriverError(Case::elementNotFound, std::move(selectorDescription));
}
DriverError DriverError::screenshotFailed(std::string reason) {
  return DriverError(Case::screenshotFailed, std::move(reason));
}
DriverError DriverError::osFailure(std::string reason) {
  return DriverError(Case::osFailure, std::move(reason));
}
DriverError DriverError::missingLease() {
  return DriverError(Case::missingLease, std::string());
}

}  // namespace quillfen
