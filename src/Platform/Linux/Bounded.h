// Work that may block without a time limit (Xlib waiting for a reply, libdbus authenticating)
// run on a helper thread that the caller waits for only so long.
#pragma once

#include <chrono>
#include <functional>

namespace quillfen::platform::linux_desktop {

// Runs `work` on a helper thread and answers whether it finished within `limit`; when it did
// not, the helper is left to finish (or hang) on its own, so `work` must own everything it
// touches (capture shared state, never the caller's locals).
bool runWithin(std::chrono::milliseconds limit, std::function<void()> work);

}  // namespace quillfen::platform::linux_desktop
