// What this layer asks of an AT-SPI application and how it reads the answers: the interfaces
// and object paths, a request ready to send on either kind of connection (Request), a
// received reply (Reply), and the decoders that turn replies into the seam's attribute results.
// Nothing here sends or waits.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Platform.h"
#include "atspi/DBusWire.h"
#include "rules/RoleTable.h"

namespace quillfen::platform::linux_desktop::atspi {

inline constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
inline constexpr const char* kComponent = "org.a11y.atspi.Component";
inline constexpr const char* kText = "org.a11y.atspi.Text";
inline constexpr const char* kValue = "org.a11y.atspi.Value";
inline constexpr const char* kAction = "org.a11y.atspi.Action";
inline constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
inline constexpr const char* kApplication = "org.a11y.atspi.Application";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
inline constexpr const char* kRegistry = "org.a11y.atspi.Registry";
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kNullPath = "/org/a11y/atspi/null";

// AtspiStateType and AtspiCoordType values used here (libatspi's numbering, fixed by the
// protocol).
inline constexpr std::uint32_t kStateChecked = 4;
inline constexpr std::uint32_t kStateDefunct = 6;
inline constexpr std::uint32_t kStateEditable = 7;
inline constexpr std::uint32_t kStateEnabled = 8;
inline constexpr std::uint32_t kStateExpandable = 9;
inline constexpr std::uint32_t kStateExpanded = 10;
inline constexpr std::uint32_t kStateFocused = 12;
inline constexpr std::uint32_t kStateSelected = 23;
inline constexpr std::uint32_t kStateSensitive = 24;
inline constexpr std::uint32_t kStateShowing = 25;
inline constexpr std::uint32_t kStateVisible = 30;
inline constexpr std::uint32_t kStateManagesDescendants = 31;
inline constexpr std::uint32_t kStateIndeterminate = 32;
inline constexpr std::uint32_t kCoordTypeScreen = 0;
inline constexpr std::uint32_t kCoordTypeWindow = 1;

// A received message (an empty one: the request failed, with the error's name when the
// application answered one).
class Reply {
 public:
  Reply() = default;
  explicit Reply(dbus_wire::Message message) : message_(std::move(message)) {}
  static Reply failed(std::string errorName) {
    Reply reply;
    reply.errorName_ = std::move(errorName);
    return reply;
  }
  // A message libdbus received, in the same form (it has checked it already; the copy is what
  // a parse costs). Takes the caller's reference to `message`.
  static Reply fromLibdbus(DBusMessage* message);
  explicit operator bool() const { return message_.has_value(); }
  const dbus_wire::Message& message() const { return *message_; }
  // Of a failed request the application answered with an error; empty otherwise.
  const std::string& errorName() const { return errorName_; }

 private:
  std::optional<dbus_wire::Message> message_;
  std::string errorName_;
};

// Whether a failed request failed because the object has no such interface or method (an
// element without text, without actions): the element lacks the feature, the request did not
// fail.
bool meansNotImplemented(const Reply& reply);

// The arguments of a reply; reads nothing of an empty one.
inline dbus_wire::Reader readerOf(const Reply& reply) {
  return reply ? dbus_wire::Reader(reply.message()) : dbus_wire::Reader();
}

// A request ready to send, on either kind of connection.
class Request {
 public:
  Request(const std::string& bus, const std::string& path, const char* interface,
          const char* method)
      : call_{bus, path, interface, method, {}} {}
  Request&& string(const char* value) && {
    call_.arguments.push_back({'s', 0, value});
    return std::move(*this);
  }
  Request&& uint32(std::uint32_t value) && {
    call_.arguments.push_back({'u', value, {}});
    return std::move(*this);
  }
  Request&& int32(std::int32_t value) && {
    call_.arguments.push_back({'i', static_cast<std::uint32_t>(value), {}});
    return std::move(*this);
  }
  const dbus_wire::MethodCall& call() const { return call_; }
  // The libdbus message, or null when libdbus cannot make it.
  DBusMessage* toLibdbus() const;

 private:
  dbus_wire::MethodCall call_;
};

// Properties.Get of one property.
Request property(const std::string& bus, const std::string& path, const char* interface,
                 const char* name);

// Errors that say the peer did not answer in time or is gone.
bool meansUnresponsive(const char* errorName);

// The (bus name, path) pairs of an a(so) reply, without AT-SPI's null object.
std::optional<std::vector<std::pair<std::string, std::string>>> objectList(const Reply& reply);

// The value inside a Properties.Get reply.
template <typename T>
std::optional<T> propertyValue(const Reply& reply, int type) {
  if (!reply) {
    return std::nullopt;
  }
  dbus_wire::Reader reader = readerOf(reply);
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

// The string of a reply whose first argument is one.
std::optional<std::string> propertyString(const Reply& reply);

inline AttributeResult fails() {
  return {kAXErrorCannotComplete, std::nullopt};
}
inline AttributeResult noValue() {
  return {kAXErrorNoValue, std::nullopt};
}
inline AttributeResult success(AttributeValue value) {
  return {kAXErrorSuccess, std::move(value)};
}

// A string property as an attribute: an empty one has no value.
AttributeResult stringProperty(const Reply& reply);

// A rectangle as Component.GetExtents gives it.
struct Extents {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The rectangle of a GetExtents reply, whatever it holds.
std::optional<Extents> readExtents(const Reply& reply);
// The rectangle of a GetExtents reply when it is a place to click: GTK places widgets that are
// not on screen at INT_MIN and reports negative sizes for unrealised ones; Qt (and Chromium)
// give elements that are not showing an empty frame, mostly at (0, 0).
std::optional<Extents> readFrame(const Reply& reply);

// The state set of a GetState reply (its two words as one).
std::optional<std::uint64_t> readStates(const Reply& reply);

// Whether a value of this kind is read from the application, and by which request.
bool valueNeedsRequest(ValueKind kind);

// The request that answers "AXValue" of an element whose role says `kind`. `textToEnd`: the
// toolkit takes an end beyond the text as its end (GTK 4, whose answer to the usual (0, -1) is
// empty); (0, -1) otherwise, since GTK 3's labels read past their text for an end beyond it.
Request valueRequest(ValueKind kind, const std::string& bus, const std::string& path,
                     bool textToEnd);

// "AXValue" of an element whose role says `kind`; `reply` answers valueRequest(kind) and is
// not read for kinds that need none. A text's object replacement characters (U+FFFC, where a
// child element such as a link or an image sits in its parent's text) are left out; an element
// of a text role without the Text interface has no value.
AttributeResult valueAttribute(ValueKind kind, const Reply& reply);

// Whether a value of this kind is read from the element's state set (a check mark, a tab's
// selection), and that value from the set (unreadable without one).
bool markedByStates(ValueKind kind);
AttributeResult markOf(ValueKind kind, std::optional<std::uint64_t> states);

// The (bus name, path) of a GetChildAtIndex reply; nullopt for AT-SPI's null object.
std::optional<std::pair<std::string, std::string>> childObject(const Reply& reply);

// The text without its object replacement characters (U+FFFC).
std::string withoutPlaceholders(std::string text);

// The element state attributes the layer answers from one GetState: "AXEnabled" (SENSITIVE or
// ENABLED), "AXFocused", "AXSelected", "AXExpanded" (unsupported for an element that is neither
// expandable nor expanded), "QFEditable" (EDITABLE), "QFShowing" (SHOWING and VISIBLE).
bool isStateAttribute(std::string_view attribute);
// The Boolean answer of state attribute `attribute` from the state set; unreadable (fails)
// without one or for a defunct element. `reportsShowing`: the toolkit sets SHOWING (GTK 4 does
// not; there VISIBLE alone answers "QFShowing").
AttributeResult stateAttribute(std::string_view attribute, std::optional<std::uint64_t> states,
                               bool reportsShowing = true);
// Whether the state set holds `state`.
inline bool hasState(std::uint64_t states, std::uint32_t state) {
  return ((states >> state) & 1u) != 0;
}
// Whether an element in this state may be acted on: SENSITIVE or ENABLED (GTK 4 sets only the
// first, GTK 3 and Gecko both).
inline bool isEnabled(std::uint64_t states) {
  return hasState(states, kStateSensitive) || hasState(states, kStateEnabled);
}

// Name and identifier from a Properties.GetAll reply of org.a11y.atspi.Accessible (a property
// missing from it is unreadable), and the child count when the reply has one.
struct Names {
  AttributeResult title = fails();
  AttributeResult identifier = fails();
  std::optional<std::int32_t> childCount;
};
Names readNames(const Reply& reply);

// The status of a request whose reply is one boolean: success only for a true answer.
std::int32_t booleanStatus(const Reply& reply);

}  // namespace quillfen::platform::linux_desktop::atspi
