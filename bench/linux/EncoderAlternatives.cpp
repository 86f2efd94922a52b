#include "EncoderAlternatives.h"

#include <libdeflate.h>
#include <png.h>
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillfen::bench {
namespace {

std::size_t strideOf(const XPixels& image) {
  return static_cast<std::size_t>(image.width()) * 3 + 1;
}

void putBigEndian32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
}

void appendChunk(std::vector<std::uint8_t>& png, const char* type, const std::uint8_t* data,
                 std::size_t length) {
  const std::size_t start = png.size();
  png.resize(start + 12 + length);
  putBigEndian32(png.data() + start, static_cast<std::uint32_t>(length));
  std::memcpy(png.data() + start + 4, type, 4);
  if (length > 0) {
    std::memcpy(png.data() + start + 8, data, length);
  }
  putBigEndian32(png.data() + start + 8 + length,
                 libdeflate_crc32(0, png.data() + start + 4, length + 4));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeWithLibpng(const XPixels& image, int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    return std::nullopt;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> row(strideOf(image) + 1);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + length);
      },
      nullptr);
  png_set_compression_level(png, level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
               static_cast<png_uint_32>(image.height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (std::int64_t y = 0; y < image.height(); ++y) {
    image.scanline(y, row.data());
    png_write_row(png, row.data() + 1);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

std::optional<std::vector<std::uint8_t>> encodeWithLibspng(const XPixels& image, int level) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(SPNG_CTX_ENCODER),
                                                         spng_ctx_free);
  if (context == nullptr) {
    return std::nullopt;
  }
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
  spng_set_option(context.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(image.width());
  header.height = static_cast<std::uint32_t>(image.height());
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(context.get(), &header);
  if (spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG,
                        SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> row(strideOf(image) + 1);
  for (std::int64_t y = 0; y < image.height(); ++y) {
    image.scanline(y, row.data());
    const int status = spng_encode_row(context.get(), row.data() + 1, strideOf(image) - 1);
    if (status != 0 && status != SPNG_EOI) {
      return std::nullopt;
    }
  }
  std::size_t length = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(context.get(), &length, &error));
  if (buffer == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> result(buffer, buffer + length);
  std::free(buffer);
  return result;
}

std::optional<std::vector<std::uint8_t>> encodeWithLibdeflate(const XPixels& image, int level) {
  const std::size_t stride = strideOf(image);
  std::vector<std::uint8_t> scanlines(stride * static_cast<std::size_t>(image.height()) + 1);
  for (std::int64_t y = 0; y < image.height(); ++y) {
    image.scanline(y, scanlines.data() + static_cast<std::size_t>(y) * stride);
  }
  scanlines.pop_back();
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (compressor == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> stream(
      libdeflate_zlib_compress_bound(compressor.get(), scanlines.size()));
  const std::size_t compressed = libdeflate_zlib_compress(
      compressor.get(), scanlines.data(), scanlines.size(), stream.data(), stream.size());
  if (compressed == 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::uint8_t header[13] = {};
  putBigEndian32(header, static_cast<std::uint32_t>(image.width()));
  putBigEndian32(header + 4, static_cast<std::uint32_t>(image.height()));
  header[8] = 8;
  header[9] = 2;
  appendChunk(png, "IHDR", header, sizeof header);
  appendChunk(png, "IDAT", stream.data(), compressed);
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace quillfen::bench
