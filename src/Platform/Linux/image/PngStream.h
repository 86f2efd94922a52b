// The capture's PNG encoder: 8-bit RGB without row filters, deflated by ISA-L as the rows
// arrive. No X calls: it takes rows as the capture hands them over (XPixels).
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "image/XPixels.h"

namespace quillfen::platform::linux_desktop {

// The encoder's settings, chosen by measuring screenshots of GTK desktops (bench/linux): ISA-L
// at its level 1 without row filters, against libpng, libspng and libdeflate at level 1.
// Filters cost more time than they save on flat interface pixels.
inline constexpr int kPngCompressionLevel = 1;

// A PNG written as its rows arrive: the signature, IHDR, one IDAT holding the zlib stream of
// all scanlines, and IEND (PNG specification, sections 5 and 11). Rows are converted a band at
// a time into a buffer that stays in the cache and compressed from there, so the RGB image
// never exists whole.
class PngStream {
 public:
  // An image of `width` x `height` pixels at ISA-L's `level` (0 to 3). A size or a level this
  // encoder does not take makes every add and finish fail.
  PngStream(std::int64_t width, std::int64_t height, int level);
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  // The next rows of the image, all of `rows` (as wide as the image), with their black areas;
  // false once rows do not fit (too wide, too narrow, more than the height) or deflating failed.
  bool add(const XPixels& rows);
  // The whole file, once every row has been added; nullopt otherwise.
  std::optional<std::vector<std::uint8_t>> finish();

 private:
  bool deflateBand();

  std::size_t width_;
  std::size_t height_;
  std::size_t stride_;
  bool ok_ = false;
  std::size_t levelSize_ = 0;
  std::unique_ptr<std::uint8_t[]> levelBuffer_;
  isal_zstream stream_{};
  std::size_t bandRows_ = 0;
  std::unique_ptr<std::uint8_t[]> band_;
  std::size_t inBand_ = 0;
  std::size_t rowsDone_ = 0;
  std::size_t capacity_ = 0;
  std::unique_ptr<std::uint8_t[]> compressed_;
  std::size_t written_ = 0;
};

// The whole image at ISA-L's `level` (0 to 3); nullopt when the level or the size is not one
// the encoder takes.
std::optional<std::vector<std::uint8_t>> encodePixelsAsPng(const XPixels& image, int level);

}  // namespace quillfen::platform::linux_desktop
