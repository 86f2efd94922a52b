#include "image/XPixels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace quillfen::platform::linux_desktop {
namespace {

std::uint32_t loadLittleEndian32(const std::uint8_t* in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

template <int kRed, int kGreen, int kBlue>
void convertRow(const std::uint8_t* in, std::int64_t width, std::uint8_t* out) {
  for (std::int64_t x = 0; x < width; ++x) {
    const std::uint32_t pixel = loadLittleEndian32(in + x * 4);
    const std::uint32_t rgb = ((pixel >> kRed) & 0xff) | ((pixel >> kGreen) & 0xff) << 8 |
                              ((pixel >> kBlue) & 0xff) << 16;
    std::memcpy(out + x * 3, &rgb, 4);  // the fourth byte is the next pixel's, written next
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The common layout (blue, green, red, pad in memory) four pixels per shuffle: the scalar loop
// above takes most of an encoding's processor time. Each 16-byte store runs 4 bytes past its
// 12; the loop stops where that would leave the row, and the scalar loop ends it.
__attribute__((target("ssse3"))) void convertBgrxRowShuffled(const std::uint8_t* in,
                                                             std::int64_t width,
                                                             std::uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::int64_t x = 0;
  for (; x + 6 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 3), _mm_shuffle_epi8(pixels, order));
  }
  convertRow<16, 8, 0>(in + x * 4, width - x, out + x * 3);
}

void convertBgrxRow(const std::uint8_t* in, std::int64_t width, std::uint8_t* out) {
  static const bool shuffles = __builtin_cpu_supports("ssse3");
  if (shuffles) {
    convertBgrxRowShuffled(in, width, out);
  } else {
    convertRow<16, 8, 0>(in, width, out);
  }
}
#else
void convertBgrxRow(const std::uint8_t* in, std::int64_t width, std::uint8_t* out) {
  convertRow<16, 8, 0>(in, width, out);
}
#endif

}  // namespace

XPixels::XPixels(Layout layout, const std::uint8_t* pixels, std::shared_ptr<const void> owner)
    : layout_(layout), pixels_(pixels), owner_(std::move(owner)) {}

// One pass per row: the common layout by byte shuffles, any other pixel by pixel.
void XPixels::scanline(std::int64_t y, std::uint8_t* out) const {
  const std::uint8_t* in = pixels_ + static_cast<std::size_t>(y) * layout_.bytesPerLine;
  out[0] = 0;  // filter type None
  if (layout_.redShift == 16 && layout_.greenShift == 8 && layout_.blueShift == 0) {
    convertBgrxRow(in, layout_.width, out + 1);
  } else {
    for (std::int64_t x = 0; x < layout_.width; ++x) {
      const std::uint32_t pixel = loadLittleEndian32(in + x * 4);
      out[1 + x * 3] = static_cast<std::uint8_t>(pixel >> layout_.redShift);
      out[2 + x * 3] = static_cast<std::uint8_t>(pixel >> layout_.greenShift);
      out[3 + x * 3] = static_cast<std::uint8_t>(pixel >> layout_.blueShift);
    }
  }
  for (const auto& area : blackAreas_) {
    if (y < area.y || y >= std::int64_t{area.y} + area.height) {
      continue;
    }
    const std::int64_t left = std::clamp<std::int64_t>(area.x, 0, layout_.width);
    const std::int64_t right =
        std::clamp<std::int64_t>(std::int64_t{area.x} + area.width, 0, layout_.width);
    if (left < right) {
      std::memset(out + 1 + left * 3, 0, static_cast<std::size_t>((right - left) * 3));
    }
  }
}

void XPixels::blackOut(std::span<const Area> areas) {
  blackAreas_.insert(blackAreas_.end(), areas.begin(), areas.end());
}

// Cropping is a step of its own after the capture (and after the black-out): a view of the
// captured rows, converted only while encoding like the whole image.
std::shared_ptr<const XPixels> XPixels::part(std::int64_t x, std::int64_t y, std::int64_t width,
                                             std::int64_t height) const {
  Layout layout = layout_;
  layout.width = width;
  layout.height = height;
  auto out = std::make_shared<XPixels>(
      layout, pixels_ + static_cast<std::size_t>(y) * layout_.bytesPerLine + x * 4, owner_);
  for (Area area : blackAreas_) {
    area.x -= static_cast<int>(x);
    area.y -= static_cast<int>(y);
    out->blackAreas_.push_back(area);
  }
  return out;
}

}  // namespace quillfen::platform::linux_desktop
