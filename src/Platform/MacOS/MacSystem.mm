// Semaphores and background tasks (Dispatch), time, whole-file reading (Foundation) and
// writing (POSIX), SHA-256 (CommonCrypto), the permission probes, and the host platform itself.
#include "MacPlatform.h"

#import <ApplicationServices/ApplicationServices.h>
#import <CommonCrypto/CommonDigest.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "CFSupport.h"

namespace quillfen::platform {

Platform hostPlatform() {
  // Never destroyed: detached capture and launch tasks may still run while the process exits.
  static auto* mac = new macos::MacPlatform;
  return Platform{*mac, *mac, *mac, *mac, *mac, *mac, *mac};
}

namespace macos {
namespace {

class MacSemaphore final : public Semaphore {
 public:
  MacSemaphore() : semaphore_(dispatch_semaphore_create(0)) {}
  void signal() override { dispatch_semaphore_signal(semaphore_); }
  bool wait(Seconds timeout) override {
    // Zero, negative and NaN time-outs look once; a time-out too large for dispatch_time's
    // signed nanoseconds waits without end.
    dispatch_time_t deadline = DISPATCH_TIME_NOW;
    if (timeout >= static_cast<double>(std::numeric_limits<std::int64_t>::max() / NSEC_PER_SEC)) {
      deadline = DISPATCH_TIME_FOREVER;
    } else if (timeout > 0) {
      deadline =
          dispatch_time(DISPATCH_TIME_NOW,
                        static_cast<std::int64_t>(timeout * static_cast<double>(NSEC_PER_SEC)));
    }
    return dispatch_semaphore_wait(semaphore_, deadline) == 0;
  }

 private:
  dispatch_semaphore_t semaphore_;  // an Objective-C object under ARC
};

class MappedFile final : public FileContents {
 public:
  explicit MappedFile(NSData* data) : data_(data) {}
  std::span<const std::uint8_t> bytes() const override {
    return {static_cast<const std::uint8_t*>(data_.bytes), data_.length};
  }

 private:
  NSData* data_;  // strong (ARC); the mapping lasts as long as the object
};

}  // namespace

std::shared_ptr<Semaphore> MacPlatform::makeSemaphore() { return std::make_shared<MacSemaphore>(); }

void MacPlatform::runAsync(std::function<void()> task) {
  // A global concurrent queue at the default quality of service: a thread of the system's
  // pool, never the caller's. The block holds the task until it has run.
  auto shared = std::make_shared<std::function<void()>>(std::move(task));
  dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), ^{
    @autoreleasepool {
      (*shared)();
    }
  });
}

Seconds MacPlatform::now() {
  // Monotonic: deadlines must not move when the wall clock is set.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void MacPlatform::sleep(Seconds seconds) {
  if (seconds > 0) {
    [NSThread sleepForTimeInterval:seconds];
  }
}

std::unique_ptr<FileContents> MacPlatform::readFile(const std::string& path) {
  // The error text is made inside the pool and thrown outside it: an exception must not
  // unwind through @autoreleasepool.
  std::unique_ptr<FileContents> contents;
  std::string failure;
  @autoreleasepool {
    const CFRef<CFURLRef> url = makeFileURL(path);
    NSError* error = nil;
    NSData* data = url ? [NSData dataWithContentsOfURL:(__bridge NSURL*)url.get()
                                               options:NSDataReadingMappedIfSafe
                                                 error:&error]
                       : nil;
    if (data != nil) {
      contents = std::make_unique<MappedFile>(data);
    } else {
      failure =
          error != nil ? describeError((__bridge CFErrorRef)error) : "cannot read \"" + path + "\"";
    }
  }
  if (!contents) {
    throw FileError(failure);
  }
  return contents;
}

void MacPlatform::writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // Written beside the destination and renamed over it (rename(2)), so that readers see the
  // old file or the whole new one, never a part; a failure removes the temporary file. rename
  // replaces a symbolic link at the destination instead of writing through it. POSIX calls
  // rather than NSDataWritingAtomic, whose auxiliary file and its clean-up are not specified.
  const auto failure = [&path](int error) {
    return FileError("cannot write " + path + ": " + std::strerror(error));
  };
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".qf-%08x%08x.tmp", arc4random(), arc4random());
    temporary = directory + name;
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      throw failure(errno);
    }
  }
  if (fd < 0) {
    throw failure(EEXIST);
  }
  int error = 0;
  std::size_t written = 0;
  while (error == 0 && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  // On disk before the name points at it: after a crash the name holds the old file or this.
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw failure(error);
  }
}

std::array<std::uint8_t, 32> MacPlatform::sha256(std::span<const std::uint8_t> bytes) {
  static_assert(CC_SHA256_DIGEST_LENGTH == 32);
  // CC_LONG is 32 bits: a larger buffer (an executable over 4 GiB) is fed in pieces, which
  // gives the same digest as the one-shot CC_SHA256.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  CC_SHA256_CTX context;
  CC_SHA256_Init(&context);
  for (std::size_t offset = 0; offset < bytes.size(); offset += kPiece) {
    const std::size_t length = std::min(kPiece, bytes.size() - offset);
    CC_SHA256_Update(&context, bytes.data() + offset, static_cast<CC_LONG>(length));
  }
  std::array<std::uint8_t, 32> digest{};
  CC_SHA256_Final(digest.data(), &context);
  return digest;
}

// None of the three needs a run loop or a thread of its own.
bool MacPlatform::accessibilityTrusted() { return AXIsProcessTrusted() != 0; }

bool MacPlatform::screenRecordingGranted() { return CGPreflightScreenCaptureAccess(); }

bool MacPlatform::requestScreenRecording() { return CGRequestScreenCaptureAccess(); }

}  // namespace macos
}  // namespace quillfen::platform
