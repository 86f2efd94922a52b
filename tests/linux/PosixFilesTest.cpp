#include "posix/PosixFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FileError& error) {
    return error.what();
  }
  return "";
}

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
  // The whole file, read in pieces of an odd size.
  static std::vector<std::uint8_t> read(const std::string& file) {
    const auto reader = PosixFiles().openRegularFile(file);
    std::vector<std::uint8_t> bytes;
    std::uint8_t piece[1000];
    for (std::size_t got = reader->read(piece); got > 0; got = reader->read(piece)) {
      bytes.insert(bytes.end(), piece, piece + got);
    }
    return bytes;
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
}

TEST_F(PosixFilesTest, OnlyRegularFilesAreOpenedAndNothingWaits) {
  PosixFiles().writeFile(path("program"), bytesOf("#!/bin/true\n"));
  std::filesystem::create_symlink(path("program"), path("alternative"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(path("fed fifo").c_str(), 0755), 0);
  // A writer that has put bytes in and stays: what the FIFO holds is never read.
  const int writer = ::open(path("fed fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "data", 4), 4);
  const struct {
    std::string name;
    std::string path;
    std::string failure;  // empty when it opens
  } cases[] = {
      {"regular file", path("program"), ""},
      {"symbolic link to one", path("alternative"), ""},
      {"size 0 with contents", "/proc/self/cmdline", ""},
      {"FIFO without a writer", path("fifo"),
       "cannot read " + path("fifo") + ": not a regular file"},
      {"FIFO with a writer", path("fed fifo"),
       "cannot read " + path("fed fifo") + ": not a regular file"},
      {"character device", "/dev/zero", "cannot read /dev/zero: not a regular file"},
      {"directory", dir_, "cannot read " + dir_ + ": Is a directory"},
      {"missing", path("absent"), "cannot read " + path("absent") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf([&] { PosixFiles().openRegularFile(c.path); }), c.failure);
  }
  EXPECT_EQ(read(path("alternative")), bytesOf("#!/bin/true\n"));
  EXPECT_FALSE(read("/proc/self/cmdline").empty());
  ::close(writer);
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
  const auto hex = [](const std::array<std::uint8_t, 32>& digest) {
    std::string text;
    for (const std::uint8_t b : digest) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", b);
      text += pair;
    }
    return text;
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.input.begin(), c.input.end());
    // Whole, and in pieces of every size up to one past a block.
    for (std::size_t piece = bytes.size() + 1; piece >= 1; --piece) {
      const auto sha256 = PosixFiles().startSha256();
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        sha256->update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
      }
      EXPECT_EQ(hex(sha256->finish()), c.digest) << "input \"" << c.input << "\" by " << piece;
    }
  }
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
