// Pixels as the X server delivers them, and their conversion to PNG scanlines. No X calls: the
// capture (x11/X11Capture) reads the rows from the server, these only hold and convert them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/Platform.h"
#include "rules/WindowAreas.h"

namespace quillfen::platform::linux_desktop {

// Rows of 32-bit little-endian pixels whose 8-bit red, green and blue channels sit at the given
// shifts (the common TrueColor layout; the capture converts any other into this one when it
// reads a band). They are converted to RGB once, while encoding.
class XPixels final : public Image {
 public:
  struct Layout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::size_t bytesPerLine = 0;
    int redShift = 16;
    int greenShift = 8;
    int blueShift = 0;
  };
  // `pixels` (kept alive by `owner`) holds `layout.height` rows of `layout.bytesPerLine` bytes.
  XPixels(Layout layout, const std::uint8_t* pixels, std::shared_ptr<const void> owner);
  std::int64_t width() const override { return layout_.width; }
  std::int64_t height() const override { return layout_.height; }
  const Layout& layout() const { return layout_; }
  // Row `y` as it is kept, layout().width words.
  const std::uint8_t* row(std::int64_t y) const {
    return pixels_ + static_cast<std::size_t>(y) * layout_.bytesPerLine;
  }

  // Row `y` as PNG scanline bytes: the filter-type byte 0 (None), then RGB, three bytes per
  // pixel. `out` holds width * 3 + 1 bytes, and one more that the conversion may overwrite.
  // Also black inside the areas given to blackOut.
  void scanline(std::int64_t y, std::uint8_t* out) const;
  // Areas (in the image's coordinates) that every scanline shows black from now on; parts
  // outside the image are clipped.
  void blackOut(std::span<const Area> areas);
  // The rectangle (inside the image, not empty) as an image of its own over the same pixels,
  // which it keeps alive; the black areas come along, moved into its coordinates.
  std::shared_ptr<const XPixels> part(std::int64_t x, std::int64_t y, std::int64_t width,
                                      std::int64_t height) const;

 private:
  Layout layout_;
  const std::uint8_t* pixels_;
  std::shared_ptr<const void> owner_;
  std::vector<Area> blackAreas_;
};

}  // namespace quillfen::platform::linux_desktop
