#include "x11/X11Capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "Ownership.h"
#include "x11/X11Connection.h"

namespace quillfen::platform::linux_desktop::x11_capture {
namespace {

struct Rectangle {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Monitors as XRandR lists them, the primary one first; the whole screen when XRandR has none.
std::vector<Rectangle> monitors(::Display* display) {
  std::vector<Rectangle> result;
  const Window root = DefaultRootWindow(display);
  int eventBase = 0;
  int errorBase = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase)) {
    int count = 0;
    const XRRMonitors info(XRRGetMonitors(display, root, True, &count));
    if (info != nullptr) {
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& monitor = info.get()[i];
        const Rectangle r{monitor.x, monitor.y, monitor.width, monitor.height};
        if (r.width <= 0 || r.height <= 0) {
          continue;
        }
        if (monitor.primary) {
          result.insert(result.begin(), r);
        } else {
          result.push_back(r);
        }
      }
    }
  }
  if (result.empty()) {
    const int screen = DefaultScreen(display);
    result.push_back({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
  }
  return result;
}

int shiftOf(unsigned long mask) {
  return mask == 0 ? 0 : std::countr_zero(mask);
}

// The layer's one capture connection and the monitors it last read. Never destroyed: a helper
// that the server left hanging may still hold it when the process ends.
struct Session {
  std::mutex mutex;  // held by the one thread using the connection
  std::unique_ptr<XConnection> x;
  std::vector<Rectangle> monitors;
  std::optional<bool> sharedMemory;  // whether the server offers MIT-SHM, once asked
};

Session& session() {
  static auto* s = new Session;
  return *s;
}

// The one helper that every listing and capture of the process runs on: a request's screenshot
// then starts no thread of its own here. Never destroyed, like the session.
BoundedWorker& helper() {
  static auto* worker = new BoundedWorker;
  return *worker;
}

// The open connection, opened again once the server went away; null when none opens. Called
// with the session's mutex held.
XConnection* connection(Session& s) {
  if (s.x != nullptr && s.x->lost()) {
    s.x = nullptr;
    s.monitors.clear();
    s.sharedMemory.reset();
  }
  if (s.x == nullptr) {
    s.x = XConnection::open();
  }
  return s.x.get();
}

std::uint32_t loadLittleEndian32(const std::uint8_t* in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

// Whether the image's pixels are already 32-bit little-endian words of 8-bit channels, as
// XPixels keeps them.
bool isWordLayout(const XImage& image) {
  const int rs = shiftOf(image.red_mask);
  const int gs = shiftOf(image.green_mask);
  const int bs = shiftOf(image.blue_mask);
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
         (image.red_mask >> rs) == 0xff && (image.green_mask >> gs) == 0xff &&
         (image.blue_mask >> bs) == 0xff;
}

XPixels::Layout layoutOf(const XImage& image, std::int64_t width, std::int64_t height) {
  return {width,
          height,
          static_cast<std::size_t>(image.bytes_per_line),
          shiftOf(image.red_mask),
          shiftOf(image.green_mask),
          shiftOf(image.blue_mask)};
}

// Allocates and maps the pages in one call, before the server or the copy writes them: page by
// page, on first touch, they cost more than the rest of the capture on a busy machine.
void prefault(void* address, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  ::madvise(address, size, MADV_POPULATE_WRITE);  // Linux 5.14; older kernels fault as usual
#else
  (void)address;
  (void)size;
#endif
}

// Private memory for an image read whole (readPixels; a screenshot never needs one), in 2 MiB
// pages where the kernel offers them (transparent huge pages): a screen's worth of 4 KiB pages
// costs a fault each, to make and again to free.
class PixelMemory {
 public:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  explicit PixelMemory(std::size_t bytes) {
    // Rounded up and aligned to a huge page, so that every page of it can be one.
    length_ = (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
    void* mapped =
        ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      return;
    }
    mapping_ = static_cast<std::uint8_t*>(mapped);
    const auto start = reinterpret_cast<std::uintptr_t>(mapping_);
    data_ = reinterpret_cast<std::uint8_t*>((start + kHugePage - 1) & ~(kHugePage - 1));
#ifdef MADV_HUGEPAGE
    ::madvise(data_, length_ - kHugePage, MADV_HUGEPAGE);
#endif
    prefault(data_, bytes);
  }
  ~PixelMemory() {
    if (mapping_ != nullptr) {
      ::munmap(mapping_, length_);
    }
  }
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;

  // Null when no memory was given.
  std::uint8_t* data() const {
    return data_;
  }

 private:
  std::uint8_t* mapping_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

// Rows read per request: small enough that the shared segment costs few page faults on both
// sides (the server maps it afresh too), large enough that round trips stay few.
constexpr std::size_t kBandBytes = 256 * 1024;

int rowsPerBand(int width) {
  return static_cast<int>(
      std::max<std::size_t>(1, kBandBytes / (static_cast<std::size_t>(width) * 4)));
}

// A band's rows as words of XPixels' layout: the server's own memory when its layout already
// is, else converted into `words` (16-bit, 10-bit channels, big-endian) as 0x00RRGGBB words.
XPixels bandPixels(const XImage& band, int width, int rows, std::vector<std::uint8_t>& words) {
  if (isWordLayout(band)) {
    return XPixels(layoutOf(band, width, rows), reinterpret_cast<const std::uint8_t*>(band.data),
                   nullptr);
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  words.resize(stride * static_cast<std::size_t>(rows));
  const int rs = shiftOf(band.red_mask);
  const int gs = shiftOf(band.green_mask);
  const int bs = shiftOf(band.blue_mask);
  const auto channel = [](unsigned long pixel, unsigned long mask, int shift) -> std::uint8_t {
    const unsigned long max = mask >> shift;
    return max == 0 ? 0 : static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
  };
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(const_cast<XImage*>(&band), x, y);
      std::uint8_t* at = words.data() + y * stride + static_cast<std::size_t>(x) * 4;
      at[0] = channel(pixel, band.blue_mask, bs);
      at[1] = channel(pixel, band.green_mask, gs);
      at[2] = channel(pixel, band.red_mask, rs);
      at[3] = 0;
    }
  }
  return XPixels({width, rows, stride, 16, 8, 0}, words.data(), nullptr);
}

// Takes each band of rows in turn from the top: its pixels and the row it starts at; false
// stops the reading.
using BandSink = std::function<bool(const XPixels& band, int y)>;

enum class BandRead { done, refused, failed };

// Reads the rectangle a band at a time through one small shared memory segment, which the
// server writes straight into; the segment is gone again when this returns. `refused` when
// MIT-SHM is absent or refused (a remote server) before any band was handed on.
BandRead readBandsShared(Session& s, const Rectangle& area, const BandSink& sink) {
  XConnection& x = *s.x;
  ::Display* display = x.display();
  if (!s.sharedMemory) {
    s.sharedMemory = XShmQueryExtension(display) == True;
  }
  if (!*s.sharedMemory) {
    return BandRead::refused;
  }
  const int screen = DefaultScreen(display);
  const int bandRows = std::min(rowsPerBand(area.width), area.height);
  XShmSegmentInfo segment{};
  const XShmImageRef image(XShmCreateImage(
      display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
      ZPixmap, nullptr, &segment, static_cast<unsigned>(area.width),
      static_cast<unsigned>(bandRows)));
  if (image == nullptr) {
    return BandRead::refused;
  }
  const std::size_t size =
      static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(bandRows);
  SharedMemorySegment owned(size);
  if (owned.id() < 0) {
    return BandRead::refused;
  }
  segment.shmid = owned.id();
  const SharedMemoryMapping mapping(segment.shmid);
  if (mapping.address() == nullptr) {
    return BandRead::refused;
  }
  // Linux lets the server attach a segment already marked for removal; marked now, it goes with
  // the last detachment however the process ends, even while a hung server keeps this helper.
  owned.markForRemoval();
  segment.shmaddr = image->data = mapping.address();
  segment.readOnly = False;  // the server writes
  prefault(mapping.address(), size);
  if (!XShmAttach(display, &segment)) {
    return BandRead::refused;
  }
  // The first image request answers only once the server has attached the segment, so one
  // exchange does both; a refused attach fails it.
  std::vector<std::uint8_t> words;
  BandRead outcome = BandRead::done;
  for (int y = 0; y < area.height; y += bandRows) {
    const int rows = std::min(bandRows, area.height - y);
    image->height = rows;
    if (!XShmGetImage(display, DefaultRootWindow(display), image.get(), area.x, area.y + y,
                      AllPlanes) ||
        x.lost()) {
      outcome = y == 0 ? BandRead::refused : BandRead::failed;
      break;
    }
    if (!sink(bandPixels(*image, area.width, rows, words), y)) {
      outcome = BandRead::failed;
      break;
    }
  }
  image->height = bandRows;
  XShmDetach(display, &segment);
  XFlush(display);
  if (outcome == BandRead::refused) {
    x.sync();  // collects the refusal, so that it is not charged to a later exchange
    s.sharedMemory = false;
  }
  return outcome;
}

// The same bands copied through the connection, for a server without MIT-SHM.
bool readBandsCopied(XConnection& x, const Rectangle& area, const BandSink& sink) {
  ::Display* display = x.display();
  const int bandRows = std::min(rowsPerBand(area.width), area.height);
  std::vector<std::uint8_t> words;
  for (int y = 0; y < area.height; y += bandRows) {
    const int rows = std::min(bandRows, area.height - y);
    const XImageRef band(XGetImage(display, DefaultRootWindow(display), area.x, area.y + y,
                                   static_cast<unsigned>(area.width), static_cast<unsigned>(rows),
                                   AllPlanes, ZPixmap));
    if (band == nullptr || x.lost()) {
      x.sync();
      return false;
    }
    if (!sink(bandPixels(*band, area.width, rows, words), y)) {
      return false;
    }
  }
  return true;
}

// Every band of the rectangle, in order, to `sink`; false when the screen could not be read
// whole or the sink stopped. Called on the helper.
bool readBands(const Rectangle& area, const BandSink& sink) {
  Session& s = session();
  std::lock_guard lock(s.mutex);
  XConnection* x = connection(s);
  if (x == nullptr) {
    return false;
  }
  const BandRead shared = readBandsShared(s, area, sink);
  if (shared == BandRead::refused && !x->lost()) {
    return readBandsCopied(*x, area, sink);
  }
  return shared == BandRead::done;
}

// A rectangle of the screen as captureImage delivers it: its pixels are read from the server
// only when it is encoded, a band at a time straight into the encoder, so that a screenshot
// never holds the whole screen in memory (each fresh page costs a fault to make and again to
// free, which on a virtual machine outweighed the rest of the capture). The areas blacked out
// and a crop are kept as a description until then.
class ScreenArea final : public Image {
 public:
  explicit ScreenArea(const Rectangle& area) : area_(area) {}
  std::int64_t width() const override { return area_.width; }
  std::int64_t height() const override { return area_.height; }
  const Rectangle& area() const { return area_; }
  const std::vector<Area>& blackAreas() const { return blackAreas_; }

  void blackOut(std::span<const Area> areas) {
    blackAreas_.insert(blackAreas_.end(), areas.begin(), areas.end());
  }
  std::shared_ptr<const ScreenArea> part(std::int64_t x, std::int64_t y, std::int64_t width,
                                         std::int64_t height) const {
    auto out = std::make_shared<ScreenArea>(
        Rectangle{area_.x + static_cast<int>(x), area_.y + static_cast<int>(y),
                  static_cast<int>(width), static_cast<int>(height)});
    for (Area black : blackAreas_) {
      black.x -= static_cast<int>(x);
      black.y -= static_cast<int>(y);
      out->blackAreas_.push_back(black);
    }
    return out;
  }

 private:
  Rectangle area_;
  std::vector<Area> blackAreas_;
};

// A band as part of the whole image: its rows with the image's black areas moved into them.
XPixels bandOf(const XPixels& band, int y, const std::vector<Area>& blackAreas) {
  XPixels out = band;
  for (Area black : blackAreas) {
    black.y -= y;
    out.blackOut(std::span(&black, 1));
  }
  return out;
}

struct ContentResult {
  std::optional<ShareableContent> content;
  std::optional<std::string> error;
};

void readContent(ContentResult& result) {
  Session& s = session();
  std::lock_guard lock(s.mutex);
  XConnection* x = connection(s);
  if (x == nullptr) {
    result.error = "cannot open X display";
    return;
  }
  s.monitors = monitors(x->display());
  if (x->lost()) {
    result.error = "X display connection lost";
    return;
  }
  ShareableContent content;
  std::uint32_t id = 0;
  for (const auto& monitor : s.monitors) {
    content.displays.push_back({id++, monitor.width, monitor.height, monitor.x, monitor.y});
  }
  result.content = std::move(content);
}

struct CaptureResult {
  ImageRef image;
  std::optional<std::string> error;
};

void capture(CaptureResult& result, std::uint32_t displayId, std::int64_t width,
             std::int64_t height) {
  Session& s = session();
  std::lock_guard lock(s.mutex);
  XConnection* x = connection(s);
  if (x == nullptr) {
    result.error = "cannot open X display";
    return;
  }
  // The monitors as the shareable content listed them, so that the display's number means the
  // same monitor.
  if (s.monitors.empty()) {
    s.monitors = monitors(x->display());
  }
  const auto& all = s.monitors;
  const Rectangle monitor = displayId < all.size() ? all[displayId] : all.front();
  const int screen = DefaultScreen(x->display());
  // The requested size from the monitor's corner, inside the screen.
  Rectangle area{monitor.x, monitor.y, 0, 0};
  area.width = static_cast<int>(
      std::clamp<std::int64_t>(width, 0, DisplayWidth(x->display(), screen) - monitor.x));
  area.height = static_cast<int>(
      std::clamp<std::int64_t>(height, 0, DisplayHeight(x->display(), screen) - monitor.y));
  if (area.width <= 0 || area.height <= 0) {
    result.error = "empty capture area";
    return;
  }
  // Read when encoded (ScreenArea).
  result.image = std::make_shared<ScreenArea>(area);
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

// A PNG written as its rows arrive: the signature, IHDR, one IDAT holding the zlib stream of
// all scanlines, and IEND (PNG specification, sections 5 and 11). Rows are converted a band at
// a time into a buffer that stays in the cache and compressed from there, so the RGB image
// never exists whole.
class PngStream {
 public:
  // ok() is false when the size or the level is not one this encoder takes.
  PngStream(std::int64_t width, std::int64_t height, int level)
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

  // The next rows of the image, all of `rows`, with their black areas.
  bool add(const XPixels& rows) {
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

  // The whole file, once every row has been added.
  std::optional<std::vector<std::uint8_t>> finish() {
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

 private:
  bool deflateBand() {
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

// The screen's rectangle read into memory of its own, with its black areas.
std::shared_ptr<XPixels> materialise(const ScreenArea& screen) {
  const Rectangle& area = screen.area();
  const std::size_t stride = static_cast<std::size_t>(area.width) * 4;
  auto memory = std::make_shared<PixelMemory>(stride * static_cast<std::size_t>(area.height));
  if (memory->data() == nullptr) {
    return nullptr;
  }
  XPixels::Layout layout{area.width, area.height, stride, 16, 8, 0};
  const bool read = readBands(area, [&](const XPixels& band, int y) {
    layout.redShift = band.layout().redShift;
    layout.greenShift = band.layout().greenShift;
    layout.blueShift = band.layout().blueShift;
    for (std::int64_t r = 0; r < band.height(); ++r) {
      std::memcpy(memory->data() + (y + r) * stride, band.row(r), stride);
    }
    return true;
  });
  if (!read) {
    return nullptr;
  }
  const std::uint8_t* pixels = memory->data();
  auto image = std::make_shared<XPixels>(layout, pixels, std::move(memory));
  image->blackOut(screen.blackAreas());
  return image;
}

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

void getShareableContent(ShareableContentCompletion completion) {
  auto result = std::make_shared<ContentResult>();
  if (!helper().run(kXReplyTimeout, [result] { readContent(*result); })) {
    completion(std::nullopt, std::string("the X server does not answer"));
    return;
  }
  completion(std::move(result->content), std::move(result->error));
}

void captureImage(const Display& display, std::int64_t width, std::int64_t height,
                  CaptureCompletion completion) {
  auto result = std::make_shared<CaptureResult>();
  const std::uint32_t id = display.displayId;
  if (!helper().run(kCaptureTimeout,
                    [result, id, width, height] { capture(*result, id, width, height); })) {
    completion(nullptr, std::string("the X server does not answer"));
    return;
  }
  completion(std::move(result->image), std::move(result->error));
}

void fillBlack(const ImageRef& image, std::span<const Area> areas) {
  // Made here and not yet shared: marking it before delivery is sound. The pixels stay as the
  // server has them; the areas are blacked out as each row is converted.
  if (auto* screen = const_cast<ScreenArea*>(dynamic_cast<const ScreenArea*>(image.get()))) {
    screen->blackOut(areas);
  } else if (auto* pixels = const_cast<XPixels*>(dynamic_cast<const XPixels*>(image.get()))) {
    pixels->blackOut(areas);
  }
}

std::optional<std::vector<std::uint8_t>> encodePng(const Image& image) {
  return encodePng(image, kPngCompressionLevel);
}

std::optional<std::vector<std::uint8_t>> encodePng(const Image& image, int compressionLevel) {
  if (const auto* pixels = dynamic_cast<const XPixels*>(&image)) {
    PngStream png(pixels->width(), pixels->height(), compressionLevel);
    png.add(*pixels);
    return png.finish();
  }
  const auto* screen = dynamic_cast<const ScreenArea*>(&image);
  if (screen == nullptr) {
    return std::nullopt;
  }
  // Read and encoded on the helper, band by band, bounded like the capture.
  struct Encoded {
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  auto result = std::make_shared<Encoded>();
  const Rectangle area = screen->area();
  if (area.width <= 0 || area.height <= 0) {
    return std::nullopt;
  }
  auto black = std::make_shared<const std::vector<Area>>(screen->blackAreas());
  if (!helper().run(kCaptureTimeout, [result, area, black, compressionLevel] {
        PngStream png(area.width, area.height, compressionLevel);
        if (readBands(area, [&](const XPixels& band, int y) {
              return png.add(black->empty() ? band : bandOf(band, y, *black));
            })) {
          result->bytes = png.finish();
        }
      })) {
    return std::nullopt;
  }
  return std::move(result->bytes);
}

std::shared_ptr<const XPixels> readPixels(const Image& image) {
  if (const auto* pixels = dynamic_cast<const XPixels*>(&image)) {
    return std::make_shared<XPixels>(*pixels);
  }
  const auto* screen = dynamic_cast<const ScreenArea*>(&image);
  if (screen == nullptr || screen->width() <= 0 || screen->height() <= 0) {
    return nullptr;
  }
  auto result = std::make_shared<std::shared_ptr<XPixels>>();
  const ScreenArea copy = *screen;
  if (!helper().run(kCaptureTimeout, [result, copy] { *result = materialise(copy); })) {
    return nullptr;
  }
  return std::move(*result);
}

bool displayReadable() {
  // A hung server must not hang the probe; it counts as not granting.
  auto readable = std::make_shared<bool>(false);
  const bool answered = runWithin(kXReplyTimeout, [readable] {
    auto x = XConnection::open();
    if (x == nullptr) {
      return;
    }
    ::Display* display = x->display();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, DefaultRootWindow(display), &attributes)) {
      return;
    }
    const XImageRef pixel(
        XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap));
    *readable = pixel != nullptr && x->sync() == 0 && !x->lost();
  });
  return answered && *readable;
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

ImageRef cropImage(const Image& image, std::int64_t x, std::int64_t y, std::int64_t width,
                   std::int64_t height) {
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > image.width() ||
      y + height > image.height()) {
    return nullptr;
  }
  // Only the part is read from the server when it is encoded.
  if (const auto* screen = dynamic_cast<const ScreenArea*>(&image)) {
    return screen->part(x, y, width, height);
  }
  if (const auto* pixels = dynamic_cast<const XPixels*>(&image)) {
    return pixels->part(x, y, width, height);
  }
  return nullptr;
}

}  // namespace quillfen::platform::linux_desktop::x11_capture
