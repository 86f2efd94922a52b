#include "RunMode.h"

#include <string>
#include <utility>

#include "AXCGDriver/AXCGDriver.h"
#include "ActionRouter.h"
#include "Clock.h"
#include "JsonWriter.h"
#include "ReceiptChain.h"
#include "RequestInput.h"
#include "Settings.h"

namespace quillfen {

DriverResponse answerRequest(const DriverRequest& request, const platform::Platform& platform) {
  AXCGDriver driver(platform, kNodeBudget, kFocusTimeout, request.targetBundleId);
  // The router pauses, and measures its actions, on the same time as the driver.
  Clock clock = Clock::system();
  clock.sleep = [&tasks = platform.tasks](double seconds) { tasks.sleep(seconds); };
  clock.elapsed = [&tasks = platform.tasks] { return tasks.now(); };
  ActionRouter router(driver, std::move(clock), kAssertRetries, kAssertRetryDelay);
  return router.run(request);
}

DriverResponse unreadableRequestResponse(const DecodeError& error) {
  return DriverResponse::make("unknown", false, {}, "decode: " + std::string(error.what()));
}

int runMode(int inputFd, const platform::Platform& platform) {
  DriverRequest request;
  std::string bytes;
  try {
    bytes = readRequestInput(inputFd);
    request = decodeRequest(bytes);
  } catch (const DecodeError& error) {
    emit(unreadableRequestResponse(error));
    return kStatusUnreadable;
  }
  DriverResponse response = answerRequest(request, platform);
  if (request.reportDigests) {
    chainReceipts(response, bytes, platform.files);
  }
  emit(response);
  return response.ok ? kStatusOk : kStatusNotOk;
}

}  // namespace quillfen
