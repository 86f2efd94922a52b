#include "Posix/SeatLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace quillfen::platform::posix {
namespace {

TEST(SeatLockPath, OneComponentPerDisplayInTheRuntimeDirectory) {
  struct Case {
    const char* runtimeDir;
    const char* display;
    const char* path;
  } cases[] = {
      {"/run/user/1000", ":0", "/run/user/1000/quillfen-seat-_0.lock"},
      {"/run/user/1000/", ":99.0", "/run/user/1000/quillfen-seat-_99.0.lock"},
      {"/run/user/1000", "host/../x:1", "/run/user/1000/quillfen-seat-host_.._x_1.lock"},
      {"/run/user/1000", nullptr, "/run/user/1000/quillfen-seat-none.lock"},
      {"/run/user/1000", "", "/run/user/1000/quillfen-seat-none.lock"},
      // Without a usable runtime directory the user's id keeps users apart in /tmp.
      {nullptr, ":1", "/tmp/quillfen-seat-1000-_1.lock"},
      {"relative/dir", ":1", "/tmp/quillfen-seat-1000-_1.lock"},
      {"", ":1", "/tmp/quillfen-seat-1000-_1.lock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seatLockPath(c.runtimeDir, c.display, 1000), c.path)
        << (c.runtimeDir ? c.runtimeDir : "(none)") << " " << (c.display ? c.display : "(none)");
  }
}

class SeatLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qf-seat-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(SeatLockTest, OneHoldAtATime) {
  auto first = tryHoldSeatAt(path("seat.lock"));
  ASSERT_NE(first, nullptr);
  struct stat facts {};
  ASSERT_EQ(::stat(path("seat.lock").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  // Another descriptor, as another agent's would be, finds it taken.
  EXPECT_EQ(tryHoldSeatAt(path("seat.lock")), nullptr);
  first.reset();
  EXPECT_NE(tryHoldSeatAt(path("seat.lock")), nullptr);
}

TEST_F(SeatLockTest, OnlyARegularFileIsLocked) {
  std::filesystem::create_directory(path("dir.lock"));
  std::filesystem::create_symlink(path("elsewhere"), path("link.lock"));
  for (const char* name : {"dir.lock", "link.lock"}) {
    try {
      (void)tryHoldSeatAt(path(name));
      ADD_FAILURE() << name << " was locked";
    } catch (const FileError& error) {
      EXPECT_NE(std::string(error.what()).find(path(name)), std::string::npos) << error.what();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(path("elsewhere")));
}

}  // namespace
}  // namespace quillfen::platform::posix
