// CoreFoundation ownership and the conversions shared by the macOS layer's sources. Pure C++
// over CoreFoundation's C types; Foundation objects cross as their toll-free bridged CF types
// (NSString/CFStringRef, NSURL/CFURLRef, NSError/CFErrorRef). The definitions are in
// CFSupport.mm.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillfen::platform::macos {

// Owns one reference to a CoreFoundation object and releases it once. Objects returned by a
// function with Create or Copy in its name are already owned by the caller (adopt); objects
// obtained under the Get rule must be retained to be kept (retain).
template <typename T>
class CFRef {
 public:
  CFRef() = default;
  static CFRef adopt(T ref) { return CFRef(ref); }
  static CFRef retain(T ref) {
    if (ref != nullptr) {
      CFRetain(ref);
    }
    return CFRef(ref);
  }

  CFRef(const CFRef& other) : ref_(other.ref_) {
    if (ref_ != nullptr) {
      CFRetain(ref_);
    }
  }
  CFRef(CFRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CFRef& operator=(CFRef other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  ~CFRef() {
    if (ref_ != nullptr) {
      CFRelease(ref_);
    }
  }

  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  explicit CFRef(T ref) : ref_(ref) {}
  T ref_ = nullptr;
};

// A CFString of the UTF-8 text; null when the bytes are not valid UTF-8.
CFRef<CFStringRef> makeCFString(std::string_view utf8);

// The string as UTF-8; empty for null. Embedded NUL characters are kept.
std::string toUtf8(CFStringRef string);

// A file URL for a POSIX path (any bytes); a relative path counts from the current working
// directory. Null for an empty path.
CFRef<CFURLRef> makeFileURL(const std::string& path);

// The POSIX path of a file URL; nullopt for null or a URL that names no file.
std::optional<std::string> filePath(CFURLRef url);

// The error's localized description, the text Foundation shows a user for it.
std::string describeError(CFErrorRef error);

}  // namespace quillfen::platform::macos
