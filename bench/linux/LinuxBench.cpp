// Needs the desktop that scripts/run-benchmarks prepares: DISPLAY, the accessibility bus and the
// applications named in QF_BENCH_TREES. Benchmarks whose part of the desktop is missing are skipped
// with the reason.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "AXCGDriver/AXCGDriver.h"
#include "EncoderAlternatives.h"
#include "Platform/Platform.h"
#include "Settings.h"
#include "image/PngStream.h"
#include "x11/X11Capture.h"

namespace {

using quillfen::platform::hostPlatform;
namespace platform = quillfen::platform;
namespace capture = quillfen::platform::linux_desktop::x11_capture;

// The application on screen while the benchmarks other than the tree reads run.
constexpr const char* kWidgetFactory = "gtk3-widget-factory";

// The applications whose trees are read: QF_BENCH_TREES="label=appId,label=appId,..." (set by
// scripts/run-benchmarks, which starts them); gtk3-widget-factory alone when unset.
std::vector<std::pair<std::string, std::string>> treeTargets() {
  std::vector<std::pair<std::string, std::string>> targets;
  const char* list = std::getenv("QF_BENCH_TREES");
  std::string text = list != nullptr ? list : "widget-factory=gtk3-widget-factory";
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, end - start);
    if (const auto equals = item.find('='); equals != std::string::npos) {
      targets.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    }
    start = end + 1;
  }
  return targets;
}

// An application joins the accessibility bus a moment after its window appears, and a big
// window takes a while to fill: wait until two reads in a row count the same elements.
bool waitForTree(quillfen::AXCGDriver& driver, const std::string& appId) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::int64_t last = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      const auto count = driver.structuralState(appId).elementCount;
      if (count > 20 && count == last) {
        return true;
      }
      last = count;
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return false;
}

// The host's accessibility, counting the elements whose role a read asks for. The walk records
// a window reached again through the application's window list once more, from the same
// handle, so the count is the number of distinct elements read; the records are more.
class CountingAccessibility final : public platform::Accessibility {
 public:
  explicit CountingAccessibility(platform::Accessibility& host) : host_(host) {}
  platform::ElementRef applicationElement(std::int32_t processId,
                                          const platform::TreeReadPlan& plan) override {
    processId_ = processId;
    return host_.applicationElement(processId, plan);
  }
  platform::ElementRef subtreeElement(const platform::ElementRef& element,
                                      const platform::TreeReadPlan& plan) override {
    return host_.subtreeElement(element, plan);
  }
  platform::AttributeResult copyAttributeValue(const platform::ElementRef& element,
                                               std::string_view attribute) override {
    if (attribute == "AXRole") {
      read_.insert(element.get());
    }
    return host_.copyAttributeValue(element, attribute);
  }
  void willRead(const std::vector<platform::ElementRef>& elements,
                const std::vector<std::string>& attributes) override {
    host_.willRead(elements, attributes);
  }
  std::int32_t performDefaultAction(const platform::ElementRef& element) override {
    return host_.performDefaultAction(element);
  }
  std::int32_t setValue(const platform::ElementRef& element, const std::string& text) override {
    return host_.setValue(element, text);
  }
  // The distinct elements read since the last call.
  std::size_t takeCount() {
    const std::size_t count = read_.size();
    read_.clear();
    return count;
  }
  // The process whose tree was read last.
  std::int32_t processId() const { return processId_; }

 private:
  platform::Accessibility& host_;
  std::unordered_set<const void*> read_;
  std::int32_t processId_ = -1;
};

// The processor time a process's main thread has run, in ms (its schedstat), or nothing. The
// application's main loop answers every request, so its run time over a read tells how much
// of the read the application was busy and how much it waited for the agent.
std::optional<double> mainThreadRunMs(std::int32_t processId) {
  if (processId <= 0) {
    return std::nullopt;
  }
  std::ifstream in("/proc/" + std::to_string(processId) + "/schedstat");
  unsigned long long runNs = 0;
  if (!(in >> runNs)) {
    return std::nullopt;
  }
  return static_cast<double>(runNs) / 1e6;
}

// The driver's read of a tree: structuralState (roles and children, after every action), a
// query of everything (title, identifier, value and frame too), or a query that selects (the
// first button, as a click or a press by selector finds its element: the walk reads what the
// criteria test, the match its other fields).
enum class TreeReadKind { structural, query, select };

std::int64_t readOnce(quillfen::AXCGDriver& driver, const std::string& appId, TreeReadKind kind) {
  switch (kind) {
    case TreeReadKind::structural:
      return driver.structuralState(appId).elementCount;
    case TreeReadKind::query:
      return static_cast<std::int64_t>(driver.query(appId, std::nullopt, true).size());
    case TreeReadKind::select: {
      quillfen::ElementSelector firstButton;
      firstButton.role = "AXButton";
      firstButton.index = 0;
      return static_cast<std::int64_t>(driver.query(appId, firstButton, false).size());
    }
  }
  return 0;
}

void treeRead(benchmark::State& state, const std::string& appId, TreeReadKind kind) {
  const platform::Platform host = hostPlatform();
  CountingAccessibility counting(host.accessibility);
  const platform::Platform counted{counting,   host.input, host.workspace,  host.capture,
                                   host.files, host.tasks, host.permissions};
  quillfen::AXCGDriver driver(counted, quillfen::kNodeBudget, quillfen::kFocusTimeout);
  if (!waitForTree(driver, appId)) {
    state.SkipWithError((appId + " is not on the accessibility bus").c_str());
    return;
  }
  std::int64_t nodes = 0;
  counting.takeCount();
  std::size_t distinct = 0;
  double applicationMs = 0;
  double readsMs = 0;
  bool applicationTimed = true;
  // The application's run time is read outside the timed part: before the first read (its
  // process is known from waitForTree's), then after each read, for it and the next.
  auto before = mainThreadRunMs(counting.processId());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t recorded = readOnce(driver, appId, kind);
    const auto end = std::chrono::steady_clock::now();
    state.PauseTiming();
    const auto after = mainThreadRunMs(counting.processId());
    if (before && after) {
      applicationMs += *after - *before;
      readsMs += std::chrono::duration<double, std::milli>(end - start).count();
    } else {
      applicationTimed = false;
    }
    distinct = counting.takeCount();
    // A selection records its matches; the elements it read are what its walk cost.
    nodes += kind == TreeReadKind::select ? static_cast<std::int64_t>(distinct) : recorded;
    before = mainThreadRunMs(counting.processId());
    state.ResumeTiming();
  }
  state.counters["nodes"] =
      benchmark::Counter(static_cast<double>(nodes) / static_cast<double>(state.iterations()));
  // The share of the reads' time the application's main thread ran.
  if (applicationTimed && readsMs > 0) {
    state.counters["app_busy_pct"] = 100.0 * applicationMs / readsMs;
  }
  // Distinct elements per read (the last read's).
  state.counters["elements"] = static_cast<double>(distinct);
  // Seconds per node, shown as microseconds by the reporter's time unit.
  state.counters["per_node"] = benchmark::Counter(
      static_cast<double>(nodes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const bool kTreesRegistered = [] {
  const std::pair<TreeReadKind, const char*> kinds[] = {{TreeReadKind::structural, "structural"},
                                                        {TreeReadKind::query, "query"},
                                                        {TreeReadKind::select, "select"}};
  for (const auto& [label, appId] : treeTargets()) {
    for (const auto& [kind, name] : kinds) {
      benchmark::RegisterBenchmark(
          ("BM_TreeRead/" + label + "/" + name).c_str(),
          [appId = appId, kind = kind](benchmark::State& state) { treeRead(state, appId, kind); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->UseRealTime();
    }
  }
  return true;
}();

// The check made before every input event: the focused window's owner, compared with the
// target's process ids. Beside it, what a check by identifier would cost (the frontmost
// application's identifier, as the frontmost observation reads it), and the window list read
// once per click or scroll for the point check.
void BM_FocusCheckPerEvent(benchmark::State& state) {
  auto& workspace = hostPlatform().workspace;
  // The widget factory takes the focus once its window is mapped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!workspace.focusedProcessId() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!workspace.focusedProcessId()) {
    state.SkipWithError("no focused window");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(workspace.focusedProcessId());
  }
}
BENCHMARK(BM_FocusCheckPerEvent)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FrontmostIdentifier(benchmark::State& state) {
  auto& workspace = hostPlatform().workspace;
  for (auto _ : state) {
    benchmark::DoNotOptimize(workspace.frontmostApplicationId(kWidgetFactory));
  }
}
BENCHMARK(BM_FrontmostIdentifier)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What a launch adds when a request denies names: the instances of the entry listed before it
// opens (what endLaunched compares with), and the application's names worked out again once it
// runs. Both scan /proc; the entry ID makes every process a candidate.
void BM_RunningInstancesOfAnEntry(benchmark::State& state) {
  auto& workspace = hostPlatform().workspace;
  std::size_t instances = 0;
  for (auto _ : state) {
    instances = workspace.runningApplications(kWidgetFactory).size();
  }
  state.counters["instances"] = static_cast<double>(instances);
}
BENCHMARK(BM_RunningInstancesOfAnEntry)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_IdentifiersOfARunningApplication(benchmark::State& state) {
  auto& workspace = hostPlatform().workspace;
  std::size_t names = 0;
  for (auto _ : state) {
    names = workspace.applicationIdentifiers(kWidgetFactory).size();
  }
  state.counters["names"] = static_cast<double>(names);
}
BENCHMARK(BM_IdentifiersOfARunningApplication)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WindowsOnScreenPerPoint(benchmark::State& state) {
  auto& workspace = hostPlatform().workspace;
  std::size_t windows = 0;
  for (auto _ : state) {
    windows = workspace.windowsOnScreen().size();
  }
  state.counters["windows"] = static_cast<double>(windows);
}
BENCHMARK(BM_WindowsOnScreenPerPoint)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::optional<platform::Display> firstDisplay() {
  std::optional<platform::Display> display;
  hostPlatform().capture.getShareableContent([&](auto content, auto) {
    if (content && !content->displays.empty()) {
      display = content->displays.front();
    }
  });
  return display;
}

platform::ImageRef captureFirstDisplay(const platform::Display& display) {
  platform::ImageRef image;
  hostPlatform().capture.captureImage(display, display.width, display.height, {},
                                      [&](platform::ImageRef captured, auto) { image = captured; });
  return image;
}

// What a screenshot action costs the platform: the capture and the encoding as built.
void BM_ScreenshotWithEncoding(benchmark::State& state) {
  const auto display = firstDisplay();
  if (!display) {
    state.SkipWithError("no X display");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto image = captureFirstDisplay(*display);
    const auto png = image ? hostPlatform().capture.encodePng(*image) : std::nullopt;
    if (!png) {
      state.SkipWithError("capture or encoding failed");
      return;
    }
    bytes = png->size();
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScreenshotWithEncoding)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureOnly(benchmark::State& state) {
  const auto display = firstDisplay();
  if (!display) {
    state.SkipWithError("no X display");
    return;
  }
  // The capture delivers the rectangle; its pixels are read when encoded. Read here into
  // memory of their own, which is what capturing alone costs; by a reader of its own, whose
  // connection is opened before the loop.
  capture::ScreenReader reader;
  if (const auto first = captureFirstDisplay(*display)) {
    benchmark::DoNotOptimize(reader.readPixels(*first));
  }
  for (auto _ : state) {
    const auto image = captureFirstDisplay(*display);
    benchmark::DoNotOptimize(image ? reader.readPixels(*image) : nullptr);
  }
}
BENCHMARK(BM_CaptureOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encoders compared on one screenshot, from the captured pixels to the PNG (conversion
// included), each at level 1 without row filters, the capture's own (ISA-L) also at its other
// levels; png_bytes is the size each gives.
enum class Encoder { isal, libpng, libspng, libdeflate };

void BM_EncodePng(benchmark::State& state) {
  const auto display = firstDisplay();
  const auto image = display ? captureFirstDisplay(*display) : nullptr;
  capture::ScreenReader reader;
  const auto read = image ? reader.readPixels(*image) : nullptr;
  const auto* pixels = read.get();
  if (pixels == nullptr) {
    state.SkipWithError("no screenshot");
    return;
  }
  const auto encoder = static_cast<Encoder>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::optional<std::vector<std::uint8_t>> png;
    switch (encoder) {
      case Encoder::isal:
        png = quillfen::platform::linux_desktop::encodePixelsAsPng(*pixels, level);
        break;
      case Encoder::libpng:
        png = quillfen::bench::encodeWithLibpng(*pixels, level);
        break;
      case Encoder::libspng:
        png = quillfen::bench::encodeWithLibspng(*pixels, level);
        break;
      case Encoder::libdeflate:
        png = quillfen::bench::encodeWithLibdeflate(*pixels, level);
        break;
    }
    bytes = png ? png->size() : 0;
  }
  constexpr const char* kNames[] = {"ISA-L", "libpng", "libspng", "libdeflate"};
  state.SetLabel(kNames[static_cast<int>(encoder)]);
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePng)
    ->Args({static_cast<int>(Encoder::isal), 1})
    ->Args({static_cast<int>(Encoder::libpng), 1})
    ->Args({static_cast<int>(Encoder::libspng), 1})
    ->Args({static_cast<int>(Encoder::libdeflate), 1})
    ->Args({static_cast<int>(Encoder::isal), 0})
    ->Args({static_cast<int>(Encoder::isal), 2})
    ->Args({static_cast<int>(Encoder::isal), 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 256 MiB file of varied bytes in the temporary directory, written in pieces; removed by its
// destructor.
class LargeFile {
 public:
  static constexpr std::size_t kSize = std::size_t{256} << 20;
  LargeFile()
      : path_(std::filesystem::temp_directory_path() /
              ("qf-bench-digest-" + std::to_string(::getpid()))) {
    std::ofstream out(path_, std::ios::binary);
    std::vector<char> piece(std::size_t{1} << 20);
    for (std::size_t offset = 0; offset < kSize; offset += piece.size()) {
      for (std::size_t i = 0; i < piece.size(); ++i) {
        piece[i] = static_cast<char>((offset + i) * 2654435761u >> 24);
      }
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  ~LargeFile() { std::filesystem::remove(path_); }
  LargeFile(const LargeFile&) = delete;
  LargeFile& operator=(const LargeFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `openssl dgst -sha256 PATH`, its output discarded; true when it succeeded.
bool opensslDigest(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"openssl", "dgst", "-sha256", path.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned =
      ::posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// The executable digest as the driver makes it, beside `openssl dgst -sha256` on the same file
// in the same iteration (page cache warm for both). The time shown is the driver's;
// `openssl_ms` is openssl's, process start included, and `speed_ratio` is openssl's time over
// the driver's: 1 or more means the driver is at least as fast. `peak_rss_growth_MiB` is how
// far the resident set rose above where it stood before one digest.
void BM_DigestBesideOpenssl(benchmark::State& state) {
  const LargeFile file;
  quillfen::AXCGDriver driver(hostPlatform(), quillfen::kNodeBudget, quillfen::kFocusTimeout);
  if (!opensslDigest(file.path())) {
    state.SkipWithError("openssl dgst failed");
    return;
  }
  // The peak of the resident set, reset by writing 5 to clear_refs, around one digest.
  const long before = statusKiB("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";
  benchmark::DoNotOptimize(driver.fileDigest(file.path()));
  const long peak = statusKiB("VmHWM");

  using Clock = std::chrono::steady_clock;
  Clock::duration agent{};
  Clock::duration openssl{};
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(driver.fileDigest(file.path()));
    const auto middle = Clock::now();
    opensslDigest(file.path());
    const auto end = Clock::now();
    agent += middle - start;
    openssl += end - middle;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["openssl_ms"] =
      std::chrono::duration<double, std::milli>(openssl).count() / iterations;
  state.counters["speed_ratio"] =
      std::chrono::duration<double>(openssl).count() / std::chrono::duration<double>(agent).count();
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak - before) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(LargeFile::kSize));
}
BENCHMARK(BM_DigestBesideOpenssl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
