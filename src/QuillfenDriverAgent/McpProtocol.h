// The MCP mode's answers: JSON-RPC 2.0 messages in, at most one message out for each, over a
// session fixed when the server starts. The processes and the streams are the host's
// (McpServer.h); this part holds every decision about what to answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Contract.h"

namespace quillfen::mcp {

// The protocol revisions the server speaks, newest first; the newest is answered to a client
// that asks for one not listed.
inline constexpr std::string_view kProtocolRevisions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                          "2024-11-05"};

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// How one run-mode process ended.
struct RunOutcome {
  std::string output;  // its standard output
  int status = -1;     // its exit status; -1 when it did not exit by itself
  // Why it gave no answer (could not be started, killed past its bound); empty otherwise.
  std::string failure;
};

struct Host {
  // Runs one request document (its text) in a run-mode process.
  std::function<RunOutcome(const std::string& requestText)> runRequest;
  // The file at `path`, base64-encoded; nullopt when it cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> fileBase64;
};

// The session document as read from its file: a request whose actions are empty. Throws
// DecodeError naming what was wrong (the key path and the value, as run mode's reader does,
// or "actions: a session holds no actions").
nlohmann::json readSession(std::string_view bytes);

class Server {
 public:
  // `session`: as readSession answers it.
  Server(nlohmann::json session, Host host);

  // One line of the input stream: the answer's text (one line, no newline), or nullopt when
  // nothing is answered (a notification, a response).
  std::optional<std::string> answerLine(std::string_view line);

  // One parsed message: its answer, or nullopt.
  std::optional<nlohmann::json> answer(const nlohmann::json& message);

 private:
  nlohmann::json initialize(const nlohmann::json& params);
  nlohmann::json callTool(const nlohmann::json& id, const nlohmann::json& params);
  nlohmann::json resultOf(const RunOutcome& outcome);

  nlohmann::json session_;
  Host host_;
  // The revision agreed in initialize; the newest until then.
  std::string revision_{kProtocolRevisions[0]};
};

// The whole response text of a JSON-RPC error.
nlohmann::json errorResponse(const nlohmann::json& id, int code, std::string_view message);

}  // namespace quillfen::mcp
