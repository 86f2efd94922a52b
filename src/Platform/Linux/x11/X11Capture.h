// Screen capture from the X server named by DISPLAY: the first XRandR monitor (else the whole
// screen), read with MIT-SHM when the server offers it, else XGetImage; PNG through ISA-L's
// deflate. A ScreenReader keeps one display connection for its captures and one helper thread
// that performs them, one at a time, so calls from any thread are safe.
//
// captureImage delivers the rectangle of the screen, not yet its pixels: they are read when the
// image is encoded, a band of rows at a time through a small shared memory segment straight into
// the encoder, so that a screenshot never holds the whole screen in memory. The black areas and a
// crop apply to what is read then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Platform.h"
#include "image/XPixels.h"
#include "posix/Bounded.h"
#include "rules/WindowAreas.h"

namespace quillfen::platform::linux_desktop::x11_capture {

struct CaptureConnection;

// The layer's display connection for listings and captures, with the one helper thread that
// performs them, one at a time, so that calls from any thread are safe and a request's
// screenshot starts no thread of its own.
class ScreenReader {
 public:
  ScreenReader();
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Completions run synchronously on the calling thread, after at most a few seconds: a
  // server that does not answer in time gives the error "the X server does not answer".
  void getShareableContent(ShareableContentCompletion completion);
  void captureImage(const Display& display, std::int64_t width, std::int64_t height,
                    CaptureCompletion completion);

  // The two below take only images that captureImage and cropImage made (handleCast: any
  // other is a programming error).
  // Reads the pixels of a captured image from the server, bounded like the capture, and
  // encodes them as they arrive (PngStream); nullopt when they cannot be read whole.
  std::optional<std::vector<std::uint8_t>> encodePng(const Image& image);
  // The pixels of a captured image in memory of their own, black areas included; nullptr
  // when they cannot be read. For measuring encoders and for tests: a screenshot never needs
  // them whole.
  std::shared_ptr<const XPixels> readPixels(const Image& image);

 private:
  std::shared_ptr<CaptureConnection> connection_;
  BoundedWorker helper_;  // after connection_: its items hold the connection
};

// The functions below take only images that ScreenReader::captureImage and cropImage made.
// Fills the areas (in the image's own coordinates) black in an image captureImage made and
// has not yet handed on; areas outside the image are clipped.
void fillBlack(const ImageRef& image, std::span<const Area> areas);

// The part of a captured image inside the rectangle; nullptr when the rectangle leaves it.
ImageRef cropImage(const Image& image, std::int64_t x, std::int64_t y, std::int64_t width,
                   std::int64_t height);

// True when DISPLAY opens and its root window's pixels can be read.
bool displayReadable();

}  // namespace quillfen::platform::linux_desktop::x11_capture
