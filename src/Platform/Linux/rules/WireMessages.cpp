#include "rules/WireMessages.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace quillfen::platform::linux_desktop::dbus_wire {
namespace {

// The fixed part of a header: endianness, type, flags, version, body length, serial, and the
// length of the header fields' array.
constexpr std::size_t kFixedHeader = 16;
// Containers nest at most 32 deep each (arrays, structs), as the protocol allows.
constexpr int kMaxDepth = 64;

constexpr std::size_t padded(std::size_t size, std::size_t alignment) {
  return (size + alignment - 1) / alignment * alignment;
}

void pad(std::string& out, std::size_t alignment) {
  out.resize(padded(out.size(), alignment), '\0');
}

void putWord(std::string& out, std::uint32_t value) {
  pad(out, 4);
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  if constexpr (std::endian::native == std::endian::big) {
    std::swap(bytes[0], bytes[3]);
    std::swap(bytes[1], bytes[2]);
  }
  out.append(bytes, 4);
}

void putString(std::string& out, std::string_view text) {
  putWord(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
  out.push_back('\0');
}

void putSignature(std::string& out, std::string_view signature) {
  out.push_back(static_cast<char>(signature.size()));
  out.append(signature);
  out.push_back('\0');
}

// One header field holding a string-like value of `type` ('s', 'o', 'g').
void putField(std::string& out, std::uint8_t code, char type, std::string_view value) {
  pad(out, 8);
  out.push_back(static_cast<char>(code));
  putSignature(out, std::string_view(&type, 1));
  if (type == 'g') {
    putSignature(out, value);
  } else {
    putString(out, value);
  }
}

std::size_t alignmentOf(char type) {
  switch (type) {
    case 'n':
    case 'q':
      return 2;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
    case 'a':
    case 's':
    case 'o':
      return 4;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
      return 8;
    default:
      return 1;
  }
}

std::size_t fixedSize(char type) {
  switch (type) {
    case 'y':
      return 1;
    case 'n':
    case 'q':
      return 2;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
      return 4;
    case 'x':
    case 't':
    case 'd':
      return 8;
    default:
      return 0;
  }
}

// The end of the one complete type starting at `at` (a validated signature).
std::size_t completeTypeEnd(std::string_view signature, std::size_t at) {
  if (at >= signature.size()) {
    return std::string_view::npos;
  }
  const char type = signature[at];
  if (type == 'a') {
    return completeTypeEnd(signature, at + 1);
  }
  if (type == '(' || type == '{') {
    const char close = type == '(' ? ')' : '}';
    std::size_t next = at + 1;
    while (next < signature.size() && signature[next] != close) {
      next = completeTypeEnd(signature, next);
      if (next == std::string_view::npos) {
        return next;
      }
    }
    return next < signature.size() ? next + 1 : std::string_view::npos;
  }
  return at + 1;
}

// libdbus's check of a signature (`signature` ends in NUL after `length` bytes). Each check
// takes and frees a list node under libdbus's global lock, several times per message, while a
// connection's messages carry a handful of signatures: the valid ones are remembered.
bool validSignature(const char* signature, std::size_t length) {
  constexpr std::size_t kRemembered = 64;
  thread_local std::vector<std::string> valid;
  const std::string_view asked(signature, length);
  if (std::ranges::find(valid, asked) != valid.end()) {
    return true;
  }
  if (!dbus_signature_validate(signature, nullptr)) {
    return false;
  }
  if (valid.size() < kRemembered) {
    valid.emplace_back(asked);
  }
  return true;
}

std::uint32_t loadWord(const char* at, bool bigEndian) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, 4);
  if (bigEndian != (std::endian::native == std::endian::big)) {
    value = __builtin_bswap32(value);
  }
  return value;
}

}  // namespace

void appendMethodCall(std::string& out, const MethodCall& call, std::uint32_t serial) {
  // Offsets are relative to the message's start, which the buffer may not be at.
  std::string message;
  message.reserve(128 + call.path.size() + call.destination.size());
  std::string signature;
  for (const auto& argument : call.arguments) {
    signature.push_back(argument.type);
  }
  message.append({'l', static_cast<char>(MessageType::methodCall), '\0', '\1'});
  putWord(message, 0);  // the body's length, below
  putWord(message, serial);
  putWord(message, 0);  // the fields' length, below
  putField(message, DBUS_HEADER_FIELD_PATH, 'o', call.path);
  putField(message, DBUS_HEADER_FIELD_INTERFACE, 's', call.interface);
  putField(message, DBUS_HEADER_FIELD_MEMBER, 's', call.member);
  if (!call.destination.empty()) {
    putField(message, DBUS_HEADER_FIELD_DESTINATION, 's', call.destination);
  }
  if (!signature.empty()) {
    putField(message, DBUS_HEADER_FIELD_SIGNATURE, 'g', signature);
  }
  const auto fields = static_cast<std::uint32_t>(message.size() - kFixedHeader);
  pad(message, 8);
  const std::size_t body = message.size();
  for (const auto& argument : call.arguments) {
    if (argument.type == 's') {
      putString(message, argument.text);
    } else {
      putWord(message, argument.number);
    }
  }
  const auto bodyLength = static_cast<std::uint32_t>(message.size() - body);
  std::memcpy(message.data() + 4, &bodyLength, 4);
  std::memcpy(message.data() + 12, &fields, 4);
  if constexpr (std::endian::native == std::endian::big) {
    message[0] = 'B';
  }
  out.append(message);
}

std::optional<std::size_t> frameLength(std::string_view data) {
  if (data.size() < kFixedHeader) {
    return 0;
  }
  if ((data[0] != 'l' && data[0] != 'B') || data[3] != 1) {
    return std::nullopt;
  }
  const bool big = data[0] == 'B';
  const std::size_t body = loadWord(data.data() + 4, big);
  const std::size_t fields = loadWord(data.data() + 12, big);
  if (body > kMaxMessageSize || fields > kMaxMessageSize) {
    return std::nullopt;
  }
  const std::size_t total = padded(kFixedHeader + fields, 8) + body;
  if (total > kMaxMessageSize) {
    return std::nullopt;
  }
  return total;
}

// --- Parsing: one named step after another, each refusing what libdbus refuses.

namespace {

// The header fields a message can carry, by code, and the one type each must have. Code 0 is
// invalid, codes above the table's are unknown: skipped, whatever their type.
constexpr char kFieldTypes[] = {
    '\0',  // invalid
    'o',   // PATH
    's',   // INTERFACE
    's',   // MEMBER
    's',   // ERROR_NAME
    'u',   // REPLY_SERIAL
    's',   // DESTINATION
    's',   // SENDER
    'g',   // SIGNATURE
    'u',   // UNIX_FDS
    'o',   // CONTAINER_INSTANCE: libdbus's, which the protocol leaves unassigned
};
constexpr std::uint8_t kLastField = sizeof kFieldTypes - 1;
static_assert(kLastField == DBUS_HEADER_FIELD_LAST);

// libdbus reserves every path and interface that starts with the local one's name (it compares
// that many bytes), not only the names themselves.
bool reservedLocal(std::string_view name, std::string_view local) {
  return name.starts_with(local);
}

}  // namespace

class MessageParser {
 public:
  explicit MessageParser(std::string bytes) : bytes_(std::move(bytes)) {}

  std::optional<Message> run() {
    if (!fixedHeader() || !headerPadding() || !headerFields() || !requiredFields() || !body()) {
      return std::nullopt;
    }
    return std::move(message_);
  }

 private:
  // Byte order, version and lengths (frameLength), the message type, a serial.
  bool fixedHeader() {
    const auto length = frameLength(bytes_);
    if (!length || *length == 0 || *length != bytes_.size()) {
      return false;
    }
    message_.bigEndian = bytes_[0] == 'B';
    const auto type = static_cast<std::uint8_t>(bytes_[1]);
    if (type < 1 || type > 4) {
      return false;
    }
    message_.type = static_cast<MessageType>(type);
    message_.serial = loadWord(bytes_.data() + 8, message_.bigEndian);
    fieldsEnd_ = kFixedHeader + loadWord(bytes_.data() + 12, message_.bigEndian);
    message_.bodyOffset = padded(fieldsEnd_, 8);
    return message_.serial != 0;
  }

  // The padding between the fields and the body is zeros.
  bool headerPadding() const {
    return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(fieldsEnd_),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(message_.bodyOffset),
                       [](char c) { return c == '\0'; });
  }

  // The array of (code, variant) that follows the fixed header, to its last byte.
  bool headerFields() {
    Reader header(bytes_.data(), 12, message_.bodyOffset, "a(yv)", false, message_.bigEndian, 0);
    auto fields = header.enter('a');
    if (!fields) {
      return false;
    }
    while (!fields->atEnd()) {
      auto field = fields->enter('r');
      const auto code = field ? field->basic<std::uint8_t>('y') : std::nullopt;
      auto value = code ? field->enter('v') : std::nullopt;
      if (!value || !headerField(*code, *value)) {
        return false;
      }
    }
    return header.atEnd();
  }

  // One field: a known one appears once, with its own type and a valid value; an unknown one is
  // skipped, its value checked as its variant was.
  bool headerField(std::uint8_t code, Reader& value) {
    if (code == DBUS_HEADER_FIELD_INVALID) {
      return false;
    }
    if (code > kLastField) {
      return true;
    }
    if ((seen_ & (1u << code)) != 0) {
      return false;
    }
    seen_ |= 1u << code;
    const char type = kFieldTypes[code];
    if (type == 'u') {
      const auto number = value.basic<std::uint32_t>('u');
      return number && fieldNumber(code, *number) && value.atEnd();
    }
    const auto text = value.basic<const char*>(type);
    return text && fieldText(code, *text) && value.atEnd();
  }

  bool fieldNumber(std::uint8_t code, std::uint32_t number) {
    switch (code) {
      case DBUS_HEADER_FIELD_REPLY_SERIAL:
        message_.replySerial = number;
        return number != 0;
      case DBUS_HEADER_FIELD_UNIX_FDS:
        // Descriptors are never negotiated, so none can come.
        return number == 0;
      default:
        return false;
    }
  }

  // A string-like field's value, already checked as its type (UTF-8, path, signature).
  bool fieldText(std::uint8_t code, const char* text) {
    switch (code) {
      case DBUS_HEADER_FIELD_PATH:
        return !reservedLocal(text, DBUS_PATH_LOCAL);
      case DBUS_HEADER_FIELD_INTERFACE:
        return dbus_validate_interface(text, nullptr) && !reservedLocal(text, DBUS_INTERFACE_LOCAL);
      case DBUS_HEADER_FIELD_MEMBER:
        return dbus_validate_member(text, nullptr);
      case DBUS_HEADER_FIELD_ERROR_NAME:
        message_.errorName = text;
        return dbus_validate_error_name(text, nullptr);
      case DBUS_HEADER_FIELD_DESTINATION:
      case DBUS_HEADER_FIELD_SENDER:
        return dbus_validate_bus_name(text, nullptr);
      case DBUS_HEADER_FIELD_SIGNATURE:
        message_.signature = text;
        hasSignature_ = true;
        return true;
      case DBUS_HEADER_FIELD_CONTAINER_INSTANCE:
        return true;
      default:
        return false;
    }
  }

  // The fields each kind of message needs.
  bool requiredFields() const {
    const auto has = [&](std::uint8_t code) { return (seen_ & (1u << code)) != 0; };
    switch (message_.type) {
      case MessageType::methodCall:
        return has(DBUS_HEADER_FIELD_PATH) && has(DBUS_HEADER_FIELD_MEMBER);
      case MessageType::signal:
        return has(DBUS_HEADER_FIELD_PATH) && has(DBUS_HEADER_FIELD_INTERFACE) &&
               has(DBUS_HEADER_FIELD_MEMBER);
      case MessageType::error:
        return has(DBUS_HEADER_FIELD_ERROR_NAME) && has(DBUS_HEADER_FIELD_REPLY_SERIAL);
      case MessageType::methodReturn:
        return has(DBUS_HEADER_FIELD_REPLY_SERIAL);
    }
    return false;
  }

  // The body holds exactly the values its signature names, every element of every array
  // checked; no signature, no body.
  bool body() {
    if (!hasSignature_ && bytes_.size() != message_.bodyOffset) {
      return false;
    }
    message_.bytes = std::move(bytes_);
    Reader body(message_);
    if (body.atEnd()) {
      return message_.bytes.size() == message_.bodyOffset;
    }
    const std::string_view signature = message_.signature;
    std::size_t at = 0;
    while (at < signature.size()) {
      const std::size_t next = completeTypeEnd(signature, at);
      if (next == std::string_view::npos || !body.skip(signature.substr(at, next - at), 0, true)) {
        return false;
      }
      at = next;
    }
    return body.position_ == body.end_;
  }

  std::string bytes_;
  Message message_;
  std::size_t fieldsEnd_ = 0;
  unsigned seen_ = 0;  // the known fields met, by code
  bool hasSignature_ = false;
};

std::optional<Message> parse(std::string bytes) {
  return MessageParser(std::move(bytes)).run();
}

// --- Reader

Reader::Reader(const Message& message)
    : Reader(message.bytes.data() + message.bodyOffset, 0,
             message.bytes.size() - message.bodyOffset, message.signature, false, message.bigEndian,
             0) {
  // A signature that is not valid reads nothing.
  if (!message.signature.empty() &&
      !validSignature(message.signature.c_str(), message.signature.size())) {
    fail();
  }
}

Reader::Reader(const char* data, std::size_t position, std::size_t end, std::string_view signature,
               bool array, bool bigEndian, int depth)
    : data_(data),
      position_(position),
      end_(end),
      signature_(signature),
      array_(array),
      bigEndian_(bigEndian),
      depth_(depth),
      ok_(data != nullptr) {}

char Reader::current() {
  if (!ok_) {
    return '\0';
  }
  if (array_ && signaturePosition_ == signature_.size() && position_ < end_) {
    signaturePosition_ = 0;
  }
  if (array_ && signaturePosition_ == 0 && position_ >= end_) {
    return '\0';
  }
  return signaturePosition_ < signature_.size() ? signature_[signaturePosition_] : '\0';
}

bool Reader::atEnd() {
  return current() == '\0';
}

bool Reader::align(std::size_t alignment) {
  const std::size_t to = padded(position_, alignment);
  if (to > end_) {
    fail();
    return false;
  }
  for (; position_ < to; ++position_) {
    if (data_[position_] != '\0') {
      fail();
      return false;
    }
  }
  return true;
}

std::optional<std::uint32_t> Reader::word() {
  if (!align(4) || end_ - position_ < 4) {
    fail();
    return std::nullopt;
  }
  const std::uint32_t value = loadWord(data_ + position_, bigEndian_);
  position_ += 4;
  return value;
}

// A string ('s'), object path ('o') or signature ('g'), checked as the protocol requires.
std::optional<std::string_view> Reader::text(char type) {
  std::size_t length = 0;
  if (type == 'g') {
    if (position_ >= end_) {
      fail();
      return std::nullopt;
    }
    length = static_cast<std::uint8_t>(data_[position_++]);
  } else {
    const auto size = word();
    if (!size) {
      return std::nullopt;
    }
    length = *size;
  }
  if (end_ - position_ < length + 1 || data_[position_ + length] != '\0' ||
      std::memchr(data_ + position_, '\0', length) != nullptr) {
    fail();
    return std::nullopt;
  }
  const char* start = data_ + position_;
  const bool valid = type == 's'   ? dbus_validate_utf8(start, nullptr)
                     : type == 'o' ? dbus_validate_path(start, nullptr)
                                   : validSignature(start, length);
  if (!valid) {
    fail();
    return std::nullopt;
  }
  position_ += length + 1;
  return std::string_view(start, length);
}

bool Reader::skip(std::string_view type, int depth, bool deep) {
  if (!ok_ || type.empty() || depth > kMaxDepth) {
    fail();
    return false;
  }
  const char code = type[0];
  if (const std::size_t size = fixedSize(code); size != 0) {
    if (!align(size) || end_ - position_ < size) {
      fail();
      return false;
    }
    if (code == 'b' && loadWord(data_ + position_, bigEndian_) > 1) {
      fail();
      return false;
    }
    position_ += size;
    return true;
  }
  switch (code) {
    case 's':
    case 'o':
    case 'g':
      return text(code).has_value();
    case 'v': {
      const auto inner = text('g');
      if (!inner || inner->empty() || completeTypeEnd(*inner, 0) != inner->size()) {
        fail();
        return false;
      }
      return skip(*inner, depth + 1, deep);
    }
    case 'a': {
      const auto length = word();
      if (!length || *length > (std::size_t{64} << 20) || !align(alignmentOf(type[1]))) {
        fail();
        return false;
      }
      if (end_ - position_ < *length) {
        fail();
        return false;
      }
      if (!deep) {
        position_ += *length;
        return true;
      }
      // Every element is checked once, when the message arrives.
      Reader elements(data_, position_, position_ + *length, type.substr(1), true, bigEndian_,
                      depth + 1);
      while (elements.ok_ && elements.position_ < elements.end_) {
        if (!elements.skip(type.substr(1), depth + 1, true)) {
          break;
        }
      }
      if (!elements.ok_ || elements.position_ != elements.end_) {
        fail();
        return false;
      }
      position_ += *length;
      return true;
    }
    case '(':
    case '{': {
      if (!align(8)) {
        return false;
      }
      const std::string_view members = type.substr(1, type.size() - 2);
      std::size_t at = 0;
      while (at < members.size()) {
        const std::size_t next = completeTypeEnd(members, at);
        if (next == std::string_view::npos ||
            !skip(members.substr(at, next - at), depth + 1, deep)) {
          fail();
          return false;
        }
        at = next;
      }
      return true;
    }
    default:
      // Descriptors are never negotiated, so none can arrive.
      fail();
      return false;
  }
}

template <typename T>
std::optional<T> Reader::basic(int type) {
  if (current() != type) {
    fail();
    return std::nullopt;
  }
  T value{};
  if constexpr (std::is_same_v<T, const char*>) {
    const auto read = text(static_cast<char>(type));
    if (!read) {
      return std::nullopt;
    }
    value = read->data();
  } else {
    const std::size_t size = fixedSize(static_cast<char>(type));
    if (size != sizeof(T) || !align(size) || end_ - position_ < size) {
      fail();
      return std::nullopt;
    }
    if constexpr (sizeof(T) == 1) {
      std::memcpy(&value, data_ + position_, 1);
    } else if constexpr (sizeof(T) == 4) {
      const std::uint32_t word = loadWord(data_ + position_, bigEndian_);
      if (type == 'b' && word > 1) {
        fail();
        return std::nullopt;
      }
      std::memcpy(&value, &word, 4);
    } else {
      static_assert(sizeof(T) == 8);
      std::uint64_t wide = 0;
      std::memcpy(&wide, data_ + position_, 8);
      if (bigEndian_ != (std::endian::native == std::endian::big)) {
        wide = __builtin_bswap64(wide);
      }
      std::memcpy(&value, &wide, 8);
    }
    position_ += size;
  }
  ++signaturePosition_;
  return value;
}

template std::optional<std::uint8_t> Reader::basic<std::uint8_t>(int);
template std::optional<std::uint32_t> Reader::basic<std::uint32_t>(int);
template std::optional<std::int32_t> Reader::basic<std::int32_t>(int);
template std::optional<double> Reader::basic<double>(int);
template std::optional<const char*> Reader::basic<const char*>(int);

std::optional<std::string> Reader::string() {
  const auto value = basic<const char*>('s');
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<Reader> Reader::enter(int type) {
  const char code = current();
  const char wanted = type == DBUS_TYPE_STRUCT       ? '('
                      : type == DBUS_TYPE_DICT_ENTRY ? '{'
                                                     : static_cast<char>(type);
  if (code != wanted || depth_ >= kMaxDepth) {
    fail();
    return std::nullopt;
  }
  const std::size_t typeEnd = completeTypeEnd(signature_, signaturePosition_);
  if (typeEnd == std::string_view::npos) {
    fail();
    return std::nullopt;
  }
  const std::string_view whole =
      signature_.substr(signaturePosition_, typeEnd - signaturePosition_);
  std::optional<Reader> inner;
  if (code == 'v') {
    const auto contained = text('g');
    if (!contained || contained->empty() || completeTypeEnd(*contained, 0) != contained->size()) {
      fail();
      return std::nullopt;
    }
    const std::size_t start = position_;
    if (!skip(*contained, depth_ + 1, false)) {
      return std::nullopt;
    }
    inner = Reader(data_, start, position_, *contained, false, bigEndian_, depth_ + 1);
  } else if (code == 'a') {
    const auto length = word();
    if (!length || *length > (std::size_t{64} << 20) || !align(alignmentOf(whole[1])) ||
        end_ - position_ < *length) {
      fail();
      return std::nullopt;
    }
    inner = Reader(data_, position_, position_ + *length, whole.substr(1), true, bigEndian_,
                   depth_ + 1);
    position_ += *length;
  } else {
    if (!align(8)) {
      return std::nullopt;
    }
    const std::size_t start = position_;
    if (!skip(whole, depth_, false)) {
      return std::nullopt;
    }
    inner = Reader(data_, start, position_, whole.substr(1, whole.size() - 2), false, bigEndian_,
                   depth_ + 1);
  }
  signaturePosition_ = typeEnd;
  return inner;
}

}  // namespace quillfen::platform::linux_desktop::dbus_wire
