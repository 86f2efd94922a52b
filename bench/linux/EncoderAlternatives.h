// The PNG encoders that the capture's own (ISA-L, image/PngStream.cpp) was measured against,
// on the same captured pixels and the same conversion to RGB, for the benchmark only. All at a
// zlib level without row filters.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "image/XPixels.h"

namespace quillfen::bench {

using platform::linux_desktop::XPixels;

// libpng, row by row (the capture's encoder before ISA-L).
std::optional<std::vector<std::uint8_t>> encodeWithLibpng(const XPixels& image, int level);
// libspng, row by row (its progressive encoding).
std::optional<std::vector<std::uint8_t>> encodeWithLibspng(const XPixels& image, int level);
// libdeflate, which compresses whole buffers only: the RGB image converted whole first.
std::optional<std::vector<std::uint8_t>> encodeWithLibdeflate(const XPixels& image, int level);

}  // namespace quillfen::bench
