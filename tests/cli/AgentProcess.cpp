#include "AgentProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

extern char** environ;

namespace quillfen::test {

namespace {

[[noreturn]] void throwErrno(const char* what, int error = errno) {
  throw std::system_error(error, std::generic_category(), what);
}

// Owns one file descriptor.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read;
  Descriptor write;
};

void makePipe(Pipe& pipe) {
  // pipe(2), then FD_CLOEXEC: Darwin has no pipe2. runProcess makes its pipes and spawns under
  // one lock, so no child of another of its calls inherits these in between.
  int fds[2];
  if (::pipe(fds) != 0) {
    throwErrno("pipe");
  }
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  for (const int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      throwErrno("fcntl");
    }
  }
}

std::vector<std::string> childEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (changes.find(name) == changes.end()) {
      out.emplace_back(text);
    }
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      out.push_back(name + "=" + *value);
    }
  }
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    throwErrno("fcntl");
  }
}

// Reads what is there; answers false at end of file.
bool drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) {
      return false;
    }
    if (errno == EINTR) {
      continue;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  // A child that exits without reading its input must not kill this process.
  static const bool ignoringSigpipe = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignoringSigpipe;

  static std::mutex spawning;
  std::unique_lock<std::mutex> spawnLock(spawning);
  Pipe in, out, err;
  makePipe(in);
  makePipe(out);
  makePipe(err);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);

  // Ignored signals stay ignored across exec; give the child the default SIGPIPE back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envStrings = childEnvironment(options.environment);
  std::vector<char*> argv = pointers(argvStrings);
  std::vector<char*> envp = pointers(envStrings);

  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  spawnLock.unlock();
  if (spawned != 0) {
    throwErrno("posix_spawn", spawned);
  }
  in.read.reset();
  out.write.reset();
  err.write.reset();
  setNonBlocking(in.write.get());
  setNonBlocking(out.read.get());
  setNonBlocking(err.read.get());

  ProcessResult result;
  std::size_t written = 0;
  bool inputDone = options.input.empty();
  if (inputDone && options.closeInput) {
    in.write.reset();
  }
  bool outOpen = true;
  bool errOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (outOpen) {
      fds[count++] = {out.read.get(), POLLIN, 0};
    }
    if (errOpen) {
      fds[count++] = {err.read.get(), POLLIN, 0};
    }
    if (!inputDone && in.write.get() >= 0) {
      fds[count++] = {in.write.get(), POLLOUT, 0};
    }
    const int ready = ::poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      throwErrno("poll");
    }
    for (nfds_t i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      if (fds[i].fd == out.read.get()) {
        outOpen = drain(out.read.get(), result.out);
      } else if (fds[i].fd == err.read.get()) {
        errOpen = drain(err.read.get(), result.err);
      } else {
        const ssize_t put =
            ::write(in.write.get(), options.input.data() + written, options.input.size() - written);
        if (put > 0) {
          written += static_cast<std::size_t>(put);
        }
        // Done, or the child closed its input: either way nothing more goes in.
        if (put < 0 && errno == EPIPE) {
          inputDone = true;
          in.write.reset();
        } else if (written == options.input.size()) {
          inputDone = true;
          if (options.closeInput) {
            in.write.reset();
          }
        }
      }
    }
  }
  in.write.reset();

  // The child may have closed its output and still be running: hold it to the same deadline.
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
    if (ended == pid) {
      break;
    }
    if (ended < 0 && errno != EINTR) {
      throwErrno("waitpid");
    }
    if (ended == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timedOut = true;
        ::kill(pid, SIGKILL);
      } else {
        ::usleep(2000);
      }
    }
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace quillfen::test
