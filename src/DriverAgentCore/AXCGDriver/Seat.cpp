// The seat: one request's actions at a time on a desktop.
#include <memory>
#include <string>

#include "AXCGDriver/AXCGDriver.h"

namespace quillfen {

std::shared_ptr<void> AXCGDriver::holdSeat() {
  const double deadline = platform_.tasks.now() + kSeatWait;
  for (;;) {
    std::unique_ptr<platform::SeatHold> hold;
    try {
      hold = platform_.workspace.tryHoldSeat();
    } catch (const platform::FileError& error) {
      throw DriverError::osFailure("seat: " + std::string(error.what()));
    }
    if (hold) {
      return std::shared_ptr<void>(std::move(hold));
    }
    if (platform_.tasks.now() >= deadline) {
      throw DriverError::osFailure(
          "seat busy: another request has held this desktop for more than " +
          std::to_string(static_cast<int>(kSeatWait)) + " s");
    }
    platform_.tasks.sleep(kSeatPollInterval);
  }
}

}  // namespace quillfen
