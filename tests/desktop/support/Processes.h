// Processes of the desktop tests: running the agent on one request, starting applications,
// finding the ones the agent launched, and ending them by process id.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::desktop_test {

using Clock = std::chrono::steady_clock;

// Polls `condition` until it holds or `limit` has passed; true when it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Changes to the test's environment for one child process.
struct EnvironmentChange {
  EnvironmentChange& set(std::string name, std::string value) {
    assignments[std::move(name)] = std::move(value);
    return *this;
  }
  EnvironmentChange& unset(std::string name) {
    removals.push_back(std::move(name));
    return *this;
  }
  std::map<std::string, std::string> assignments;
  std::vector<std::string> removals;
};

struct AgentResult {
  int exitStatus = -1;  // the exit status, or -1 when the agent was killed
  bool timedOut = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};  // wall time of the run, for failure messages
};

// Runs the agent binary in run mode with `input` on standard input, without a shell. An agent
// that outlives `limit` is killed and reported as timed out.
AgentResult runAgent(const std::string& input, const EnvironmentChange& environment = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(40));

// A process started by a test, ended (TERM, then KILL) and reaped when the object goes. With
// `ownGroup` it leads a process group of its own, and the whole group is ended with it (a
// browser's helper processes).
class ChildApp {
 public:
  ChildApp(const std::string& executable, const std::vector<std::string>& arguments,
           const EnvironmentChange& environment = {}, bool ownGroup = false);
  ~ChildApp();
  ChildApp(const ChildApp&) = delete;
  ChildApp& operator=(const ChildApp&) = delete;

  pid_t pid() const { return pid_; }
  void end();

 private:
  pid_t pid_ = -1;
  bool ownGroup_ = false;
};

// Processes of this desktop (same DISPLAY) whose executable is `executable`.
std::vector<pid_t> desktopProcessesOf(const std::string& executable);
// Ends a process by id: TERM, then KILL after a deadline; reaps it when it is our child (the
// test process is a subreaper, so applications the agent detached become ours).
void endProcess(pid_t pid);
// Ends every process of this desktop running `executable`.
void endDesktopProcessesOf(const std::string& executable);

// Makes this process the reaper of orphaned descendants (applications detached by the agent).
void becomeSubreaper();

// Width and height of the X screen the tests run on.
std::pair<int, int> screenSize();

// Moves the pointer to a place on the screen, as a user would.
void movePointer(int x, int y);
// x, y (root coordinates), width and height of the first managed window of process `pid`.
std::optional<std::array<int, 4>> windowGeometryOf(pid_t pid);
// Asks the window manager to move that window's origin to (x, y).
void moveWindowOf(pid_t pid, int x, int y);

// The X server's whole keyboard mapping: every keysym of every keycode, in keycode order, then
// each key's types, groups and actions as the keyboard extension holds them.
std::vector<unsigned long> keyboardMapping();

// Counts the keyboard extension's notifications of changes to the core keyboard's map while
// the object lives.
class KeymapChanges {
 public:
  KeymapChanges();
  ~KeymapChanges();
  KeymapChanges(const KeymapChanges&) = delete;
  KeymapChanges& operator=(const KeymapChanges&) = delete;
  // Those told of so far (a round trip first, so that every change made before is counted).
  int count();

 private:
  struct _XDisplay* display_;
  int eventBase_ = 0;
  unsigned coreKeyboard_ = 0;
  int count_ = 0;
};

// The root window's AT_SPI_BUS (where the desktop publishes its accessibility bus) replaced by
// `value`, or removed when it is empty, while the object lives; the previous value comes back.
class RootBusAddress {
 public:
  explicit RootBusAddress(const std::string& value);
  ~RootBusAddress();
  RootBusAddress(const RootBusAddress&) = delete;
  RootBusAddress& operator=(const RootBusAddress&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Squares of known colours shown at the top left of the screen, above every other window, while
// the object lives: override-redirect windows whose background the server paints itself.
class ColourSquares {
 public:
  static constexpr int kSide = 16;
  // 0xRRGGBB, left to right from (0, 0); unlike channels, so that a swap shows.
  static constexpr unsigned long kColours[] = {0xff0000, 0x00ff00, 0x0000ff, 0x123456};
  // Throws when the display cannot be opened or the squares do not show within the deadline.
  ColourSquares();
  ~ColourSquares();
  ColourSquares(const ColourSquares&) = delete;
  ColourSquares& operator=(const ColourSquares&) = delete;

 private:
  struct _XDisplay* display_ = nullptr;
  std::vector<unsigned long> windows_;
};

// A column of known pixels over the whole height of the screen, each row unlike its
// neighbours, above every other window while the object lives: an override-redirect window
// whose background is a pixmap of the pattern.
class PatternColumn {
 public:
  static constexpr int kLeft = 100;
  static constexpr int kWidth = 37;
  // 0xRRGGBB at screen position (x, y) inside the column.
  static unsigned long colourAt(int x, int y);
  // Throws when the display cannot be opened or the column does not show within the deadline.
  PatternColumn();
  ~PatternColumn();
  PatternColumn(const PatternColumn&) = delete;
  PatternColumn& operator=(const PatternColumn&) = delete;

 private:
  struct _XDisplay* display_ = nullptr;
  unsigned long pixmap_ = 0;
  unsigned long window_ = 0;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

// A private directory removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quillfen::desktop_test
