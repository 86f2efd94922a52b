// The capture's pixel conversion and PNG encoder against an independent decoder (libpng): every
// image decodes to its own size and exactly its own pixels, whatever the server's layout, the
// row padding, the compression level, the widths around the converter's four-pixel steps and
// the heights around the encoder's bands; rows handed over in bands give the same image as
// whole; black areas and parts show what they should; rows that do not fit give nothing.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "image/PngStream.h"
#include "image/XPixels.h"

namespace quillfen::platform::linux_desktop {
namespace {

// Pixels that compress both well (flat runs) and badly (noise), so that the encoder emits
// stored, fixed and dynamic blocks.
std::uint8_t channelAt(std::int64_t x, std::int64_t y, int channel) {
  if (y % 3 == 0) {
    return static_cast<std::uint8_t>(channel * 100);
  }
  const std::uint32_t noise = static_cast<std::uint32_t>((x + 1) * 2654435761u ^ (y + 7) * 40503u);
  return static_cast<std::uint8_t>(noise >> (8 * channel));
}

struct Decoded {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> rgb;

  std::uint8_t at(std::int64_t x, std::int64_t y, int channel) const {
    return rgb[static_cast<std::size_t>((y * width + x) * 3 + channel)];
  }
};

std::optional<Decoded> decode(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGB;
  Decoded decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng: " << image.message;
    return std::nullopt;
  }
  return decoded;
}

// An image as the server delivers it: 32-bit little-endian words with the channels at the
// layout's shifts, the spare byte set, rows padded to `padding` bytes more than the pixels
// need (padding bytes set too, so that reading them would show).
XPixels serverImage(std::int64_t width, std::int64_t height, int redShift = 16, int greenShift = 8,
                    int blueShift = 0, std::size_t padding = 0) {
  const std::size_t bytesPerLine = static_cast<std::size_t>(width) * 4 + padding;
  auto words = std::make_shared<std::vector<std::uint8_t>>(
      bytesPerLine * static_cast<std::size_t>(height), 0xee);
  const int spareShift = 48 - redShift - greenShift - blueShift;
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      const std::uint32_t word = std::uint32_t{channelAt(x, y, 0)} << redShift |
                                 std::uint32_t{channelAt(x, y, 1)} << greenShift |
                                 std::uint32_t{channelAt(x, y, 2)} << blueShift |
                                 std::uint32_t{0x5a} << spareShift;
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

// How many pixels of the decoded image differ from the pattern at (x + left, y + top), black
// inside `black` (in the decoded image's coordinates).
std::size_t wrongPixels(const Decoded& decoded, std::int64_t left = 0, std::int64_t top = 0,
                        const std::vector<Area>& black = {}) {
  std::size_t wrong = 0;
  for (std::int64_t y = 0; y < decoded.height; ++y) {
    for (std::int64_t x = 0; x < decoded.width; ++x) {
      bool isBlack = false;
      for (const Area& a : black) {
        isBlack = isBlack || (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height);
      }
      for (int channel = 0; channel < 3; ++channel) {
        const std::uint8_t expected = isBlack ? 0 : channelAt(x + left, y + top, channel);
        wrong += decoded.at(x, y, channel) != expected;
      }
    }
  }
  return wrong;
}

// Rows per band of the encoder for a width: about 128 kB of scanlines.
std::int64_t encoderBandRows(std::int64_t width) {
  return (128 * 1024) / (width * 3 + 1);
}

TEST(PngEncoding, DecodesToTheSameSizeAndPixels) {
  struct Case {
    std::int64_t width;
    std::int64_t height;
    int level = kPngCompressionLevel;
    int redShift = 16;
    int greenShift = 8;
    int blueShift = 0;
    std::size_t padding = 0;
  };
  const std::int64_t wide = 1000;
  const std::vector<Case> cases = {
      {1, 1},
      {3, 2},
      // Around where the common layout's four-pixel steps end and single pixels take over.
      {4, 2},
      {5, 2},
      {6, 2},
      {7, 2},
      {8, 2},
      {9, 2},
      {10, 3},
      {640, 48},
      {1280, 120},  // several bands
      // Heights around the encoder's bands: one row short of a band, a band, a row more, two.
      {wide, encoderBandRows(wide) - 1},
      {wide, encoderBandRows(wide)},
      {wide, encoderBandRows(wide) + 1},
      {wide, 2 * encoderBandRows(wide)},
      // A row wider than a band: one row per band.
      {50000, 3},
      // Every level of ISA-L.
      {257, 9, 0},
      {257, 9, 2},
      {257, 9, 3},
      // Other layouts of the channels, and the spare byte elsewhere.
      {33, 5, 1, 0, 8, 16},
      {33, 5, 1, 0, 16, 8},
      {33, 5, 1, 8, 0, 16},
      {33, 5, 1, 24, 16, 8},
      {33, 5, 1, 8, 16, 24},
      // Padded rows, in the common layout and in another.
      {33, 5, 1, 16, 8, 0, 12},
      {7, 4, 1, 16, 8, 0, 4},
      {7, 4, 1, 0, 8, 16, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " level " << c.level << " shifts " << c.redShift
                 << "," << c.greenShift << "," << c.blueShift << " padding " << c.padding);
    const XPixels image =
        serverImage(c.width, c.height, c.redShift, c.greenShift, c.blueShift, c.padding);
    const auto png = encodePixelsAsPng(image, c.level);
    ASSERT_TRUE(png.has_value());
    const auto decoded = decode(*png);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, c.width);
    ASSERT_EQ(decoded->height, c.height);
    EXPECT_EQ(wrongPixels(*decoded), 0u);
  }
}

// The capture hands the encoder the screen a band of rows at a time, its bands unrelated to
// the encoder's own: any split gives the same image.
TEST(PngEncoding, RowsHandedOverInBandsMakeTheWholeImage) {
  const std::int64_t width = 300;
  const std::int64_t height = 2 * encoderBandRows(width) + 5;
  const XPixels whole = serverImage(width, height, 16, 8, 0, 8);
  const std::vector<std::vector<std::int64_t>> splits = {
      {height},
      {1, height - 1},
      {height - 1, 1},
      {encoderBandRows(width), encoderBandRows(width), 5},
      {encoderBandRows(width) - 1, 2, encoderBandRows(width) + 4},
      {7, 7, 7, height - 21},
  };
  for (const auto& split : splits) {
    SCOPED_TRACE(testing::Message() << split.size() << " bands, the first of " << split[0]);
    PngStream png(width, height, kPngCompressionLevel);
    std::int64_t y = 0;
    for (const std::int64_t rows : split) {
      ASSERT_TRUE(png.add(*whole.part(0, y, width, rows)));
      y += rows;
    }
    const auto bytes = png.finish();
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = decode(*bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->height, height);
    EXPECT_EQ(wrongPixels(*decoded), 0u);
  }
}

// Black areas are clipped to the image, and a part takes them along into its coordinates; the
// rest of the pixels are the image's own.
TEST(PngEncoding, BlackAreasAndPartsShowWhatTheyShould) {
  struct Case {
    const char* name;
    std::vector<Area> black;  // in the image's coordinates
    Area part;                // width 0: the whole image
  };
  const std::int64_t width = 40;
  const std::int64_t height = 30;
  const Case cases[] = {
      {"none", {}, {}},
      {"inside", {{3, 4, 5, 6}}, {}},
      {"over every edge", {{-5, -5, 10, 8}, {35, 25, 20, 20}}, {}},
      {"a whole row", {{0, 7, 40, 1}}, {}},
      {"a whole column, the last", {{39, 0, 1, 30}}, {}},
      {"outside", {{50, 0, 10, 10}, {0, -20, 10, 10}}, {}},
      {"empty", {{5, 5, 0, 10}}, {}},
      {"in a part", {{3, 4, 5, 6}, {20, 20, 10, 10}}, {2, 3, 25, 22}},
      {"a part at the far corner", {{30, 20, 20, 20}}, {31, 22, 9, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XPixels image = serverImage(width, height);
    image.blackOut(c.black);
    std::shared_ptr<const XPixels> shown = std::make_shared<XPixels>(image);
    Area frame{0, 0, static_cast<int>(width), static_cast<int>(height)};
    if (c.part.width > 0) {
      shown = image.part(c.part.x, c.part.y, c.part.width, c.part.height);
      frame = c.part;
    }
    const auto png = encodePixelsAsPng(*shown, kPngCompressionLevel);
    ASSERT_TRUE(png.has_value());
    const auto decoded = decode(*png);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, frame.width);
    ASSERT_EQ(decoded->height, frame.height);
    std::vector<Area> blackInPart;
    for (Area a : c.black) {
      a.x -= frame.x;
      a.y -= frame.y;
      blackInPart.push_back(a);
    }
    EXPECT_EQ(wrongPixels(*decoded, frame.x, frame.y, blackInPart), 0u);
  }
}

TEST(PngEncoding, LevelsOutsideTheEncodersGiveNothing) {
  const XPixels image = serverImage(2, 2);
  EXPECT_EQ(encodePixelsAsPng(image, -1), std::nullopt);
  EXPECT_EQ(encodePixelsAsPng(image, 4), std::nullopt);
}

TEST(PngEncoding, RowsThatDoNotFitGiveNothing) {
  struct Case {
    const char* name;
    std::int64_t width;
    std::int64_t height;
    int level;
    std::vector<XPixels> rows;
  };
  const Case cases[] = {
      {"level below ISA-L's", 2, 2, -1, {serverImage(2, 2)}},
      {"level above ISA-L's", 2, 2, 4, {serverImage(2, 2)}},
      {"no width", 0, 2, 1, {serverImage(0, 2)}},
      {"no height", 2, 0, 1, {}},
      {"negative size", -2, 2, 1, {serverImage(2, 2)}},
      {"rows too wide", 2, 2, 1, {serverImage(3, 2)}},
      {"rows too narrow", 3, 2, 1, {serverImage(2, 2)}},
      {"a row too many", 2, 2, 1, {serverImage(2, 2), serverImage(2, 1)}},
      {"a row short", 2, 3, 1, {serverImage(2, 2)}},
      {"no rows", 2, 2, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PngStream png(c.width, c.height, c.level);
    for (const auto& rows : c.rows) {
      png.add(rows);
    }
    EXPECT_EQ(png.finish(), std::nullopt);
  }
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
