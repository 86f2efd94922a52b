#include "AtspiReader.h"

#include <atspi/atspi.h>

#include <limits>
#include <mutex>

namespace quillfen::desktop_test {
namespace {

// Reads answer nullopt on any error; the error itself is of no interest to a test's check.
struct ErrorSink {
  GError* error = nullptr;
  ~ErrorSink() {
    if (error != nullptr) {
      g_error_free(error);
    }
  }
  bool failed() const { return error != nullptr; }
};

std::string takeString(gchar* text) {
  if (text == nullptr) {
    return {};
  }
  std::string copy(text);
  g_free(text);
  return copy;
}

}  // namespace

void initAccessibility() {
  static std::once_flag once;
  std::call_once(once, [] {
    atspi_init();
    // Bounded calls: a dying application must fail a read, never hang a test.
    atspi_set_timeout(2000, 10000);
  });
}

Accessible::Accessible(AtspiAccessible* adopted) : object_(adopted) {}
Accessible::Accessible(const Accessible& other)
    : object_(static_cast<AtspiAccessible*>(g_object_ref(other.object_))) {}
Accessible& Accessible::operator=(const Accessible& other) {
  if (this != &other) {
    Accessible copy(other);
    std::swap(object_, copy.object_);
  }
  return *this;
}
Accessible::Accessible(Accessible&& other) noexcept : object_(other.object_) {
  other.object_ = nullptr;
}
Accessible& Accessible::operator=(Accessible&& other) noexcept {
  std::swap(object_, other.object_);
  return *this;
}
Accessible::~Accessible() {
  if (object_ != nullptr) {
    g_object_unref(object_);
  }
}

std::string Accessible::role() const {
  ErrorSink sink;
  return takeString(atspi_accessible_get_role_name(object_, &sink.error));
}

std::string Accessible::name() const {
  ErrorSink sink;
  return takeString(atspi_accessible_get_name(object_, &sink.error));
}

pid_t Accessible::processId() const {
  ErrorSink sink;
  return static_cast<pid_t>(atspi_accessible_get_process_id(object_, &sink.error));
}

std::vector<Accessible> Accessible::children() const {
  std::vector<Accessible> result;
  ErrorSink countSink;
  const gint count = atspi_accessible_get_child_count(object_, &countSink.error);
  for (gint i = 0; i < count; ++i) {
    ErrorSink sink;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object_, i, &sink.error);
    if (child != nullptr) {
      result.emplace_back(child);
    }
  }
  return result;
}

namespace {
bool hasState(AtspiAccessible* object, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(object);
  if (set == nullptr) {
    return false;
  }
  const bool contained = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return contained;
}
}  // namespace

bool Accessible::isChecked() const {
  return hasState(object_, ATSPI_STATE_CHECKED);
}
bool Accessible::isShowing() const {
  return hasState(object_, ATSPI_STATE_SHOWING);
}
bool Accessible::isFocused() const {
  return hasState(object_, ATSPI_STATE_FOCUSED);
}
bool Accessible::isSensitive() const {
  return hasState(object_, ATSPI_STATE_SENSITIVE);
}
bool Accessible::isActive() const {
  return hasState(object_, ATSPI_STATE_ACTIVE);
}

bool Accessible::setText(const std::string& contents) const {
  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object_);
  if (editable == nullptr) {
    return false;
  }
  ErrorSink sink;
  const bool done = atspi_editable_text_set_text_contents(editable, contents.c_str(), &sink.error);
  g_object_unref(editable);
  return done && !sink.failed();
}

int Accessible::actionCount() const {
  AtspiAction* action = atspi_accessible_get_action_iface(object_);
  if (action == nullptr) {
    return 0;
  }
  ErrorSink sink;
  const gint count = atspi_action_get_n_actions(action, &sink.error);
  g_object_unref(action);
  return sink.failed() ? 0 : count;
}

std::optional<std::string> Accessible::text() const {
  AtspiText* text = atspi_accessible_get_text_iface(object_);
  if (text == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> result;
  ErrorSink countSink;
  const gint count = atspi_text_get_character_count(text, &countSink.error);
  if (!countSink.failed()) {
    ErrorSink sink;
    gchar* contents = atspi_text_get_text(text, 0, count, &sink.error);
    if (!sink.failed()) {
      result = takeString(contents);
    } else {
      g_free(contents);
    }
  }
  g_object_unref(text);
  return result;
}

std::optional<std::pair<int, int>> Accessible::selection() const {
  AtspiText* text = atspi_accessible_get_text_iface(object_);
  if (text == nullptr) {
    return std::nullopt;
  }
  std::optional<std::pair<int, int>> result;
  ErrorSink countSink;
  if (atspi_text_get_n_selections(text, &countSink.error) > 0) {
    ErrorSink sink;
    AtspiRange* range = atspi_text_get_selection(text, 0, &sink.error);
    if (range != nullptr) {
      result = std::pair{range->start_offset, range->end_offset};
      g_free(range);
    }
  }
  g_object_unref(text);
  return result;
}

std::optional<double> Accessible::value() const {
  AtspiValue* value = atspi_accessible_get_value_iface(object_);
  if (value == nullptr) {
    return std::nullopt;
  }
  ErrorSink sink;
  const double current = atspi_value_get_current_value(value, &sink.error);
  g_object_unref(value);
  if (sink.failed()) {
    return std::nullopt;
  }
  return current;
}

std::optional<std::array<int, 4>> Accessible::extents() const {
  AtspiComponent* component = atspi_accessible_get_component_iface(object_);
  if (component == nullptr) {
    return std::nullopt;
  }
  ErrorSink sink;
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &sink.error);
  g_object_unref(component);
  if (rect == nullptr) {
    return std::nullopt;
  }
  std::array<int, 4> result{rect->x, rect->y, rect->width, rect->height};
  g_free(rect);
  return result;
}

std::optional<Accessible> applicationOfProcess(pid_t pid) {
  initAccessibility();
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) {
    return std::nullopt;
  }
  Accessible root(desktop);
  for (Accessible& app : root.children()) {
    if (app.processId() == pid) {
      return app;
    }
  }
  return std::nullopt;
}

namespace {

// Depth first in child order, at most `limit` objects visited; stops after `wanted` matches.
std::vector<Accessible> walk(const Accessible& root,
                             const std::function<bool(const Accessible&)>& match, int limit,
                             std::size_t wanted) {
  std::vector<Accessible> found;
  std::vector<Accessible> stack{root};
  int visited = 0;
  while (!stack.empty() && visited < limit) {
    Accessible current = std::move(stack.back());
    stack.pop_back();
    ++visited;
    if (match(current)) {
      found.push_back(current);
      if (found.size() == wanted) {
        break;
      }
    }
    std::vector<Accessible> children = current.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.push_back(std::move(*it));
    }
  }
  return found;
}

}  // namespace

std::vector<Accessible> findAll(const Accessible& root,
                                const std::function<bool(const Accessible&)>& match, int limit) {
  return walk(root, match, limit, std::numeric_limits<std::size_t>::max());
}

std::optional<Accessible> findFirst(const Accessible& root,
                                    const std::function<bool(const Accessible&)>& match,
                                    int limit) {
  auto found = walk(root, match, limit, 1);
  if (found.empty()) {
    return std::nullopt;
  }
  return std::move(found.front());
}

std::function<bool(const Accessible&)> roleAndName(std::string role, std::string name) {
  return [role = std::move(role), name = std::move(name)](const Accessible& object) {
    return object.role() == role && object.name() == name;
  };
}

std::function<bool(const Accessible&)> showingRole(std::string role) {
  return [role = std::move(role)](const Accessible& object) {
    return object.role() == role && object.isShowing();
  };
}

}  // namespace quillfen::desktop_test
