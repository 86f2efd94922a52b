// The capture's PNG encoder against an independent decoder (libpng): every image decodes to
// its own size and exactly its own pixels, at every compression level.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "x11/X11Capture.h"

namespace quillfen::platform::linux_desktop {
namespace {

using x11_capture::XPixels;

// Pixels that compress both well (flat runs) and badly (noise), so that the encoder emits
// stored, fixed and dynamic blocks.
std::uint8_t channelAt(std::int64_t x, std::int64_t y, int channel) {
  if (y % 3 == 0) {
    return static_cast<std::uint8_t>(channel * 100);
  }
  const std::uint32_t noise = static_cast<std::uint32_t>((x + 1) * 2654435761u ^ (y + 7) * 40503u);
  return static_cast<std::uint8_t>(noise >> (8 * channel));
}

std::vector<std::uint8_t> decodeRgb(const std::vector<std::uint8_t>& png, png_image& image) {
  image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return {};
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng: " << image.message;
    return {};
  }
  return pixels;
}

// An image as the server delivers it: 32-bit little-endian words with the channels at the
// layout's shifts, rows padded to `padding` bytes more than the pixels need.
XPixels serverImage(std::int64_t width, std::int64_t height, int redShift, int greenShift,
                    int blueShift, std::size_t padding) {
  const std::size_t bytesPerLine = static_cast<std::size_t>(width) * 4 + padding;
  auto words = std::make_shared<std::vector<std::uint8_t>>(
      bytesPerLine * static_cast<std::size_t>(height), 0xee);
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      const std::uint32_t word = std::uint32_t{channelAt(x, y, 0)} << redShift |
                                 std::uint32_t{channelAt(x, y, 1)} << greenShift |
                                 std::uint32_t{channelAt(x, y, 2)} << blueShift |
                                 std::uint32_t{0x5a} << (48 - redShift - greenShift - blueShift);
      std::uint8_t* at = words->data() + static_cast<std::size_t>(y) * bytesPerLine + x * 4;
      for (int b = 0; b < 4; ++b) {
        at[b] = static_cast<std::uint8_t>(word >> (8 * b));
      }
    }
  }
  const std::uint8_t* pixels = words->data();
  return XPixels({width, height, bytesPerLine, redShift, greenShift, blueShift}, pixels,
                 std::move(words));
}

TEST(PngEncoding, DecodesToTheSameSizeAndPixels) {
  struct Case {
    std::int64_t width;
    std::int64_t height;
    int level;
    int redShift = 16;
    int greenShift = 8;
    int blueShift = 0;
    std::size_t padding = 0;
  };
  const std::vector<Case> cases = {
      {1, 1, 1},
      {3, 2, 1},
      // Around where the common layout's four-pixel steps end and single pixels take over.
      {5, 2, 1},
      {6, 2, 1},
      {7, 2, 1},
      {10, 3, 1},
      {640, 48, 1},
      {1280, 120, 1},  // several bands
      {257, 9, 0},
      {257, 9, 2},
      {257, 9, 3},
      {33, 5, 1, 0, 8, 16},      // red in the low byte
      {33, 5, 1, 16, 8, 0, 12},  // padded rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " level " << c.level
                                    << " red at " << c.redShift << " padding " << c.padding);
    const XPixels image =
        serverImage(c.width, c.height, c.redShift, c.greenShift, c.blueShift, c.padding);
    const auto png = x11_capture::encodePng(image, c.level);
    ASSERT_TRUE(png.has_value());
    png_image decoded;
    const auto pixels = decodeRgb(*png, decoded);
    ASSERT_EQ(decoded.width, static_cast<png_uint_32>(c.width));
    ASSERT_EQ(decoded.height, static_cast<png_uint_32>(c.height));
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(c.width * c.height * 3));
    std::size_t wrong = 0;
    for (std::int64_t y = 0; y < c.height; ++y) {
      for (std::int64_t x = 0; x < c.width; ++x) {
        for (int channel = 0; channel < 3; ++channel) {
          wrong += pixels[static_cast<std::size_t>((y * c.width + x) * 3 + channel)] !=
                   channelAt(x, y, channel);
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(PngEncoding, LevelsOutsideTheEncodersGiveNothing) {
  const XPixels image = serverImage(2, 2, 16, 8, 0, 0);
  EXPECT_EQ(x11_capture::encodePng(image, -1), std::nullopt);
  EXPECT_EQ(x11_capture::encodePng(image, 4), std::nullopt);
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
