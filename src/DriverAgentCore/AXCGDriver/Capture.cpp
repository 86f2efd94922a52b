// Screen capture and the executable digest: screenshot, screenshotArea and binarySha256.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "AXCGDriver/AXCGDriver.h"
#include "AXCGDriver/Box.h"
#include "ApprovedAppPolicy.h"
#include "ReceiptChain.h"

namespace quillfen {

namespace {

constexpr double kCaptureDeadline = 8.0;
// A piece of the executable: large enough that reading costs little beside hashing, small
// enough to stay in the cache.
constexpr std::size_t kDigestPiece = std::size_t{256} << 10;
constexpr double kDigestDeadline = 10.0;
// Where the pieces land: on a page boundary. The kernel copies into a buffer that starts off a
// cache line at a fraction of its speed, and a fresh vector of this size starts 16 bytes into a
// page (its own mapping), which slowed the whole digest (docs/benchmarks-archive.md).
constexpr std::align_val_t kDigestPieceAlignment{4096};

struct DigestPieceDeleter {
  void operator()(std::uint8_t* piece) const { ::operator delete[](piece, kDigestPieceAlignment); }
};

}  // namespace

std::vector<platform::WindowInfo> AXCGDriver::deniedWindows(
    const std::vector<std::string>& deniedApps) {
  const ApprovedAppPolicy policy({}, deniedApps);
  std::vector<platform::WindowInfo> denied;
  if (policy.denied().empty()) {
    return denied;
  }
  // Whole applications are denied: a window counts by every name of its owner.
  std::map<std::int32_t, bool> deniedProcess;
  for (const auto& window : platform_.workspace.windowsOnScreen()) {
    if (window.processId == 0) {
      continue;
    }
    auto known = deniedProcess.find(window.processId);
    if (known == deniedProcess.end()) {
      const auto names = platform_.workspace.processApplicationNames(window.processId);
      known = deniedProcess
                  .emplace(window.processId,
                           std::ranges::any_of(
                               names, [&](const std::string& name) { return policy.denies(name); }))
                  .first;
    }
    if (known->second) {
      denied.push_back(window);
    }
  }
  return denied;
}

void AXCGDriver::screenshot(const std::string& bundleId, const std::string& path,
                            const std::vector<std::string>& deniedApps) {
  writePng(awaitCapture(*beginCapture(bundleId, deniedApps, std::nullopt)), path);
}

void AXCGDriver::screenshotArea(const std::string& bundleId, const std::string& path,
                                const Rect& area, const std::vector<std::string>& deniedApps) {
  writePng(awaitCapture(*beginCapture(bundleId, deniedApps, area)), path);
}

void AXCGDriver::startCapture(const std::string& bundleId, const std::optional<Rect>& area,
                              const std::vector<std::string>& deniedApps) {
  capturing_.reset();
  capturing_ = beginCapture(bundleId, deniedApps, area);
}

void AXCGDriver::finishCapture(const std::string& bundleId, const std::string& path,
                               const std::optional<Rect>& area,
                               const std::vector<std::string>& deniedApps) {
  const auto capture = std::exchange(capturing_, nullptr);
  writePng(awaitCapture(capture ? *capture : *beginCapture(bundleId, deniedApps, area)), path);
}

namespace {

// The PNG of the captured image, or of its part inside `area` (in points, screen coordinates;
// clipped to the display, at the display's resolution); else why not. Captured as a whole
// display, then cropped: the crop is its own step, after whatever the capture leaves out.
std::variant<std::vector<std::uint8_t>, std::string> encodeCaptured(
    platform::Capture& service, const platform::Image& image, const platform::Display& display,
    const std::optional<Rect>& area) {
  platform::ImageRef cropped;
  if (area) {
    const double scaleX =
        display.width > 0 ? static_cast<double>(image.width()) / display.width : 1;
    const double scaleY =
        display.height > 0 ? static_cast<double>(image.height()) / display.height : 1;
    const auto clip = [](double value, std::int64_t limit) {
      return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::llround(value)), 0, limit);
    };
    // Screen coordinates; the display's own origin is its top-left corner.
    const double originX = static_cast<double>(display.x);
    const double originY = static_cast<double>(display.y);
    const std::int64_t left = clip((area->x - originX) * scaleX, image.width());
    const std::int64_t top = clip((area->y - originY) * scaleY, image.height());
    const std::int64_t right = clip((area->x - originX + area->width) * scaleX, image.width());
    const std::int64_t bottom = clip((area->y - originY + area->height) * scaleY, image.height());
    if (!std::isfinite(area->x + area->y + area->width + area->height) || right <= left ||
        bottom <= top) {
      return std::string("area outside the display");
    }
    cropped = service.cropImage(image, left, top, right - left, bottom - top);
    if (!cropped) {
      return std::string("crop");
    }
  }
  auto png = service.encodePng(cropped ? *cropped : image);
  if (!png || png->empty()) {
    return std::string("png encode");
  }
  return std::move(*png);
}

}  // namespace

void AXCGDriver::writePng(const std::vector<std::uint8_t>& png, const std::string& path) {
  written_.reset();
  platform_.files.writeFile(path, png);  // a FileError passes on unchanged
  if (digestWrites_) {
    written_ = sha256Hex(platform_.files, std::span<const std::uint8_t>(png));
  }
}

struct AXCGDriver::CaptureInFlight {
  std::shared_ptr<platform::Semaphore> done;
  std::shared_ptr<Box<std::vector<std::uint8_t>>> png;
  std::shared_ptr<Box<std::optional<std::string>>> error;
  double started = 0;
};

std::shared_ptr<AXCGDriver::CaptureInFlight> AXCGDriver::beginCapture(
    const std::string& bundleId, const std::vector<std::string>& deniedApps,
    const std::optional<Rect>& area) {
  // The whole first display, without the windows of denied applications; only while the
  // target runs, so that a request cannot photograph a desktop it has no application on.
  if (!platform_.workspace.anyRunning(bundleId)) {
    throw DriverError::appNotRunning(bundleId);
  }
  auto excluded = deniedWindows(deniedApps);
  auto capture = std::make_shared<CaptureInFlight>();
  capture->done = platform_.tasks.makeSemaphore();
  capture->png = Box<std::vector<std::uint8_t>>::make();
  capture->error = Box<std::optional<std::string>>::make();
  capture->started = platform_.tasks.now();

  // The task and the completions it starts may outlive the wait when the deadline passes
  // first; they hold only the capture service and the shared hand-over. Each path through them
  // fills at most one box and then signals once. The image is encoded (and read, where the
  // service reads it as it encodes) by the task too, so that the caller's work goes on
  // meanwhile.
  platform::Capture* const service = &platform_.capture;
  platform_.tasks.runAsync([service, done = capture->done, png = capture->png,
                            error = capture->error, area, excluded = std::move(excluded)] {
    service->getShareableContent([service, done, png, error, area, excluded](
                                     std::optional<platform::ShareableContent> content,
                                     std::optional<std::string> contentError) {
      if (contentError) {
        error->put(std::move(contentError));
        done->signal();
        return;
      }
      if (!content || content->displays.empty()) {
        error->put(DriverError::screenshotFailed("no display").description());
        done->signal();
        return;
      }
      const platform::Display display = content->displays.front();
      service->captureImage(
          display, display.width, display.height, excluded,
          [service, done, png, error, area, display](platform::ImageRef captured,
                                                     std::optional<std::string> captureError) {
            if (captureError) {
              error->put(std::move(captureError));
            } else if (captured) {
              auto encoded = encodeCaptured(*service, *captured, display, area);
              if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&encoded)) {
                png->put(std::move(*bytes));
              } else {
                error->put(std::get<std::string>(std::move(encoded)));
              }
            }
            done->signal();
          });
    });
  });
  return capture;
}

std::vector<std::uint8_t> AXCGDriver::awaitCapture(CaptureInFlight& capture) {
  const double elapsed = platform_.tasks.now() - capture.started;
  capture.done->wait(std::max(0.0, kCaptureDeadline - elapsed));
  // Closing the boxes discards whatever a late task still delivers.
  const auto failure = capture.error->close();
  auto png = capture.png->close();
  if (failure) {
    throw DriverError::screenshotFailed(*failure);
  }
  if (png.empty()) {
    throw DriverError::screenshotFailed("nil image");
  }
  return png;
}

std::string AXCGDriver::binarySha256(const std::string& bundleId) {
  std::optional<std::string> executable;
  const auto running = platform_.workspace.firstRunning(bundleId);
  if (running && running->bundleLocation) {
    executable = platform_.workspace.bundleExecutable(*running->bundleLocation);
  }
  if (!executable) {
    if (const auto location = platform_.workspace.bundleLocation(bundleId)) {
      executable = platform_.workspace.bundleExecutable(*location);
    }
  }
  if (!executable) {
    throw DriverError::appNotRunning(bundleId);
  }
  return fileDigest(*executable);
}

std::string AXCGDriver::fileDigest(const std::string& path) {
  // Read in pieces into one small buffer, so that memory stays the same whatever the size,
  // and given up at a deadline checked between pieces. A FileError passes on unchanged.
  const auto file = platform_.files.openRegularFile(path);
  const auto sha256 = platform_.files.startSha256();
  const std::unique_ptr<std::uint8_t[], DigestPieceDeleter> buffer(
      static_cast<std::uint8_t*>(::operator new[](kDigestPiece, kDigestPieceAlignment)));
  const std::span<std::uint8_t> piece(buffer.get(), kDigestPiece);
  const double deadline = platform_.tasks.now() + kDigestDeadline;
  for (std::size_t got = file->read(piece); got > 0; got = file->read(piece)) {
    sha256->update(piece.first(got));
    if (platform_.tasks.now() > deadline) {
      throw DriverError::osFailure("digest of " + path + " not done within 10 s");
    }
  }
  return hexDigits(sha256->finish());
}

}  // namespace quillfen
