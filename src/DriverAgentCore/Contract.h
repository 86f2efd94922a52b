// The documents exchanged with the broker: request and result records, their JSON forms,
// the error enumeration and the identifier constants.
//
// Records are plain values. Reading is strict: a missing or null required key, or a value of
// the wrong JSON type, fails the whole document with a DecodeError whose message names the key
// path ("actions[1].kind: ...") and what was wrong. Unknown keys are ignored. Only DriverRequest
// and ConsentScope fill defaults while reading. Writing leaves absent optionals out (never null).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillfen {

inline constexpr std::string_view kDriverBrokerProtocol = "brimlet.driver_broker.v1";
inline constexpr std::string_view kNativeAppRuntimeReceiptSchema =
    "brimlet.native_app_runtime_receipt.v1";

// ---------------------------------------------------------------------------------------------
// Request side

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

enum class ActionKind {
  launch,
  focus,
  click,
  doubleClick,
  typeText,
  keyPress,
  scroll,
  query,
  assert,  // not followed by "(", so the <cassert> macro never expands here
  screenshot,
  frontmost,
  healthTick,
  // The agent's extensions (docs/extensions.md), after the twelve so that theirs keep their
  // values.
  rightClick,
  hover,
  drag,
  press,
  setValue,
};

// The raw value ("doubleClick", "assert", ...).
std::string_view rawValue(ActionKind kind);
// Exact, case-sensitive match against the seventeen raw values; nullopt for anything else.
std::optional<ActionKind> actionKindFromRaw(std::string_view raw);
// True for the five input kinds click, doubleClick, typeText, keyPress, scroll and the five
// extension kinds: every kind that changes the target. Their receipts are not reversible.
bool isWrite(ActionKind kind);
// True for the kinds that send synthesised input, which reaches whatever is in front: the
// five input kinds and rightClick, hover, drag. press and setValue act on the element itself
// and only observe the front.
bool needsFront(ActionKind kind);

// What a screenshot holds (the action's optional "scope").
enum class ScreenshotScope {
  display,  // the first display, the default
  window,   // the target's frontmost window
  element,  // the frame of the element the selector picks
};

// "display", "window", "element".
std::string_view rawValue(ScreenshotScope scope);
// Exact, case-sensitive match; nullopt for anything else.
std::optional<ScreenshotScope> screenshotScopeFromRaw(std::string_view raw);

// The states an element may report (an extension): "checked", "editable", "enabled",
// "expanded", "focused", "selected", "visible". Listed in name order, so a list built in this
// order is sorted.
enum class ElementState {
  checked,
  editable,
  enabled,
  expanded,
  focused,
  selected,
  visible,
};
inline constexpr std::size_t kElementStateCount = 7;

// The raw value ("enabled", ...).
std::string_view rawValue(ElementState state);
// Exact, case-sensitive match against the seven names; nullopt for anything else.
std::optional<ElementState> elementStateFromRaw(std::string_view raw);

struct ElementSelector {
  std::optional<std::string> role;
  std::optional<std::string> title;
  std::optional<std::string> identifier;
  std::optional<std::string> valueContains;
  std::optional<std::int64_t> index;
  // Extensions. `states`: every listed state must be present (decoded only from known names).
  // `within`: the candidates are the subtree of the first element this selector picks (itself
  // included), read with a walk of its own.
  std::optional<std::vector<ElementState>> states = std::nullopt;
  std::shared_ptr<const ElementSelector> within = nullptr;
  // Field by field; `within` by the selector it holds, not by its address.
  friend bool operator==(const ElementSelector& a, const ElementSelector& b);
};

struct ScrollSpec {
  std::int64_t dx = 0;
  std::int64_t dy = 0;
  std::optional<Point> at;
  friend bool operator==(const ScrollSpec&, const ScrollSpec&) = default;
};

struct Expectation {
  std::optional<bool> exists;
  std::optional<std::string> valueEquals;
  std::optional<std::string> valueContains;
  std::optional<std::int64_t> minCount;
  friend bool operator==(const Expectation&, const Expectation&) = default;
};

struct ConsentScope {
  bool allowScreenshots = true;
  bool trainingCorpus = false;
  friend bool operator==(const ConsentScope&, const ConsentScope&) = default;
};

struct DriverAction {
  ActionKind kind = ActionKind::healthTick;
  std::optional<ElementSelector> selector;
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> keys;
  std::optional<Point> point;
  std::optional<ScrollSpec> scroll;
  std::optional<Expectation> expect;
  std::optional<std::string> label;
  // Extensions: where a drag ends, and what a screenshot holds.
  std::optional<Point> to;
  std::optional<ScreenshotScope> scope;
  friend bool operator==(const DriverAction&, const DriverAction&) = default;
};

struct DriverRequest {
  std::string protocolVersion{kDriverBrokerProtocol};
  std::string sessionId;
  std::string seatLease;
  std::string targetBundleId;
  std::optional<std::string> targetAppName;
  std::vector<std::string> approvedApps;
  std::vector<std::string> deniedApps;
  std::vector<DriverAction> actions;
  std::optional<ConsentScope> consent;
  std::optional<std::string> screenshotDir;
  // An extension of the protocol: receipts carry `duration` only when the request asks for it,
  // so every other response keeps exactly the protocol's keys.
  bool reportDurations = false;
  // Extensions of tree reading, each leaving responses unchanged unless asked for: `states` on
  // every element of a query result; a node budget of the request's own (1 ...
  // kMaxNodeBudget); `truncated` in structural states and query receipts whose read was cut.
  bool includeStates = false;
  std::optional<std::int64_t> nodeBudget;
  bool reportTruncation = false;
  // Extensions: a receipt chain (`requestSha256` in the response, `screenshotSha256` and
  // `chainSha256` in receipts), and a dry run that reads the desktop and changes nothing.
  bool reportDigests = false;
  bool dryRun = false;

  // Arguments in the constructor order of the contract; an absent approvedApps becomes the
  // one-element list holding targetBundleId.
  static DriverRequest make(std::string sessionId, std::string seatLease,
                            std::string targetBundleId, std::vector<DriverAction> actions,
                            std::optional<std::string> targetAppName = std::nullopt,
                            std::optional<std::vector<std::string>> approvedApps = std::nullopt,
                            std::vector<std::string> deniedApps = {},
                            std::optional<ConsentScope> consent = std::nullopt,
                            std::optional<std::string> screenshotDir = std::nullopt,
                            std::string protocolVersion = std::string(kDriverBrokerProtocol));
};

// ---------------------------------------------------------------------------------------------
// Result side

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  Point center() const { return Point{x + width * 0.5, y + height * 0.5}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The largest node budget a request may ask for: at the top, the elements' memory and a full
// walk's reading time stay within what a broker can wait for and hold (README gives the figures).
inline constexpr std::int64_t kMaxNodeBudget = 50'000;

// Why a tree read stopped before the whole tree (an extension): the node budget ran out, the
// depth limit left elements out, or the application stopped answering.
enum class Truncation { budget, depth, unresponsive };
// "budget", "depth", "unresponsive".
std::string_view rawValue(Truncation truncation);
std::optional<Truncation> truncationFromRaw(std::string_view raw);

struct ElementInfo {
  std::string role;
  std::optional<std::string> title;
  std::optional<std::string> identifier;
  bool valuePresent = false;
  std::optional<std::string> value;
  std::optional<Rect> frame;
  // The states it reports, sorted; only when the request asks for them (an extension).
  std::optional<std::vector<ElementState>> states = std::nullopt;
  friend bool operator==(const ElementInfo&, const ElementInfo&) = default;
};

struct StructuralState {
  std::optional<std::string> frontmostBundleId;
  std::int64_t elementCount = 0;
  std::map<std::string, std::int64_t> roleHistogram;
  // Why the count is not of the whole tree; written only when the request asks (an extension).
  std::optional<Truncation> truncated = std::nullopt;
  friend bool operator==(const StructuralState&, const StructuralState&) = default;
};

struct ActionReceipt {
  std::string schema{kNativeAppRuntimeReceiptSchema};
  std::string action;
  std::optional<std::string> label;
  std::string bundleIdentifier;
  std::string binarySha256;
  bool frontmostTargetMatch = false;
  StructuralState postActionStructuralState;
  bool succeeded = false;
  bool reversible = true;
  std::string ts;
  std::string receiptId;
  std::optional<std::string> screenshotPath;
  std::optional<std::vector<ElementInfo>> queryResult;
  std::optional<std::string> errorMessage;
  // Seconds from the start of the action to its receipt (its structural state read included),
  // to the millisecond. Always written by the router; absent in receipts of older agents.
  std::optional<double> duration;
  // Why the query result's read was cut short, when the request asks (an extension).
  std::optional<Truncation> truncated;
  // Extensions. The digest of the screenshot file's bytes as written, and the receipt's link
  // in the chain (ReceiptChain.h), when the request reports digests.
  std::optional<std::string> screenshotSha256;
  std::optional<std::string> chainSha256;
  // In a dry run: true, with the frame of the element a selector picked and the point a
  // pointer action would use.
  std::optional<bool> dryRun;
  std::optional<Rect> resolvedFrame;
  std::optional<Point> resolvedPoint;
};

struct DriverResponse {
  std::string protocolVersion{kDriverBrokerProtocol};
  std::string sessionId;
  bool ok = false;
  std::vector<ActionReceipt> receipts;
  std::optional<std::string> error;
  // The digest of the request's bytes as read, when the request reports digests.
  std::optional<std::string> requestSha256;

  // Arguments in the constructor order of the contract.
  static DriverResponse make(std::string sessionId, bool ok, std::vector<ActionReceipt> receipts,
                             std::optional<std::string> error,
                             std::string protocolVersion = std::string(kDriverBrokerProtocol));
};

// ---------------------------------------------------------------------------------------------
// Errors

// A failure that the router or a driver detects itself. Thrown as an exception; reaches the
// broker only as description(). Platform failures passed on unchanged (a file that cannot be
// read or written) are other std::exception types and are rendered by what().
class DriverError : public std::exception {
 public:
  enum class Case {
    unsupportedProtocol,
    consentDenied,
    appNotRunning,
    notFrontmost,
    elementNotFound,
    screenshotFailed,
    osFailure,
    missingLease,
  };

  static DriverError unsupportedProtocol(std::string received);
  static DriverError consentDenied(std::string appOrReason);
  static DriverError appNotRunning(std::string bundleId);
  static DriverError notFrontmost(std::string expected, std::optional<std::string> actual);
  // The same case when no window holds the input focus (no window manager gives it one), where
  // the frontmost answer can still name the target: "expected X, but no window has the focus".
  static DriverError noWindowFocused(std::string expected);
  static DriverError elementNotFound(std::string selectorDescription);
  static DriverError screenshotFailed(std::string reason);
  static DriverError osFailure(std::string reason);
  static DriverError missingLease();

  Case errorCase() const { return case_; }
  // The payload (for notFrontmost: expected).
  const std::string& payload() const { return payload_; }
  const std::optional<std::string>& actual() const { return actual_; }

  // The fixed lower-case prefix of the case followed by the payload, unchanged.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const DriverError& a, const DriverError& b) {
    return a.case_ == b.case_ && a.payload_ == b.payload_ && a.actual_ == b.actual_ &&
           a.description_ == b.description_;
  }

 private:
  DriverError(Case c, std::string payload, std::optional<std::string> actual = std::nullopt,
              bool noFocus = false);
  Case case_;
  std::string payload_;
  std::optional<std::string> actual_;
  std::string description_;
};

// A document that does not read. what() is the text after "decode: " in the fallback
// response: the key path and what was wrong, e.g. `actions[1].kind: "Click" is not an action
// kind`.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// JSON forms. toJson never fails (a non-finite number is caught by the writer, see JsonWriter.h).
// fromJson throws DecodeError; `path` prefixes every message (empty for a top-level document).

nlohmann::json toJson(const Point&);
nlohmann::json toJson(const ElementSelector&);
nlohmann::json toJson(const ScrollSpec&);
nlohmann::json toJson(const Expectation&);
nlohmann::json toJson(const ConsentScope&);
nlohmann::json toJson(const DriverAction&);
nlohmann::json toJson(const DriverRequest&);
nlohmann::json toJson(const Rect&);
nlohmann::json toJson(const ElementInfo&);
nlohmann::json toJson(const StructuralState&);
nlohmann::json toJson(const ActionReceipt&);
nlohmann::json toJson(const DriverResponse&);

// Reading from an already parsed JSON value.
template <typename T>
T fromJson(const nlohmann::json& value, std::string_view path = {});

template <>
Point fromJson<Point>(const nlohmann::json&, std::string_view);
template <>
ElementSelector fromJson<ElementSelector>(const nlohmann::json&, std::string_view);
template <>
ScrollSpec fromJson<ScrollSpec>(const nlohmann::json&, std::string_view);
template <>
Expectation fromJson<Expectation>(const nlohmann::json&, std::string_view);
template <>
ConsentScope fromJson<ConsentScope>(const nlohmann::json&, std::string_view);
template <>
DriverAction fromJson<DriverAction>(const nlohmann::json&, std::string_view);
template <>
DriverRequest fromJson<DriverRequest>(const nlohmann::json&, std::string_view);
template <>
Rect fromJson<Rect>(const nlohmann::json&, std::string_view);
template <>
ElementInfo fromJson<ElementInfo>(const nlohmann::json&, std::string_view);
template <>
StructuralState fromJson<StructuralState>(const nlohmann::json&, std::string_view);
template <>
ActionReceipt fromJson<ActionReceipt>(const nlohmann::json&, std::string_view);
template <>
DriverResponse fromJson<DriverResponse>(const nlohmann::json&, std::string_view);

// The most actions one request may hold; a longer list makes the request unreadable.
inline constexpr std::size_t kMaxActions = 10'000;

// Parses the bytes (bounded nesting depth and size, no key twice in one object, at most
// kMaxActions actions) and reads a DriverRequest; throws DecodeError.
DriverRequest decodeRequest(std::string_view bytes);

}  // namespace quillfen
