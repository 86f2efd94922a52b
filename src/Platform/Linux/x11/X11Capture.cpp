#include "x11/X11Capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "Ownership.h"
#include "image/PngStream.h"
#include "x11/X11Connection.h"

namespace quillfen::platform::linux_desktop::x11_capture {

struct Rectangle {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The reader's display connection, and what it last learnt of the server. Shared with the
// helper's work: a helper that the server left hanging may still hold it after the reader is
// gone.
struct CaptureConnection {
  std::mutex mutex;  // held by the one thread using the connection
  std::unique_ptr<XConnection> x;
  std::vector<Rectangle> monitors;
  std::optional<bool> sharedMemory;  // whether the server offers MIT-SHM, once asked
};

namespace {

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

// The open connection, opened again once the server went away; null when none opens. Called
// with the capture connection's mutex held.
XConnection* connection(CaptureConnection& s) {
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
BandRead readBandsShared(CaptureConnection& s, const Rectangle& area, const BandSink& sink) {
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
bool readBands(CaptureConnection& s, const Rectangle& area, const BandSink& sink) {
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

void readContent(CaptureConnection& s, ContentResult& result) {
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

void capture(CaptureConnection& s, CaptureResult& result, std::uint32_t displayId,
             std::int64_t width, std::int64_t height) {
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

// The screen's rectangle read into memory of its own, with its black areas.
std::shared_ptr<XPixels> materialise(CaptureConnection& s, const ScreenArea& screen) {
  const Rectangle& area = screen.area();
  const std::size_t stride = static_cast<std::size_t>(area.width) * 4;
  auto memory = std::make_shared<PixelMemory>(stride * static_cast<std::size_t>(area.height));
  if (memory->data() == nullptr) {
    return nullptr;
  }
  XPixels::Layout layout{area.width, area.height, stride, 16, 8, 0};
  const bool read = readBands(s, area, [&](const XPixels& band, int y) {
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

ScreenReader::ScreenReader() : connection_(std::make_shared<CaptureConnection>()) {}
ScreenReader::~ScreenReader() = default;

void ScreenReader::getShareableContent(ShareableContentCompletion completion) {
  auto result = std::make_shared<ContentResult>();
  if (!helper_.run(kXReplyTimeout, [c = connection_, result] { readContent(*c, *result); })) {
    completion(std::nullopt, std::string("the X server does not answer"));
    return;
  }
  completion(std::move(result->content), std::move(result->error));
}

void ScreenReader::captureImage(const Display& display, std::int64_t width, std::int64_t height,
                                CaptureCompletion completion) {
  auto result = std::make_shared<CaptureResult>();
  const std::uint32_t id = display.displayId;
  if (!helper_.run(kCaptureTimeout, [c = connection_, result, id, width, height] {
        capture(*c, *result, id, width, height);
      })) {
    completion(nullptr, std::string("the X server does not answer"));
    return;
  }
  completion(std::move(result->image), std::move(result->error));
}

void fillBlack(const ImageRef& image, std::span<const Area> areas) {
  // Made here and not yet shared: marking it before delivery is sound. The pixels stay as the
  // server has them; the areas are blacked out as each row is converted.
  if (const auto* screen = handleCast<ScreenArea>(image)) {
    const_cast<ScreenArea*>(screen)->blackOut(areas);
  }
}

std::optional<std::vector<std::uint8_t>> ScreenReader::encodePng(const Image& image) {
  const ScreenArea& screen = handleCast<ScreenArea>(image);
  // Read and encoded on the helper, band by band, bounded like the capture.
  struct Encoded {
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  auto result = std::make_shared<Encoded>();
  const Rectangle area = screen.area();
  if (area.width <= 0 || area.height <= 0) {
    return std::nullopt;
  }
  auto black = std::make_shared<const std::vector<Area>>(screen.blackAreas());
  if (!helper_.run(kCaptureTimeout, [c = connection_, result, area, black] {
        PngStream png(area.width, area.height, kPngCompressionLevel);
        if (readBands(*c, area, [&](const XPixels& band, int y) {
              return png.add(black->empty() ? band : bandOf(band, y, *black));
            })) {
          result->bytes = png.finish();
        }
      })) {
    return std::nullopt;
  }
  return std::move(result->bytes);
}

std::shared_ptr<const XPixels> ScreenReader::readPixels(const Image& image) {
  const ScreenArea& screen = handleCast<ScreenArea>(image);
  if (screen.width() <= 0 || screen.height() <= 0) {
    return nullptr;
  }
  auto result = std::make_shared<std::shared_ptr<XPixels>>();
  const ScreenArea copy = screen;
  if (!helper_.run(kCaptureTimeout,
                   [c = connection_, result, copy] { *result = materialise(*c, copy); })) {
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

ImageRef cropImage(const Image& image, std::int64_t x, std::int64_t y, std::int64_t width,
                   std::int64_t height) {
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > image.width() ||
      y + height > image.height()) {
    return nullptr;
  }
  // Only the part is read from the server when it is encoded.
  return handleCast<ScreenArea>(image).part(x, y, width, height);
}

}  // namespace quillfen::platform::linux_desktop::x11_capture
