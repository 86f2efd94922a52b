// Writes the wire fuzzer's seeds: messages of libdbus's making, one file each, of the shapes the
// layer reads (the replies of the AT-SPI requests, errors) and of the other kinds beside them,
// and a few replies in the other byte order, of GDBus's making. Each is read back by libdbus.
//   wire_seeds DIR
#include <dbus/dbus.h>
#include <gio/gio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Fill = std::function<void(DBusMessageIter&)>;

void basic(DBusMessageIter& into, int type, const void* value) {
  dbus_message_iter_append_basic(&into, type, value);
}

void text(DBusMessageIter& into, int type, const char* value) {
  basic(into, type, &value);
}

void container(DBusMessageIter& into, int type, const char* signature, const Fill& fill) {
  DBusMessageIter inner;
  dbus_message_iter_open_container(&into, type, signature, &inner);
  fill(inner);
  dbus_message_iter_close_container(&into, &inner);
}

Fill number(std::uint32_t value) {
  return [value](DBusMessageIter& a) { basic(a, DBUS_TYPE_UINT32, &value); };
}

Fill string(const char* value) {
  return [value](DBusMessageIter& a) { text(a, DBUS_TYPE_STRING, value); };
}

// A child list of `count` (bus name, path) pairs.
Fill children(int count) {
  return [count](DBusMessageIter& a) {
    container(a, DBUS_TYPE_ARRAY, "(so)", [count](DBusMessageIter& array) {
      for (int i = 0; i < count; ++i) {
        container(array, DBUS_TYPE_STRUCT, nullptr, [i](DBusMessageIter& entry) {
          text(entry, DBUS_TYPE_STRING, ":1.42");
          const std::string path = "/org/a11y/atspi/accessible/" + std::to_string(i);
          text(entry, DBUS_TYPE_OBJECT_PATH, path.c_str());
        });
      }
    });
  };
}

// Properties.GetAll's answer: a name, a child count and a number of another alignment.
Fill properties(const char* name, std::int32_t count) {
  return [name, count](DBusMessageIter& a) {
    container(a, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter& dict) {
      const auto entry = [&](const char* key, int type, const char* signature, const void* v) {
        container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter& e) {
          text(e, DBUS_TYPE_STRING, key);
          container(e, DBUS_TYPE_VARIANT, signature,
                    [&](DBusMessageIter& variant) { basic(variant, type, v); });
        });
      };
      const double level = 0.5;
      entry("Name", DBUS_TYPE_STRING, "s", &name);
      entry("ChildCount", DBUS_TYPE_INT32, "i", &count);
      entry("Level", DBUS_TYPE_DOUBLE, "d", &level);
    });
  };
}

Fill extents(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  return [=](DBusMessageIter& a) {
    container(a, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter& rect) {
      for (const std::int32_t v : {x, y, width, height}) {
        basic(rect, DBUS_TYPE_INT32, &v);
      }
    });
  };
}

Fill states(std::uint32_t low, std::uint32_t high) {
  return [=](DBusMessageIter& a) {
    container(a, DBUS_TYPE_ARRAY, "u", [&](DBusMessageIter& array) {
      basic(array, DBUS_TYPE_UINT32, &low);
      basic(array, DBUS_TYPE_UINT32, &high);
    });
  };
}

Fill variant(const Fill& inside, const char* signature) {
  return [=](DBusMessageIter& a) { container(a, DBUS_TYPE_VARIANT, signature, inside); };
}

Fill many(std::vector<Fill> parts) {
  return [parts](DBusMessageIter& a) {
    for (const auto& part : parts) {
      part(a);
    }
  };
}

struct Shape {
  const char* name;
  Fill fill;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wire_seeds DIR\n");
    return 64;
  }
  const std::string dir = argv[1];
  const dbus_bool_t truth = TRUE;
  const dbus_bool_t untruth = FALSE;
  const double value = 42.125;
  const std::int32_t minimum = INT32_MIN;
  const std::uint8_t byte = 7;
  const std::uint64_t wide = 0x0123456789abcdefULL;
  const std::int16_t small = -3;
  const Shape shapes[] = {
      {"empty", [](DBusMessageIter&) {}},
      {"role", number(62)},
      {"role-zero", number(0)},
      {"role-large", number(0xffffffffu)},
      {"text", string("entry")},
      {"text-empty", string("")},
      {"text-utf8", string("Überschrift ✓ 𝄞")},
      {"path", [](DBusMessageIter& a) { text(a, DBUS_TYPE_OBJECT_PATH, "/org/a11y/atspi/null"); }},
      {"signature", [](DBusMessageIter& a) { text(a, DBUS_TYPE_SIGNATURE, "a{sv}(iiii)"); }},
      {"true", [&](DBusMessageIter& a) { basic(a, DBUS_TYPE_BOOLEAN, &truth); }},
      {"false", [&](DBusMessageIter& a) { basic(a, DBUS_TYPE_BOOLEAN, &untruth); }},
      {"double", [&](DBusMessageIter& a) { basic(a, DBUS_TYPE_DOUBLE, &value); }},
      {"int-min", [&](DBusMessageIter& a) { basic(a, DBUS_TYPE_INT32, &minimum); }},
      {"byte-double", many({[&](DBusMessageIter& a) { basic(a, DBUS_TYPE_BYTE, &byte); },
                            [&](DBusMessageIter& a) { basic(a, DBUS_TYPE_DOUBLE, &value); }})},
      {"wide-small", many({[&](DBusMessageIter& a) { basic(a, DBUS_TYPE_UINT64, &wide); },
                           [&](DBusMessageIter& a) { basic(a, DBUS_TYPE_INT16, &small); }})},
      {"children-0", children(0)},
      {"children-1", children(1)},
      {"children-3", children(3)},
      {"properties", properties("OK", 0)},
      {"properties-children", properties("Überschrift", 4)},
      {"extents", extents(-5, 10, 300, 40)},
      {"extents-offscreen", extents(INT32_MIN, INT32_MIN, 0, 0)},
      {"states", states(0x10, 0x80000000u)},
      {"variant-string", variant(string("Name"), "s")},
      {"variant-number", variant(number(3), "u")},
      {"variant-struct", variant(extents(1, 2, 3, 4), "(iiii)")},
      {"two-strings", many({string("org.a11y.atspi.Accessible"), string("Name")})},
      {"text-range", many({[](DBusMessageIter& a) {
                             const std::int32_t from = 0;
                             basic(a, DBUS_TYPE_INT32, &from);
                           },
                           [](DBusMessageIter& a) {
                             const std::int32_t to = -1;
                             basic(a, DBUS_TYPE_INT32, &to);
                           }})},
      {"string-array",
       [](DBusMessageIter& a) {
         container(a, DBUS_TYPE_ARRAY, "s", [](DBusMessageIter& array) {
           text(array, DBUS_TYPE_STRING, "click");
           text(array, DBUS_TYPE_STRING, "activate");
         });
       }},
      {"nested-arrays",
       [](DBusMessageIter& a) {
         container(a, DBUS_TYPE_ARRAY, "ay", [](DBusMessageIter& outer) {
           for (int i = 0; i < 3; ++i) {
             container(outer, DBUS_TYPE_ARRAY, "y", [i](DBusMessageIter& inner) {
               for (int j = 0; j <= i; ++j) {
                 const auto b = static_cast<std::uint8_t>(j);
                 basic(inner, DBUS_TYPE_BYTE, &b);
               }
             });
           }
         });
       }},
      {"everything", many({number(1), string("two"), children(2), properties("x", 1),
                           extents(1, 2, 3, 4), states(1, 2), variant(string("v"), "s")})},
  };
  std::vector<std::string> seeds;
  const auto write = [&](const std::string& name, const char* bytes, std::size_t length) {
    // Every seed is a message libdbus reads.
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* read = dbus_message_demarshal(bytes, static_cast<int>(length), &error);
    if (read == nullptr) {
      std::fprintf(stderr, "wire_seeds: libdbus refuses %s: %s\n", name.c_str(),
                   error.message != nullptr ? error.message : "");
      std::exit(1);
    }
    dbus_message_unref(read);
    char file[16];
    std::snprintf(file, sizeof file, "%03zu-", seeds.size());
    std::ofstream out(dir + "/" + file + name, std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(length));
    if (!out) {
      std::fprintf(stderr, "wire_seeds: cannot write into %s\n", dir.c_str());
      std::exit(1);
    }
    seeds.push_back(name);
  };
  const auto keep = [&](const std::string& name, DBusMessage* message, std::uint32_t serial) {
    dbus_message_set_serial(message, serial);
    char* bytes = nullptr;
    int length = 0;
    if (!dbus_message_marshal(message, &bytes, &length)) {
      std::fprintf(stderr, "wire_seeds: cannot marshal %s\n", name.c_str());
      std::exit(1);
    }
    write(name, bytes, static_cast<std::size_t>(length));
    dbus_free(bytes);
    dbus_message_unref(message);
  };
  std::uint32_t serial = 1;
  for (const auto& shape : shapes) {
    DBusMessage* call = dbus_message_new_method_call(":1.5", "/org/a11y/atspi/accessible/root",
                                                     "org.a11y.atspi.Accessible", "GetRole");
    dbus_message_set_serial(call, serial++);
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter args;
    dbus_message_iter_init_append(reply, &args);
    shape.fill(args);
    keep(std::string("return-") + shape.name, reply, serial++);
    dbus_message_iter_init_append(call, &args);
    shape.fill(args);
    keep(std::string("call-") + shape.name, call, serial++);
    DBusMessage* signal = dbus_message_new_signal("/org/a11y/atspi/accessible/7",
                                                  "org.a11y.atspi.Event.Object", "StateChanged");
    dbus_message_iter_init_append(signal, &args);
    shape.fill(args);
    keep(std::string("signal-") + shape.name, signal, serial++);
  }
  const char* errors[] = {
      DBUS_ERROR_UNKNOWN_METHOD,    DBUS_ERROR_UNKNOWN_OBJECT, DBUS_ERROR_SERVICE_UNKNOWN,
      DBUS_ERROR_NAME_HAS_NO_OWNER, DBUS_ERROR_NO_REPLY,       DBUS_ERROR_DISCONNECTED,
      DBUS_ERROR_INVALID_ARGS,      DBUS_ERROR_FAILED,         "org.a11y.atspi.Error.Stale"};
  for (const char* name : errors) {
    for (const char* text : {static_cast<const char*>(nullptr), "why it failed"}) {
      DBusMessage* call =
          dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                       "org.freedesktop.DBus.Properties", "GetAll");
      dbus_message_set_serial(call, serial++);
      keep(std::string("error-") + name + (text ? "-text" : ""),
           dbus_message_new_error(call, name, text), serial++);
      dbus_message_unref(call);
    }
  }
  // libdbus writes in this machine's byte order only; GDBus writes replies big-endian too.
  const char* bodies[] = {
      "(@u 62,)",
      "(@a(so) [(':1.42', objectpath '/org/a11y/atspi/accessible/1')],)",
      "(@a{sv} {'Name': <'OK'>, 'ChildCount': <int32 4>, 'Level': <0.5>},)",
      "((-5, 10, 300, 40),)",
      "(@au [16, 2147483648],)",
      "(true,)",
      "('Überschrift',)",
      "(<@x -2>, @ay [1, 2], @q 3)",
  };
  for (const char* text : bodies) {
    GDBusMessage* call = g_dbus_message_new_method_call(":1.5", "/org/a11y/atspi/accessible/root",
                                                        "org.a11y.atspi.Accessible", "GetRole");
    g_dbus_message_set_serial(call, serial++);
    GDBusMessage* reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply, g_variant_new_parsed(text));
    g_dbus_message_set_serial(reply, serial++);
    g_dbus_message_set_byte_order(reply, G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN);
    gsize length = 0;
    guchar* bytes = g_dbus_message_to_blob(reply, &length, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    if (bytes == nullptr) {
      std::fprintf(stderr, "wire_seeds: GDBus cannot write %s\n", text);
      std::exit(1);
    }
    write("return-big-endian", reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    g_object_unref(reply);
    g_object_unref(call);
  }
  std::printf("wire_seeds: %zu messages written into %s\n", seeds.size(), dir.c_str());
  return 0;
}
