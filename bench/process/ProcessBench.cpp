// Whole agent processes against what a user would run instead, measured side by side in one
// run, in alternation, and reported as medians with their ratios:
//   - `version` against a trivial C++ program;
//   - a request with one screenshot against ImageMagick's `import -window root` and scrot;
//   - the screenshot's own cost: that request against the same request with a healthTick, and
//     the request with no action at all;
//   - typing: the time per character beyond the driver's pause, from requests typing a long
//     and a short text, on a quiet machine and with every core kept busy;
//   - with SMALL_TARGET given, the executable digest: a request with no action to a copy of the
//     small target made 256 MiB long, against `openssl dgst -sha256` of that copy.
// Runs inside the private virtual desktop with the small target running (scripts/run-benchmarks).
// With QF_PROCESS_BENCH_OTHER naming another build's agent, the typing rows measure both agents
// in alternation and print their ratio.
//
// qf_process_bench AGENT TRIVIAL_PROGRAM TARGET_ID [ROUNDS [SMALL_TARGET [OTHER_TARGET_ID...]]]
// (each OTHER_TARGET_ID, an application already running, gets the per-request rows too).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Command {
  std::vector<std::string> argv;
  std::string input;  // file for standard input; empty: /dev/null
};

// Wall time of one run in milliseconds; nullopt when it could not start or failed.
std::optional<double> runOnce(const Command& command, const std::string& output = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(
      &actions, 0, command.input.empty() ? "/dev/null" : command.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : command.argv) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return std::nullopt;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) {
    return std::nullopt;
  }
  return ms;
}

double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs every command once per round, in alternation, after one warm-up round; the medians.
std::vector<double> measure(const std::vector<Command>& commands, int rounds) {
  std::vector<std::vector<double>> times(commands.size());
  for (int round = -1; round < rounds; ++round) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const auto ms = runOnce(commands[i]);
      if (!ms) {
        std::fprintf(stderr, "qf_process_bench: %s failed\n", commands[i].argv[0].c_str());
        std::exit(1);
      }
      if (round >= 0) {
        times[i].push_back(*ms);
      }
    }
  }
  std::vector<double> medians;
  for (const auto& t : times) {
    medians.push_back(median(t));
  }
  return medians;
}

std::string request(const std::string& target, const std::string& actions,
                    const std::string& screenshotDir) {
  return R"({"protocolVersion":"brimlet.driver_broker.v1","sessionId":"bench","seatLease":"bench",)"
         R"("targetBundleId":")" +
         target + R"(","consent":{"allowScreenshots":true,"trainingCorpus":false},)" +
         R"("screenshotDir":")" + screenshotDir + R"(","actions":[)" + actions + "]}";
}

std::string writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  return path.string();
}

// Every core busy with a spinning process while the object lives.
class Load {
 public:
  Load() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spins = 0;
        for (;;) {
          spins = spins + 1;
        }
      }
      if (pid > 0) {
        pids_.push_back(pid);
      }
    }
  }
  ~Load() {
    for (const pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Waits until the target of the request `tick` shows its elements over AT-SPI (it joins the bus
// a moment after it starts), with a deadline; false when it never does.
bool waitUntilShown(const std::string& agent, const std::string& tick, const fs::path& dir) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::string answer = (dir / "answer.json").string();
    runOnce({{agent, "run"}, tick}, answer);
    std::ifstream in(answer);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("\"elementCount\": 0") == std::string::npos &&
        text.find("elementCount") != std::string::npos) {
      return true;
    }
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// A copy of the small target made `size` bytes long (its program first, varied bytes after it,
// which the loader never maps), running under the application ID `id` while the object lives;
// it ends with this process too.
class LargeTarget {
 public:
  LargeTarget(const fs::path& program, const fs::path& copy, const std::string& id,
              std::uintmax_t size)
      : path_(copy) {
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    {
      std::ofstream out(copy, std::ios::binary | std::ios::app);
      std::mt19937_64 bytes(42);
      std::vector<std::uint64_t> piece(std::size_t{1} << 15);
      for (std::uintmax_t at = fs::file_size(copy); out && at < size;) {
        for (auto& word : piece) {
          word = bytes();
        }
        const auto n = std::min<std::uintmax_t>(piece.size() * sizeof piece[0], size - at);
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
        at += n;
      }
    }
    fs::permissions(copy, fs::perms::owner_all);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      dup2(null, 1);
      dup2(null, 2);
      const std::string programName = copy.string();
      std::array<char*, 3> argv{const_cast<char*>(programName.c_str()),
                                const_cast<char*>(id.c_str()), nullptr};
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~LargeTarget() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  LargeTarget(const LargeTarget&) = delete;
  LargeTarget& operator=(const LargeTarget&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  fs::path path_;
  pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: qf_process_bench AGENT TRIVIAL_PROGRAM TARGET_ID [ROUNDS [SMALL_TARGET "
                 "[OTHER_TARGET_ID...]]]\n");
    return 64;
  }
  const std::string agent = argv[1];
  const std::string trivial = argv[2];
  const std::string target = argv[3];
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 30;
  const char* smallTarget = argc > 5 ? argv[5] : nullptr;

  const fs::path dir = fs::temp_directory_path() / ("qf-process-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string shots = (dir / "shots").string();
  fs::create_directories(shots);
  const auto tick =
      writeFile(dir / "tick.json", request(target, R"({"kind":"healthTick"})", shots));
  // A whole request varies by several milliseconds under load: the long text makes that a few
  // hundredths of a millisecond per character.
  constexpr int kLong = 200;
  constexpr int kShort = 4;
  std::string letters;
  for (int i = 0; i < kLong; ++i) {
    letters.push_back("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[i % 52]);
  }
  const auto typeLong = writeFile(
      dir / "long.json",
      request(target, R"({"kind":"typeText","text":")" + letters.substr(0, kLong) + "\"}", shots));
  const auto typeShort = writeFile(
      dir / "short.json",
      request(target, R"({"kind":"typeText","text":")" + letters.substr(0, kShort) + "\"}", shots));

  if (!waitUntilShown(agent, tick, dir)) {
    std::fprintf(stderr, "qf_process_bench: %s does not show over AT-SPI\n", target.c_str());
    return 1;
  }

  const std::string png = (dir / "other.png").string();
  std::printf("Whole processes, medians of %d alternating runs (ms)\n\n", rounds);
  std::printf("%-44s %9s  %-26s %9s  %s\n", "operation", "agent", "instead", "time", "ratio");

  const auto version = measure({{{agent, "version"}, ""}, {{trivial}, ""}}, rounds);
  std::printf("%-44s %9.2f  %-26s %9.2f  agent %.2fx the time (goal: within 2x)\n", "version",
              version[0], "a trivial C++ program", version[1], version[0] / version[1]);

  // The per-request rows for each target: the small one, then any further application IDs
  // (a real toolkit's application answers more slowly than the small target).
  std::vector<std::string> targets{target};
  for (int i = 6; i < argc; ++i) {
    targets.emplace_back(argv[i]);
  }
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const std::string& id = targets[t];
    const std::string suffix = std::to_string(t);
    const auto targetTick = t == 0 ? tick
                                   : writeFile(dir / ("tick" + suffix + ".json"),
                                               request(id, R"({"kind":"healthTick"})", shots));
    const auto targetShot = writeFile(dir / ("shot" + suffix + ".json"),
                                      request(id, R"({"kind":"screenshot"})", shots));
    const auto targetNone = writeFile(dir / ("none" + suffix + ".json"), request(id, "", shots));
    if (t > 0 && !waitUntilShown(agent, targetTick, dir)) {
      std::fprintf(stderr, "qf_process_bench: %s does not show over AT-SPI\n", id.c_str());
      fs::remove_all(dir);
      return 1;
    }
    std::printf("\ntarget %s\n", id.c_str());
    const auto screenshot = measure({{{agent, "run"}, targetShot},
                                     {{agent, "run"}, targetTick},
                                     {{"import", "-window", "root", png}, ""},
                                     {{"scrot", "-o", png}, ""},
                                     {{agent, "run"}, targetNone},
                                     {{agent, "version"}, ""}},
                                    rounds);
    std::printf("%-44s %9.2f  %-26s %9.2f  agent %.2fx faster (goal: 5x)\n",
                "a request with one screenshot", screenshot[0], "import -window root",
                screenshot[2], screenshot[2] / screenshot[0]);
    std::printf("%-44s %9s  %-26s %9.2f  agent %.2fx faster (goal: 3x)\n", "", "", "scrot",
                screenshot[3], screenshot[3] / screenshot[0]);
    std::printf("%-44s %9.2f  %-26s %9.2f  (the screenshot's own cost; goal: within 12 ms)\n",
                "the same request with a healthTick", screenshot[1], "screenshot - healthTick",
                screenshot[0] - screenshot[1]);
    std::printf("%-44s %9.2f  %-26s %9.2f  agent %.2fx the time (goal: within 3x)\n",
                "the same request with no action", screenshot[4], "version", screenshot[5],
                screenshot[4] / screenshot[5]);
    // The same two alternating alone: among the rounds above each start follows import's or
    // scrot's, which leave the processor's caches cold, and the larger program pays for more
    // of that.
    const auto bare = measure({{{agent, "run"}, targetNone}, {{agent, "version"}, ""}}, rounds);
    std::printf("%-44s %9.2f  %-26s %9.2f  agent %.2fx the time (goal: within 3x)\n",
                "  alternating with version alone", bare[0], "version", bare[1], bare[0] / bare[1]);
  }

  const int typingRounds = std::max(3, rounds / 3);
  const char* otherAgent = std::getenv("QF_PROCESS_BENCH_OTHER");
  // The time per character beyond the pause, of the agent and then of the other one; their
  // runs alternate.
  const auto typing = [&] {
    std::vector<Command> commands{{{agent, "run"}, typeLong}, {{agent, "run"}, typeShort}};
    if (otherAgent != nullptr) {
      commands.push_back({{otherAgent, "run"}, typeLong});
      commands.push_back({{otherAgent, "run"}, typeShort});
    }
    const auto t = measure(commands, typingRounds);
    std::vector<double> perCharacter;
    for (std::size_t i = 0; i + 1 < t.size(); i += 2) {
      perCharacter.push_back((t[i] - t[i + 1]) / (kLong - kShort) - 12.0);
    }
    return perCharacter;
  };
  // The floor: how much longer than asked a plain 12 ms sleep of this process takes, with the
  // agent's timer slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const auto oversleep = [] {
    std::vector<double> late;
    for (int i = 0; i < 40; ++i) {
      const auto start = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(12));
      late.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() - 12);
    }
    return median(late);
  };
  const auto quiet = typing();
  const double quietSleep = oversleep();
  std::vector<double> loaded;
  double loadedSleep = 0;
  {
    const Load load;
    loaded = typing();
    loadedSleep = oversleep();
  }
  std::printf("%-44s %9.3f  %-26s %9.3f  (goal: within 0.2 ms)\n",
              "typing: per character beyond the 12 ms pause", quiet[0], "a 12 ms sleep, late by",
              quietSleep);
  std::printf("%-44s %9.3f  %-26s %9.3f  (every core busy; goal: within 0.2 ms)\n", "  under load",
              loaded[0], "a 12 ms sleep, late by", loadedSleep);
  if (otherAgent != nullptr) {
    std::printf("%-44s %9.3f  %-26s %9.3f  agent %.2fx the other's, %.2fx under load\n",
                "  the other agent, quiet", quiet[1], "under load", loaded[1], quiet[0] / quiet[1],
                loaded[0] / loaded[1]);
  }

  if (smallTarget != nullptr) {
    // Each request digests the whole executable afresh, in a process of its own: here that is
    // most of the request.
    const std::string largeId = "org.quillfen.LargeTarget";
    const fs::path copy = dir / "qf_large_target";
    const LargeTarget large(smallTarget, copy, largeId, std::uintmax_t{256} << 20);
    const auto largeTick =
        writeFile(dir / "large-tick.json", request(largeId, R"({"kind":"healthTick"})", shots));
    const auto largeNone = writeFile(dir / "large-none.json", request(largeId, "", shots));

    if (!large.started() || !waitUntilShown(agent, largeTick, dir)) {
      std::fprintf(stderr, "qf_process_bench: %s does not show over AT-SPI\n", largeId.c_str());
      fs::remove_all(dir);
      return 1;
    }
    const auto digest =
        measure({{{agent, "run"}, largeNone}, {{"openssl", "dgst", "-sha256", copy.string()}, ""}},
                std::max(5, rounds / 3));
    std::printf("%-44s %9.2f  %-26s %9.2f  agent %.2fx as fast (goal: at least 1x)\n",
                "a request with no action, 256 MiB executable", digest[0], "openssl dgst -sha256",
                digest[1], digest[1] / digest[0]);
  }
  fs::remove_all(dir);
  return 0;
}
