#include "X11Capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <png.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "X11Connection.h"

namespace quillfen::platform::linux_desktop::x11_capture {
namespace {

// An RGB image, three bytes per pixel, rows packed.
class RgbImage final : public Image {
 public:
  RgbImage(std::int64_t width, std::int64_t height)
      : width_(width), height_(height), pixels_(static_cast<std::size_t>(width * height * 3)) {}
  std::int64_t width() const override { return width_; }
  std::int64_t height() const override { return height_; }
  std::uint8_t* row(std::int64_t y) { return pixels_.data() + y * width_ * 3; }
  const std::uint8_t* row(std::int64_t y) const { return pixels_.data() + y * width_ * 3; }

 private:
  std::int64_t width_;
  std::int64_t height_;
  std::vector<std::uint8_t> pixels_;
};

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
    XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
    if (info != nullptr) {
      for (int i = 0; i < count; ++i) {
        const Rectangle r{info[i].x, info[i].y, info[i].width, info[i].height};
        if (r.width <= 0 || r.height <= 0) {
          continue;
        }
        if (info[i].primary) {
          result.insert(result.begin(), r);
        } else {
          result.push_back(r);
        }
      }
      XRRFreeMonitors(info);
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

// The pixels of a ZPixmap image as RGB. 32-bit pixels with 8-bit channels (every TrueColor
// visual of depth 24 or 32) take the fast path.
void copyPixels(const XImage& source, RgbImage& target) {
  const int rs = shiftOf(source.red_mask);
  const int gs = shiftOf(source.green_mask);
  const int bs = shiftOf(source.blue_mask);
  const bool fast = source.bits_per_pixel == 32 && source.byte_order == LSBFirst &&
                    (source.red_mask >> rs) == 0xff && (source.green_mask >> gs) == 0xff &&
                    (source.blue_mask >> bs) == 0xff;
  for (std::int64_t y = 0; y < target.height(); ++y) {
    std::uint8_t* out = target.row(y);
    if (fast) {
      const auto* in =
          reinterpret_cast<const std::uint8_t*>(source.data + y * source.bytes_per_line);
      for (std::int64_t x = 0; x < target.width(); ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, in + x * 4, 4);
        out[x * 3] = static_cast<std::uint8_t>(pixel >> rs);
        out[x * 3 + 1] = static_cast<std::uint8_t>(pixel >> gs);
        out[x * 3 + 2] = static_cast<std::uint8_t>(pixel >> bs);
      }
      continue;
    }
    for (std::int64_t x = 0; x < target.width(); ++x) {
      const unsigned long pixel =
          XGetPixel(const_cast<XImage*>(&source), static_cast<int>(x), static_cast<int>(y));
      const auto channel = [&](unsigned long mask, int shift) {
        const unsigned long max = mask >> shift;
        return max == 0 ? 0 : static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
      };
      out[x * 3] = channel(source.red_mask, rs);
      out[x * 3 + 1] = channel(source.green_mask, gs);
      out[x * 3 + 2] = channel(source.blue_mask, bs);
    }
  }
}

// Reads the rectangle through a shared memory segment: one copy less than XGetImage, which
// matters for a full screen. nullptr when MIT-SHM is absent or refused (a remote server).
std::shared_ptr<RgbImage> captureShared(XConnection& x, const Rectangle& area) {
  ::Display* display = x.display();
  if (!XShmQueryExtension(display)) {
    return nullptr;
  }
  const int screen = DefaultScreen(display);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                  static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                  nullptr, &segment, static_cast<unsigned>(area.width),
                                  static_cast<unsigned>(area.height));
  if (image == nullptr) {
    return nullptr;
  }
  std::shared_ptr<RgbImage> result;
  segment.shmid = shmget(
      IPC_PRIVATE,
      static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height),
      IPC_CREAT | 0600);
  if (segment.shmid >= 0) {
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    if (segment.shmaddr != reinterpret_cast<char*>(-1)) {
      if (XShmAttach(display, &segment) && x.sync() == 0) {
        if (XShmGetImage(display, DefaultRootWindow(display), image, area.x, area.y, AllPlanes) &&
            x.sync() == 0) {
          result = std::make_shared<RgbImage>(area.width, area.height);
          copyPixels(*image, *result);
        }
        XShmDetach(display, &segment);
        x.sync();
      }
      shmdt(segment.shmaddr);
    }
    shmctl(segment.shmid, IPC_RMID, nullptr);
  }
  image->data = nullptr;
  XDestroyImage(image);
  return result;
}

std::shared_ptr<RgbImage> captureCopied(XConnection& x, const Rectangle& area) {
  ::Display* display = x.display();
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                            AllPlanes, ZPixmap);
  x.sync();
  if (image == nullptr) {
    return nullptr;
  }
  auto result = std::make_shared<RgbImage>(area.width, area.height);
  copyPixels(*image, *result);
  XDestroyImage(image);
  return result;
}

}  // namespace

namespace {

// A whole capture may take longer than one exchange (a large screen over a slow link), but
// stays below the driver's own deadline for the screenshot.
constexpr std::chrono::milliseconds kCaptureTimeout{6000};

struct ContentResult {
  std::optional<ShareableContent> content;
  std::optional<std::string> error;
};

void readContent(ContentResult& result) {
  auto x = XConnection::open();
  if (x == nullptr) {
    result.error = "cannot open X display";
    return;
  }
  ShareableContent content;
  std::uint32_t id = 0;
  for (const auto& monitor : monitors(x->display())) {
    content.displays.push_back({id++, monitor.width, monitor.height, monitor.x, monitor.y});
  }
  if (x->lost()) {
    result.error = "X display connection lost";
    return;
  }
  result.content = std::move(content);
}

struct CaptureResult {
  ImageRef image;
  std::optional<std::string> error;
};

void capture(CaptureResult& result, std::uint32_t displayId, std::int64_t width,
             std::int64_t height) {
  auto x = XConnection::open();
  if (x == nullptr) {
    result.error = "cannot open X display";
    return;
  }
  const auto all = monitors(x->display());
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
  std::shared_ptr<RgbImage> image = captureShared(*x, area);
  if (image == nullptr && !x->lost()) {
    image = captureCopied(*x, area);
  }
  if (image == nullptr) {
    result.error = "cannot read the screen";
    return;
  }
  result.image = std::move(image);
}

}  // namespace

void getShareableContent(ShareableContentCompletion completion) {
  auto result = std::make_shared<ContentResult>();
  if (!runWithin(kXReplyTimeout, [result] { readContent(*result); })) {
    completion(std::nullopt, std::string("the X server does not answer"));
    return;
  }
  completion(std::move(result->content), std::move(result->error));
}

void captureImage(const Display& display, std::int64_t width, std::int64_t height,
                  CaptureCompletion completion) {
  auto result = std::make_shared<CaptureResult>();
  const std::uint32_t id = display.displayId;
  if (!runWithin(kCaptureTimeout,
                 [result, id, width, height] { capture(*result, id, width, height); })) {
    completion(nullptr, std::string("the X server does not answer"));
    return;
  }
  completion(std::move(result->image), std::move(result->error));
}

void fillBlack(const ImageRef& image, std::span<const Area> areas) {
  // Made here without const and not yet shared: changing it before delivery is sound.
  auto* rgb = const_cast<RgbImage*>(dynamic_cast<const RgbImage*>(image.get()));
  if (rgb == nullptr) {
    return;
  }
  for (const auto& area : areas) {
    const std::int64_t left = std::clamp<std::int64_t>(area.x, 0, rgb->width());
    const std::int64_t right =
        std::clamp<std::int64_t>(std::int64_t{area.x} + area.width, 0, rgb->width());
    const std::int64_t top = std::clamp<std::int64_t>(area.y, 0, rgb->height());
    const std::int64_t bottom =
        std::clamp<std::int64_t>(std::int64_t{area.y} + area.height, 0, rgb->height());
    for (std::int64_t y = top; y < bottom && left < right; ++y) {
      std::memset(rgb->row(y) + left * 3, 0, static_cast<std::size_t>((right - left) * 3));
    }
  }
}

std::optional<std::vector<std::uint8_t>> encodePng(const Image& image) {
  return encodePng(image, kPngCompressionLevel, kPngFilters);
}

std::optional<std::vector<std::uint8_t>> encodePng(const Image& image, int compressionLevel,
                                                   int filters) {
  const auto* rgb = dynamic_cast<const RgbImage*>(&image);
  if (rgb == nullptr || rgb->width() <= 0 || rgb->height() <= 0) {
    return std::nullopt;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    return std::nullopt;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> bytes;
  // libpng reports failures by longjmp; nothing with a destructor is live between here and
  // the end of the encoding except `bytes`, which is declared before the jump point.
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
  png_set_compression_level(png, compressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rgb->width()),
               static_cast<png_uint_32>(rgb->height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (std::int64_t y = 0; y < rgb->height(); ++y) {
    png_write_row(png, const_cast<png_bytep>(rgb->row(y)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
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
    XImage* pixel = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
    *readable = pixel != nullptr && x->sync() == 0 && !x->lost();
    if (pixel != nullptr) {
      XDestroyImage(pixel);
    }
  });
  return answered && *readable;
}

}  // namespace quillfen::platform::linux_desktop::x11_capture
