// AT-SPI2 is spoken directly over D-Bus (GDBus) rather than through libatspi. libatspi
// dispatches incoming events while it waits for a reply, and its event handlers make calls of
// their own: with its caches off (needed to read afresh in each operation) that nests message
// dispatching and deadlocks. Direct calls also bound every request with its own time-out, read
// a child list in one call (GetChildren), and keep no cache at all.
//
// Requests are pipelined: when a child list is read, the requests that the driver makes next
// for each child (role, name, identifier, extents, children, and the sources of a value) are
// sent at once, and each answer is used by the first read that asks for it, within the same
// operation. A round trip through the bus and the application's main loop costs far more than
// the application's work, so one batch per sibling group replaces several sequential round
// trips per element.
#include "AtspiAccessibility.h"

#include <gio/gio.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AccessibilityBus.h"
#include "RoleTable.h"

namespace quillfen::platform::linux_desktop {
namespace {

// Bound of every AT-SPI request, in milliseconds.
constexpr int kCallTimeoutMs = 1000;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";

// AtspiStateType and AtspiCoordType values used here (libatspi's numbering, fixed by the
// protocol).
constexpr std::uint32_t kStateChecked = 4;
constexpr std::uint32_t kStateDefunct = 5;
constexpr std::uint32_t kStateIndeterminate = 14;
constexpr std::uint32_t kStateSelected = 23;
constexpr std::int32_t kCoordTypeScreen = 0;

struct GVariantPtr {
  GVariant* value = nullptr;
  GVariantPtr() = default;
  explicit GVariantPtr(GVariant* v) : value(v) {}
  GVariantPtr(GVariantPtr&& other) noexcept : value(other.value) { other.value = nullptr; }
  GVariantPtr& operator=(GVariantPtr&&) = delete;
  ~GVariantPtr() {
    if (value != nullptr) {
      g_variant_unref(value);
    }
  }
  explicit operator bool() const { return value != nullptr; }
};

// What the elements of one application element share: the bus, and once the application has
// failed to answer in time (or has gone), further reads fail at once instead of each waiting
// for the time-out again.
struct ApplicationContext {
  explicit ApplicationContext(GDBusConnection* c) : bus(G_DBUS_CONNECTION(g_object_ref(c))) {}
  ~ApplicationContext() { g_object_unref(bus); }
  ApplicationContext(const ApplicationContext&) = delete;
  ApplicationContext& operator=(const ApplicationContext&) = delete;
  GDBusConnection* bus;
  bool unresponsive = false;
};

bool meansUnresponsive(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED);
}

// The driver thread's private main context: asynchronous replies are dispatched only while a
// read waits on it, never on a context another library iterates.
GMainContext* replyContext() {
  static GMainContext* context = g_main_context_new();
  return context;
}

// A request in flight; filled by its reply or its failure (the bus ends every request by its
// time-out at the latest).
struct PendingReply {
  bool done = false;
  GVariant* reply = nullptr;
  GError* error = nullptr;
  PendingReply() = default;
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (reply != nullptr) {
      g_variant_unref(reply);
    }
    g_clear_error(&error);
  }
};
using Pending = std::shared_ptr<PendingReply>;

// Sends one bounded request; null when the application is known to be unresponsive.
Pending send(ApplicationContext& context, const std::string& bus, const std::string& path,
             const char* interface, const char* method, GVariant* parameters,
             const char* replyType) {
  if (context.unresponsive) {
    if (parameters != nullptr) {
      g_variant_unref(g_variant_ref_sink(parameters));
    }
    return nullptr;
  }
  auto pending = std::make_shared<PendingReply>();
  g_main_context_push_thread_default(replyContext());
  g_dbus_connection_call(
      context.bus, bus.c_str(), path.c_str(), interface, method, parameters,
      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* holder = static_cast<Pending*>(data);
        (*holder)->reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &(*holder)->error);
        (*holder)->done = true;
        delete holder;
      },
      new Pending(pending));
  g_main_context_pop_thread_default(replyContext());
  return pending;
}

// Waits for a request's answer; null on failure, which marks the application unresponsive
// when the failure says it did not answer or is gone. Requests that went out together are
// all answered by then or soon after, so a hung application costs one time-out.
GVariantPtr receive(ApplicationContext& context, const Pending& pending) {
  if (pending == nullptr || context.unresponsive) {
    return {};
  }
  while (!pending->done) {
    g_main_context_iteration(replyContext(), TRUE);
  }
  if (pending->reply == nullptr) {
    if (meansUnresponsive(pending->error)) {
      context.unresponsive = true;
    }
    return {};
  }
  return GVariantPtr(g_variant_ref(pending->reply));
}

GVariantPtr call(ApplicationContext& context, const std::string& bus, const std::string& path,
                 const char* interface, const char* method, GVariant* parameters,
                 const char* replyType) {
  return receive(context, send(context, bus, path, interface, method, parameters, replyType));
}

GVariant* propertyRequest(const char* interface, const char* name) {
  return g_variant_new("(ss)", interface, name);
}

// The unboxed value of a property reply, or null.
GVariantPtr unboxProperty(GVariantPtr reply) {
  if (!reply) {
    return {};
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply.value, "(v)", &boxed);
  return GVariantPtr(boxed);
}

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

class AtspiElement final : public AXElement {
 public:
  AtspiElement(std::string busName, std::string objectPath,
               std::shared_ptr<ApplicationContext> context, bool isApplication)
      : bus(std::move(busName)),
        path(std::move(objectPath)),
        context_(std::move(context)),
        isApplication_(isApplication) {}

  const std::string bus;
  const std::string path;

  ApplicationContext& context() const { return *context_; }
  const std::shared_ptr<ApplicationContext>& sharedContext() const { return context_; }
  bool isApplication() const { return isApplication_; }

  Pending send(const char* interface, const char* method, GVariant* parameters,
               const char* replyType) const {
    return linux_desktop::send(*context_, bus, path, interface, method, parameters, replyType);
  }
  GVariantPtr call(const char* interface, const char* method, GVariant* parameters,
                   const char* replyType) const {
    return linux_desktop::call(*context_, bus, path, interface, method, parameters, replyType);
  }
  GVariantPtr property(const char* interface, const char* name) const {
    return unboxProperty(call(kProperties, "Get", propertyRequest(interface, name), "(v)"));
  }

  // The requests the driver's next reads of this element need, sent ahead.
  enum Slot {
    roleSlot,
    nameSlot,
    identifierSlot,
    extentsSlot,
    childrenSlot,
    // Which of these "AXValue" uses depends on the role; the others answer unused.
    textSlot,
    valueSlot,
    stateSlot,
    slotCount
  };
  void prefetch() const {
    ahead_[roleSlot] = send(kAccessible, "GetRole", nullptr, "(u)");
    ahead_[nameSlot] = send(kProperties, "Get", propertyRequest(kAccessible, "Name"), "(v)");
    ahead_[identifierSlot] =
        send(kProperties, "Get", propertyRequest(kAccessible, "AccessibleId"), "(v)");
    ahead_[extentsSlot] =
        send(kComponent, "GetExtents", g_variant_new("(u)", kCoordTypeScreen), "((iiii))");
    ahead_[childrenSlot] = send(kAccessible, "GetChildren", nullptr, "(a(so))");
    ahead_[textSlot] = send(kText, "GetText", g_variant_new("(ii)", 0, -1), "(s)");
    ahead_[valueSlot] = send(kProperties, "Get", propertyRequest(kValue, "CurrentValue"), "(v)");
    ahead_[stateSlot] = send(kAccessible, "GetState", nullptr, "(au)");
  }
  // The answer sent ahead for a slot, used once; else the request made now.
  GVariantPtr take(Slot slot, const char* interface, const char* method, GVariant* parameters,
                   const char* replyType) const {
    Pending pending = std::move(ahead_[slot]);
    ahead_[slot] = nullptr;
    if (pending == nullptr) {
      return call(interface, method, parameters, replyType);
    }
    if (parameters != nullptr) {
      g_variant_unref(g_variant_ref_sink(parameters));
    }
    return receive(*context_, pending);
  }
  GVariantPtr takeProperty(Slot slot, const char* name) const {
    return unboxProperty(take(slot, kProperties, "Get", propertyRequest(kAccessible, name), "(v)"));
  }

  // The AtspiRole, read once per element: "AXRole" and both "AXValue" reads need it.
  std::optional<std::uint32_t> role() const {
    if (!role_) {
      if (GVariantPtr reply = take(roleSlot, kAccessible, "GetRole", nullptr, "(u)")) {
        std::uint32_t role = 0;
        g_variant_get(reply.value, "(u)", &role);
        role_ = role;
      }
    }
    return role_;
  }

  // Extents read for "AXPosition" and kept for the "AXSize" read that follows it, so that one
  // frame costs one request and its two halves come from the same moment.
  mutable std::optional<std::array<std::int32_t, 4>> pendingExtents;
  // The answer of an "AXValue" read, kept for the one that immediately follows it (the driver
  // asks for presence, then for the text).
  mutable std::optional<AttributeResult> pendingValue;

 private:
  std::shared_ptr<ApplicationContext> context_;
  bool isApplication_ = false;
  mutable std::optional<std::uint32_t> role_;
  mutable std::array<Pending, slotCount> ahead_;
};

class UnreadableElement final : public AXElement {};

AttributeResult fails() {
  return {kAXErrorCannotComplete, std::nullopt};
}
AttributeResult noValue() {
  return {kAXErrorNoValue, std::nullopt};
}
AttributeResult success(AttributeValue value) {
  return {kAXErrorSuccess, std::move(value)};
}

AttributeResult stringProperty(const AtspiElement& element, AtspiElement::Slot slot,
                               const char* name) {
  GVariantPtr value = element.takeProperty(slot, name);
  if (!value || !g_variant_is_of_type(value.value, G_VARIANT_TYPE_STRING)) {
    return fails();
  }
  std::string text = g_variant_get_string(value.value, nullptr);
  if (text.empty()) {
    return noValue();
  }
  return success(std::move(text));
}

// GTK places widgets that are not on screen at INT_MIN and reports negative sizes for
// unrealised ones; such a frame is no place to click.
std::optional<std::array<std::int32_t, 4>> readExtents(const AtspiElement& element) {
  GVariantPtr reply = element.take(AtspiElement::extentsSlot, kComponent, "GetExtents",
                                   g_variant_new("(u)", kCoordTypeScreen), "((iiii))");
  if (!reply) {
    return std::nullopt;
  }
  std::array<std::int32_t, 4> e{};
  g_variant_get(reply.value, "((iiii))", &e[0], &e[1], &e[2], &e[3]);
  if (e[0] == INT_MIN || e[1] == INT_MIN || e[2] < 0 || e[3] < 0) {
    return std::nullopt;
  }
  return e;
}

std::optional<std::uint64_t> readStates(const AtspiElement& element) {
  GVariantPtr reply =
      element.take(AtspiElement::stateSlot, kAccessible, "GetState", nullptr, "(au)");
  if (!reply) {
    return std::nullopt;
  }
  GVariantIter* iter = nullptr;
  g_variant_get(reply.value, "(au)", &iter);
  std::uint64_t states = 0;
  std::uint32_t word = 0;
  for (int i = 0; i < 2 && g_variant_iter_next(iter, "u", &word); ++i) {
    states |= std::uint64_t{word} << (32 * i);
  }
  g_variant_iter_free(iter);
  return states;
}

bool has(std::uint64_t states, std::uint32_t state) {
  return (states >> state) & 1u;
}

AttributeResult valueAttribute(const AtspiElement& element) {
  const auto role = element.role();
  if (!role) {
    return fails();
  }
  switch (roleMapping(static_cast<int>(*role)).value) {
    case ValueKind::none:
      return noValue();
    case ValueKind::secret:
      // A password field has a value, but its text never leaves the application.
      return success(OtherValue{});
    case ValueKind::text: {
      GVariantPtr reply = element.take(AtspiElement::textSlot, kText, "GetText",
                                       g_variant_new("(ii)", 0, -1), "(s)");
      if (!reply) {
        return fails();
      }
      const gchar* text = nullptr;
      g_variant_get(reply.value, "(&s)", &text);
      return success(std::string(text != nullptr ? text : ""));
    }
    case ValueKind::number: {
      GVariantPtr value =
          unboxProperty(element.take(AtspiElement::valueSlot, kProperties, "Get",
                                     propertyRequest(kValue, "CurrentValue"), "(v)"));
      if (!value || !g_variant_is_of_type(value.value, G_VARIANT_TYPE_DOUBLE)) {
        return fails();
      }
      return success(g_variant_get_double(value.value));
    }
    case ValueKind::checked:
    case ValueKind::selected: {
      const auto states = readStates(element);
      if (!states || has(*states, kStateDefunct)) {
        return fails();
      }
      const bool checked = roleMapping(static_cast<int>(*role)).value == ValueKind::checked;
      if (has(*states, checked ? kStateChecked : kStateSelected)) {
        return success(1.0);
      }
      // Mixed, as NSControlStateValueMixed.
      return success(checked && has(*states, kStateIndeterminate) ? 2.0 : 0.0);
    }
  }
  return noValue();
}

AttributeResult childrenAttribute(const std::shared_ptr<const AtspiElement>& element) {
  GVariantPtr reply =
      element->take(AtspiElement::childrenSlot, kAccessible, "GetChildren", nullptr, "(a(so))");
  if (!reply) {
    return fails();
  }
  GVariantIter* iter = nullptr;
  g_variant_get(reply.value, "(a(so))", &iter);
  std::vector<ElementRef> children;
  children.reserve(g_variant_iter_n_children(iter));
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
    if (std::string_view(path) == kNullPath) {
      continue;
    }
    children.push_back(std::make_shared<AtspiElement>(bus, path, element->sharedContext(), false));
  }
  g_variant_iter_free(iter);
  for (const auto& child : children) {
    static_cast<const AtspiElement&>(*child).prefetch();
  }
  return success(std::move(children));
}

}  // namespace

struct AtspiAccessibility::State {
  std::mutex mutex;
  GDBusConnection* bus = nullptr;

  ~State() {
    if (bus != nullptr) {
      g_object_unref(bus);
    }
  }

  // The accessibility bus, joined on first use and again after it closed. Its address comes
  // from AT_SPI_BUS_ADDRESS or from org.a11y.Bus, by bounded calls that never start a bus.
  GDBusConnection* connection() {
    if (bus != nullptr && g_dbus_connection_is_closed(bus)) {
      g_object_unref(bus);
      bus = nullptr;
    }
    if (bus == nullptr) {
      std::optional<std::string> address;
      if (const char* preset = std::getenv("AT_SPI_BUS_ADDRESS"); preset && *preset) {
        address = preset;
      } else {
        address = accessibilityBusAddress();
      }
      if (address) {
        bus = connectMessageBus(*address);
      }
    }
    return bus;
  }

  // The root of the process's AT-SPI application: the registry lists every application root.
  std::optional<std::string> applicationBusName(ApplicationContext& context,
                                                std::int32_t processId) {
    GVariantPtr reply =
        call(context, kRegistry, kRootPath, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) {
      return std::nullopt;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply.value, "(a(so))", &iter);
    // Every application's process id is asked of the bus at once.
    std::vector<std::pair<std::string, Pending>> asked;
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) {
      asked.emplace_back(name, send(context, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                    g_variant_new("(s)", name), "(u)"));
    }
    g_variant_iter_free(iter);
    std::optional<std::string> found;
    for (const auto& [busName, pending] : asked) {
      ApplicationContext probe(context.bus);  // one application's failure ends no other
      GVariantPtr pid = receive(probe, pending);
      if (!pid) {
        continue;
      }
      std::uint32_t value = 0;
      g_variant_get(pid.value, "(u)", &value);
      if (!found && static_cast<std::int32_t>(value) == processId) {
        found = busName;
      }
    }
    return found;
  }
};

AtspiAccessibility::AtspiAccessibility() : state_(std::make_unique<State>()) {}
AtspiAccessibility::~AtspiAccessibility() = default;

ElementRef AtspiAccessibility::applicationElement(std::int32_t processId) {
  std::lock_guard lock(state_->mutex);
  GDBusConnection* bus = state_->connection();
  if (bus == nullptr) {
    return std::make_shared<UnreadableElement>();
  }
  auto context = std::make_shared<ApplicationContext>(bus);
  ApplicationContext lookup(bus);
  const auto name = state_->applicationBusName(lookup, processId);
  if (!name) {
    return std::make_shared<UnreadableElement>();
  }
  return std::make_shared<AtspiElement>(*name, kRootPath, std::move(context), true);
}

AttributeResult AtspiAccessibility::copyAttributeValue(const ElementRef& element,
                                                       std::string_view attribute) {
  std::lock_guard lock(state_->mutex);
  auto atspi = std::dynamic_pointer_cast<const AtspiElement>(element);
  if (atspi == nullptr || atspi->context().unresponsive) {
    return fails();
  }
  if (attribute == "AXRole") {
    const auto role = atspi->role();
    if (!role) {
      return fails();
    }
    return success(std::string(roleMapping(static_cast<int>(*role)).macRole));
  }
  if (attribute == "AXTitle") {
    return stringProperty(*atspi, AtspiElement::nameSlot, "Name");
  }
  if (attribute == "AXIdentifier") {
    return stringProperty(*atspi, AtspiElement::identifierSlot, "AccessibleId");
  }
  if (attribute == "AXValue") {
    if (auto kept = std::exchange(atspi->pendingValue, std::nullopt)) {
      return *kept;
    }
    AttributeResult result = valueAttribute(*atspi);
    atspi->pendingValue = result;
    return result;
  }
  atspi->pendingValue.reset();
  if (attribute == "AXPosition" || attribute == "AXSize") {
    std::optional<std::array<std::int32_t, 4>> extents;
    if (attribute == "AXSize" && atspi->pendingExtents) {
      extents = atspi->pendingExtents;
    } else {
      extents = readExtents(*atspi);
    }
    atspi->pendingExtents.reset();
    if (!extents) {
      return fails();
    }
    const auto& e = *extents;
    if (attribute == "AXPosition") {
      atspi->pendingExtents = extents;
      return success(AXPointValue{static_cast<double>(e[0]), static_cast<double>(e[1])});
    }
    return success(AXSizeValue{static_cast<double>(e[2]), static_cast<double>(e[3])});
  }
  if (attribute == "AXChildren") {
    return childrenAttribute(atspi);
  }
  if (attribute == "AXWindows") {
    // An AT-SPI application's children are its top-level windows.
    if (!atspi->isApplication()) {
      return {kAXErrorAttributeUnsupported, std::nullopt};
    }
    return childrenAttribute(atspi);
  }
  return {kAXErrorAttributeUnsupported, std::nullopt};
}

}  // namespace quillfen::platform::linux_desktop
