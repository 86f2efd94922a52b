#include "Processes.h"

#include "AgentProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
            const EnvironmentChange& environment, posix_spawn_file_actions_t* actions,
            bool ownGroup = false) {
  std::vector<std::string> env = buildEnvironment(environment);
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(env);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, executable.c_str(), actions, &attributes, argp.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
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
  // Read to end of output, as a broker does: an application that kept the agent's standard
  // output open would hold the broker too, and shows here as a time-out.
  test::ProcessOptions options;
  options.input = input;
  options.timeLimit = limit;
  for (const auto& [name, value] : environment.assignments) {
    options.environment[name] = value;
  }
  for (const std::string& name : environment.removals) {
    options.environment[name] = std::nullopt;
  }
  const auto started = Clock::now();
  const test::ProcessResult process = test::runProcess(QF_AGENT_PATH, {"run"}, options);
  AgentResult result;
  result.exitStatus = process.status;
  result.timedOut = process.timedOut;
  result.out = process.out;
  result.err = process.err;
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return result;
}

ChildApp::ChildApp(const std::string& executable, const std::vector<std::string>& arguments,
                   const EnvironmentChange& environment, bool ownGroup)
    : ownGroup_(ownGroup) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_ = spawn(executable, argv, environment, &actions, ownGroup);
  posix_spawn_file_actions_destroy(&actions);
}

ChildApp::~ChildApp() {
  end();
}

void ChildApp::end() {
  if (pid_ <= 0) {
    return;
  }
  if (ownGroup_) {
    kill(-pid_, SIGTERM);
  }
  endProcess(pid_);
  if (ownGroup_) {
    // The members left are orphans now, and so this subreaper's children to reap.
    const pid_t group = pid_;
    const auto groupGone = [group] {
      while (waitpid(-group, nullptr, WNOHANG) > 0) {
      }
      return kill(-group, 0) != 0;
    };
    if (!waitUntil(groupGone, std::chrono::seconds(3))) {
      kill(-group, SIGKILL);
      waitUntil(groupGone, std::chrono::seconds(3));
    }
  }
  pid_ = -1;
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
