// JSON forms of the request and result records, written out field by field.
#include <memory>
#include <string>
#include <utility>

#include "Contract.h"
#include "JsonReader.h"

namespace quillfen {

using nlohmann::json;
using strictjson::ObjectReader;

namespace {

template <typename T>
void putOptional(json& object, const char* key, const std::optional<T>& value) {
  if (value) {
    object[key] = toJson(*value);
  }
}

void putOptional(json& object, const char* key, const std::optional<std::string>& value) {
  if (value) {
    object[key] = *value;
  }
}

void putOptional(json& object, const char* key, const std::optional<std::int64_t>& value) {
  if (value) {
    object[key] = *value;
  }
}

void putOptional(json& object, const char* key, const std::optional<double>& value) {
  if (value) {
    object[key] = *value;
  }
}

void putOptional(json& object, const char* key, const std::optional<bool>& value) {
  if (value) {
    object[key] = *value;
  }
}

void putOptional(json& object, const char* key,
                 const std::optional<std::vector<std::string>>& value) {
  if (value) {
    object[key] = *value;
  }
}

template <typename T>
json listToJson(const std::vector<T>& items) {
  json out = json::array();
  for (const auto& item : items) {
    out.push_back(toJson(item));
  }
  return out;
}

ActionKind readKind(const ObjectReader& reader) {
  const std::string raw = reader.string("kind");
  const std::optional<ActionKind> kind = actionKindFromRaw(raw);
  if (!kind) {
    strictjson::fail(
        reader.pathOf("kind"),
        json(raw).dump(-1, ' ', false, json::error_handler_t::replace) + " is not an action kind");
  }
  return *kind;
}

std::optional<ScreenshotScope> readScope(const ObjectReader& reader) {
  const auto raw = reader.optionalString("scope");
  if (!raw) {
    return std::nullopt;
  }
  const std::optional<ScreenshotScope> scope = screenshotScopeFromRaw(*raw);
  if (!scope) {
    strictjson::fail(reader.pathOf("scope"),
                     json(*raw).dump(-1, ' ', false, json::error_handler_t::replace) +
                         " is not a screenshot scope");
  }
  return scope;
}

std::string quoted(const std::string& raw) {
  return json(raw).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::vector<ElementState>> readStates(const ObjectReader& reader) {
  const auto raw = reader.optionalStringList("states");
  if (!raw) {
    return std::nullopt;
  }
  std::vector<ElementState> states;
  states.reserve(raw->size());
  for (std::size_t i = 0; i < raw->size(); ++i) {
    const auto state = elementStateFromRaw((*raw)[i]);
    if (!state) {
      strictjson::fail(strictjson::elementPath(reader.pathOf("states"), i),
                       quoted((*raw)[i]) + " is not an element state");
    }
    states.push_back(*state);
  }
  return states;
}

std::optional<Truncation> readTruncation(const ObjectReader& reader) {
  const auto raw = reader.optionalString("truncated");
  if (!raw) {
    return std::nullopt;
  }
  const auto truncation = truncationFromRaw(*raw);
  if (!truncation) {
    strictjson::fail(reader.pathOf("truncated"), quoted(*raw) + " is not a truncation");
  }
  return truncation;
}

std::optional<std::int64_t> readNodeBudget(const ObjectReader& reader) {
  const auto budget = reader.optionalInteger("nodeBudget");
  if (budget && (*budget < 1 || *budget > kMaxNodeBudget)) {
    strictjson::fail(
        reader.pathOf("nodeBudget"),
        std::to_string(*budget) + " is out of range (1 to " + std::to_string(kMaxNodeBudget) + ")");
  }
  return budget;
}

json statesToJson(const std::vector<ElementState>& states) {
  json out = json::array();
  for (const auto state : states) {
    out.push_back(std::string(rawValue(state)));
  }
  return out;
}

void putOptional(json& object, const char* key, const std::optional<Truncation>& value) {
  if (value) {
    object[key] = std::string(rawValue(*value));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing

json toJson(const Point& point) {
  return json{{"x", point.x}, {"y", point.y}};
}

json toJson(const ElementSelector& selector) {
  json out = json::object();
  putOptional(out, "role", selector.role);
  putOptional(out, "title", selector.title);
  putOptional(out, "identifier", selector.identifier);
  putOptional(out, "valueContains", selector.valueContains);
  putOptional(out, "index", selector.index);
  if (selector.states) {
    out["states"] = statesToJson(*selector.states);
  }
  if (selector.within) {
    out["within"] = toJson(*selector.within);
  }
  return out;
}

json toJson(const ScrollSpec& scrollSpec) {
  json out{{"dx", scrollSpec.dx}, {"dy", scrollSpec.dy}};
  putOptional(out, "at", scrollSpec.at);
  return out;
}

json toJson(const Expectation& expectation) {
  json out = json::object();
  putOptional(out, "exists", expectation.exists);
  putOptional(out, "valueEquals", expectation.valueEquals);
  putOptional(out, "valueContains", expectation.valueContains);
  putOptional(out, "minCount", expectation.minCount);
  return out;
}

json toJson(const ConsentScope& consent) {
  return json{{"allowScreenshots", consent.allowScreenshots},
              {"trainingCorpus", consent.trainingCorpus}};
}

json toJson(const DriverAction& action) {
  json out{{"kind", std::string(rawValue(action.kind))}};
  putOptional(out, "selector", action.selector);
  putOptional(out, "text", action.text);
  putOptional(out, "keys", action.keys);
  putOptional(out, "point", action.point);
  putOptional(out, "scroll", action.scroll);
  putOptional(out, "expect", action.expect);
  putOptional(out, "label", action.label);
  putOptional(out, "to", action.to);
  if (action.scope) {
    out["scope"] = std::string(rawValue(*action.scope));
  }
  return out;
}

json toJson(const DriverRequest& request) {
  json out{
      {"protocolVersion", request.protocolVersion},
      {"sessionId", request.sessionId},
      {"seatLease", request.seatLease},
      {"targetBundleId", request.targetBundleId},
      {"approvedApps", request.approvedApps},
      {"deniedApps", request.deniedApps},
      {"actions", listToJson(request.actions)},
  };
  putOptional(out, "targetAppName", request.targetAppName);
  putOptional(out, "consent", request.consent);
  putOptional(out, "screenshotDir", request.screenshotDir);
  if (request.reportDurations) {
    out["reportDurations"] = true;
  }
  if (request.includeStates) {
    out["includeStates"] = true;
  }
  putOptional(out, "nodeBudget", request.nodeBudget);
  if (request.reportTruncation) {
    out["reportTruncation"] = true;
  }
  if (request.reportDigests) {
    out["reportDigests"] = true;
  }
  if (request.dryRun) {
    out["dryRun"] = true;
  }
  return out;
}

json toJson(const Rect& rect) {
  return json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

json toJson(const ElementInfo& element) {
  json out{{"role", element.role}, {"valuePresent", element.valuePresent}};
  putOptional(out, "title", element.title);
  putOptional(out, "identifier", element.identifier);
  putOptional(out, "value", element.value);
  putOptional(out, "frame", element.frame);
  if (element.states) {
    out["states"] = statesToJson(*element.states);
  }
  return out;
}

json toJson(const StructuralState& state) {
  json histogram = json::object();
  for (const auto& [role, count] : state.roleHistogram) {
    histogram[role] = count;
  }
  json out{{"elementCount", state.elementCount}, {"roleHistogram", std::move(histogram)}};
  putOptional(out, "frontmostBundleId", state.frontmostBundleId);
  putOptional(out, "truncated", state.truncated);
  return out;
}

json toJson(const ActionReceipt& receipt) {
  json out{
      {"schema", receipt.schema},
      {"action", receipt.action},
      {"bundleIdentifier", receipt.bundleIdentifier},
      {"binarySha256", receipt.binarySha256},
      {"frontmostTargetMatch", receipt.frontmostTargetMatch},
      {"postActionStructuralState", toJson(receipt.postActionStructuralState)},
      {"succeeded", receipt.succeeded},
      {"reversible", receipt.reversible},
      {"ts", receipt.ts},
      {"receiptId", receipt.receiptId},
  };
  putOptional(out, "label", receipt.label);
  putOptional(out, "screenshotPath", receipt.screenshotPath);
  if (receipt.queryResult) {
    out["queryResult"] = listToJson(*receipt.queryResult);
  }
  putOptional(out, "errorMessage", receipt.errorMessage);
  putOptional(out, "duration", receipt.duration);
  putOptional(out, "truncated", receipt.truncated);
  putOptional(out, "screenshotSha256", receipt.screenshotSha256);
  putOptional(out, "chainSha256", receipt.chainSha256);
  putOptional(out, "dryRun", receipt.dryRun);
  putOptional(out, "resolvedFrame", receipt.resolvedFrame);
  putOptional(out, "resolvedPoint", receipt.resolvedPoint);
  return out;
}

json toJson(const DriverResponse& response) {
  json out{
      {"protocolVersion", response.protocolVersion},
      {"sessionId", response.sessionId},
      {"ok", response.ok},
      {"receipts", listToJson(response.receipts)},
  };
  putOptional(out, "error", response.error);
  putOptional(out, "requestSha256", response.requestSha256);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading: keys in declaration order, so that the first fault met is the one reported.

template <>
Point fromJson<Point>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  Point point;
  point.x = in.number("x");
  point.y = in.number("y");
  return point;
}

template <>
ElementSelector fromJson<ElementSelector>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  ElementSelector selector;
  selector.role = in.optionalString("role");
  selector.title = in.optionalString("title");
  selector.identifier = in.optionalString("identifier");
  selector.valueContains = in.optionalString("valueContains");
  selector.index = in.optionalInteger("index");
  selector.states = readStates(in);
  if (auto within = in.optionalRecord<ElementSelector>("within")) {
    selector.within = std::make_shared<const ElementSelector>(std::move(*within));
  }
  return selector;
}

template <>
ScrollSpec fromJson<ScrollSpec>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  ScrollSpec scrollSpec;
  scrollSpec.dx = in.integer("dx");
  scrollSpec.dy = in.integer("dy");
  scrollSpec.at = in.optionalRecord<Point>("at");
  return scrollSpec;
}

template <>
Expectation fromJson<Expectation>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  Expectation expectation;
  expectation.exists = in.optionalBoolean("exists");
  expectation.valueEquals = in.optionalString("valueEquals");
  expectation.valueContains = in.optionalString("valueContains");
  expectation.minCount = in.optionalInteger("minCount");
  return expectation;
}

template <>
ConsentScope fromJson<ConsentScope>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  ConsentScope consent;
  consent.allowScreenshots = in.optionalBoolean("allowScreenshots").value_or(true);
  consent.trainingCorpus = in.optionalBoolean("trainingCorpus").value_or(false);
  return consent;
}

template <>
DriverAction fromJson<DriverAction>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  DriverAction action;
  action.kind = readKind(in);
  action.selector = in.optionalRecord<ElementSelector>("selector");
  action.text = in.optionalString("text");
  action.keys = in.optionalStringList("keys");
  action.point = in.optionalRecord<Point>("point");
  action.scroll = in.optionalRecord<ScrollSpec>("scroll");
  action.expect = in.optionalRecord<Expectation>("expect");
  action.label = in.optionalString("label");
  action.to = in.optionalRecord<Point>("to");
  action.scope = readScope(in);
  return action;
}

template <>
DriverRequest fromJson<DriverRequest>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  DriverRequest request;
  request.protocolVersion =
      in.optionalString("protocolVersion").value_or(std::string(kDriverBrokerProtocol));
  request.sessionId = in.string("sessionId");
  request.seatLease = in.string("seatLease");
  request.targetBundleId = in.string("targetBundleId");
  request.targetAppName = in.optionalString("targetAppName");
  request.approvedApps = in.optionalStringList("approvedApps")
                             .value_or(std::vector<std::string>{request.targetBundleId});
  request.deniedApps = in.optionalStringList("deniedApps").value_or(std::vector<std::string>{});
  const json& actions = in.require("actions");
  if (actions.is_array() && actions.size() > kMaxActions) {
    strictjson::fail(in.pathOf("actions"),
                     "more than " + std::to_string(kMaxActions) + " elements");
  }
  request.actions = in.recordList<DriverAction>("actions");
  request.consent = in.optionalRecord<ConsentScope>("consent");
  request.screenshotDir = in.optionalString("screenshotDir");
  request.reportDurations = in.optionalBoolean("reportDurations").value_or(false);
  request.includeStates = in.optionalBoolean("includeStates").value_or(false);
  request.nodeBudget = readNodeBudget(in);
  request.reportTruncation = in.optionalBoolean("reportTruncation").value_or(false);
  request.reportDigests = in.optionalBoolean("reportDigests").value_or(false);
  request.dryRun = in.optionalBoolean("dryRun").value_or(false);
  return request;
}

template <>
Rect fromJson<Rect>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  Rect rect;
  rect.x = in.number("x");
  rect.y = in.number("y");
  rect.width = in.number("width");
  rect.height = in.number("height");
  return rect;
}

template <>
ElementInfo fromJson<ElementInfo>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  ElementInfo element;
  element.role = in.string("role");
  element.title = in.optionalString("title");
  element.identifier = in.optionalString("identifier");
  element.valuePresent = in.boolean("valuePresent");
  element.value = in.optionalString("value");
  element.frame = in.optionalRecord<Rect>("frame");
  element.states = readStates(in);
  return element;
}

template <>
StructuralState fromJson<StructuralState>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  StructuralState state;
  state.frontmostBundleId = in.optionalString("frontmostBundleId");
  state.elementCount = in.integer("elementCount");
  const json& histogram = in.require("roleHistogram");
  const std::string histogramPath = in.pathOf("roleHistogram");
  if (!histogram.is_object()) {
    strictjson::fail(histogramPath,
                     "expected an object, got " + std::string(strictjson::typeName(histogram)));
  }
  for (const auto& [role, count] : histogram.items()) {
    state.roleHistogram[role] =
        strictjson::readInteger(count, strictjson::childPath(histogramPath, role));
  }
  state.truncated = readTruncation(in);
  return state;
}

template <>
ActionReceipt fromJson<ActionReceipt>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  ActionReceipt receipt;
  receipt.schema = in.string("schema");
  receipt.action = in.string("action");
  receipt.label = in.optionalString("label");
  receipt.bundleIdentifier = in.string("bundleIdentifier");
  receipt.binarySha256 = in.string("binarySha256");
  receipt.frontmostTargetMatch = in.boolean("frontmostTargetMatch");
  receipt.postActionStructuralState = in.record<StructuralState>("postActionStructuralState");
  receipt.succeeded = in.boolean("succeeded");
  receipt.reversible = in.boolean("reversible");
  receipt.ts = in.string("ts");
  receipt.receiptId = in.string("receiptId");
  receipt.screenshotPath = in.optionalString("screenshotPath");
  receipt.queryResult = in.optionalRecordList<ElementInfo>("queryResult");
  receipt.errorMessage = in.optionalString("errorMessage");
  receipt.duration = in.optionalNumber("duration");
  receipt.truncated = readTruncation(in);
  receipt.screenshotSha256 = in.optionalString("screenshotSha256");
  receipt.chainSha256 = in.optionalString("chainSha256");
  receipt.dryRun = in.optionalBoolean("dryRun");
  receipt.resolvedFrame = in.optionalRecord<Rect>("resolvedFrame");
  receipt.resolvedPoint = in.optionalRecord<Point>("resolvedPoint");
  return receipt;
}

template <>
DriverResponse fromJson<DriverResponse>(const json& value, std::string_view path) {
  const ObjectReader in(value, path);
  DriverResponse response;
  response.protocolVersion = in.string("protocolVersion");
  response.sessionId = in.string("sessionId");
  response.ok = in.boolean("ok");
  response.receipts = in.recordList<ActionReceipt>("receipts");
  response.error = in.optionalString("error");
  response.requestSha256 = in.optionalString("requestSha256");
  return response;
}

DriverRequest decodeRequest(std::string_view bytes) {
  strictjson::DocumentLimits limits;
  limits.maxElements.emplace_back("actions", kMaxActions);
  return fromJson<DriverRequest>(strictjson::parseDocument(bytes, limits));
}

}  // namespace quillfen
