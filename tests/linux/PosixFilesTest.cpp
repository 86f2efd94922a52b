#include "PosixFiles.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillfen::platform::linux_desktop {
namespace {

class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qf-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  static std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
  }
  static std::vector<std::uint8_t> read(const std::string& file) {
    const auto contents = PosixFiles().readFile(file);
    const auto bytes = contents->bytes();
    return {bytes.begin(), bytes.end()};
  }

  std::string dir_;
};

TEST_F(PosixFilesTest, WrittenFilesReadBackWhole) {
  std::vector<std::uint8_t> large(3 * 4096 + 17);
  for (std::size_t i = 0; i < large.size(); ++i) {
    large[i] = static_cast<std::uint8_t>(i * 7);
  }
  for (const auto& bytes : {bytesOf("x"), large, std::vector<std::uint8_t>{}}) {
    PosixFiles().writeFile(path("f"), bytes);
    EXPECT_EQ(read(path("f")), bytes) << bytes.size() << " bytes";
  }
}

TEST_F(PosixFilesTest, WritingReplacesALongerFile) {
  PosixFiles().writeFile(path("f"), bytesOf("a much longer first version"));
  PosixFiles().writeFile(path("f"), bytesOf("short"));
  EXPECT_EQ(read(path("f")), bytesOf("short"));
}

TEST_F(PosixFilesTest, FailuresNameThePathAndTheReason) {
  const auto message = [](auto&& action) -> std::string {
    try {
      action();
    } catch (const FileError& error) {
      return error.what();
    }
    return "no error";
  };
  const std::string missingDir = path("missing/shot.png");
  EXPECT_EQ(message([&] { PosixFiles().writeFile(missingDir, bytesOf("x")); }),
            "cannot write " + missingDir + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path("missing")));  // no directory is made
  EXPECT_EQ(message([&] { PosixFiles().readFile(path("absent")); }),
            "cannot read " + path("absent") + ": No such file or directory");
  EXPECT_EQ(message([&] { PosixFiles().readFile(dir_); }),
            "cannot read " + dir_ + ": Is a directory");
}

// What the directory holds, hidden names included: a failed write leaves nothing of its own.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FileError& error) {
    return error.what();
  }
  return "";
}

TEST_F(PosixFilesTest, AFileIsWrittenWholeOrNotAtAll) {
  const std::vector<std::uint8_t> picture(256 * 1024, 0x89);
  struct Case {
    std::string name;
    std::function<void()> arrange;  // what is at the destination, and the fault
    std::function<void()> restore;
    std::string failure;  // empty when the write succeeds
    std::vector<std::string> after;
  };
  // A file system that takes no more: writes beyond 4 KiB fail with EFBIG, the fault of a
  // full disk without needing one.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto fileSystemFull = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  };
  const auto fileSystemBack = [&] {
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, SIG_DFL);
  };
  const std::string shot = path("shot.png");
  const std::vector<Case> cases = {
      {"nothing there", [] {}, [] {}, "", {"shot.png"}},
      {"an older file",
       [&] { PosixFiles().writeFile(shot, bytesOf("older")); },
       [] {},
       "",
       {"shot.png"}},
      {"file system full",
       fileSystemFull,
       fileSystemBack,
       "cannot write " + shot + ": File too large",
       {}},
      {"file system full, an older file",
       [&] {
         PosixFiles().writeFile(shot, bytesOf("older"));
         fileSystemFull();
       },
       fileSystemBack,
       "cannot write " + shot + ": File too large",
       {"shot.png"}},
      {"a directory at the name",
       [&] { std::filesystem::create_directory(shot); },
       [] {},
       "cannot write " + shot + ": Is a directory",
       {"shot.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    c.arrange();
    const bool hadFile = std::filesystem::is_regular_file(shot);
    const std::string failure = failureOf([&] { PosixFiles().writeFile(shot, picture); });
    c.restore();
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(entries(dir_), c.after);
    if (failure.empty()) {
      EXPECT_EQ(read(shot), picture);
    } else if (hadFile) {
      EXPECT_EQ(read(shot), bytesOf("older"));
    }
  }
}

TEST_F(PosixFilesTest, ASymbolicLinkAtTheNameIsReplacedNeverFollowed) {
  const std::string victim = path("victim");
  PosixFiles().writeFile(victim, bytesOf("must stay"));
  for (const std::string& target : {victim, path("dangling")}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(path("shot.png"));
    std::filesystem::create_symlink(target, path("shot.png"));
    PosixFiles().writeFile(path("shot.png"), bytesOf("picture"));
    EXPECT_FALSE(std::filesystem::is_symlink(path("shot.png")));
    EXPECT_EQ(read(path("shot.png")), bytesOf("picture"));
    EXPECT_EQ(read(victim), bytesOf("must stay"));
    EXPECT_FALSE(std::filesystem::exists(path("dangling")));
  }
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"shot.png", "victim"}));
}

TEST_F(PosixFilesTest, FilesWithoutASizeAreReadByStream) {
  // /proc files report size 0 but have contents.
  const auto bytes = read("/proc/self/cmdline");
  EXPECT_FALSE(bytes.empty());
}

TEST(Sha256, MatchesTheStandardVectors) {
  const struct {
    std::string input;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.input.begin(), c.input.end());
    std::string hex;
    for (const std::uint8_t b : PosixFiles().sha256(bytes)) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", b);
      hex += pair;
    }
    EXPECT_EQ(hex, c.digest) << "input \"" << c.input << "\"";
  }
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
