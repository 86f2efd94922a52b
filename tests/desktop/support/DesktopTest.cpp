#include "DesktopTest.h"

#include <cstdlib>
#include <filesystem>

namespace quillfen::desktop_test {

std::string AgentRun::transcript() const {
  return "exit status " + std::to_string(process.exitStatus) +
         (process.timedOut ? " (timed out)" : "") + " after " +
         std::to_string(process.elapsed.count()) + " ms\nstdout:\n" + process.out + "\nstderr:\n" +
         process.err;
}

json makeRequest(const std::string& target, json actions) {
  return json{{"protocolVersion", "brimlet.driver_broker.v1"},
              {"sessionId", "desktop-test"},
              {"seatLease", "lease-desktop-test"},
              {"targetBundleId", target},
              {"actions", std::move(actions)}};
}

json action(const std::string& kind, json fields) {
  fields["kind"] = kind;
  return fields;
}

bool insideVirtualDesktop() {
  const char* marker = std::getenv("QUILLFEN_VIRTUAL_DESKTOP");
  return marker != nullptr && *marker != '\0';
}

void DesktopTest::SetUp() {
  if (!insideVirtualDesktop()) {
    GTEST_SKIP() << "desktop tests drive real applications and run only inside the private "
                    "desktop: scripts/virtual-desktop "
                 << testing::internal::GetArgvs()[0];
  }
  initAccessibility();
}

void DesktopTest::TearDown() {
  // Applications the agent launched are detached from it; end them here by process id.
  for (const char* executable :
       {kWidgetFactory, kGtkDemo, QF_ARGV_RECORDER_PATH, QF_WINDOWLESS_APP_PATH,
        QF_INPUT_RECORDER_PATH, QF_NEIGHBOUR_RECORDER_PATH}) {
    endDesktopProcessesOf(executable);
  }
}

AgentRun DesktopTest::runAgent(const json& request, const EnvironmentChange& environment,
                               std::chrono::milliseconds limit) {
  AgentRun run;
  run.process = desktop_test::runAgent(request.dump(), environment, limit);
  run.response = json::parse(run.process.out, nullptr, false);
  if (run.response.is_discarded()) {
    run.response = nullptr;
  }
  return run;
}

std::optional<ShownApp> DesktopTest::waitForShownApp(pid_t pid, std::chrono::milliseconds limit) {
  return desktop_test::waitForShownApp(pid, limit);
}

std::optional<ShownApp> waitForShownApp(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<ShownApp> shown;
  waitUntil(
      [&] {
        std::optional<Accessible> app = applicationOfProcess(pid);
        if (!app) {
          return false;
        }
        for (Accessible& child : app->children()) {
          if (child.isShowing() && child.extents()) {
            shown = ShownApp{nullptr, *app, child};
            return true;
          }
        }
        return false;
      },
      limit);
  return shown;
}

ShownApp DesktopTest::startApp(const std::string& executable,
                               const std::vector<std::string>& arguments) {
  return startShownApp(executable, arguments);
}

ShownApp startShownApp(const std::string& executable, const std::vector<std::string>& arguments,
                       const EnvironmentChange& environment, bool ownGroup) {
  auto process = std::make_unique<ChildApp>(executable, arguments, environment, ownGroup);
  std::optional<ShownApp> shown = waitForShownApp(process->pid(), std::chrono::seconds(20));
  if (!shown) {
    throw std::runtime_error(executable + " did not show a window over AT-SPI");
  }
  // A new window takes the focus a moment after it shows; input sent before that may be lost
  // to the window manager's own handling of the focus change.
  waitUntil([&] { return shown->frame.isActive(); }, std::chrono::seconds(5));
  shown->process = std::move(process);
  return std::move(*shown);
}

std::string writeDesktopEntry(const std::string& dataHome, const std::string& id,
                              const std::string& lines) {
  const std::filesystem::path directory = std::filesystem::path(dataHome) / "applications";
  std::filesystem::create_directories(directory);
  const std::string path = (directory / (id + ".desktop")).string();
  writeFile(path, "[Desktop Entry]\nType=Application\n" + lines);
  return path;
}

json centreOf(const Accessible& object) {
  const auto extents = object.extents();
  if (!extents) {
    throw std::runtime_error("object has no extents");
  }
  const auto& [x, y, width, height] = *extents;
  return json{{"x", x + width / 2}, {"y", y + height / 2}};
}

namespace {

std::uint32_t bigEndian32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  }
  return value;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& path) {
  const std::string png = readFile(path);
  if (png.size() < 24 || png.substr(0, 8) != std::string("\x89PNG\r\n\x1a\n", 8) ||
      png.substr(12, 4) != "IHDR") {
    throw std::runtime_error(path + " is not a PNG file");
  }
  return {bigEndian32(png, 16), bigEndian32(png, 20)};
}

}  // namespace quillfen::desktop_test
