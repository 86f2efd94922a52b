// The one writer of the agent's standard streams, for the entry point and the modes alike. It
// needs nothing beyond the C library, so that the entry point, linked statically, stays small.
#pragma once

#include <string_view>

namespace quillfen {

// Write all of `text` to standard output or standard error, in one write where the system
// takes it whole, so that a line is not interleaved with another writer's.
void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

}  // namespace quillfen
