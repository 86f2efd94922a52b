#include "PosixFiles.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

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
  int release() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

class MappedFile final : public FileContents {
 public:
  MappedFile(void* address, std::size_t size) : address_(address), size_(size) {}
  ~MappedFile() override { ::munmap(address_, size_); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::span<const std::uint8_t> bytes() const override {
    return {static_cast<const std::uint8_t*>(address_), size_};
  }

 private:
  void* address_;
  std::size_t size_;
};

class BufferedFile final : public FileContents {
 public:
  explicit BufferedFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::span<const std::uint8_t> bytes() const override { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Files that cannot be mapped (pipes, /proc entries reporting size 0) are read in full.
std::unique_ptr<FileContents> readByStream(int fd, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("read", path, errno);
    }
    if (n == 0) {
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return std::make_unique<BufferedFile>(std::move(bytes));
}

// A write that failed: the temporary file goes, the destination stays as it was.
[[noreturn]] void abandon(const std::string& temporary, const std::string& path, int error) {
  ::unlink(temporary.c_str());
  fail("write", path, error);
}

}  // namespace

std::unique_ptr<FileContents> PosixFiles::readFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    fail("read", path, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    fail("read", path, errno);
  }
  if (S_ISDIR(info.st_mode)) {
    fail("read", path, EISDIR);
  }
  if (!S_ISREG(info.st_mode) || info.st_size == 0) {
    return readByStream(fd.get(), path);
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (address == MAP_FAILED) {
    return readByStream(fd.get(), path);
  }
  return std::make_unique<MappedFile>(address, size);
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
  if (file.release() != 0) {
    abandon(temporary, path, errno);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    abandon(temporary, path, errno);
  }
}

std::array<std::uint8_t, 32> PosixFiles::sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // One-shot EVP digest; it only fails on allocation failure, which leaves the zero digest.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace quillfen::platform::linux_desktop
