// The order in which a layer lists displays: the main one first, as the seam promises
// (ShareableContent), the others in the order the system gave them. The macOS layer applies it
// to ScreenCaptureKit's list, whose order is not documented; plain C++, so that it is tested on
// every host.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Platform.h"

namespace quillfen::platform {

// `displays` with the one whose id is `mainDisplayId` moved to the front, the others' order
// kept; unchanged when none has that id.
std::vector<Display> mainDisplayFirst(std::vector<Display> displays, std::uint32_t mainDisplayId);

}  // namespace quillfen::platform
