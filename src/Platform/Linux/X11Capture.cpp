#include "X11Capture.h"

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
#include <mutex>
#include <string>

#include "Ownership.h"
#include "X11Connection.h"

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

// Private memory for one captured image, in 2 MiB pages where the kernel offers them
// (transparent huge pages): a screen's worth of 4 KiB pages costs a fault each, to make and
// again to free, which on a virtual machine outweighs the rest of the capture.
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

// The captured image being assembled band by band in private memory, in the layout XPixels
// keeps: the server's own when it is already words of 8-bit channels, else 0x00RRGGBB words
// (16-bit, 10-bit channels, big-endian), converted as each band arrives.
class Assembly {
 public:
  explicit Assembly(const Rectangle& area) : area_(area) {}

  // Stores the band's `rows` rows as rows `y` onwards; false when no memory is left.
  bool store(const XImage& band, int y, int rows) {
    if (memory_ == nullptr && !start(band)) {
      return false;
    }
    std::uint8_t* out = memory_->data() + static_cast<std::size_t>(y) * stride_;
    const auto* in = reinterpret_cast<const std::uint8_t*>(band.data);
    const std::size_t line = static_cast<std::size_t>(band.bytes_per_line);
    if (!words_) {
      convertRows(band, rows, out);
    } else if (line == stride_) {
      std::memcpy(out, in, stride_ * static_cast<std::size_t>(rows));
    } else {
      for (int r = 0; r < rows; ++r) {
        std::memcpy(out + r * stride_, in + r * line, stride_);
      }
    }
    return true;
  }

  std::shared_ptr<XPixels> image() && {
    if (memory_ == nullptr) {
      return nullptr;
    }
    const std::uint8_t* pixels = memory_->data();
    return std::make_shared<XPixels>(layout_, pixels, std::move(memory_));
  }

 private:
  bool start(const XImage& band) {
    words_ = isWordLayout(band);
    layout_ = words_ ? layoutOf(band, area_.width, area_.height)
                     : XPixels::Layout{area_.width, area_.height, 0, 16, 8, 0};
    layout_.bytesPerLine = stride_ = static_cast<std::size_t>(area_.width) * 4;
    auto memory = std::make_shared<PixelMemory>(stride_ * static_cast<std::size_t>(area_.height));
    if (memory->data() == nullptr) {
      return false;
    }
    memory_ = std::move(memory);
    return true;
  }

  void convertRows(const XImage& source, int rows, std::uint8_t* out) const {
    const int rs = shiftOf(source.red_mask);
    const int gs = shiftOf(source.green_mask);
    const int bs = shiftOf(source.blue_mask);
    const auto channel = [](unsigned long pixel, unsigned long mask, int shift) -> std::uint8_t {
      const unsigned long max = mask >> shift;
      return max == 0 ? 0 : static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < area_.width; ++x) {
        const unsigned long pixel = XGetPixel(const_cast<XImage*>(&source), x, y);
        std::uint8_t* at = out + y * stride_ + static_cast<std::size_t>(x) * 4;
        at[0] = channel(pixel, source.blue_mask, bs);
        at[1] = channel(pixel, source.green_mask, gs);
        at[2] = channel(pixel, source.red_mask, rs);
        at[3] = 0;
      }
    }
  }

  Rectangle area_;
  bool words_ = true;
  std::size_t stride_ = 0;
  XPixels::Layout layout_;
  std::shared_ptr<PixelMemory> memory_;
};

// Reads the rectangle a band of rows at a time through one small shared memory segment, which
// the server writes straight into and which is gone when the capture returns; the image is
// assembled in private memory. nullptr when MIT-SHM is absent or refused (a remote server).
std::shared_ptr<XPixels> captureShared(Session& s, const Rectangle& area) {
  XConnection& x = *s.x;
  ::Display* display = x.display();
  if (!s.sharedMemory) {
    s.sharedMemory = XShmQueryExtension(display) == True;
  }
  if (!*s.sharedMemory) {
    return nullptr;
  }
  const int screen = DefaultScreen(display);
  const int bandRows = std::min(rowsPerBand(area.width), area.height);
  XShmSegmentInfo segment{};
  const XShmImageRef image(XShmCreateImage(
      display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
      ZPixmap, nullptr, &segment, static_cast<unsigned>(area.width),
      static_cast<unsigned>(bandRows)));
  if (image == nullptr) {
    return nullptr;
  }
  const std::size_t size =
      static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(bandRows);
  SharedMemorySegment owned(size);
  if (owned.id() < 0) {
    return nullptr;
  }
  segment.shmid = owned.id();
  const SharedMemoryMapping mapping(segment.shmid);
  if (mapping.address() == nullptr) {
    return nullptr;
  }
  // Linux lets the server attach a segment already marked for removal; marked now, it goes with
  // the last detachment however the process ends, even while a hung server keeps this helper.
  owned.markForRemoval();
  segment.shmaddr = image->data = mapping.address();
  segment.readOnly = False;  // the server writes
  prefault(mapping.address(), size);
  if (!XShmAttach(display, &segment)) {
    return nullptr;
  }
  // The first image request answers only once the server has attached the segment, so one
  // exchange does both; a refused attach fails it.
  Assembly assembly(area);
  bool got = true;
  for (int y = 0; got && y < area.height; y += bandRows) {
    const int rows = std::min(bandRows, area.height - y);
    image->height = rows;
    got = XShmGetImage(display, DefaultRootWindow(display), image.get(), area.x, area.y + y,
                       AllPlanes) &&
          !x.lost() && assembly.store(*image, y, rows);
  }
  image->height = bandRows;
  XShmDetach(display, &segment);
  XFlush(display);
  if (!got) {
    x.sync();  // collects the refusal, so that it is not charged to a later exchange
    s.sharedMemory = false;
    return nullptr;
  }
  return std::move(assembly).image();
}

// The same bands copied through the connection, for a server without MIT-SHM.
std::shared_ptr<XPixels> captureCopied(XConnection& x, const Rectangle& area) {
  ::Display* display = x.display();
  const int bandRows = std::min(rowsPerBand(area.width), area.height);
  Assembly assembly(area);
  for (int y = 0; y < area.height; y += bandRows) {
    const int rows = std::min(bandRows, area.height - y);
    const XImageRef band(XGetImage(display, DefaultRootWindow(display), area.x, area.y + y,
                                   static_cast<unsigned>(area.width), static_cast<unsigned>(rows),
                                   AllPlanes, ZPixmap));
    if (band == nullptr || x.lost() || !assembly.store(*band, y, rows)) {
      x.sync();
      return nullptr;
    }
  }
  return std::move(assembly).image();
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
  std::shared_ptr<XPixels> image = captureShared(s, area);
  if (image == nullptr && !x->lost()) {
    image = captureCopied(*x, area);
  }
  if (image == nullptr) {
    result.error = "cannot read the screen";
    return;
  }
  result.image = std::move(image);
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
  // server wrote them; the areas are blacked out as each row is converted.
  auto* pixels = const_cast<XPixels*>(dynamic_cast<const XPixels*>(image.get()));
  if (pixels != nullptr) {
    pixels->blackOut(areas);
  }
}

std::optional<std::vector<std::uint8_t>> encodePng(const Image& image) {
  return encodePng(image, kPngCompressionLevel);
}

// The PNG is the signature, IHDR, one IDAT holding the zlib stream of all scanlines, and IEND
// (PNG specification, sections 5 and 11). Rows are converted a band at a time into a buffer
// that stays in the cache and compressed from there, so the RGB image never exists whole.
std::optional<std::vector<std::uint8_t>> encodePng(const Image& image, int compressionLevel) {
  const auto* pixels = dynamic_cast<const XPixels*>(&image);
  if (pixels == nullptr || pixels->width() <= 0 || pixels->height() <= 0 || compressionLevel < 0 ||
      compressionLevel > 3) {
    return std::nullopt;
  }
  const auto width = static_cast<std::size_t>(pixels->width());
  const auto height = static_cast<std::size_t>(pixels->height());
  const std::size_t stride = width * 3 + 1;
  // An IDAT chunk and ISA-L's counters hold at most 2^31 - 1 bytes.
  if (width > 0x7fffffff / 3 || stride * height > 0x7fffffff / 2) {
    return std::nullopt;
  }

  constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  constexpr std::size_t kHeaderLength = 13;
  constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
  std::vector<std::uint8_t> bytes(sizeof kSignature + kChunkOverhead + kHeaderLength + 8);
  std::memcpy(bytes.data(), kSignature, sizeof kSignature);
  std::size_t at = sizeof kSignature;
  std::uint8_t* header = bytes.data() + at + 8;
  putBigEndian32(header, static_cast<std::uint32_t>(width));
  putBigEndian32(header + 4, static_cast<std::uint32_t>(height));
  header[8] = 8;   // bit depth
  header[9] = 2;   // colour type: truecolour (RGB)
  header[10] = 0;  // compression: deflate
  header[11] = 0;  // filter method: adaptive (every row here says None)
  header[12] = 0;  // no interlace
  closeChunk(bytes, at, "IHDR", kHeaderLength);
  at += kChunkOverhead + kHeaderLength;
  const std::size_t idat = at;

  // The scratch memory below is left uninitialised (ISA-L sets up its own tables), so that only
  // the pages the encoder writes are ever faulted in: fresh pages are dear on this kind of
  // machine, and these are freed again at once.
  const std::size_t levelSize = levelBufferSize(compressionLevel);
  const std::unique_ptr<std::uint8_t[]> levelBuffer(levelSize == 0 ? nullptr
                                                                   : new std::uint8_t[levelSize]);
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = static_cast<std::uint32_t>(compressionLevel);
  stream.level_buf = levelBuffer.get();
  stream.level_buf_size = static_cast<std::uint32_t>(levelSize);
  stream.gzip_flag = IGZIP_ZLIB;
  stream.flush = NO_FLUSH;

  // About 128 kB of rows at a time, plus the byte the conversion may write beyond them.
  const std::size_t bandRows = std::clamp<std::size_t>((128 * 1024) / stride, 1, height);
  const std::unique_ptr<std::uint8_t[]> band(new std::uint8_t[bandRows * stride + 1]);
  // Interface pixels compress about twentyfold; the buffer grows when they do not.
  std::size_t capacity = std::max<std::size_t>(stride * height / 8, 64 * 1024);
  std::unique_ptr<std::uint8_t[]> compressed(new std::uint8_t[capacity]);
  std::size_t written = 0;
  for (std::size_t first = 0; first < height; first += bandRows) {
    const std::size_t rows = std::min(bandRows, height - first);
    for (std::size_t r = 0; r < rows; ++r) {
      pixels->scanline(static_cast<std::int64_t>(first + r), band.get() + r * stride);
    }
    stream.next_in = band.get();
    stream.avail_in = static_cast<std::uint32_t>(rows * stride);
    stream.end_of_stream = first + rows == height ? 1 : 0;
    for (;;) {
      if (capacity - written < 1024) {
        std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[capacity * 2]);
        std::memcpy(larger.get(), compressed.get(), written);
        compressed = std::move(larger);
        capacity *= 2;
      }
      stream.next_out = compressed.get() + written;
      stream.avail_out =
          static_cast<std::uint32_t>(std::min<std::size_t>(capacity - written, 0x7fffffff));
      const std::uint32_t before = stream.avail_out;
      if (isal_deflate(&stream) != COMP_OK) {
        return std::nullopt;
      }
      written += before - stream.avail_out;
      const bool done =
          stream.end_of_stream ? stream.internal_state.state == ZSTATE_END : stream.avail_in == 0;
      if (done) {
        break;
      }
    }
  }
  if (written > 0x7fffffff) {
    return std::nullopt;
  }
  bytes.resize(idat + 8 + written + 4 + kChunkOverhead);
  std::memcpy(bytes.data() + idat + 8, compressed.get(), written);
  closeChunk(bytes, idat, "IDAT", written);
  at = idat + kChunkOverhead + written;
  closeChunk(bytes, at, "IEND", 0);
  return bytes;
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
  const auto* pixels = dynamic_cast<const XPixels*>(&image);
  if (pixels == nullptr || x < 0 || y < 0 || width <= 0 || height <= 0 ||
      x + width > pixels->width() || y + height > pixels->height()) {
    return nullptr;
  }
  return pixels->part(x, y, width, height);
}

}  // namespace quillfen::platform::linux_desktop::x11_capture
