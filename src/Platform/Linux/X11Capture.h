// Screen capture from the X server named by DISPLAY: the first XRandR monitor (else the whole
// screen), read with MIT-SHM when the server offers it, else XGetImage; PNG through libpng.
// Each call opens its own display connection, so calls from any thread are safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Platform.h"
#include "WindowAreas.h"

namespace quillfen::platform::linux_desktop::x11_capture {

// Completions run synchronously on the calling thread, after at most a few seconds: a server
// that does not answer in time gives the error "the X server does not answer".
void getShareableContent(ShareableContentCompletion completion);
void captureImage(const Display& display, std::int64_t width, std::int64_t height,
                  CaptureCompletion completion);
std::optional<std::vector<std::uint8_t>> encodePng(const Image& image);
// Fills the areas (in the image's own coordinates) black in an image captureImage made and
// has not yet handed on; areas outside the image are clipped.
void fillBlack(const ImageRef& image, std::span<const Area> areas);

// The encoder's settings, chosen by measuring screenshots of a GTK desktop (bench/linux): zlib
// level 1 without row filters was the fastest, at 2% more bytes than the Up filter and 15%
// more than level 6; filters cost more time than they save on flat interface pixels.
inline constexpr int kPngCompressionLevel = 1;
inline constexpr int kPngFilters = 0x08;  // PNG_FILTER_NONE
// Encodes with other settings (for measuring them); libpng's filter mask bits.
std::optional<std::vector<std::uint8_t>> encodePng(const Image& image, int compressionLevel,
                                                   int filters);

// True when DISPLAY opens and its root window's pixels can be read.
bool displayReadable();

}  // namespace quillfen::platform::linux_desktop::x11_capture
