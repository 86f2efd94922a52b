#include "RunMode.h"

#include <string>

#include "Json.h"

namespace quillfen {

DriverResponse answerRequest(const DriverRequest& request) {
  return DriverResponse::make(request.sessionId, false, {}, "this build cannot run actions yet");
}

DriverResponse unreadableRequestResponse(const DecodeError& error) {
  return DriverResponse::make("unknown", false, {}, "decode: " + std::string(error.what()));
}

int runMode(std::string_view input) {
  DriverRequest request;
  try {
    request = decodeRequest(input);
  } catch (const DecodeError& error) {
    emit(unreadableRequestResponse(error));
    return kStatusUnreadable;
  }
  const DriverResponse response = answerRequest(request);
  emit(response);
  return response.ok ? kStatusOk : kStatusNotOk;
}

}  // namespace quillfen
