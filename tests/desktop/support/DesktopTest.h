// The fixture of the desktop tests: refuses to run outside the private virtual desktop, runs the
// agent on one request, starts real applications and waits until AT-SPI shows them, and ends
// every application a test (or the agent on its behalf) started.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "AtspiReader.h"
#include "Processes.h"

namespace quillfen::desktop_test {

using nlohmann::json;

inline constexpr const char* kWidgetFactory = "/usr/bin/gtk3-widget-factory";
inline constexpr const char* kGtkDemo = "/usr/bin/gtk3-demo";

// The agent's answer to one request.
struct AgentRun {
  AgentResult process;
  json response;  // null when standard output was not a JSON document

  const json& receipt(std::size_t index) const { return response.at("receipts").at(index); }
  // Everything the agent wrote, for failure messages.
  std::string transcript() const;
};

// A request of the test session for `target` with `actions`.
json makeRequest(const std::string& target, json actions);
json action(const std::string& kind, json fields = json::object());

// An application started by the test and shown over AT-SPI.
struct ShownApp {
  std::unique_ptr<ChildApp> process;
  Accessible application;
  Accessible frame;
};

// Whether the tests run inside the private desktop (they skip themselves otherwise).
bool insideVirtualDesktop();

// Starts `executable` and waits until its first window shows over AT-SPI and has the focus;
// throws when it does not show. With `ownGroup` the application leads a process group that is
// ended with it.
ShownApp startShownApp(const std::string& executable, const std::vector<std::string>& arguments,
                       const EnvironmentChange& environment = {}, bool ownGroup = false);
// Waits until the application of `pid` shows a frame over AT-SPI.
std::optional<ShownApp> waitForShownApp(pid_t pid, std::chrono::milliseconds limit);

class DesktopTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  AgentRun runAgent(const json& request, const EnvironmentChange& environment = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(40));
  // Starts `executable` and waits until its first window shows over AT-SPI.
  ShownApp startApp(const std::string& executable, const std::vector<std::string>& arguments = {});
  // Waits until the application of `pid` shows a frame over AT-SPI.
  std::optional<ShownApp> waitForShownApp(pid_t pid, std::chrono::milliseconds limit);
};

// Writes `<dataHome>/applications/<id>.desktop` holding `lines` after the group header, and
// answers its path.
std::string writeDesktopEntry(const std::string& dataHome, const std::string& id,
                              const std::string& lines);

// Centre of an object's on-screen extents, as a JSON point.
json centreOf(const Accessible& object);

// Width and height from a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& path);

}  // namespace quillfen::desktop_test
