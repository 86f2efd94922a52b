// Faults of the desktop: an application that dies in the middle of a request, no X display, no
// session bus, a desktop entry whose executable is missing. Each gives clear failures in the
// receipts within bounded time, and the agent ends normally.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DesktopTest.h"

namespace quillfen::desktop_test {
namespace {

using FaultTest = DesktopTest;

// The agent ended on its own with a response, and every failed receipt says why.
void expectClearFailures(const AgentRun& run) {
  EXPECT_FALSE(run.process.timedOut) << run.transcript();
  EXPECT_TRUE(run.process.exitStatus == 0 || run.process.exitStatus == 2) << run.transcript();
  ASSERT_TRUE(run.response.is_object()) << run.transcript();
  for (const json& receipt : run.response.at("receipts")) {
    if (!receipt.at("succeeded").get<bool>() && receipt.at("action") != "focus") {
      EXPECT_FALSE(receipt.value("errorMessage", "").empty()) << receipt.dump();
    }
  }
}

TEST_F(FaultTest, ApplicationKilledDuringTheRequest) {
  ShownApp factory = startApp(kWidgetFactory);
  const std::vector<Accessible> boxes =
      findAll(factory.application, roleAndName("check box", "checkbutton"));
  ASSERT_EQ(boxes.size(), 6u);
  const Accessible& box = boxes[3];  // the first one that accepts input
  ASSERT_TRUE(box.isSensitive());
  const bool before = box.isChecked();
  const json never = {{"selector", {{"role", "AXCheckBox"}}}, {"expect", {{"exists", false}}}};
  const json request = makeRequest(
      "gtk3-widget-factory",
      json::array(
          {action("click",
                  {{"selector", {{"role", "AXCheckBox"}, {"title", "checkbutton"}, {"index", 3}}}}),
           action("assert", never), action("assert", never), action("assert", never),
           action("query")}));
  AgentRun run;
  std::thread agent([&] { run = runAgent(request); });
  // Once the click has landed the agent is inside the request: the application dies there.
  const bool clicked = waitUntil([&] { return box.isChecked() != before; });
  factory.process->end();
  agent.join();
  ASSERT_TRUE(clicked) << run.transcript();

  expectClearFailures(run);
  EXPECT_EQ(run.process.exitStatus, 2);
  ASSERT_EQ(run.response.at("receipts").size(), 5u);
  EXPECT_TRUE(run.receipt(0).at("succeeded").get<bool>()) << run.transcript();
  EXPECT_EQ(run.receipt(4).value("errorMessage", ""), "app not running: gtk3-widget-factory")
      << run.transcript();
}

TEST_F(FaultTest, ApplicationThatStopsAnswering) {
  ShownApp factory = startApp(kWidgetFactory);
  const pid_t pid = factory.process->pid();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const AgentRun run =
      runAgent(makeRequest("gtk3-widget-factory",
                           json::array({action("query", {{"selector", {{"role", "AXCheckBox"}}}}),
                                        action("assert", {{"selector", {{"role", "AXCheckBox"}}}}),
                                        action("healthTick")})),
               {}, std::chrono::seconds(30));
  kill(pid, SIGCONT);
  expectClearFailures(run);
  // A hung application makes its attributes unreadable; the run still answers every action.
  ASSERT_EQ(run.response.at("receipts").size(), 3u) << run.transcript();
  EXPECT_TRUE(run.receipt(2).at("succeeded").get<bool>()) << run.transcript();
  // Said as such: the tree was not read because the application did not answer.
  EXPECT_EQ(run.receipt(0).value("errorMessage", ""),
            "os failure: gtk3-widget-factory stopped answering while its accessibility tree was "
            "read")
      << run.transcript();
}

TEST_F(FaultTest, NoDisplay) {
  const AgentRun run = runAgent(
      makeRequest("gtk3-widget-factory", json::array({action("launch"), action("focus"),
                                                      action("typeText", {{"text", "x"}}),
                                                      action("screenshot"), action("frontmost")})),
      EnvironmentChange().unset("DISPLAY").unset("XAUTHORITY"));
  expectClearFailures(run);
  EXPECT_EQ(run.process.exitStatus, 2);
  EXPECT_EQ(run.receipt(1).value("errorMessage", ""), "app not running: gtk3-widget-factory")
      << run.transcript();
  EXPECT_EQ(run.receipt(2).value("errorMessage", ""), "app not running: gtk3-widget-factory")
      << run.transcript();
  EXPECT_EQ(run.receipt(3).value("errorMessage", ""), "app not running: gtk3-widget-factory")
      << run.transcript();
  EXPECT_FALSE(run.receipt(4).at("postActionStructuralState").contains("frontmostBundleId"));
}

// Without a session bus, the accessibility bus is found only where the display publishes it
// (the root window's AT_SPI_BUS), and only at a local socket: an address that would run a
// program is never dialled. No bus is started on the agent's behalf either way.
// A local socket listened on by another user (the process runs as root only for the time of
// listen, which fixes the credentials the socket reports); invalid when the test is not root.
class ListenerOfAnotherUser {
 public:
  explicit ListenerOfAnotherUser(const std::string& directory) {
    constexpr uid_t kNobody = 65534;
    const std::string path = directory + "/other-user-bus";
    if (::geteuid() != 0 || ::chmod(directory.c_str(), 0777) != 0 || ::seteuid(kNobody) != 0) {
      return;
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool listening =
        fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 8) == 0;
    if (::seteuid(0) != 0) {
      std::abort();  // the rest of the suite needs its user back
    }
    if (listening) {
      address_ = "unix:path=" + path;
    }
  }
  ~ListenerOfAnotherUser() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  ListenerOfAnotherUser(const ListenerOfAnotherUser&) = delete;
  ListenerOfAnotherUser& operator=(const ListenerOfAnotherUser&) = delete;
  const std::string& address() const { return address_; }
  // The bytes each connection made so far sent before it closed; -1 for one still open.
  std::vector<long> bytesPerConnection() const {
    std::vector<long> sent;
    for (;;) {
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (connection < 0) {
        return sent;
      }
      long total = 0;
      char buffer[256];
      ssize_t got = 0;
      while ((got = ::recv(connection, buffer, sizeof buffer, 0)) > 0) {
        total += got;
      }
      sent.push_back(got == 0 ? total : -1);
      ::close(connection);
    }
  }

 private:
  int fd_ = -1;
  std::string address_;
};

TEST_F(FaultTest, NoSessionBus) {
  const ShownApp factory = startApp(kWidgetFactory);
  const TempDir runtime;
  const std::string marker = runtime.path() + "/dialled";
  struct Case {
    const char* what;
    std::optional<std::string> published;  // nullopt: the desktop's own
    bool readable;
  };
  std::vector<Case> cases = {
      {"published by the display", std::nullopt, true},
      {"published nowhere", "", false},
      {"published as a program to run", "unixexec:path=/usr/bin/touch,argv1=" + marker, false},
  };
  // Any client of the display can publish an address: a socket of another user is not joined.
  const TempDir otherUser;
  const ListenerOfAnotherUser listener(otherUser.path());
  if (!listener.address().empty()) {
    cases.push_back({"published at a socket of another user", listener.address(), false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<RootBusAddress> replaced;
    if (c.published) {
      replaced.emplace(*c.published);
    }
    const std::size_t buses = desktopProcessesOf("/usr/bin/dbus-daemon").size();
    const AgentRun run =
        runAgent(makeRequest("gtk3-widget-factory",
                             json::array({action("frontmost"),
                                          action("query", {{"selector", {{"role", "AXCheckBox"}}}}),
                                          action("healthTick")})),
                 EnvironmentChange()
                     .set("XDG_RUNTIME_DIR", runtime.path())
                     .unset("DBUS_SESSION_BUS_ADDRESS")
                     .unset("AT_SPI_BUS_ADDRESS"));
    expectClearFailures(run);
    const int elements =
        run.receipt(2).at("postActionStructuralState").at("elementCount").get<int>();
    if (c.readable) {
      EXPECT_FALSE(run.receipt(1).value("queryResult", json::array()).empty()) << run.transcript();
      EXPECT_GT(elements, 100);
    } else {
      // Without the bus the tree cannot be read: at most the unreadable root, no check box.
      EXPECT_TRUE(run.receipt(1).value("queryResult", json::array()).empty()) << run.transcript();
      EXPECT_LE(elements, 1);
    }
    EXPECT_TRUE(run.receipt(2).at("succeeded").get<bool>()) << run.transcript();
    EXPECT_EQ(desktopProcessesOf("/usr/bin/dbus-daemon").size(), buses);
    EXPECT_TRUE(desktopProcessesOf("/usr/bin/dbus-launch").empty());
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  if (!listener.address().empty()) {
    // The socket's owner is checked before anything is sent: each connection the agent made
    // there closed without a byte.
    const auto sent = listener.bytesPerConnection();
    EXPECT_FALSE(sent.empty()) << "the agent never tried the published socket";
    for (const long bytes : sent) {
      EXPECT_EQ(bytes, 0);
    }
  }
}

TEST_F(FaultTest, DesktopEntryWhoseExecutableIsMissing) {
  const TempDir dataHome;
  writeDesktopEntry(dataHome.path(), "qf-missing-executable",
                    "Name=Missing\nExec=/nonexistent/qf-missing-executable --flag\n");
  const AgentRun run = runAgent(
      makeRequest("qf-missing-executable", json::array({action("launch"), action("focus")})),
      EnvironmentChange().set("XDG_DATA_HOME", dataHome.path()));
  expectClearFailures(run);
  EXPECT_EQ(run.process.exitStatus, 2);
  const std::string launch = run.receipt(0).value("errorMessage", "");
  EXPECT_TRUE(launch.starts_with("os failure: launch: ") ||
              launch == "app not running: qf-missing-executable")
      << launch;
  EXPECT_EQ(run.receipt(0).at("binarySha256"), "unavailable");
  EXPECT_EQ(run.receipt(1).value("errorMessage", ""), "app not running: qf-missing-executable");
}

}  // namespace
}  // namespace quillfen::desktop_test
