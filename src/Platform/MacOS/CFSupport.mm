#include "CFSupport.h"

#import <Foundation/Foundation.h>

#include <climits>

namespace quillfen::platform::macos {

CFRef<CFStringRef> makeCFString(std::string_view utf8) {
  return CFRef<CFStringRef>::adopt(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.data()),
                              static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false));
}

std::string toUtf8(CFStringRef string) {
  if (string == nullptr) {
    return {};
  }
  // CFStringGetBytes rather than CFStringGetCString: it needs no terminator and keeps NULs.
  // An unpaired surrogate has no UTF-8 form; without a loss byte the conversion would stop
  // there, so it becomes '?' and the rest of the text is kept.
  constexpr UInt8 kLossByte = '?';
  const CFRange whole = CFRangeMake(0, CFStringGetLength(string));
  CFIndex needed = 0;
  CFStringGetBytes(string, whole, kCFStringEncodingUTF8, kLossByte, false, nullptr, 0, &needed);
  std::string out(static_cast<std::size_t>(needed), '\0');
  CFIndex written = 0;
  CFStringGetBytes(string, whole, kCFStringEncodingUTF8, kLossByte, false,
                   reinterpret_cast<UInt8*>(out.data()), needed, &written);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

CFRef<CFURLRef> makeFileURL(const std::string& path) {
  if (path.empty()) {
    return {};
  }
  @autoreleasepool {
    // NSFileManager takes the path's bytes as they are (no UTF-8 requirement); fileURLWithPath:
    // resolves a relative path against the current working directory.
    NSString* string =
        [[NSFileManager defaultManager] stringWithFileSystemRepresentation:path.c_str()
                                                                    length:path.size()];
    if (string == nil) {
      return {};
    }
    NSURL* url = [NSURL fileURLWithPath:string];
    return CFRef<CFURLRef>::adopt(static_cast<CFURLRef>(CFBridgingRetain(url)));
  }
}

std::optional<std::string> filePath(CFURLRef url) {
  if (url == nullptr) {
    return std::nullopt;
  }
  char buffer[PATH_MAX];
  if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer),
                                        sizeof buffer)) {
    return std::nullopt;
  }
  return std::string(buffer);
}

std::string describeError(CFErrorRef error) {
  if (error == nullptr) {
    return "unknown error";
  }
  @autoreleasepool {
    NSString* text = ((__bridge NSError*)error).localizedDescription;
    return text != nil ? toUtf8((__bridge CFStringRef)text) : "unknown error";
  }
}

}  // namespace quillfen::platform::macos
