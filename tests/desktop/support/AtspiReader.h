// An independent reader of what applications report over AT-SPI, used by the desktop tests to
// check the agent's effects. It talks to libatspi directly and shares no code with the agent's
// Linux layer, so a fault there cannot hide itself here.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;

namespace quillfen::desktop_test {

// One accessible object, held by reference. Every read asks the application afresh.
class Accessible {
 public:
  explicit Accessible(AtspiAccessible* adopted);  // takes over one reference
  Accessible(const Accessible& other);
  Accessible& operator=(const Accessible& other);
  Accessible(Accessible&& other) noexcept;
  Accessible& operator=(Accessible&& other) noexcept;
  ~Accessible();

  // AT-SPI role name, e.g. "check box", "push button", "text", "password text".
  std::string role() const;
  std::string name() const;
  pid_t processId() const;
  std::vector<Accessible> children() const;

  bool isChecked() const;
  bool isShowing() const;
  bool isFocused() const;
  // Accepts input (the widget factory shows insensitive copies of most widgets).
  bool isSensitive() const;
  // A window that has the input focus of the desktop.
  bool isActive() const;
  // Replaces the contents through the EditableText interface; false when it has none.
  bool setText(const std::string& contents) const;
  // Contents of the Text interface, when the object has one.
  std::optional<std::string> text() const;
  // Character offsets [start, end) of the first text selection, when there is one.
  std::optional<std::pair<int, int>> selection() const;
  // Current value of the Value interface (scroll bars, sliders), when the object has one.
  std::optional<double> value() const;
  // Number of actions of the Action interface (0 without one). Firefox counts none until a
  // client has asked once; the question makes it load them (a few tens of milliseconds).
  int actionCount() const;
  // Screen extents: x, y, width, height.
  std::optional<std::array<int, 4>> extents() const;

  AtspiAccessible* raw() const { return object_; }

 private:
  AtspiAccessible* object_;
};

// Connects to the accessibility bus of the session (once per process) and bounds every call.
void initAccessibility();

// The AT-SPI application object of the process, or nullopt when it has not (yet) joined.
std::optional<Accessible> applicationOfProcess(pid_t pid);

// Depth-first search below `root` (root included) for objects that `match` accepts, visiting at
// most `limit` objects.
std::vector<Accessible> findAll(const Accessible& root,
                                const std::function<bool(const Accessible&)>& match,
                                int limit = 20000);
std::optional<Accessible> findFirst(const Accessible& root,
                                    const std::function<bool(const Accessible&)>& match,
                                    int limit = 20000);
std::function<bool(const Accessible&)> roleAndName(std::string role, std::string name);
// Objects with `role` that are showing on screen.
std::function<bool(const Accessible&)> showingRole(std::string role);

}  // namespace quillfen::desktop_test
