#include "image/PngStream.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>

namespace quillfen::platform::linux_desktop {
namespace {

void putBigEndian32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// Fills in the length, type and CRC of the chunk at `start`, whose `length` data bytes are
// already in place 8 bytes after it.
void closeChunk(std::vector<std::uint8_t>& bytes, std::size_t start, const char* type,
                std::size_t length) {
  putBigEndian32(bytes.data() + start, static_cast<std::uint32_t>(length));
  std::memcpy(bytes.data() + start + 4, type, 4);
  const std::uint32_t crc = crc32_gzip_refl(0, bytes.data() + start + 4, length + 4);
  putBigEndian32(bytes.data() + start + 8 + length, crc);
}

std::size_t levelBufferSize(int level) {
  switch (level) {
    case 0:
      return ISAL_DEF_LVL0_DEFAULT;
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    default:
      return ISAL_DEF_LVL3_DEFAULT;
  }
}

}  // namespace

PngStream::PngStream(std::int64_t width, std::int64_t height, int level)
    : width_(static_cast<std::size_t>(std::max<std::int64_t>(width, 0))),
      height_(static_cast<std::size_t>(std::max<std::int64_t>(height, 0))),
      stride_(width_ * 3 + 1) {
  // An IDAT chunk and ISA-L's counters hold at most 2^31 - 1 bytes.
  ok_ = width > 0 && height > 0 && level >= 0 && level <= 3 && width_ <= 0x7fffffff / 3 &&
        stride_ * height_ <= 0x7fffffff / 2;
  if (!ok_) {
    return;
  }
  // The scratch memory below is left uninitialised (ISA-L sets up its own tables), so that
  // only the pages the encoder writes are ever faulted in: fresh pages are dear on this kind
  // of machine, and these are freed again at once.
  levelSize_ = levelBufferSize(level);
  levelBuffer_.reset(levelSize_ == 0 ? nullptr : new std::uint8_t[levelSize_]);
  isal_deflate_init(&stream_);
  stream_.level = static_cast<std::uint32_t>(level);
  stream_.level_buf = levelBuffer_.get();
  stream_.level_buf_size = static_cast<std::uint32_t>(levelSize_);
  stream_.gzip_flag = IGZIP_ZLIB;
  stream_.flush = NO_FLUSH;
  // About 128 kB of rows at a time, plus the byte the conversion may write beyond them.
  bandRows_ = std::clamp<std::size_t>((128 * 1024) / stride_, 1, height_);
  band_.reset(new std::uint8_t[bandRows_ * stride_ + 1]);
  // Interface pixels compress about twentyfold; the buffer grows when they do not.
  capacity_ = std::max<std::size_t>(stride_ * height_ / 8, 64 * 1024);
  compressed_.reset(new std::uint8_t[capacity_]);
}

bool PngStream::add(const XPixels& rows) {
  for (std::int64_t r = 0; ok_ && r < rows.height(); ++r) {
    if (rowsDone_ == height_ || static_cast<std::size_t>(rows.width()) != width_) {
      ok_ = false;
      break;
    }
    rows.scanline(r, band_.get() + inBand_ * stride_);
    ++inBand_;
    ++rowsDone_;
    if (inBand_ == bandRows_ || rowsDone_ == height_) {
      ok_ = deflateBand();
    }
  }
  return ok_;
}

std::optional<std::vector<std::uint8_t>> PngStream::finish() {
  if (!ok_ || rowsDone_ != height_ || written_ > 0x7fffffff) {
    return std::nullopt;
  }
  constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  constexpr std::size_t kHeaderLength = 13;
  constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
  const std::size_t idat = sizeof kSignature + kChunkOverhead + kHeaderLength;
  std::vector<std::uint8_t> bytes(idat + kChunkOverhead + written_ + kChunkOverhead);
  std::memcpy(bytes.data(), kSignature, sizeof kSignature);
  std::uint8_t* header = bytes.data() + sizeof kSignature + 8;
  putBigEndian32(header, static_cast<std::uint32_t>(width_));
  putBigEndian32(header + 4, static_cast<std::uint32_t>(height_));
  header[8] = 8;   // bit depth
  header[9] = 2;   // colour type: truecolour (RGB)
  header[10] = 0;  // compression: deflate
  header[11] = 0;  // filter method: adaptive (every row here says None)
  header[12] = 0;  // no interlace
  closeChunk(bytes, sizeof kSignature, "IHDR", kHeaderLength);
  std::memcpy(bytes.data() + idat + 8, compressed_.get(), written_);
  closeChunk(bytes, idat, "IDAT", written_);
  closeChunk(bytes, idat + kChunkOverhead + written_, "IEND", 0);
  return bytes;
}

bool PngStream::deflateBand() {
  stream_.next_in = band_.get();
  stream_.avail_in = static_cast<std::uint32_t>(inBand_ * stride_);
  stream_.end_of_stream = rowsDone_ == height_ ? 1 : 0;
  inBand_ = 0;
  for (;;) {
    if (capacity_ - written_ < 1024) {
      std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[capacity_ * 2]);
      std::memcpy(larger.get(), compressed_.get(), written_);
      compressed_ = std::move(larger);
      capacity_ *= 2;
    }
    stream_.next_out = compressed_.get() + written_;
    stream_.avail_out =
        static_cast<std::uint32_t>(std::min<std::size_t>(capacity_ - written_, 0x7fffffff));
    const std::uint32_t before = stream_.avail_out;
    if (isal_deflate(&stream_) != COMP_OK) {
      return false;
    }
    written_ += before - stream_.avail_out;
    if (stream_.end_of_stream ? stream_.internal_state.state == ZSTATE_END
                              : stream_.avail_in == 0) {
      return true;
    }
  }
}

std::optional<std::vector<std::uint8_t>> encodePixelsAsPng(const XPixels& image, int level) {
  PngStream png(image.width(), image.height(), level);
  png.add(image);
  return png.finish();
}

}  // namespace quillfen::platform::linux_desktop
