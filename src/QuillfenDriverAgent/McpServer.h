// The MCP mode's process: reads the session file, checks that it is admitted, then answers
// newline-delimited JSON-RPC messages on standard input until it closes, running each tool
// call as one request in a run-mode child process of the agent itself.
#pragma once

#include <chrono>
#include <string>

#include "McpProtocol.h"

namespace quillfen::mcp {

// How long one run-mode process may take before it is killed and its call answered as failed:
// its own bounds (30 s for the seat, 10 s to read its request, a launch's wait for the window,
// an assertion's retries) with room to spare on a loaded machine.
inline constexpr std::chrono::seconds kRunBound{120};

// The most bytes of one message on standard input: a request's own bound (64 MiB) and its
// framing.
inline constexpr std::size_t kMaxMessageBytes = (std::size_t{64} << 20) + (std::size_t{1} << 20);

// Exit statuses before serving: the session cannot be read (3), it is refused (2), the
// run-mode process cannot be started (70).
inline constexpr int kStatusSessionUnreadable = 3;
inline constexpr int kStatusSessionRefused = 2;
inline constexpr int kStatusNoRunMode = 70;

// Runs `requestText` through `program run` (stdin in, stdout out, stderr shared), killing it
// past `bound`.
RunOutcome runInChild(const std::string& program, const std::string& requestText,
                      std::chrono::milliseconds bound);

// The whole mode: answers the exit status (0 once standard input has closed).
int serve(const char* sessionPath);

}  // namespace quillfen::mcp
