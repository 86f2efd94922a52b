#include "SeatLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillfen::platform::posix {
namespace {

class FlockHold final : public SeatHold {
 public:
  explicit FlockHold(int fd) : fd_(fd) {}
  ~FlockHold() override { ::close(fd_); }  // closing the descriptor drops the lock
  FlockHold(const FlockHold&) = delete;
  FlockHold& operator=(const FlockHold&) = delete;

 private:
  int fd_;
};

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw FileError("cannot " + what + " the seat lock " + path + ": " + std::strerror(error));
}

std::string componentOf(const char* display) {
  if (display == nullptr || *display == '\0') {
    return "none";
  }
  std::string name(display);
  for (char& c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    if (!kept) {
      c = '_';
    }
  }
  return name;
}

}  // namespace

std::string seatLockPath(const char* runtimeDir, const char* display, uid_t user) {
  const std::string name = componentOf(display);
  if (runtimeDir != nullptr && runtimeDir[0] == '/') {
    std::string dir(runtimeDir);
    while (dir.size() > 1 && dir.back() == '/') {
      dir.pop_back();
    }
    return dir + (dir == "/" ? "" : "/") + "quillfen-seat-" + name + ".lock";
  }
  return "/tmp/quillfen-seat-" + std::to_string(user) + "-" + name + ".lock";
}

std::unique_ptr<SeatHold> tryHoldSeatAt(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail("open", path, errno);
  }
  auto hold = std::make_unique<FlockHold>(fd);
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) {
    fail("inspect", path, errno);
  }
  if (!S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid()) {
    throw FileError("the seat lock " + path + " is not a regular file of this user");
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK) {
      return nullptr;
    }
    fail("take", path, errno);
  }
  return hold;
}

}  // namespace quillfen::platform::posix
