#include "posix/PosixFiles.h"

#include <fcntl.h>
// OpenSSL's own SHA-256 (its assembly, with the SHA extensions where the processor has them)
// without the provider framework that EVP goes through: EVP's fetch links in and relocates
// every algorithm's tables (three quarters of the program's relocated data) and builds a
// library context at the first digest, which every request paid for one digest. OpenSSL 3
// marks these calls deprecated in favour of EVP; they remain in the 3.x series.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace quillfen::platform::linux_desktop {
namespace {

[[noreturn]] void fail(const char* verb, const std::string& path, int error) {
  throw FileError(std::string("cannot ") + verb + " " + path + ": " + std::strerror(error));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // close(2) reports write-back errors of some file systems (NFS); a write checks it.
  int closeNow() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  // Hands the descriptor over to a new owner.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class RegularFile final : public FileReader {
 public:
  RegularFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  std::size_t read(std::span<std::uint8_t> into) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), into.data(), into.size());
      if (n >= 0) {
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) {
        fail("read", path_, errno);
      }
    }
  }

 private:
  FileDescriptor fd_;
  std::string path_;
};

class OpensslSha256 final : public Sha256 {
 public:
  // The calls answer 0 only for a null context; a failure would leave the zero digest.
  OpensslSha256() : ok_(SHA256_Init(&context_) == 1) {}
  void update(std::span<const std::uint8_t> bytes) override {
    ok_ = ok_ && SHA256_Update(&context_, bytes.data(), bytes.size()) == 1;
  }
  std::array<std::uint8_t, 32> finish() override {
    std::array<std::uint8_t, 32> digest{};
    if (ok_) {
      SHA256_Final(digest.data(), &context_);
    }
    ok_ = false;
    return digest;
  }

 private:
  SHA256_CTX context_{};
  bool ok_;
};

// A write that failed: the temporary file goes, the destination stays as it was.
[[noreturn]] void abandon(const std::string& temporary, const std::string& path, int error) {
  ::unlink(temporary.c_str());
  fail("write", path, error);
}

}  // namespace

std::unique_ptr<FileReader> PosixFiles::openRegularFile(const std::string& path) {
  // Looked at before opening, so that no device is opened (opening some has effects), and
  // again after, for what the name pointed at in between. O_NONBLOCK: opening a FIFO waits for
  // a writer otherwise.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    fail("read", path, errno);
  }
  if (S_ISDIR(info.st_mode)) {
    fail("read", path, EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    throw FileError("cannot read " + path + ": not a regular file");
  }
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    fail("read", path, errno);
  }
  if (::fstat(fd.get(), &info) != 0) {
    fail("read", path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    throw FileError("cannot read " + path + ": not a regular file");
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<RegularFile>(fd.release(), path);
}

void PosixFiles::writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // Written beside the destination and renamed over it, so that readers see the old file or
  // the whole new one, never a part; a failure removes the temporary file. rename() replaces
  // a symbolic link at the destination instead of writing through it.
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::random_device entropy;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".qf-%08x%08x.tmp", entropy(), entropy());
    temporary = directory + name;
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      fail("write", path, errno);
    }
  }
  if (fd < 0) {
    fail("write", path, EEXIST);
  }
  FileDescriptor file(fd);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      abandon(temporary, path, errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // On disk before the name points at it: after a crash the name holds the old file or this.
  if (::fsync(file.get()) != 0) {
    abandon(temporary, path, errno);
  }
  if (file.closeNow() != 0) {
    abandon(temporary, path, errno);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    abandon(temporary, path, errno);
  }
}

std::unique_ptr<Sha256> PosixFiles::startSha256() {
  return std::make_unique<OpensslSha256>();
}

}  // namespace quillfen::platform::linux_desktop
