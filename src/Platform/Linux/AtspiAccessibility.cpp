// AT-SPI2 is spoken directly over D-Bus (libdbus) rather than through libatspi. libatspi
// dispatches incoming events while it waits for a reply, and its event handlers make calls of
// their own: with its caches off (needed to read afresh in each operation) that nests message
// dispatching and deadlocks. Direct calls also bound every request with its own time-out, read
// a child list in one call (GetChildren), and keep no cache at all. libdbus rather than GDBus:
// a request costs a quarter of the processor time, and the walk is bound by that cost.
//
// Requests are pipelined: when a child list is read, the requests that the driver makes next
// for each child (role, name, identifier, extents, children, and the sources of a value) are
// sent at once, and each answer is used by the first read that asks for it, within the same
// operation. Texts follow once the group's roles are known (see SiblingGroup). A round trip through
// the bus and the application's main loop costs far more than the application's work, so one batch
// per sibling group replaces several sequential round trips per element.
#include "AtspiAccessibility.h"

#include <dbus/dbus.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AccessibilityBus.h"
#include "Bounded.h"
#include "RoleTable.h"

namespace quillfen::platform::linux_desktop {
namespace {

// Bound of every AT-SPI request, in milliseconds.
constexpr int kCallTimeoutMs = inMilliseconds(kBusCallTimeout);

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";

// AtspiStateType and AtspiCoordType values used here (libatspi's numbering, fixed by the
// protocol).
constexpr std::uint32_t kStateChecked = 4;
constexpr std::uint32_t kStateDefunct = 5;
constexpr std::uint32_t kStateIndeterminate = 14;
constexpr std::uint32_t kStateSelected = 23;
constexpr std::uint32_t kCoordTypeScreen = 0;

// A received message, owned.
class Reply {
 public:
  Reply() = default;
  explicit Reply(DBusMessage* message) : message_(message) {}
  Reply(Reply&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  ~Reply() {
    if (message_ != nullptr) {
      dbus_message_unref(message_);
    }
  }
  explicit operator bool() const { return message_ != nullptr; }
  DBusMessage* get() const { return message_; }

 private:
  DBusMessage* message_ = nullptr;
};

// Reading a reply's arguments: each reader answers nullopt when the shape is not the expected.
class Reader {
 public:
  explicit Reader(const Reply& reply) { ok_ = dbus_message_iter_init(reply.get(), &iter_); }
  explicit Reader(DBusMessageIter iter) : iter_(iter), ok_(true) {}

  template <typename T>
  std::optional<T> basic(int type) {
    if (!ok_ || dbus_message_iter_get_arg_type(&iter_) != type) {
      return std::nullopt;
    }
    T value{};
    dbus_message_iter_get_basic(&iter_, &value);
    dbus_message_iter_next(&iter_);
    return value;
  }
  std::optional<std::string> string() {
    const auto text = basic<const char*>(DBUS_TYPE_STRING);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }
  // The contents of a variant, array or struct at the current position.
  std::optional<Reader> enter(int type) {
    if (!ok_ || dbus_message_iter_get_arg_type(&iter_) != type) {
      return std::nullopt;
    }
    DBusMessageIter inner;
    dbus_message_iter_recurse(&iter_, &inner);
    dbus_message_iter_next(&iter_);
    return Reader(inner);
  }
  bool atEnd() { return !ok_ || dbus_message_iter_get_arg_type(&iter_) == DBUS_TYPE_INVALID; }

 private:
  DBusMessageIter iter_{};
  bool ok_ = false;
};

// A request ready to send.
class Request {
 public:
  Request(const std::string& bus, const std::string& path, const char* interface,
          const char* method)
      : message_(dbus_message_new_method_call(bus.c_str(), path.c_str(), interface, method)) {
    if (message_ != nullptr) {
      dbus_message_iter_init_append(message_, &args_);
    }
  }
  Request(Request&& other) noexcept
      : message_(std::exchange(other.message_, nullptr)), args_(other.args_) {}
  Request& operator=(Request&&) = delete;
  ~Request() {
    if (message_ != nullptr) {
      dbus_message_unref(message_);
    }
  }
  Request&& string(const char* value) && {
    if (message_ != nullptr) {
      dbus_message_iter_append_basic(&args_, DBUS_TYPE_STRING, &value);
    }
    return std::move(*this);
  }
  Request&& uint32(std::uint32_t value) && {
    if (message_ != nullptr) {
      dbus_message_iter_append_basic(&args_, DBUS_TYPE_UINT32, &value);
    }
    return std::move(*this);
  }
  Request&& int32(std::int32_t value) && {
    if (message_ != nullptr) {
      dbus_message_iter_append_basic(&args_, DBUS_TYPE_INT32, &value);
    }
    return std::move(*this);
  }
  DBusMessage* get() const { return message_; }

 private:
  DBusMessage* message_;
  DBusMessageIter args_{};
};

Request property(const std::string& bus, const std::string& path, const char* interface,
                 const char* name) {
  return Request(bus, path, kProperties, "Get").string(interface).string(name);
}

// What the elements of one application element share: the bus, and once the application has
// failed to answer in time (or has gone), further reads fail at once instead of each waiting
// for the time-out again.
struct ApplicationContext {
  explicit ApplicationContext(DBusConnection* c) : bus(dbus_connection_ref(c)) {}
  ~ApplicationContext() { dbus_connection_unref(bus); }
  ApplicationContext(const ApplicationContext&) = delete;
  ApplicationContext& operator=(const ApplicationContext&) = delete;
  DBusConnection* bus;
  bool unresponsive = false;
};

// Errors that say the peer did not answer in time or is gone (libdbus answers a request that
// timed out with NoReply).
bool meansUnresponsive(const char* errorName) {
  for (const char* name :
       {DBUS_ERROR_NO_REPLY, DBUS_ERROR_TIMEOUT, DBUS_ERROR_TIMED_OUT, DBUS_ERROR_SERVICE_UNKNOWN,
        DBUS_ERROR_NAME_HAS_NO_OWNER, DBUS_ERROR_DISCONNECTED}) {
    if (errorName != nullptr && std::strcmp(errorName, name) == 0) {
      return true;
    }
  }
  return false;
}

// A request in flight. libdbus ends every request by its time-out at the latest.
class PendingReply {
 public:
  explicit PendingReply(DBusPendingCall* call) : call_(call) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!dbus_pending_call_get_completed(call_)) {
      dbus_pending_call_cancel(call_);
    }
    dbus_pending_call_unref(call_);
  }
  // Waits for the answer, once.
  Reply wait() {
    dbus_pending_call_block(call_);
    return Reply(dbus_pending_call_steal_reply(call_));
  }

 private:
  DBusPendingCall* call_;
};
using Pending = std::shared_ptr<PendingReply>;

// Sends one bounded request; null when the application is known to be unresponsive or the
// request could not be sent (a closed connection).
Pending send(ApplicationContext& context, const Request& request) {
  if (context.unresponsive || request.get() == nullptr) {
    return nullptr;
  }
  DBusPendingCall* call = nullptr;
  if (!dbus_connection_send_with_reply(context.bus, request.get(), &call, kCallTimeoutMs) ||
      call == nullptr) {
    context.unresponsive = true;
    return nullptr;
  }
  return std::make_shared<PendingReply>(call);
}

// Waits for a request's answer; empty on failure, which marks the application unresponsive
// when the failure says it did not answer or is gone. Requests that went out together are all
// answered by then or soon after, so a hung application costs one time-out.
Reply receive(ApplicationContext& context, const Pending& pending) {
  if (pending == nullptr || context.unresponsive) {
    return {};
  }
  Reply reply = pending->wait();
  if (!reply) {
    context.unresponsive = true;
    return {};
  }
  if (dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    if (meansUnresponsive(dbus_message_get_error_name(reply.get()))) {
      context.unresponsive = true;
    }
    return {};
  }
  return reply;
}

Reply call(ApplicationContext& context, const Request& request) {
  return receive(context, send(context, request));
}

// The (bus name, path) pairs of an a(so) reply, without AT-SPI's null object.
std::optional<std::vector<std::pair<std::string, std::string>>> objectList(const Reply& reply) {
  Reader reader(reply);
  auto array = reader.enter(DBUS_TYPE_ARRAY);
  if (!array) {
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> objects;
  while (!array->atEnd()) {
    auto entry = array->enter(DBUS_TYPE_STRUCT);
    if (!entry) {
      return std::nullopt;
    }
    const auto bus = entry->string();
    const auto path = entry->basic<const char*>(DBUS_TYPE_OBJECT_PATH);
    if (!bus || !path) {
      return std::nullopt;
    }
    if (std::strcmp(*path, kNullPath) != 0) {
      objects.emplace_back(*bus, *path);
    }
  }
  return objects;
}

// The value inside a Properties.Get reply.
template <typename T>
std::optional<T> propertyValue(const Reply& reply, int type) {
  if (!reply) {
    return std::nullopt;
  }
  Reader reader(reply);
  auto variant = reader.enter(DBUS_TYPE_VARIANT);
  if (!variant) {
    return std::nullopt;
  }
  if constexpr (std::is_same_v<T, std::string>) {
    return variant->string();
  } else {
    return variant->basic<T>(type);
  }
}

class AtspiElement;

// The children of one element. Their text is asked for only once their roles are known, so
// that a password field's text is never requested; the roles of the whole group are awaited
// together, and the texts of its text elements then go out together.
struct SiblingGroup {
  std::vector<std::weak_ptr<const AtspiElement>> members;
  bool textsSent = false;
  void sendTexts();
};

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

  // The requests the driver's next reads of this element need, sent ahead.
  enum Slot {
    roleSlot,
    nameSlot,
    identifierSlot,
    extentsSlot,
    childrenSlot,
    // Which of these "AXValue" uses depends on the role; the others answer unused.
    valueSlot,
    stateSlot,
    // Sent only for a role whose value is its text (never for a password field).
    textSlot,
    slotCount
  };

  Request request(Slot slot) const {
    switch (slot) {
      case roleSlot:
        return Request(bus, path, kAccessible, "GetRole");
      case nameSlot:
        return property(bus, path, kAccessible, "Name");
      case identifierSlot:
        return property(bus, path, kAccessible, "AccessibleId");
      case extentsSlot:
        return Request(bus, path, kComponent, "GetExtents").uint32(kCoordTypeScreen);
      case childrenSlot:
        return Request(bus, path, kAccessible, "GetChildren");
      case textSlot:
        return Request(bus, path, kText, "GetText").int32(0).int32(-1);
      case valueSlot:
        return property(bus, path, kValue, "CurrentValue");
      case stateSlot:
      case slotCount:
        break;
    }
    return Request(bus, path, kAccessible, "GetState");
  }

  void prefetch(std::shared_ptr<SiblingGroup> group) const {
    group_ = std::move(group);
    for (int slot = 0; slot < textSlot; ++slot) {
      ahead_[slot] = send(*context_, request(static_cast<Slot>(slot)));
    }
  }

  // Sends the text request ahead when the role (already read) says the value is the text.
  void prefetchText() const {
    if (role_ && roleMapping(static_cast<int>(*role_)).value == ValueKind::text &&
        ahead_[textSlot] == nullptr) {
      ahead_[textSlot] = send(*context_, request(textSlot));
    }
  }

  // The answer sent ahead for a slot, used once; else the request made now.
  Reply take(Slot slot) const {
    Pending pending = std::exchange(ahead_[slot], nullptr);
    if (pending == nullptr) {
      return call(*context_, request(slot));
    }
    return receive(*context_, pending);
  }

  // The AtspiRole, read once per element: "AXRole" and both "AXValue" reads need it.
  std::optional<std::uint32_t> role() const {
    if (!roleRead_) {
      roleRead_ = true;
      if (const Reply reply = take(roleSlot)) {
        role_ = Reader(reply).basic<std::uint32_t>(DBUS_TYPE_UINT32);
      }
      if (group_ != nullptr) {
        group_->sendTexts();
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
  mutable bool roleRead_ = false;
  mutable std::array<Pending, slotCount> ahead_;
  mutable std::shared_ptr<SiblingGroup> group_;
};

void SiblingGroup::sendTexts() {
  if (textsSent) {
    return;
  }
  textsSent = true;
  for (const auto& member : members) {
    if (const auto element = member.lock()) {
      element->role();
      element->prefetchText();
    }
  }
}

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

AttributeResult stringProperty(const AtspiElement& element, AtspiElement::Slot slot) {
  auto text = propertyValue<std::string>(element.take(slot), DBUS_TYPE_STRING);
  if (!text) {
    return fails();
  }
  if (text->empty()) {
    return noValue();
  }
  return success(std::move(*text));
}

// GTK places widgets that are not on screen at INT_MIN and reports negative sizes for
// unrealised ones; such a frame is no place to click.
std::optional<std::array<std::int32_t, 4>> readExtents(const AtspiElement& element) {
  const Reply reply = element.take(AtspiElement::extentsSlot);
  if (!reply) {
    return std::nullopt;
  }
  Reader reader(reply);
  auto rect = reader.enter(DBUS_TYPE_STRUCT);
  if (!rect) {
    return std::nullopt;
  }
  std::array<std::int32_t, 4> e{};
  for (auto& part : e) {
    const auto value = rect->basic<std::int32_t>(DBUS_TYPE_INT32);
    if (!value) {
      return std::nullopt;
    }
    part = *value;
  }
  if (e[0] == INT_MIN || e[1] == INT_MIN || e[2] < 0 || e[3] < 0) {
    return std::nullopt;
  }
  return e;
}

std::optional<std::uint64_t> readStates(const AtspiElement& element) {
  const Reply reply = element.take(AtspiElement::stateSlot);
  if (!reply) {
    return std::nullopt;
  }
  Reader reader(reply);
  auto words = reader.enter(DBUS_TYPE_ARRAY);
  if (!words) {
    return std::nullopt;
  }
  std::uint64_t states = 0;
  for (int i = 0; i < 2 && !words->atEnd(); ++i) {
    const auto word = words->basic<std::uint32_t>(DBUS_TYPE_UINT32);
    if (!word) {
      return std::nullopt;
    }
    states |= std::uint64_t{*word} << (32 * i);
  }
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
  const ValueKind kind = roleMapping(static_cast<int>(*role)).value;
  switch (kind) {
    case ValueKind::none:
      return noValue();
    case ValueKind::secret:
      // A password field has a value, but its text never leaves the application.
      return success(OtherValue{});
    case ValueKind::text: {
      const Reply reply = element.take(AtspiElement::textSlot);
      if (!reply) {
        return fails();
      }
      auto text = Reader(reply).string();
      if (!text) {
        return fails();
      }
      return success(std::move(*text));
    }
    case ValueKind::number: {
      const auto value =
          propertyValue<double>(element.take(AtspiElement::valueSlot), DBUS_TYPE_DOUBLE);
      if (!value) {
        return fails();
      }
      return success(*value);
    }
    case ValueKind::checked:
    case ValueKind::selected: {
      const auto states = readStates(element);
      if (!states || has(*states, kStateDefunct)) {
        return fails();
      }
      const bool checked = kind == ValueKind::checked;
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
  const auto objects = objectList(element->take(AtspiElement::childrenSlot));
  if (!objects) {
    return fails();
  }
  std::vector<ElementRef> children;
  children.reserve(objects->size());
  auto group = std::make_shared<SiblingGroup>();
  group->members.reserve(objects->size());
  for (const auto& [bus, path] : *objects) {
    auto child = std::make_shared<AtspiElement>(bus, path, element->sharedContext(), false);
    child->prefetch(group);
    group->members.push_back(child);
    children.push_back(std::move(child));
  }
  return success(std::move(children));
}

// A private connection to the bus at `address`, registered (Hello); null when it fails. May
// block without limit: libdbus waits for the authentication handshake without a time-out.
DBusConnection* connectBusUnbounded(const std::string& address) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (connection == nullptr) {
    dbus_error_free(&error);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  DBusMessage* hello =
      dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  DBusMessage* reply = hello == nullptr ? nullptr
                                        : dbus_connection_send_with_reply_and_block(
                                              connection, hello, kCallTimeoutMs, &error);
  if (hello != nullptr) {
    dbus_message_unref(hello);
  }
  const char* uniqueName = nullptr;
  const bool registered = reply != nullptr && dbus_message_get_args(reply, &error, DBUS_TYPE_STRING,
                                                                    &uniqueName, DBUS_TYPE_INVALID);
  if (registered) {
    dbus_bus_set_unique_name(connection, uniqueName);
  }
  if (reply != nullptr) {
    dbus_message_unref(reply);
  }
  dbus_error_free(&error);
  if (!registered) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return nullptr;
  }
  return connection;
}

// connectBusUnbounded on a helper thread, given up after the time-out; `hung` tells whether
// the bus failed to answer in time.
DBusConnection* connectBus(const std::string& address, bool& hung) {
  auto connected = std::make_shared<DBusConnection*>(nullptr);
  if (!runWithin(kBusConnectTimeout,
                 [connected, address] { *connected = connectBusUnbounded(address); })) {
    hung = true;  // the helper keeps whatever it gets
    return nullptr;
  }
  return *connected;
}

}  // namespace

struct AtspiAccessibility::State {
  std::mutex mutex;
  DBusConnection* bus = nullptr;
  // A bus that once failed to finish connecting in time is not tried again: each try would
  // cost the time-out and leave a helper behind.
  bool busHung = false;

  State() { dbus_threads_init_default(); }
  ~State() { drop(); }

  void drop() {
    if (bus != nullptr) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
      bus = nullptr;
    }
  }

  // The accessibility bus, joined on first use and again after it closed. Its address comes
  // from AT_SPI_BUS_ADDRESS or from org.a11y.Bus, by bounded calls that never start a bus.
  DBusConnection* connection() {
    if (bus != nullptr && !dbus_connection_get_is_connected(bus)) {
      drop();
    }
    if (bus == nullptr && !busHung) {
      std::optional<std::string> address;
      if (const char* preset = std::getenv("AT_SPI_BUS_ADDRESS"); preset && *preset) {
        address = preset;
      } else {
        address = accessibilityBusAddress();
      }
      if (address) {
        bus = connectBus(*address, busHung);
      }
    }
    if (bus != nullptr) {
      // Nothing is dispatched: messages other than replies (the bus's NameAcquired) would
      // only pile up.
      while (DBusMessage* message = dbus_connection_pop_message(bus)) {
        dbus_message_unref(message);
      }
    }
    return bus;
  }

  // The root of the process's AT-SPI application: the registry lists every application root.
  std::optional<std::string> applicationBusName(ApplicationContext& context,
                                                std::int32_t processId) {
    const auto roots =
        objectList(call(context, Request(kRegistry, kRootPath, kAccessible, "GetChildren")));
    if (!roots) {
      return std::nullopt;
    }
    // Every application's process id is asked of the bus at once.
    std::vector<std::pair<std::string, Pending>> asked;
    for (const auto& [name, path] : *roots) {
      asked.emplace_back(
          name, send(context, Request(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                      "GetConnectionUnixProcessID")
                                  .string(name.c_str())));
    }
    std::optional<std::string> found;
    for (const auto& [name, pending] : asked) {
      ApplicationContext probe(context.bus);  // one application's failure ends no other
      const Reply reply = receive(probe, pending);
      const auto pid = reply ? Reader(reply).basic<std::uint32_t>(DBUS_TYPE_UINT32) : std::nullopt;
      if (!found && pid && static_cast<std::int32_t>(*pid) == processId) {
        found = name;
      }
    }
    return found;
  }
};

AtspiAccessibility::AtspiAccessibility() : state_(std::make_unique<State>()) {}
AtspiAccessibility::~AtspiAccessibility() = default;

ElementRef AtspiAccessibility::applicationElement(std::int32_t processId) {
  std::lock_guard lock(state_->mutex);
  DBusConnection* bus = state_->connection();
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
    return stringProperty(*atspi, AtspiElement::nameSlot);
  }
  if (attribute == "AXIdentifier") {
    return stringProperty(*atspi, AtspiElement::identifierSlot);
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
