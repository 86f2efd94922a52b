// The seat of a Mac is the user's login session: every agent of the user shares one lock,
// kept in the user's own temporary directory (confstr(_CS_DARWIN_USER_TEMP_DIR), private to
// the user, unlike /tmp).
#include <unistd.h>

#include <string>

#include "MacPlatform.h"
#include "Posix/SeatLock.h"

namespace quillfen::platform::macos {

std::unique_ptr<SeatHold> MacPlatform::tryHoldSeat() {
  char dir[1024] = {};
  const size_t length = ::confstr(_CS_DARWIN_USER_TEMP_DIR, dir, sizeof dir);
  const bool known = length > 0 && length <= sizeof dir;
  return posix::tryHoldSeatAt(posix::seatLockPath(known ? dir : nullptr, "console", ::geteuid()));
}

}  // namespace quillfen::platform::macos
