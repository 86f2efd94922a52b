// Feeds arbitrary bytes to the parser of the D-Bus messages the layer reads itself. Whatever it
// accepts is walked whole through the reader; a reply (or error) that libdbus accepts must be
// accepted too, with the same serials, and what the parser accepts libdbus must also accept,
// read as the same kind of message with the same signature and error name.
#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rules/WireMessages.h"

namespace {

using quillfen::platform::linux_desktop::dbus_wire::Reader;

// Reads every value of `reader`, whose signature starts at `signature`.
void walk(Reader& reader, std::string_view signature, int depth) {
  if (depth > 70) {
    std::abort();  // the parser bounds nesting below this
  }
  while (!reader.atEnd()) {
    const char code = signature.empty() ? '\0' : signature.front();
    switch (code) {
      case 'y':
        reader.basic<std::uint8_t>('y');
        break;
      case 'b':
        reader.basic<std::uint32_t>('b');
        break;
      case 'i':
        reader.basic<std::int32_t>('i');
        break;
      case 'u':
        reader.basic<std::uint32_t>('u');
        break;
      case 'd':
        reader.basic<double>('d');
        break;
      case 's':
      case 'o':
      case 'g':
        reader.basic<const char*>(code);
        break;
      default:
        return;  // other types are not read by the layer; atEnd must still hold
    }
    signature.remove_prefix(1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillfen::platform::linux_desktop::dbus_wire;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto length = frameLength(bytes);
  const auto message = parse(bytes);
  if (message && (!length || *length != size)) {
    std::abort();
  }
  DBusError error;
  dbus_error_init(&error);
  // libdbus reads the first message of a longer buffer; compare on whole frames only.
  const bool whole =
      size >= 16 && dbus_message_demarshal_bytes_needed(bytes.data(), static_cast<int>(size)) ==
                        static_cast<int>(size);
  DBusMessage* theirs =
      whole ? dbus_message_demarshal(bytes.data(), static_cast<int>(size), &error) : nullptr;
  dbus_error_free(&error);
  if (message) {
    if (theirs == nullptr) {
      std::abort();  // whatever the parser accepts, libdbus accepts
    }
    Reader reader(*message);
    walk(reader, message->signature, 0);
    Reader containers(*message);
    for (int type : {DBUS_TYPE_ARRAY, DBUS_TYPE_STRUCT, DBUS_TYPE_VARIANT}) {
      if (auto inner = containers.enter(type)) {
        while (!inner->atEnd() && inner->enter(DBUS_TYPE_STRUCT)) {
        }
      }
    }
  }
  if (message && theirs != nullptr) {
    // Both read the same kind, signature and error name.
    const char* errorName = dbus_message_get_error_name(theirs);
    if (static_cast<int>(message->type) != dbus_message_get_type(theirs) ||
        message->signature != dbus_message_get_signature(theirs) ||
        message->errorName != (errorName != nullptr ? errorName : "")) {
      std::abort();
    }
  }
  if (theirs != nullptr) {
    const int type = dbus_message_get_type(theirs);
    if ((type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) &&
        dbus_message_get_serial(theirs) != 0) {
      if (!message || message->serial != dbus_message_get_serial(theirs) ||
          message->replySerial != dbus_message_get_reply_serial(theirs)) {
        std::abort();
      }
    }
    dbus_message_unref(theirs);
  }
  return 0;
}
