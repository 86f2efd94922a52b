#include "RunMode.h"

#include <string>

#include "AXCGDriver/AXCGDriver.h"
#include "ActionRouter.h"
#include "Clock.h"
#include "Json.h"

namespace quillfen {

DriverResponse answerRequest(const DriverRequest& request) {
  AXCGDriver driver(3000, 1.5);
  ActionRouter router(driver, Clock::system(), 4, 0.3);
  return router.run(request);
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
