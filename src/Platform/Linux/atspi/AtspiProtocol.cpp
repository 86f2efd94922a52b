#include "atspi/AtspiProtocol.h"

#include <climits>
#include <cstring>
#include <limits>

namespace quillfen::platform::linux_desktop::atspi {

using dbus_wire::Reader;

Reply Reply::fromLibdbus(DBusMessage* message) {
  char* bytes = nullptr;
  int length = 0;
  Reply reply;
  if (dbus_message_marshal(message, &bytes, &length)) {
    if (auto parsed = dbus_wire::parse(std::string(bytes, static_cast<std::size_t>(length)))) {
      reply = Reply(std::move(*parsed));
    }
    dbus_free(bytes);
  }
  dbus_message_unref(message);
  return reply;
}

DBusMessage* Request::toLibdbus() const {
  DBusMessage* message = dbus_message_new_method_call(
      call_.destination.c_str(), call_.path.c_str(), call_.interface.c_str(), call_.member.c_str());
  if (message == nullptr) {
    return nullptr;
  }
  DBusMessageIter args;
  dbus_message_iter_init_append(message, &args);
  for (const auto& argument : call_.arguments) {
    if (argument.type == 's') {
      const char* text = argument.text.c_str();
      dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &text);
    } else if (argument.type == 'u') {
      dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &argument.number);
    } else {
      const auto number = static_cast<std::int32_t>(argument.number);
      dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &number);
    }
  }
  return message;
}

Request property(const std::string& bus, const std::string& path, const char* interface,
                 const char* name) {
  return Request(bus, path, kProperties, "Get").string(interface).string(name);
}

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

std::optional<std::vector<std::pair<std::string, std::string>>> objectList(const Reply& reply) {
  if (!reply) {
    return std::nullopt;
  }
  Reader reader = readerOf(reply);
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

std::optional<std::string> propertyString(const Reply& reply) {
  if (!reply) {
    return std::nullopt;
  }
  return readerOf(reply).string();
}

AttributeResult stringProperty(const Reply& reply) {
  auto text = propertyValue<std::string>(reply, DBUS_TYPE_STRING);
  if (!text) {
    return fails();
  }
  if (text->empty()) {
    return noValue();
  }
  return success(std::move(*text));
}

std::optional<Extents> readExtents(const Reply& reply) {
  if (!reply) {
    return std::nullopt;
  }
  Reader reader = readerOf(reply);
  auto rect = reader.enter(DBUS_TYPE_STRUCT);
  if (!rect) {
    return std::nullopt;
  }
  Extents extents;
  for (std::int32_t* part : {&extents.x, &extents.y, &extents.width, &extents.height}) {
    const auto value = rect->basic<std::int32_t>(DBUS_TYPE_INT32);
    if (!value) {
      return std::nullopt;
    }
    *part = *value;
  }
  return extents;
}

std::optional<Extents> readFrame(const Reply& reply) {
  const auto e = readExtents(reply);
  if (!e || e->x == INT_MIN || e->y == INT_MIN || e->width < 0 || e->height < 0 ||
      (e->width == 0 && e->height == 0)) {
    return std::nullopt;
  }
  return e;
}

std::optional<std::uint64_t> readStates(const Reply& reply) {
  if (!reply) {
    return std::nullopt;
  }
  Reader reader = readerOf(reply);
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

bool meansNotImplemented(const Reply& reply) {
  if (reply) {
    return false;
  }
  const std::string& name = reply.errorName();
  return name == DBUS_ERROR_UNKNOWN_METHOD || name == DBUS_ERROR_UNKNOWN_INTERFACE ||
         name == DBUS_ERROR_UNKNOWN_PROPERTY;
}

std::string withoutPlaceholders(std::string text) {
  static constexpr std::string_view kPlaceholder = "\xEF\xBF\xBC";  // U+FFFC in UTF-8
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, kPlaceholder.size(), kPlaceholder) == 0) {
      at += kPlaceholder.size();
    } else {
      text[kept++] = text[at++];
    }
  }
  text.resize(kept);
  return text;
}

bool isStateAttribute(std::string_view attribute) {
  return attribute == "AXEnabled" || attribute == "AXFocused" || attribute == "AXSelected" ||
         attribute == "AXExpanded" || attribute == kAttributeEditable ||
         attribute == kAttributeShowing;
}

AttributeResult stateAttribute(std::string_view attribute, std::optional<std::uint64_t> states,
                               bool reportsShowing) {
  if (!states || hasState(*states, kStateDefunct)) {
    return fails();
  }
  bool holds = false;
  if (attribute == "AXEnabled") {
    holds = isEnabled(*states);
  } else if (attribute == "AXFocused") {
    holds = hasState(*states, kStateFocused);
  } else if (attribute == "AXSelected") {
    holds = hasState(*states, kStateSelected);
  } else if (attribute == "AXExpanded") {
    holds = hasState(*states, kStateExpanded);
    if (!holds && !hasState(*states, kStateExpandable)) {
      return {kAXErrorAttributeUnsupported, std::nullopt};
    }
  } else if (attribute == kAttributeEditable) {
    holds = hasState(*states, kStateEditable);
  } else if (attribute == kAttributeShowing) {
    holds =
        (hasState(*states, kStateShowing) || !reportsShowing) && hasState(*states, kStateVisible);
  } else {
    return {kAXErrorAttributeUnsupported, std::nullopt};
  }
  return success(holds);
}

bool valueNeedsRequest(ValueKind kind) {
  return kind == ValueKind::text || kind == ValueKind::number || kind == ValueKind::checked ||
         kind == ValueKind::selected;
}

Request valueRequest(ValueKind kind, const std::string& bus, const std::string& path,
                     bool textToEnd) {
  switch (kind) {
    case ValueKind::text:
      return Request(bus, path, kText, "GetText")
          .int32(0)
          .int32(textToEnd ? std::numeric_limits<std::int32_t>::max() : -1);
    case ValueKind::number:
      return property(bus, path, kValue, "CurrentValue");
    case ValueKind::checked:
    case ValueKind::selected:
    case ValueKind::none:
    case ValueKind::secret:
      break;
  }
  return Request(bus, path, kAccessible, "GetState");
}

AttributeResult valueAttribute(ValueKind kind, const Reply& reply) {
  switch (kind) {
    case ValueKind::none:
      return noValue();
    case ValueKind::secret:
      // A password field has a value, but its text never leaves the application.
      return success(OtherValue{});
    case ValueKind::text: {
      if (!reply) {
        return meansNotImplemented(reply) ? noValue() : fails();
      }
      auto text = readerOf(reply).string();
      if (!text) {
        return fails();
      }
      return success(withoutPlaceholders(std::move(*text)));
    }
    case ValueKind::number: {
      const auto value = propertyValue<double>(reply, DBUS_TYPE_DOUBLE);
      if (!value) {
        return fails();
      }
      return success(*value);
    }
    case ValueKind::checked:
    case ValueKind::selected:
      return markOf(kind, readStates(reply));
  }
  return noValue();
}

bool markedByStates(ValueKind kind) {
  return kind == ValueKind::checked || kind == ValueKind::selected;
}

AttributeResult markOf(ValueKind kind, std::optional<std::uint64_t> states) {
  if (!states || hasState(*states, kStateDefunct)) {
    return fails();
  }
  const bool checked = kind == ValueKind::checked;
  if (hasState(*states, checked ? kStateChecked : kStateSelected)) {
    return success(1.0);
  }
  // Mixed, as NSControlStateValueMixed.
  return success(checked && hasState(*states, kStateIndeterminate) ? 2.0 : 0.0);
}

std::optional<std::pair<std::string, std::string>> childObject(const Reply& reply) {
  if (!reply) {
    return std::nullopt;
  }
  Reader reader = readerOf(reply);
  auto entry = reader.enter(DBUS_TYPE_STRUCT);
  if (!entry) {
    return std::nullopt;
  }
  auto bus = entry->string();
  const auto path = entry->basic<const char*>(DBUS_TYPE_OBJECT_PATH);
  if (!bus || !path || std::strcmp(*path, kNullPath) == 0) {
    return std::nullopt;
  }
  return std::make_pair(std::move(*bus), std::string(*path));
}

Names readNames(const Reply& reply) {
  Names names;
  if (!reply) {
    return names;
  }
  Reader reader = readerOf(reply);
  auto entries = reader.enter(DBUS_TYPE_ARRAY);
  while (entries && !entries->atEnd()) {
    auto entry = entries->enter(DBUS_TYPE_DICT_ENTRY);
    if (!entry) {
      return names;
    }
    const auto key = entry->string();
    auto value = entry->enter(DBUS_TYPE_VARIANT);
    if (!key || !value) {
      return names;
    }
    if (*key == "ChildCount") {
      names.childCount = value->basic<std::int32_t>(DBUS_TYPE_INT32);
      continue;
    }
    AttributeResult* into = *key == "Name"           ? &names.title
                            : *key == "AccessibleId" ? &names.identifier
                                                     : nullptr;
    if (into != nullptr) {
      auto text = value->string();
      *into = !text ? fails() : text->empty() ? noValue() : success(std::move(*text));
    }
  }
  return names;
}

std::int32_t booleanStatus(const Reply& reply) {
  if (!reply) {
    return kAXErrorCannotComplete;
  }
  const auto done = readerOf(reply).basic<dbus_bool_t>(DBUS_TYPE_BOOLEAN);
  return done && *done ? kAXErrorSuccess : kAXErrorFailure;
}

}  // namespace quillfen::platform::linux_desktop::atspi
