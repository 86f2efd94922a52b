// The bounded helpers of the layer: work runs off the caller's thread, in order, and a hanging
// item gives the caller back its thread without waiting for it; work the caller stopped waiting
// for still owns what it holds, which the helper frees once the work ends.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "posix/Bounded.h"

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

TEST(BoundedWorker, PostedItemsRunInOrderBeforeLaterOnes) {
  BoundedWorker worker;
  auto order = std::make_shared<std::vector<int>>();
  // More than may wait at once, so that posting also waits for room.
  const int posted = static_cast<int>(BoundedWorker::kMaxWaiting) * 2;
  for (int i = 0; i < posted; ++i) {
    ASSERT_TRUE(worker.post(seconds(30), [order, i] { order->push_back(i); }));
  }
  ASSERT_TRUE(worker.run(seconds(30), [order] { order->push_back(-1); }));
  ASSERT_EQ(order->size(), static_cast<std::size_t>(posted + 1));
  for (int i = 0; i < posted; ++i) {
    EXPECT_EQ((*order)[static_cast<std::size_t>(i)], i);
  }
  EXPECT_EQ(order->back(), -1);
  ASSERT_TRUE(worker.post(seconds(30), [order] { order->push_back(-2); }));
  EXPECT_TRUE(worker.drain(seconds(30)));
  EXPECT_EQ(order->back(), -2);
}

TEST(BoundedWorker, IsIdleOnlyWhenEveryItemHandedOverHasFinished) {
  BoundedWorker worker;
  EXPECT_TRUE(worker.idle());  // nothing handed over yet
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto wrote = std::make_shared<int>(0);
  ASSERT_TRUE(worker.post(seconds(30), [released, wrote] {
    released.wait();
    *wrote = 1;
  }));
  EXPECT_FALSE(worker.idle());
  EXPECT_FALSE(worker.idle());  // asking does not wait, nor give the helper up
  release->set_value();
  ASSERT_TRUE(worker.drain(seconds(30)));
  EXPECT_TRUE(worker.idle());
  EXPECT_EQ(*wrote, 1);  // what the item wrote is seen
  ASSERT_TRUE(worker.run(seconds(30), [] {}));
  EXPECT_TRUE(worker.idle());
}

TEST(BoundedWorker, IsNotIdleOnceGivenUp) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  {
    BoundedWorker worker;
    EXPECT_FALSE(worker.run(milliseconds(1), [released] { released.wait(); }));
    EXPECT_FALSE(worker.idle());
  }
  release->set_value();
}

TEST(BoundedWorker, APostedItemThatHangsIsFoundByTheNextWait) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  {
    BoundedWorker worker;
    ASSERT_TRUE(worker.post(seconds(30), [released] { released.wait(); }));
    EXPECT_FALSE(worker.drain(milliseconds(1)));
    EXPECT_FALSE(worker.post(seconds(30), [] {}));
    EXPECT_FALSE(worker.run(seconds(30), [] {}));
  }
  release->set_value();
}

// Says when it is destroyed.
struct Held {
  std::promise<void> released;
  ~Held() { released.set_value(); }
};

TEST(RunWithin, AnswersWhetherTheWorkFinishedInTime) {
  bool ran = false;
  EXPECT_TRUE(runWithin(seconds(60), [&ran] { ran = true; }));
  EXPECT_TRUE(ran);

  // Work that cannot finish before the caller stops waiting: a zero limit and a gate that
  // opens only afterwards.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  auto held = std::make_shared<Held>();
  auto released = held->released.get_future();
  EXPECT_FALSE(runWithin(milliseconds(0), [opened, held = std::move(held)] { opened.wait(); }));
  EXPECT_EQ(released.wait_for(seconds(0)), std::future_status::timeout)
      << "the helper still holds it";
  gate.set_value();
  EXPECT_EQ(released.wait_for(seconds(60)), std::future_status::ready)
      << "what the abandoned work held is freed when it ends";
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
