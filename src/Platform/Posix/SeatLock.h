// The seat's lock, shared by the POSIX platform layers: an advisory lock (flock) on a file of
// the desktop. The kernel drops it with the last descriptor, so a holder that crashes or is
// killed never leaves the seat taken.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "Platform/Platform.h"

namespace quillfen::platform::posix {

// Where a desktop's seat lock lives: "quillfen-seat-DISPLAY.lock" in `runtimeDir` (the user's
// own runtime directory) when it is given and absolute, else "quillfen-seat-UID-DISPLAY.lock" in
// /tmp. In the display's name every byte but letters, digits, '.', '-' and '_' becomes '_', so
// the name stays one path component; no display gives "none".
std::string seatLockPath(const char* runtimeDir, const char* display, uid_t user);

// Takes the lock on `path` without waiting: the hold, or nullptr while another descriptor holds
// it (in this process or another). The file is made when missing (mode 0600) and is never
// followed through a symbolic link; one that is not a regular file of this user is refused.
// Throws FileError when the lock cannot be made.
std::unique_ptr<SeatHold> tryHoldSeatAt(const std::string& path);

}  // namespace quillfen::platform::posix
