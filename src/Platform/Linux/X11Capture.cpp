#include "X11Capture.h"

namespace quillfen::platform::linux_desktop::x11_capture {

void getShareableContent(ShareableContentCompletion completion) {
  completion(std::nullopt, std::string("no X display"));
}
void captureImage(const Display&, std::int64_t, std::int64_t, CaptureCompletion completion) {
  completion(nullptr, std::string("no X display"));
}
std::optional<std::vector<std::uint8_t>> encodePng(const Image&) {
  return std::nullopt;
}
bool displayReadable() {
  return false;
}

}  // namespace quillfen::platform::linux_desktop::x11_capture
