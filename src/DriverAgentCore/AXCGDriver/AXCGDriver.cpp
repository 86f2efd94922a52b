// The driver bound to the host platform. Kept in a file of its own so that programs which
// build the driver over another platform (the simulated desktop) link without a platform layer.

#include "AXCGDriver/AXCGDriver.h"

namespace quillfen {

AXCGDriver::AXCGDriver(std::int64_t nodeBudget, double focusTimeout)
    : AXCGDriver(platform::hostPlatform(), nodeBudget, focusTimeout) {}

}  // namespace quillfen
