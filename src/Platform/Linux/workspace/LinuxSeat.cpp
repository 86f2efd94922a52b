// The seat of an X11 desktop is its display: every agent driving the same DISPLAY shares one
// lock, kept in the user's runtime directory (per desktop, and per container).
#include <unistd.h>

#include <cstdlib>

#include "Posix/SeatLock.h"
#include "posix/LinuxEnvironment.h"
#include "workspace/LinuxWorkspace.h"

namespace quillfen::platform::linux_desktop {

std::unique_ptr<SeatHold> LinuxWorkspace::tryHoldSeat() {
  return posix::tryHoldSeatAt(
      posix::seatLockPath(environment::xdgRuntimeDir(), environment::display(), ::geteuid()));
}

}  // namespace quillfen::platform::linux_desktop
