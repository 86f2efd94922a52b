// Screen capture from the X server named by DISPLAY: the first XRandR monitor (else the whole
// screen), read with MIT-SHM when the server offers it, else XGetImage; PNG through ISA-L's
// deflate. The layer keeps one display connection for its captures and one helper thread that
// performs them, one at a time, so calls from any thread are safe.
//
// captureImage delivers the rectangle of the screen, not yet its pixels: they are read when the
// image is encoded, a band of rows at a time through a small shared memory segment straight into
// the encoder, so that a screenshot never holds the whole screen in memory. The black areas and a
// crop apply to what is read then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Platform.h"
#include "rules/WindowAreas.h"

namespace quillfen::platform::linux_desktop::x11_capture {

// Completions run synchronously on the calling thread, after at most a few seconds: a server
// that does not answer in time gives the error "the X server does not answer".
void getShareableContent(ShareableContentCompletion completion);
void captureImage(const Display& display, std::int64_t width, std::int64_t height,
                  CaptureCompletion completion);
// Reads the pixels of a captured image from the server, bounded like the capture; nullopt
// when they cannot be read whole.
std::optional<std::vector<std::uint8_t>> encodePng(const Image& image);
// Fills the areas (in the image's own coordinates) black in an image captureImage made and
// has not yet handed on; areas outside the image are clipped.
void fillBlack(const ImageRef& image, std::span<const Area> areas);
// The part of a captured image inside the rectangle; nullptr when it is not one of this
// layer's images or the rectangle leaves it.
ImageRef cropImage(const Image& image, std::int64_t x, std::int64_t y, std::int64_t width,
                   std::int64_t height);

// Pixels as the server delivers them: rows of 32-bit little-endian pixels whose 8-bit red,
// green and blue channels sit at the given shifts (the common TrueColor layout; any other is
// converted into this one when read). Each band read is one, over the shared segment; they are
// converted to RGB once, while encoding.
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
  // Areas (in the image's coordinates) that every scanline shows black from now on.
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

// The encoder's settings, chosen by measuring screenshots of GTK desktops (bench/linux): ISA-L
// at its level 1 without row filters, against libpng, libspng and libdeflate at level 1.
// Filters cost more time than they save on flat interface pixels.
inline constexpr int kPngCompressionLevel = 1;
// Encodes at another ISA-L level (0 to 3, for measuring them); nullopt when `image` is not a
// capture of this layer or the level is not one of ISA-L's.
std::optional<std::vector<std::uint8_t>> encodePng(const Image& image, int compressionLevel);

// The pixels of a captured image in memory of their own (readPixels of an XPixels copies only
// the view), black areas included; nullptr when they cannot be read. For measuring encoders and
// for tests: a screenshot never needs them whole.
std::shared_ptr<const XPixels> readPixels(const Image& image);

// True when DISPLAY opens and its root window's pixels can be read.
bool displayReadable();

}  // namespace quillfen::platform::linux_desktop::x11_capture
