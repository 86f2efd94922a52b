// The layer where there is no desktop to reach, or one that does not answer: every call
// answers a failure, promptly, and nothing is started.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "atspi/AccessibilityBus.h"
#include "atspi/AtspiAccessibility.h"
#include "workspace/LinuxWorkspace.h"
#include "x11/X11Capture.h"
#include "x11/X11Windows.h"
#include "x11/XTestInput.h"

namespace quillfen::platform::linux_desktop {
namespace {

// Sets the desktop's environment variables for one test and restores them after.
class NoDesktopTest : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                               "XDG_RUNTIME_DIR", "AT_SPI_BUS_ADDRESS"};

  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) {
        saved_[name] = value;
      }
      ::unsetenv(name);
    }
    char pattern[] = "/tmp/qf-nodesktop-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    if (listener_ >= 0) {
      ::close(listener_);
    }
    std::filesystem::remove_all(dir_);
    for (const char* name : kVariables) {
      if (const auto it = saved_.find(name); it != saved_.end()) {
        ::setenv(name, it->second.c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  // A socket that accepts connections and never says a word, as a hung bus daemon.
  std::string silentSocket(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    return path;
  }

  std::string dir_;
  int listener_ = -1;
  std::map<std::string, std::string> saved_;
};

TEST_F(NoDesktopTest, SessionBusAddressIsOnlyOneThatIsKnown) {
  const struct {
    std::optional<std::string> address;
    bool runtimeSocket;
    bool runtimeFile;
    std::optional<std::string> expected;
  } cases[] = {
      {"unix:path=/run/user/1/bus", false, false, "unix:path=/run/user/1/bus"},
      {"autolaunch:", true, false, std::nullopt},  // never starts a bus, nor falls back
      {"", true, false, "unix:path=RUNTIME/bus"},
      {std::nullopt, true, false, "unix:path=RUNTIME/bus"},
      {std::nullopt, false, true, std::nullopt},  // a plain file named bus is no bus
      {std::nullopt, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string runtime = dir_ + "/runtime";
    std::filesystem::remove_all(runtime);
    std::filesystem::create_directory(runtime);
    set("XDG_RUNTIME_DIR", runtime);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (c.address) {
      set("DBUS_SESSION_BUS_ADDRESS", *c.address);
    }
    if (c.runtimeSocket) {
      silentSocket("runtime/bus");
    }
    if (c.runtimeFile) {
      std::ofstream(runtime + "/bus") << "x";
    }
    std::optional<std::string> expected = c.expected;
    if (expected && expected->find("RUNTIME") != std::string::npos) {
      expected = "unix:path=" + runtime + "/bus";
    }
    EXPECT_EQ(sessionBusAddress(), expected) << "address " << c.address.value_or("(unset)");
    if (listener_ >= 0) {
      ::close(listener_);
      listener_ = -1;
    }
  }
}

// A launch takes the session bus by the same rule: an address that would start a bus is none,
// and nothing is started.
TEST_F(NoDesktopTest, LaunchWithoutAKnownSessionBusStartsNothing) {
  const std::string marker = dir_ + "/started";
  const std::string entry = dir_ + "/qf-marker.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Marker\nExec=/usr/bin/touch "
                       << marker << "\n";
  for (const char* address : {"autolaunch:", "autolaunch:scope=x", "(unset)"}) {
    SCOPED_TRACE(address);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (std::string_view(address) != "(unset)") {
      set("DBUS_SESSION_BUS_ADDRESS", address);
    }
    LinuxWorkspace workspace(std::make_shared<XcbLink>());
    std::optional<std::optional<std::string>> outcome;
    workspace.openApplication(
        entry, false, [&](std::optional<std::string> error) { outcome = std::move(error); });
    ASSERT_TRUE(outcome.has_value()) << "answered before openApplication returns";
    EXPECT_EQ(*outcome, "no session bus to launch qf-marker on");
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST_F(NoDesktopTest, AccessibilityFailsWithoutASessionBus) {
  const auto display = std::make_shared<XcbLink>();
  AccessibilityBusLink bus(display);
  EXPECT_FALSE(bus.reachable());
  AtspiAccessibility accessibility(bus, display);
  const ElementRef app = accessibility.applicationElement(::getpid());
  ASSERT_NE(app, nullptr);
  for (const char* attribute : {"AXRole", "AXTitle", "AXChildren", "AXWindows", "AXPosition"}) {
    const AttributeResult result = accessibility.copyAttributeValue(app, attribute);
    EXPECT_NE(result.status, kAXErrorSuccess) << attribute;
    EXPECT_FALSE(result.value.has_value()) << attribute;
  }
}

// A bus that accepts the connection and never completes the handshake must not hang the
// probes or the element lookup: each step is given up after its time-out.
TEST_F(NoDesktopTest, ABusThatNeverAnswersCountsAsNone) {
  set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + silentSocket("session"));
  const auto display = std::make_shared<XcbLink>();
  AccessibilityBusLink bus(display);
  EXPECT_EQ(bus.address(), std::nullopt);
  EXPECT_FALSE(bus.reachable());

  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  set("AT_SPI_BUS_ADDRESS", "unix:path=" + dir_ + "/session");
  AtspiAccessibility accessibility(bus, display);
  EXPECT_NE(accessibility.copyAttributeValue(accessibility.applicationElement(1), "AXRole").status,
            kAXErrorSuccess);
}

TEST_F(NoDesktopTest, InputCannotBeMadeWithoutADisplay) {
  PostClock posts;
  XTestInput input(posts);
  input.warpPointer(10, 10);  // nothing to move; must not fail
  const Event events[] = {MouseEvent{}, KeyEvent{},
                          ScrollEvent{kHIDEventTap, kScrollUnitPixel, 2, -120, 0, 0}};
  for (const Event& event : events) {
    EXPECT_FALSE(input.post({&event, 1})) << event.index();
  }
}

TEST_F(NoDesktopTest, CaptureFailsWithoutADisplay) {
  EXPECT_FALSE(x11_capture::displayReadable());
  x11_capture::ScreenReader reader;
  bool answered = false;
  reader.getShareableContent([&](auto content, auto error) {
    answered = true;
    EXPECT_FALSE(content.has_value());
    EXPECT_EQ(error, "cannot open X display");
  });
  EXPECT_TRUE(answered);
  answered = false;
  reader.captureImage(Display{0, 640, 480}, 640, 480, [&](ImageRef image, auto error) {
    answered = true;
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(error, "cannot open X display");
  });
  EXPECT_TRUE(answered);
}

// An image of another layer reaching the capture is a programming error: it ends the process
// with a message instead of passing for a failed encoding.
TEST(PngEncodingDeathTest, ImagesOfAnotherLayerEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct ForeignImage final : Image {
    std::int64_t width() const override { return 2; }
    std::int64_t height() const override { return 2; }
  } image;
  EXPECT_DEATH(x11_capture::ScreenReader().encodePng(image), "platform handle of the wrong kind");
  EXPECT_DEATH(x11_capture::cropImage(image, 0, 0, 1, 1), "platform handle of the wrong kind");
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
