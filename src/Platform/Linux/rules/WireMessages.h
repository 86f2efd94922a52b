// D-Bus messages in their wire form, without any connection: method calls written into a
// buffer (many go out in one write), received messages parsed from their bytes, and a reader of
// their values. Everything received is checked as libdbus checks it (lengths, alignment,
// signatures, UTF-8, object paths, names, the header's fields); a malformed message fails, never
// reads outside its bytes. No socket and no OS call: the names are checked with libdbus's own
// pure validators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::platform::linux_desktop::dbus_wire {

enum class MessageType : std::uint8_t { methodCall = 1, methodReturn = 2, error = 3, signal = 4 };

// One argument of a call: a string ('s'), an unsigned ('u') or a signed ('i') 32-bit number.
struct Argument {
  char type;
  std::uint32_t number = 0;
  std::string text;
};

struct MethodCall {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
  std::vector<Argument> arguments;
};

// Appends the call's wire form (little-endian) under `serial`. The names must be valid (they
// come from constants and from checked replies).
void appendMethodCall(std::string& out, const MethodCall& call, std::uint32_t serial);

// The largest message accepted, the protocol's own limit.
inline constexpr std::size_t kMaxMessageSize = std::size_t{128} << 20;

// How many bytes the message at the start of `data` takes: 0 while its fixed header is
// incomplete, nullopt when it cannot be a message (the connection is then unusable).
std::optional<std::size_t> frameLength(std::string_view data);

// A received message, owning its bytes.
struct Message {
  MessageType type = MessageType::methodCall;
  std::uint32_t serial = 0;
  std::uint32_t replySerial = 0;  // 0: none
  std::string errorName;
  std::string signature;
  bool bigEndian = false;
  std::string bytes;
  std::size_t bodyOffset = 0;
};

// The message whose frame is `bytes` (frameLength's length), or nullopt when malformed.
std::optional<Message> parse(std::string bytes);

// Reads values off a message body (or a part of it) in signature order; every reader answers
// nullopt when the next value is not of the asked type, and once anything failed, all further
// reads fail.
class Reader {
 public:
  Reader() = default;
  explicit Reader(const Message& message);

  // 'y', 'b', 'i', 'u', 'd' (std::uint8_t, std::uint32_t for booleans, std::int32_t,
  // std::uint32_t, double); 's', 'o', 'g' as const char*, valid while the message lives.
  template <typename T>
  std::optional<T> basic(int type);
  std::optional<std::string> string();
  // The contents of the variant ('v'), array ('a'), struct ('r') or dict entry ('e') at the
  // current position; the reader moves past it.
  std::optional<Reader> enter(int type);
  bool atEnd();

 private:
  Reader(const char* data, std::size_t position, std::size_t end, std::string_view signature,
         bool array, bool bigEndian, int depth);
  // The type code at the current position ('\0' at the end), an array's elements starting
  // again after each one.
  char current();
  bool align(std::size_t alignment);
  // Past one value of `type`; `deep` checks every element of arrays too.
  bool skip(std::string_view type, int depth, bool deep);
  std::optional<std::uint32_t> word();
  std::optional<std::string_view> text(char type);
  void fail() { ok_ = false; }
  friend class MessageParser;

  const char* data_ = nullptr;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  std::string_view signature_;
  std::size_t signaturePosition_ = 0;
  bool array_ = false;
  bool bigEndian_ = false;
  int depth_ = 0;
  bool ok_ = false;
};

}  // namespace quillfen::platform::linux_desktop::dbus_wire
