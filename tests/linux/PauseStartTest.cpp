// Where a pause starts counting after a post: from the end of the post's own work when the
// pause follows the post at once, from the moment it begins otherwise.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "posix/LinuxTasks.h"

namespace quillfen::platform::linux_desktop {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

TEST(PauseStartTest, FollowsThePostsWorkOnlyWhenThePauseFollowsThePost) {
  const Clock::time_point now = Clock::time_point{} + std::chrono::seconds(100);
  struct Case {
    const char* name;
    std::optional<NotedPost> post;
    Clock::time_point expected;
  };
  const Case cases[] = {
      {"no post", std::nullopt, now},
      {"a pause right after the post counts from the end of its work",
       NotedPost{now - microseconds(250), now - microseconds(10)}, now - microseconds(250)},
      {"as late as the limit still counts", NotedPost{now - microseconds(300), now - kPostToPause},
       now - microseconds(300)},
      {"a post returned longer ago does not",
       NotedPost{now - microseconds(300), now - kPostToPause - microseconds(1)}, now},
      {"work that ended after now is taken as now", NotedPost{now + microseconds(50), now}, now},
      {"a post noted after the pause began is not this pause's",
       NotedPost{now - microseconds(10), now + microseconds(5)}, now},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pauseStart(now, c.post), c.expected) << c.name;
  }
}

// The input's post is handed to the next pause of the thread that posted, once; a pause on
// another thread neither counts from it nor takes it.
TEST(PauseStartTest, APostIsHandedToTheNextPauseOfItsOwnThreadOnly) {
  PostClock posts;
  EXPECT_EQ(posts.takePostOfThisThread(), std::nullopt) << "nothing posted";
  const Clock::time_point workEnded = Clock::now();
  posts.notePostEnded(workEnded);
  std::optional<NotedPost> onOtherThread;
  std::thread([&] { onOtherThread = posts.takePostOfThisThread(); }).join();
  EXPECT_EQ(onOtherThread, std::nullopt) << "another thread's pause";
  const auto taken = posts.takePostOfThisThread();
  ASSERT_TRUE(taken.has_value()) << "the posting thread's pause";
  EXPECT_EQ(taken->workEnded, workEnded);
  EXPECT_GE(taken->returned, workEnded);
  EXPECT_EQ(posts.takePostOfThisThread(), std::nullopt) << "taken once";
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
