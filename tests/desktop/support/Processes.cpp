#include "Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillfen::desktop_test {
namespace {

std::vector<std::string> buildEnvironment(const EnvironmentChange& change) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    bool dropped = change.assignments.contains(name);
    for (const std::string& removed : change.removals) {
      dropped = dropped || removed == name;
    }
    if (!dropped) {
      result.emplace_back(text);
    }
  }
  for (const auto& [name, value] : change.assignments) {
    result.push_back(name + "=" + value);
  }
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

pid_t spawn(const std::string& executable, std::vector<std::string> argv,
            const EnvironmentChange& environment, posix_spawn_file_actions_t* actions) {
  std::vector<std::string> env = buildEnvironment(environment);
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, executable.c_str(), actions, nullptr, argp.data(), envp.data());
  if (error != 0) {
    throw std::runtime_error("cannot start " + executable + ": " + std::strerror(error));
  }
  return pid;
}

bool isAlive(pid_t pid) {
  // A zombie that is not our child counts as gone: only its parent can reap it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return false;
  }
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

void reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0 && isAlive(pid)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waitpid(pid, &status, WNOHANG);
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    if (condition()) {
      return true;
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

AgentResult runAgent(const std::string& input, const EnvironmentChange& environment,
                     std::chrono::milliseconds limit) {
  int inPipe[2];
  int outPipe[2];
  int errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  const auto started = Clock::now();
  const pid_t pid = spawn(QF_AGENT_PATH, {"QuillfenDriverAgent", "run"}, environment, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  AgentResult result;
  std::size_t written = 0;
  int inFd = inPipe[1];
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  std::array<int, 2> readFds{outPipe[0], errPipe[0]};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  bool exited = false;
  int status = 0;
  const auto deadline = started + limit;
  signal(SIGPIPE, SIG_IGN);
  while (true) {
    if (inFd >= 0 && written == input.size()) {
      close(inFd);
      inFd = -1;
    }
    std::vector<pollfd> fds;
    if (inFd >= 0) {
      fds.push_back({inFd, POLLOUT, 0});
    }
    for (int fd : readFds) {
      if (fd >= 0) {
        fds.push_back({fd, POLLIN, 0});
      }
    }
    if (fds.empty() && exited) {
      break;
    }
    bool gotData = false;
    if (fds.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      poll(fds.data(), fds.size(), exited ? 0 : 20);
    }
    for (const pollfd& entry : fds) {
      if (entry.fd == inFd && (entry.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        const ssize_t n = write(inFd, input.data() + written, input.size() - written);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN) {
          written = input.size();  // the agent stopped reading
        }
      }
      for (std::size_t i = 0; i < readFds.size(); ++i) {
        if (entry.fd == readFds[i] && entry.revents != 0) {
          char buffer[65536];
          const ssize_t n = read(entry.fd, buffer, sizeof buffer);
          if (n > 0) {
            gotData = true;
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
          } else {
            close(readFds[i]);
            readFds[i] = -1;
          }
        }
      }
    }
    if (exited) {
      // Output that is still readable once the agent has ended was written by it; an
      // application that inherited the pipes does not keep the run going.
      if (gotData) {
        continue;
      }
      break;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
    } else if (Clock::now() > deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      exited = true;
    }
  }
  for (int fd : readFds) {
    if (fd >= 0) {
      close(fd);
    }
  }
  if (inFd >= 0) {
    close(inFd);
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ChildApp::ChildApp(const std::string& executable, const std::vector<std::string>& arguments,
                   const EnvironmentChange& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_ = spawn(executable, argv, environment, &actions);
  posix_spawn_file_actions_destroy(&actions);
}

ChildApp::~ChildApp() {
  end();
}

bool ChildApp::running() const {
  return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

void ChildApp::end() {
  if (pid_ > 0) {
    endProcess(pid_);
    pid_ = -1;
  }
}

std::vector<pid_t> desktopProcessesOf(const std::string& executable) {
  const char* display = std::getenv("DISPLAY");
  const std::string displayEntry = std::string("DISPLAY=") + (display ? display : "");
  std::vector<pid_t> result;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error || exe != executable) {
      continue;
    }
    const std::string environment = readFile(entry.path() / "environ");
    std::istringstream stream(environment);
    std::string variable;
    bool ours = false;
    while (std::getline(stream, variable, '\0')) {
      ours = ours || variable == displayEntry;
    }
    const pid_t pid = std::stoi(name);
    if (ours && isAlive(pid)) {
      result.push_back(pid);
    }
  }
  return result;
}

void endProcess(pid_t pid) {
  if (pid <= 0) {
    return;
  }
  kill(pid, SIGTERM);
  if (!waitUntil(
          [pid] {
            waitpid(pid, nullptr, WNOHANG);
            return !isAlive(pid);
          },
          std::chrono::seconds(3))) {
    kill(pid, SIGKILL);
  }
  reap(pid);
}

void endDesktopProcessesOf(const std::string& executable) {
  for (pid_t pid : desktopProcessesOf(executable)) {
    endProcess(pid);
  }
}

void becomeSubreaper() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qf-desktop-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quillfen::desktop_test
