// The seat of an X11 desktop is its display: every agent driving the same DISPLAY shares one
// lock, kept in the user's runtime directory (per desktop, and per container).
#include <unistd.h>

#include <cstdlib>

#include "Posix/SeatLock.h"
#include "workspace/LinuxWorkspace.h"

namespace quillfen::platform::linux_desktop {

std::unique_ptr<SeatHold> LinuxWorkspace::tryHoldSeat() {
  return posix::tryHoldSeatAt(
      posix::seatLockPath(std::getenv("XDG_RUNTIME_DIR"), std::getenv("DISPLAY"), ::geteuid()));
}

}  // namespace quillfen::platform::linux_desktop
