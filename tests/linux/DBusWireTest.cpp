// The layer's own D-Bus messages checked against libdbus: calls it writes are what libdbus
// reads, replies libdbus writes are what it reads, and what libdbus would refuse it refuses.
#include "atspi/DBusWire.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace quillfen::platform::linux_desktop::dbus_wire {
namespace {

// A reply of libdbus's making, in wire form.
std::string libdbusReply(const std::function<void(DBusMessageIter&)>& fill, bool error = false) {
  DBusMessage* call = dbus_message_new_method_call(":1.5", "/org/a11y/atspi/accessible/root",
                                                   "org.a11y.atspi.Accessible", "GetRole");
  dbus_message_set_serial(call, 41);
  DBusMessage* reply = error ? dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "no")
                             : dbus_message_new_method_return(call);
  if (!error) {
    DBusMessageIter args;
    dbus_message_iter_init_append(reply, &args);
    fill(args);
  }
  dbus_message_set_serial(reply, 7);
  char* bytes = nullptr;
  int length = 0;
  EXPECT_TRUE(dbus_message_marshal(reply, &bytes, &length));
  std::string wire(bytes, static_cast<std::size_t>(length));
  dbus_free(bytes);
  dbus_message_unref(reply);
  dbus_message_unref(call);
  return wire;
}

void appendString(DBusMessageIter& into, int type, const char* text) {
  dbus_message_iter_append_basic(&into, type, &text);
}

TEST(DBusWire, CallsAreWhatLibdbusReads) {
  struct Case {
    MethodCall call;
    std::string signature;
  };
  const Case cases[] = {
      {{":1.42", "/org/a11y/atspi/accessible/12", "org.a11y.atspi.Accessible", "GetRole", {}}, ""},
      {{":1.42",
        "/org/a11y/atspi/accessible/root",
        "org.freedesktop.DBus.Properties",
        "Get",
        {{'s', 0, "org.a11y.atspi.Accessible"}, {'s', 0, "Name"}}},
       "ss"},
      {{"", "/a", "org.a11y.atspi.Text", "GetText", {{'i', 0, {}}, {'i', 0xffffffffu, {}}}}, "ii"},
      {{":1.1", "/b", "org.a11y.atspi.Component", "GetExtents", {{'u', 1, {}}}}, "u"},
      {{":1.1", "/c", "org.a11y.atspi.EditableText", "SetTextContents", {{'s', 0, "größer ✓"}}},
       "s"},
  };
  for (const auto& c : cases) {
    std::string out = "prefix";  // the buffer may hold other messages already
    appendMethodCall(out, c.call, 99);
    const std::string wire = out.substr(6);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* read = dbus_message_demarshal(wire.data(), static_cast<int>(wire.size()), &error);
    ASSERT_NE(read, nullptr) << c.call.member << ": " << (error.message ? error.message : "");
    EXPECT_EQ(dbus_message_demarshal_bytes_needed(wire.data(), static_cast<int>(wire.size())),
              static_cast<int>(wire.size()));
    EXPECT_EQ(frameLength(wire), wire.size());
    EXPECT_EQ(dbus_message_get_serial(read), 99u);
    EXPECT_STREQ(dbus_message_get_path(read), c.call.path.c_str());
    EXPECT_STREQ(dbus_message_get_interface(read), c.call.interface.c_str());
    EXPECT_STREQ(dbus_message_get_member(read), c.call.member.c_str());
    EXPECT_STREQ(dbus_message_get_signature(read), c.signature.c_str());
    if (!c.call.destination.empty()) {
      EXPECT_STREQ(dbus_message_get_destination(read), c.call.destination.c_str());
    }
    DBusMessageIter args;
    dbus_message_iter_init(read, &args);
    for (const auto& argument : c.call.arguments) {
      if (argument.type == 's') {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&args, &text);
        EXPECT_EQ(std::string(text), argument.text);
      } else {
        std::uint32_t number = 0;
        dbus_message_iter_get_basic(&args, &number);
        EXPECT_EQ(number, argument.number);
      }
      dbus_message_iter_next(&args);
    }
    dbus_message_unref(read);
    dbus_error_free(&error);
  }
}

TEST(DBusWire, RepliesOfLibdbusAreRead) {
  // GetRole: u
  {
    const auto message = parse(libdbusReply([](DBusMessageIter& a) {
      const std::uint32_t role = 62;
      dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &role);
    }));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, MessageType::methodReturn);
    EXPECT_EQ(message->replySerial, 41u);
    Reader reader(*message);
    EXPECT_EQ(reader.basic<std::uint32_t>(DBUS_TYPE_UINT32), 62u);
    EXPECT_TRUE(reader.atEnd());
  }
  // GetChildren: a(so), an empty one too (its padding to the structs stays).
  for (const int count : {0, 1, 3}) {
    const auto message = parse(libdbusReply([count](DBusMessageIter& a) {
      DBusMessageIter array;
      dbus_message_iter_open_container(&a, DBUS_TYPE_ARRAY, "(so)", &array);
      for (int i = 0; i < count; ++i) {
        DBusMessageIter entry;
        dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
        appendString(entry, DBUS_TYPE_STRING, ":1.42");
        const std::string path = "/org/a11y/atspi/accessible/" + std::to_string(i);
        appendString(entry, DBUS_TYPE_OBJECT_PATH, path.c_str());
        dbus_message_iter_close_container(&array, &entry);
      }
      dbus_message_iter_close_container(&a, &array);
    }));
    ASSERT_TRUE(message);
    Reader reader(*message);
    auto array = reader.enter(DBUS_TYPE_ARRAY);
    ASSERT_TRUE(array);
    int seen = 0;
    while (!array->atEnd()) {
      auto entry = array->enter(DBUS_TYPE_STRUCT);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->string(), ":1.42");
      const auto path = entry->basic<const char*>(DBUS_TYPE_OBJECT_PATH);
      ASSERT_TRUE(path);
      EXPECT_EQ(std::string(*path), "/org/a11y/atspi/accessible/" + std::to_string(seen));
      ++seen;
    }
    EXPECT_EQ(seen, count);
    EXPECT_TRUE(reader.atEnd());
  }
  // GetAll: a{sv} of a string, a number and a double after it (alignment inside variants).
  {
    const auto message = parse(libdbusReply([](DBusMessageIter& a) {
      DBusMessageIter dict;
      dbus_message_iter_open_container(&a, DBUS_TYPE_ARRAY, "{sv}", &dict);
      auto entry = [&](const char* key, int type, const char* signature, const void* value) {
        DBusMessageIter e;
        DBusMessageIter v;
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
        appendString(e, DBUS_TYPE_STRING, key);
        dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, signature, &v);
        dbus_message_iter_append_basic(&v, type, value);
        dbus_message_iter_close_container(&e, &v);
        dbus_message_iter_close_container(&dict, &e);
      };
      const char* name = "Überschrift";
      const std::int32_t children = 4;
      const double level = 0.25;
      entry("Name", DBUS_TYPE_STRING, "s", &name);
      entry("ChildCount", DBUS_TYPE_INT32, "i", &children);
      entry("Level", DBUS_TYPE_DOUBLE, "d", &level);
      dbus_message_iter_close_container(&a, &dict);
    }));
    ASSERT_TRUE(message);
    Reader reader(*message);
    auto dict = reader.enter(DBUS_TYPE_ARRAY);
    ASSERT_TRUE(dict);
    auto first = dict->enter(DBUS_TYPE_DICT_ENTRY);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->string(), "Name");
    EXPECT_EQ(first->enter(DBUS_TYPE_VARIANT)->string(), "Überschrift");
    auto second = dict->enter(DBUS_TYPE_DICT_ENTRY);
    EXPECT_EQ(second->string(), "ChildCount");
    auto count = second->enter(DBUS_TYPE_VARIANT);
    EXPECT_FALSE(Reader(*count).string());                      // an int32 is not a string
    EXPECT_EQ(second->enter(DBUS_TYPE_VARIANT), std::nullopt);  // already past it
    auto third = dict->enter(DBUS_TYPE_DICT_ENTRY);
    EXPECT_EQ(third->string(), "Level");
    EXPECT_EQ(third->enter(DBUS_TYPE_VARIANT)->basic<double>(DBUS_TYPE_DOUBLE), 0.25);
    EXPECT_TRUE(dict->atEnd());
  }
  // GetExtents (iiii), GetState au, DoAction b.
  {
    const auto message = parse(libdbusReply([](DBusMessageIter& a) {
      DBusMessageIter rect;
      dbus_message_iter_open_container(&a, DBUS_TYPE_STRUCT, nullptr, &rect);
      for (const std::int32_t v : {-5, 10, 300, 40}) {
        dbus_message_iter_append_basic(&rect, DBUS_TYPE_INT32, &v);
      }
      dbus_message_iter_close_container(&a, &rect);
      DBusMessageIter states;
      dbus_message_iter_open_container(&a, DBUS_TYPE_ARRAY, "u", &states);
      for (const std::uint32_t v : {0x10u, 0x80000000u}) {
        dbus_message_iter_append_basic(&states, DBUS_TYPE_UINT32, &v);
      }
      dbus_message_iter_close_container(&a, &states);
      const dbus_bool_t done = TRUE;
      dbus_message_iter_append_basic(&a, DBUS_TYPE_BOOLEAN, &done);
    }));
    ASSERT_TRUE(message);
    Reader reader(*message);
    auto rect = reader.enter(DBUS_TYPE_STRUCT);
    std::vector<std::int32_t> parts;
    while (rect && !rect->atEnd()) {
      parts.push_back(rect->basic<std::int32_t>(DBUS_TYPE_INT32).value_or(0));
    }
    EXPECT_EQ(parts, (std::vector<std::int32_t>{-5, 10, 300, 40}));
    auto states = reader.enter(DBUS_TYPE_ARRAY);
    EXPECT_EQ(states->basic<std::uint32_t>(DBUS_TYPE_UINT32), 0x10u);
    EXPECT_EQ(states->basic<std::uint32_t>(DBUS_TYPE_UINT32), 0x80000000u);
    EXPECT_TRUE(states->atEnd());
    EXPECT_EQ(reader.basic<std::uint32_t>(DBUS_TYPE_BOOLEAN), 1u);
  }
  // An error names itself.
  {
    const auto message = parse(libdbusReply([](DBusMessageIter&) {}, true));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, MessageType::error);
    EXPECT_EQ(message->errorName, DBUS_ERROR_UNKNOWN_METHOD);
    EXPECT_EQ(message->replySerial, 41u);
  }
}

TEST(DBusWire, ABigEndianReplyIsRead) {
  // GDBus's reply to serial 161 (0xa1), serial 162, of the role 62, in the other byte order.
  const std::string wire(
      "B\2\1\1\0\0\0\4\0\0\0\xa2\0\0\0\x10"
      "\x08\1g\0\1u\0\0\x05\1u\0\0\0\0\xa1"
      "\0\0\0\x3e",
      36);
  const auto message = parse(wire);
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->bigEndian);
  EXPECT_EQ(message->serial, 0xa2u);
  EXPECT_EQ(message->replySerial, 0xa1u);
  Reader reader(*message);
  EXPECT_EQ(reader.basic<std::uint32_t>(DBUS_TYPE_UINT32), 62u);
  EXPECT_TRUE(reader.atEnd());
}

// A reply with one string (or object path) argument whose bytes are then altered.
std::string replyWith(int type, const char* text) {
  return libdbusReply([&](DBusMessageIter& a) { appendString(a, type, text); });
}

TEST(DBusWire, WhatLibdbusRefusesIsRefused) {
  const std::string good = replyWith(DBUS_TYPE_STRING, "abcd");
  ASSERT_TRUE(parse(good));
  // Every cut of a good message is incomplete or refused, never read past its end.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    const std::string part = good.substr(0, cut);
    const auto length = frameLength(part);
    if (length && *length != 0) {
      EXPECT_GT(*length, part.size());
    }
    EXPECT_FALSE(parse(part)) << cut;
  }
  const std::size_t text = good.find("abcd");
  ASSERT_NE(text, std::string::npos);
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto altered = [](std::string bytes, std::size_t at, std::string_view with) {
    bytes.replace(at, with.size(), with);
    return bytes;
  };
  const std::string path = replyWith(DBUS_TYPE_OBJECT_PATH, "/a/b");
  const std::size_t pathAt = path.find("/a/b");
  const Case cases[] = {
      {"not UTF-8", altered(good, text, "\xff\xfe")},
      {"a NUL inside a string", altered(good, text + 1, std::string(1, '\0'))},
      {"a string without its NUL", altered(good, text + 4, "x")},
      {"a bad object path", altered(path, pathAt, "//a/")},
      {"an unknown byte order", altered(good, 0, "X")},
      {"another protocol version", altered(good, 3, "\2")},
      {"a body longer than its frame", altered(good, 4, "\xff")},
      {"no message type", altered(good, 1, std::string(1, '\0'))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse(c.bytes)) << c.what;
  }
  // A boolean is 0 or 1.
  const std::string boolean = libdbusReply([](DBusMessageIter& a) {
    const dbus_bool_t yes = TRUE;
    dbus_message_iter_append_basic(&a, DBUS_TYPE_BOOLEAN, &yes);
  });
  ASSERT_TRUE(parse(boolean));
  EXPECT_FALSE(parse(altered(boolean, boolean.size() - 4, "\2"))) << "a boolean of 2";
}

// `message` (a call of appendMethodCall's, little-endian) with one more header field of `code`
// holding `value` as a `type` ('s', 'o' or 'u'), placed after the others.
std::string withField(const std::string& message, std::uint8_t code, char type,
                      const std::string& value) {
  const auto word = [](std::string& out, std::uint32_t v) {
    out.resize((out.size() + 3) / 4 * 4, '\0');
    for (int i = 0; i < 4; ++i) {
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
  };
  std::uint32_t fields = 0;
  std::memcpy(&fields, message.data() + 12, 4);
  const std::size_t bodyAt = (16 + fields + 7) / 8 * 8;
  std::string out = message.substr(0, bodyAt);
  out.push_back(static_cast<char>(code));
  out += std::string{'\1', type, '\0'};
  if (type == 'u') {
    word(out, static_cast<std::uint32_t>(std::stoul(value)));
  } else {
    word(out, static_cast<std::uint32_t>(value.size()));
    out += value;
    out.push_back('\0');
  }
  const auto length = static_cast<std::uint32_t>(out.size() - 16);
  std::memcpy(out.data() + 12, &length, 4);
  out.resize((out.size() + 7) / 8 * 8, '\0');
  return out + message.substr(bodyAt);
}

TEST(DBusWire, ReservedNamesAndFieldsAreRefusedAsLibdbusRefusesThem) {
  const auto call = [](const char* path, const char* interface) {
    std::string out;
    appendMethodCall(out, {":1.42", path, interface, "GetRole", {{'u', 7, {}}}}, 5);
    return out;
  };
  const std::string plain = call("/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible");
  struct Case {
    const char* what;
    std::string bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"a plain call", plain, true},
      // Code 0 is no field at all.
      {"field code 0", withField(plain, 0, 's', "x"), false},
      // Field 10 (libdbus's container instance) is an object path, once; libdbus refuses it
      // with any other type although the protocol leaves the code unassigned.
      {"field 10 as an object path", withField(plain, 10, 'o', "/c/1"), true},
      {"field 10 as a string", withField(plain, 10, 's', "/c/1"), false},
      {"field 10 as a number", withField(plain, 10, 'u', "1"), false},
      {"field 10 twice", withField(withField(plain, 10, 'o', "/c/1"), 10, 'o', "/c/2"), false},
      // Codes above the known ones are skipped, whatever they hold.
      {"field 11 as a string", withField(plain, 11, 's', "anything"), true},
      {"field 200 as a number", withField(plain, 200, 'u', "3"), true},
      {"a known field twice", withField(plain, 3, 's', "GetRole"), false},
      {"a known field of another type", withField(plain, 7, 'u', "1"), false},
      // The local path and interface are reserved, and so, by libdbus, is every name that
      // starts with them.
      {"the local path", call("/org/freedesktop/DBus/Local", "org.a11y.atspi.Accessible"), false},
      {"below the local path", call("/org/freedesktop/DBus/Local/x", "org.a11y.Accessible"), false},
      {"the local path lengthened", call("/org/freedesktop/DBus/LocalX", "org.a11y.Accessible"),
       false},
      {"above the local path", call("/org/freedesktop/DBus", "org.a11y.Accessible"), true},
      {"the local interface", call("/a", "org.freedesktop.DBus.Local"), false},
      {"the local interface lengthened", call("/a", "org.freedesktop.DBus.LocalX"), false},
      {"inside the local interface", call("/a", "org.freedesktop.DBus.Local.X"), false},
      {"a neighbour of the local interface", call("/a", "org.freedesktop.DBus.Locale"), false},
      {"the bus's own interface", call("/a", "org.freedesktop.DBus"), true},
  };
  for (const auto& c : cases) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* theirs =
        dbus_message_demarshal(c.bytes.data(), static_cast<int>(c.bytes.size()), &error);
    EXPECT_EQ(theirs != nullptr, c.accepted) << c.what << ": libdbus";
    EXPECT_EQ(parse(c.bytes).has_value(), c.accepted) << c.what;
    if (theirs != nullptr) {
      dbus_message_unref(theirs);
    }
    dbus_error_free(&error);
  }
}

TEST(DBusWire, APeerOfAnotherProcessIsNotUsed) {
  // The listening end here is this process, not the one asked for.
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  const std::string name = "quillfen-wire-test-" + std::to_string(::getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  EXPECT_EQ(PeerConnection::open({true, name}, ::getpid() + 1), nullptr);
  const auto own = PeerConnection::open({true, name}, ::getpid());
  ASSERT_NE(own, nullptr);
  // The handshake goes out with the first exchange; nothing has answered it yet.
  EXPECT_TRUE(own->wantsToWrite());
  EXPECT_TRUE(own->exchange());
  EXPECT_FALSE(own->next());
  // The first connection was closed at once, unused.
  const int first = ::accept(server, nullptr, nullptr);
  ASSERT_GE(first, 0);
  char none = 0;
  EXPECT_EQ(::recv(first, &none, 1, 0), 0);
  ::close(first);
  const int accepted = ::accept(server, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  char handshake[64] = {};
  const ssize_t got = ::recv(accepted, handshake, sizeof handshake - 1, 0);
  ASSERT_GT(got, 0);
  EXPECT_EQ(handshake[0], '\0');
  EXPECT_EQ(std::string(handshake + 1, 14), "AUTH EXTERNAL ");
  // A server that refuses ends the connection's use.
  const std::string refused = "REJECTED EXTERNAL\r\n";
  ASSERT_EQ(::send(accepted, refused.data(), refused.size(), 0),
            static_cast<ssize_t>(refused.size()));
  // A local socket holds what was sent by the time send returns.
  EXPECT_TRUE(own->exchange());
  EXPECT_FALSE(own->next());
  EXPECT_FALSE(own->usable());
  ::close(accepted);
  ::close(server);
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop::dbus_wire
