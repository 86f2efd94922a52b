#include "McpServer.h"

#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "RequestInput.h"
#include "StandardStreams.h"

extern char** environ;

namespace quillfen::mcp {

namespace {

using Clock = std::chrono::steady_clock;

// The largest response and screenshot read back: far above any receipt of a bounded tree walk
// or any display's PNG, and a bound on what a misbehaving child can make the server hold.
constexpr std::size_t kMaxReadBytes = std::size_t{256} << 20;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

std::string errnoText(int error) {
  return std::strerror(error);
}

// The running program's own file: a tool call runs it again in run mode.
std::string selfProgram() {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
}

std::optional<std::string> readFileBase64(const std::string& path) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > kMaxReadBytes) {
    return std::nullopt;
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 || bytes.size() + static_cast<std::size_t>(got) > kMaxReadBytes) {
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

// Standard input split into lines, each at most kMaxMessageBytes.
class LineReader {
 public:
  enum class Result { line, overlong, end };

  Result next(std::string& line) {
    for (;;) {
      const std::size_t newline = buffer_.find('\n', scanned_);
      if (newline != std::string::npos) {
        const bool overlong = skipping_;
        line.assign(buffer_, 0, newline);
        buffer_.erase(0, newline + 1);
        scanned_ = 0;
        skipping_ = false;
        if (overlong) {
          return Result::overlong;
        }
        return Result::line;
      }
      scanned_ = buffer_.size();
      if (buffer_.size() > kMaxMessageBytes) {
        // Kept no further: the rest of this line is dropped as it comes.
        skipping_ = true;
        buffer_.clear();
        scanned_ = 0;
      }
      if (ended_) {
        if (!buffer_.empty() && !skipping_) {
          line = std::move(buffer_);
          buffer_.clear();
          return Result::line;
        }
        if (skipping_) {
          skipping_ = false;
          return Result::overlong;
        }
        return Result::end;
      }
      char chunk[1 << 16];
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        ended_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool skipping_ = false;
  bool ended_ = false;
};

void writeLine(const std::string& text) {
  writeStandardOutput(text + "\n");
}

}  // namespace

RunOutcome runInChild(const std::string& program, const std::string& requestText,
                      std::chrono::milliseconds bound) {
  RunOutcome outcome;
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    outcome.failure = "pipe: " + errnoText(errno);
    return outcome;
  }
  Descriptor inputRead(input[0]);
  Descriptor inputWrite(input[1]);
  if (::pipe2(output, O_CLOEXEC) != 0) {
    outcome.failure = "pipe: " + errnoText(errno);
    return outcome;
  }
  Descriptor outputRead(output[0]);
  Descriptor outputWrite(output[1]);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, inputRead.get(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDOUT_FILENO);
  std::string argv0 = program;
  std::string mode = "run";
  char* const arguments[] = {argv0.data(), mode.data(), nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    outcome.failure = "cannot start " + program + ": " + errnoText(spawned);
    return outcome;
  }
  inputRead.reset();
  outputWrite.reset();
  ::fcntl(inputWrite.get(), F_SETFL, O_NONBLOCK);

  // The request goes in while the response comes out, so that neither pipe can fill and
  // stop both processes.
  const Clock::time_point deadline = Clock::now() + bound;
  std::size_t written = 0;
  bool overflow = false;
  bool timedOut = false;
  if (requestText.empty()) {
    inputWrite.reset();
  }
  while (outputRead.get() >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd ready[2] = {{outputRead.get(), POLLIN, 0}, {inputWrite.get(), POLLOUT, 0}};
    const nfds_t count = inputWrite.get() >= 0 ? 2 : 1;
    const int polled =
        ::poll(ready, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (polled < 0 && errno != EINTR) {
      outcome.failure = "poll: " + errnoText(errno);
      break;
    }
    if (polled <= 0) {
      continue;
    }
    if (count == 2 && (ready[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t put =
          ::write(inputWrite.get(), requestText.data() + written, requestText.size() - written);
      if (put > 0) {
        written += static_cast<std::size_t>(put);
      }
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == requestText.size()) {
        inputWrite.reset();  // done, or the child stopped reading: it answers what it has
      }
    }
    if ((ready[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      char chunk[1 << 16];
      const ssize_t got = ::read(outputRead.get(), chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        outputRead.reset();
      } else if (outcome.output.size() + static_cast<std::size_t>(got) > kMaxReadBytes) {
        overflow = true;
        break;
      } else {
        outcome.output.append(chunk, static_cast<std::size_t>(got));
      }
    }
  }
  inputWrite.reset();
  outputRead.reset();
  if (timedOut || overflow || !outcome.failure.empty()) {
    ::kill(child, SIGKILL);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    outcome.failure = "the run-mode process took more than " +
                      std::to_string(bound.count() / 1000) + " s and was killed";
  } else if (overflow) {
    outcome.failure = "the run-mode process wrote more than " +
                      std::to_string(kMaxReadBytes >> 20) + " MiB and was killed";
  } else if (outcome.failure.empty() && !WIFEXITED(status)) {
    outcome.failure = "the run-mode process ended by signal " +
                      std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

int serve(const char* sessionPath) {
  if (sessionPath == nullptr || *sessionPath == '\0') {
    writeStandardError("mcp: a session file is required: QuillfenDriverAgent mcp SESSION.json\n");
    return kStatusSessionUnreadable;
  }
  const std::string path(sessionPath);
  nlohmann::json session;
  {
    // Non-blocking, so that a FIFO without a writer cannot hold the start; read within the
    // request's own bounds.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
      writeStandardError("mcp: cannot open the session " + path + ": " + errnoText(errno) + "\n");
      return kStatusSessionUnreadable;
    }
    try {
      session = readSession(readRequestInput(fd.get()));
    } catch (const DecodeError& error) {
      writeStandardError("mcp: the session " + path + " is not a request: " + error.what() + "\n");
      return kStatusSessionUnreadable;
    }
  }

  const std::string program = selfProgram();
  const auto run = [&program](const std::string& requestText) {
    return runInChild(program, requestText, kRunBound);
  };
  // The session as it stands, without actions, is admitted or refused as a request: one
  // refused is refused for every call, so the server does not start.
  {
    const RunOutcome admission = run(session.dump());
    DriverResponse response;
    try {
      if (!admission.failure.empty()) {
        writeStandardError("mcp: cannot run a request: " + admission.failure + "\n");
        return kStatusNoRunMode;
      }
      response = fromJson<DriverResponse>(nlohmann::json::parse(admission.output));
    } catch (const std::exception& error) {
      writeStandardError("mcp: the run-mode process gave no readable response (exit status " +
                         std::to_string(admission.status) + "): " + error.what() + "\n");
      return kStatusNoRunMode;
    }
    if (!response.ok) {
      writeStandardError("mcp: the session " + path +
                         " is refused: " + response.error.value_or("not ok") + "\n");
      return kStatusSessionRefused;
    }
  }

  Server server(std::move(session), Host{run, readFileBase64});
  LineReader reader;
  std::string line;
  for (;;) {
    const LineReader::Result result = reader.next(line);
    if (result == LineReader::Result::end) {
      return 0;
    }
    if (result == LineReader::Result::overlong) {
      writeLine(errorResponse(nullptr, kParseError,
                              "parse error: a message is at most " +
                                  std::to_string(kMaxMessageBytes) + " bytes")
                    .dump());
      continue;
    }
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.find_first_not_of(" \t") == std::string::npos) {
      continue;
    }
    if (const std::optional<std::string> answer = server.answerLine(line)) {
      writeLine(*answer);
    }
  }
}

}  // namespace quillfen::mcp
