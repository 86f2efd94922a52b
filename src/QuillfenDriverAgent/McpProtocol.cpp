#include "McpProtocol.h"

#include <algorithm>
#include <utility>

#include "JsonReader.h"
#include "McpTools.h"

#ifndef QF_AGENT_VERSION
#define QF_AGENT_VERSION "0.0.0"
#endif

namespace quillfen::mcp {

using nlohmann::json;

namespace {

std::string text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json success(const json& id, json result) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

bool isValidId(const json& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

// A tool result that the model reads: the message first, for a call that did not do its work.
json failedCall(std::string message) {
  return json{{"content", json::array({{{"type", "text"}, {"text", std::move(message)}}})},
              {"isError", true}};
}

}  // namespace

json errorResponse(const json& id, int code, std::string_view message) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"error", {{"code", code}, {"message", std::string(message)}}}};
}

json readSession(std::string_view bytes) {
  const DriverRequest request = decodeRequest(bytes);
  if (!request.actions.empty()) {
    throw DecodeError("actions: a session holds no actions (each tool call is one action), got " +
                      std::to_string(request.actions.size()));
  }
  return strictjson::parseDocument(bytes);
}

Server::Server(json session, Host host) : session_(std::move(session)), host_(std::move(host)) {}

std::optional<std::string> Server::answerLine(std::string_view line) {
  json message;
  try {
    message = strictjson::parseDocument(line);
  } catch (const DecodeError& error) {
    return text(errorResponse(nullptr, kParseError, std::string("parse error: ") + error.what()));
  }
  const std::optional<json> reply = answer(message);
  if (!reply) {
    return std::nullopt;
  }
  return text(*reply);
}

std::optional<json> Server::answer(const json& message) {
  if (!message.is_object()) {
    return errorResponse(nullptr, kInvalidRequest,
                         message.is_array() ? "invalid request: batches are not supported"
                                            : "invalid request: a message is an object");
  }
  const auto idMember = message.find("id");
  const bool hasId = idMember != message.end();
  if (hasId && !isValidId(*idMember)) {
    return errorResponse(nullptr, kInvalidRequest,
                         "invalid request: id must be a string or an integer");
  }
  const json id = hasId ? *idMember : json(nullptr);
  const auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    return errorResponse(id, kInvalidRequest, "invalid request: jsonrpc must be \"2.0\"");
  }
  const auto methodMember = message.find("method");
  if (methodMember == message.end()) {
    // A response: the server sends no requests, so there is nothing it answers.
    if (hasId && (message.contains("result") || message.contains("error"))) {
      return std::nullopt;
    }
    return errorResponse(id, kInvalidRequest, "invalid request: method is missing");
  }
  if (!methodMember->is_string()) {
    return errorResponse(id, kInvalidRequest, "invalid request: method must be a string");
  }
  if (!hasId) {
    // Notifications (initialized, cancelled, ...) change nothing here: calls run one at a
    // time, each to its end.
    return std::nullopt;
  }
  const std::string method = methodMember->get<std::string>();
  static const json kNoParams = json::object();
  const auto paramsMember = message.find("params");
  const json& params =
      paramsMember == message.end() || paramsMember->is_null() ? kNoParams : *paramsMember;
  if (!params.is_object()) {
    return errorResponse(
        id, kInvalidParams,
        "params: expected an object, got " + std::string(strictjson::typeName(params)));
  }
  if (method == "initialize") {
    if (!params.contains("protocolVersion") || !params.at("protocolVersion").is_string()) {
      return errorResponse(id, kInvalidParams, "params.protocolVersion: expected a string");
    }
    return success(id, initialize(params));
  }
  if (method == "ping") {
    return success(id, json::object());
  }
  if (method == "tools/list") {
    if (params.contains("cursor") && !params.at("cursor").is_null()) {
      return errorResponse(id, kInvalidParams, "params.cursor: every tool is on the first page");
    }
    return success(id, json{{"tools", toolDefinitions()}});
  }
  if (method == "tools/call") {
    return callTool(id, params);
  }
  return errorResponse(id, kMethodNotFound, "method not found: " + method);
}

json Server::initialize(const json& params) {
  const std::string asked = params.at("protocolVersion").get<std::string>();
  const bool known = std::find(std::begin(kProtocolRevisions), std::end(kProtocolRevisions),
                               asked) != std::end(kProtocolRevisions);
  revision_ = known ? asked : std::string(kProtocolRevisions[0]);
  const std::string target = session_.at("targetBundleId").get<std::string>();
  return json{
      {"protocolVersion", revision_},
      {"capabilities", {{"tools", {{"listChanged", false}}}}},
      {"serverInfo",
       {{"name", "QuillfenDriverAgent"},
        {"title", "Quillfen desktop driver"},
        {"version", QF_AGENT_VERSION}}},
      {"instructions",
       "Operates one desktop application, " + target +
           ", through its accessibility tree and synthesised input; no other application can "
           "be reached. Each tool is one action and answers its receipt. Start with launch (or "
           "focus), use query to find elements (role, title, frame), then act on them by "
           "selector or by screen point, and check the outcome with assert or screenshot."}};
}

json Server::callTool(const json& id, const json& params) {
  if (!params.contains("name") || !params.at("name").is_string()) {
    return errorResponse(id, kInvalidParams, "params.name: expected a tool name (a string)");
  }
  const std::string name = params.at("name").get<std::string>();
  const std::optional<ActionKind> kind = toolKind(name);
  if (!kind) {
    return errorResponse(id, kInvalidParams, "unknown tool: " + name);
  }
  const auto arguments = params.find("arguments");
  json action;
  try {
    action = actionForCall(*kind, arguments == params.end() ? nullptr : &*arguments);
  } catch (const InvalidArguments& error) {
    // Since 2025-11-25 a bad argument is the tool's failure, which the model sees and can
    // correct; before, it was the protocol's.
    if (revision_ >= "2025-11-25") {
      return success(id, failedCall(error.what()));
    }
    return errorResponse(id, kInvalidParams, error.what());
  }
  json request = session_;
  request["actions"] = json::array({std::move(action)});
  return success(id, resultOf(host_.runRequest(text(request))));
}

json Server::resultOf(const RunOutcome& outcome) {
  if (!outcome.failure.empty()) {
    return failedCall("the action was not answered: " + outcome.failure);
  }
  json document;
  DriverResponse response;
  try {
    document = strictjson::parseDocument(outcome.output);
    response = fromJson<DriverResponse>(document);
  } catch (const DecodeError& error) {
    return failedCall("the action's process (exit status " + std::to_string(outcome.status) +
                      ") gave no readable response: " + error.what());
  }
  // The receipt as the agent wrote it (every key it holds); a request refused before its
  // action has none, and then the response itself is the result.
  const bool hasReceipt = response.receipts.size() == 1;
  json structured = hasReceipt ? document.at("receipts").at(0) : document;
  json content = json::array();
  if (!response.ok) {
    std::string message = "the action failed";
    if (hasReceipt && response.receipts[0].errorMessage) {
      message = *response.receipts[0].errorMessage;
    } else if (response.error) {
      message = *response.error;
    }
    content.push_back({{"type", "text"}, {"text", message}});
  }
  content.push_back(
      {{"type", "text"}, {"text", structured.dump(2, ' ', false, json::error_handler_t::replace)}});
  if (hasReceipt && response.receipts[0].succeeded && response.receipts[0].screenshotPath) {
    const std::string& path = *response.receipts[0].screenshotPath;
    if (const std::optional<std::string> data = host_.fileBase64(path)) {
      content.push_back({{"type", "image"}, {"data", *data}, {"mimeType", "image/png"}});
    } else {
      content.push_back(
          {{"type", "text"}, {"text", "the screenshot " + path + " could not be read"}});
    }
  }
  return json{{"content", std::move(content)},
              {"structuredContent", std::move(structured)},
              {"isError", !response.ok}};
}

}  // namespace quillfen::mcp
