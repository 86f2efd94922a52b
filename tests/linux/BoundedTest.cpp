// The bounded helper of the layer: work runs off the caller's thread, in order, and a hanging
// item gives the caller back its thread without waiting for it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Bounded.h"

namespace quillfen::platform::linux_desktop {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(BoundedWorker, RunsEachItemOnOneHelperInOrder) {
  BoundedWorker worker;
  auto order = std::make_shared<std::vector<int>>();
  auto threads = std::make_shared<std::vector<std::thread::id>>();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(worker.run(seconds(30), [order, threads, i] {
      order->push_back(i);
      threads->push_back(std::this_thread::get_id());
    }));
  }
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const auto id : *threads) {
    EXPECT_EQ(id, threads->front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(BoundedWorker, AHangingItemIsLeftAndLaterRunsFailAtOnce) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  {
    BoundedWorker worker;
    // The item waits for the test, so it overruns any limit.
    EXPECT_FALSE(worker.run(milliseconds(1), [released] { released.wait(); }));
    bool ran = false;
    EXPECT_FALSE(worker.run(seconds(30), [&ran] { ran = true; }));
    EXPECT_FALSE(ran);
  }  // the worker goes while its helper still waits: nothing blocks here
  release->set_value();
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
