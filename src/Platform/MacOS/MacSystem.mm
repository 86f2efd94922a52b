// Semaphores and background tasks (Dispatch), time, reading regular files in pieces and
// writing whole files (POSIX), SHA-256 (CommonCrypto), the permission probes, and the host
// platform itself.
#include "MacPlatform.h"

#import <ApplicationServices/ApplicationServices.h>
#import <CommonCrypto/CommonDigest.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <fcntl.h>
#include <sys/stat.h>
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
#include <span>
#include <string>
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

class RegularFile final : public FileReader {
 public:
  RegularFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~RegularFile() override { ::close(fd_); }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  std::size_t read(std::span<std::uint8_t> into) override {
    for (;;) {
      const ssize_t n = ::read(fd_, into.data(), into.size());
      if (n >= 0) {
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) {
        throw FileError("cannot read " + path_ + ": " + std::strerror(errno));
      }
    }
  }

 private:
  int fd_;
  std::string path_;
};

class CommonCryptoSha256 final : public Sha256 {
 public:
  CommonCryptoSha256() { CC_SHA256_Init(&context_); }
  void update(std::span<const std::uint8_t> bytes) override {
    // CC_LONG is 32 bits: a larger piece is fed in parts, which gives the same digest.
    constexpr std::size_t kPart = std::size_t{1} << 30;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kPart) {
      const std::size_t length = std::min(kPart, bytes.size() - offset);
      CC_SHA256_Update(&context_, bytes.data() + offset, static_cast<CC_LONG>(length));
    }
  }
  std::array<std::uint8_t, 32> finish() override {
    static_assert(CC_SHA256_DIGEST_LENGTH == 32);
    std::array<std::uint8_t, 32> digest{};
    CC_SHA256_Final(digest.data(), &context_);
    return digest;
  }

 private:
  CC_SHA256_CTX context_;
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

std::unique_ptr<FileReader> MacPlatform::openRegularFile(const std::string& path) {
  // Looked at before opening, so that no device is opened (opening some has effects), and
  // again after, for what the name pointed at in between. O_NONBLOCK: opening a FIFO waits for
  // a writer otherwise. Symbolic links are followed.
  const auto failure = [&path](int error) {
    return FileError("cannot read " + path + ": " + std::strerror(error));
  };
  const auto notRegular = [&path] {
    return FileError("cannot read " + path + ": not a regular file");
  };
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw failure(errno);
  }
  if (S_ISDIR(info.st_mode)) {
    throw failure(EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    throw notRegular();
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    throw failure(errno);
  }
  auto file = std::make_unique<RegularFile>(fd, path);  // closes it on every way out
  if (::fstat(fd, &info) != 0) {
    throw failure(errno);
  }
  if (!S_ISREG(info.st_mode)) {
    throw notRegular();
  }
  return file;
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

std::unique_ptr<Sha256> MacPlatform::startSha256() {
  return std::make_unique<CommonCryptoSha256>();
}

// None of them needs a run loop or a thread of its own, and none prompts.
bool MacPlatform::accessibilityTrusted() { return AXIsProcessTrusted() != 0; }

// The grant CGEventPost needs, which the system keeps apart from the trust AX reads need.
bool MacPlatform::eventPostingGranted() { return CGPreflightPostEventAccess(); }

bool MacPlatform::screenRecordingGranted() { return CGPreflightScreenCaptureAccess(); }

bool MacPlatform::requestScreenRecording() { return CGRequestScreenCaptureAccess(); }

}  // namespace macos
}  // namespace quillfen::platform
