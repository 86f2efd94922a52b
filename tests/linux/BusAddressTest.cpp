#include "rules/BusAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillfen::platform::linux_desktop {
namespace {

TEST(BusAddress, OnlyOneLocalSocketIsDialled) {
  struct Case {
    std::string address;
    bool dialled;
  };
  const Case cases[] = {
      {"unix:path=/tmp/at-spi2/socket", true},
      {"unix:abstract=/tmp/dbus-XYZ", true},
      {"unix:abstract=/tmp/dbus-XYZ,guid=0123456789abcdef0123456789abcdef", true},
      {"unix:guid=0123,path=/run/user/0/at-spi/socket", true},
      {"unixexec:path=/bin/sh,argv1=-c,argv2=touch%20/tmp/x", false},
      {"tcp:host=192.0.2.1,port=4000", false},
      {"autolaunch:", false},
      {"unix:path=/a;unixexec:path=/bin/sh", false},
      {"unix:path=/a;", false},
      {"unix:path=/a,abstract=/b", false},
      {"unix:tmpdir=/tmp", false},
      {"unix:runtime=yes", false},
      {"unix:path=", false},
      {"unix:", false},
      {"", false},
      {"UNIX:path=/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLocalSocketAddress(c.address), c.dialled) << c.address;
  }
}

TEST(BusAddress, TheSocketIsNamedUnescaped) {
  struct Case {
    std::string address;
    std::optional<LocalSocket> socket;
  };
  const Case cases[] = {
      {"unix:path=/tmp/at-spi2/socket", LocalSocket{false, "/tmp/at-spi2/socket"}},
      {"unix:abstract=/tmp/dbus-XYZ,guid=01", LocalSocket{true, "/tmp/dbus-XYZ"}},
      {"unix:path=/tmp/a%20b%2Cc", LocalSocket{false, "/tmp/a b,c"}},
      {"unix:path=/tmp/%4a%4B", LocalSocket{false, "/tmp/JK"}},
      {"unix:path=/tmp/a%2", std::nullopt},
      {"unix:path=/tmp/a%zz", std::nullopt},
      {"unix:path=/tmp/a%00b", std::nullopt},
      {"tcp:host=localhost", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto socket = localSocket(c.address);
    ASSERT_EQ(socket.has_value(), c.socket.has_value()) << c.address;
    if (socket) {
      EXPECT_EQ(socket->abstract, c.socket->abstract) << c.address;
      EXPECT_EQ(socket->name, c.socket->name) << c.address;
    }
  }
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
