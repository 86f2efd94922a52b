#include "PosixFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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
