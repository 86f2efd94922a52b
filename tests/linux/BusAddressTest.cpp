#include "BusAddress.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillfen::platform::linux_desktop
