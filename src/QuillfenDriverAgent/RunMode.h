// Run mode: one request document in, one response document out.
#pragma once

#include "Contract.h"
#include "Platform/Platform.h"

namespace quillfen {

// Exit statuses of run mode.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusNotOk = 2;
inline constexpr int kStatusUnreadable = 3;

// Reads a request from `inputFd` within the input limits (RequestInput.h), answers it on
// `platform`, writes the response to standard output and answers the exit status: 0 when the
// response is ok, 2 when it is not, 3 when the input is not a request.
int runMode(int inputFd, const platform::Platform& platform);

// The response to a request that decoded.
DriverResponse answerRequest(const DriverRequest& request, const platform::Platform& platform);

// The response to input that does not decode: sessionId "unknown", not ok, no receipts, and
// "decode: " followed by what was wrong.
DriverResponse unreadableRequestResponse(const DecodeError& error);

}  // namespace quillfen
