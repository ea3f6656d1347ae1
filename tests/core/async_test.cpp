// Tasks on the native event loop: ordering, time-outs, joins and failures.
#include <gtest/gtest.h>

#include "core/async.h"
#include "platform/native/native_host.h"

namespace {

struct AsyncTest : ::testing::Test {
  // Restarts the virtual clock and empties the timers and the log, so the counts and times in each
  // test start afresh.
  void SetUp() override { nativehost::reset(); }
};

Task<int> valueAfter(int milliseconds, int value) {
  co_await delay(milliseconds);
  co_return value;
}

TEST_F(AsyncTest, DelayResumesOnlyWhenTheVirtualClockReachesIt) {
  std::vector<int> order;
  // The vector is a parameter and not a capture: the lambda object is gone after this statement,
  // while the coroutine frame keeps its own parameters across the wait.
  spawn([](std::vector<int>& out) -> Task<void> {
    out.push_back(co_await valueAfter(3000, 1));
  }(order));
  spawn([](std::vector<int>& out) -> Task<void> {
    out.push_back(co_await valueAfter(1000, 2));
  }(order));
  nativehost::advance(999);
  EXPECT_TRUE(order.empty());
  nativehost::advance(1);
  EXPECT_EQ(order, std::vector<int>({2}));
  // The clock now stands at 3000, so the task spawned first finishes last and the order is 2, 1.
  nativehost::advance(2000);
  EXPECT_EQ(order, std::vector<int>({2, 1}));
}

TEST_F(AsyncTest, TimersDueTogetherRunInTheOrderTheyWereSet) {
  std::string order;
  for (char c : std::string("abc")) host::setTimer(500, [&order, c] { order += c; });
  int cleared = host::setTimer(500, [&order] { order += 'x'; });
  // Clearing one of four timers due at the same moment must leave the other three in place and in
  // order.
  host::clearTimer(cleared);
  nativehost::advance(500);
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(nativehost::pendingTimers(), 0u);
}

TEST_F(AsyncTest, RepeatingTimerFiresEveryPeriodUntilCleared) {
  int fired = 0;
  int timer = host::setRepeatingTimer(3000, [&fired] { ++fired; });
  // One advance spans three periods, firing at 3000, 6000 and 9000.
  nativehost::advance(9000);
  EXPECT_EQ(fired, 3);
  host::clearTimer(timer);
  nativehost::advance(9000);
  EXPECT_EQ(fired, 3);
}

TEST_F(AsyncTest, WithTimeoutYieldsTheResultOrNothing) {
  struct Case { const char* name; int work, limit; std::optional<int> expected; };
  for (auto c : {Case{"finishes in time", 100, 2500, 7}, Case{"too slow", 3000, 2500, std::nullopt},
                 Case{"immediate", 0, 2500, 7}}) {
    SCOPED_TRACE(c.name);
    nativehost::reset();
    // The outer optional tells whether the coroutine finished at all, the inner one whether the
    // work beat its limit. A time-out is therefore a present outer value holding nothing.
    std::optional<std::optional<int>> got;
    spawn([](int work, int limit, std::optional<std::optional<int>>& out) -> Task<void> {
      out = co_await withTimeout(valueAfter(work, 7), limit);
    }(c.work, c.limit, got));
    // Passes both the longest work, 3000, and the limit, 2500, so each case has settled before it
    // is checked.
    nativehost::advance(5000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(AsyncTest, TimedOutTaskRunsOnAndItsLateResultIsDiscarded) {
  bool innerFinished = false;
  // Starts at 42 so that an empty value later proves the time-out was delivered, not that nothing
  // was assigned.
  std::optional<int> got = 42;
  auto slow = [](bool& finished) -> Task<int> {
    co_await delay(3000);
    finished = true;
    co_return 1;
  };
  // The task is moved in by value, which makes the coroutine frame its owner until withTimeout
  // takes it over.
  spawn([](Task<int> work, std::optional<int>& out) -> Task<void> {
    out = co_await withTimeout(std::move(work), 2500);
  }(slow(innerFinished), got));
  nativehost::advance(2500);
  EXPECT_EQ(got, std::nullopt);
  // Brings the clock to 3500, past the end of the work at 3000. The work completes, yet its 1 must
  // not overwrite the empty result.
  nativehost::advance(1000);
  EXPECT_TRUE(innerFinished);
  EXPECT_EQ(got, std::nullopt);
}

TEST_F(AsyncTest, WhenAllKeepsTheOrderOfTheTasksNotOfTheirCompletion) {
  std::vector<int> got;
  spawn([](std::vector<int>& out) -> Task<void> {
    std::vector<Task<int>> tasks;
    tasks.push_back(valueAfter(300, 1));
    tasks.push_back(valueAfter(100, 2));
    tasks.push_back(valueAfter(200, 3));
    out = co_await whenAll(std::move(tasks));
  }(got));
  // The joined tasks end at 100, 200 and 300, and nothing is handed over until the slowest is
  // done.
  nativehost::advance(299);
  EXPECT_TRUE(got.empty());
  nativehost::advance(1);
  EXPECT_EQ(got, std::vector<int>({1, 2, 3}));
}

TEST_F(AsyncTest, FailureInADetachedTaskIsLoggedNotLost) {
  spawn([]() -> Task<void> {
    // The wait puts the throw inside a later timer run, when spawn() has long returned and no
    // caller is left to catch it.
    co_await delay(10);
    throw std::runtime_error("boom");
  }());
  nativehost::advance(10);
  ASSERT_EQ(nativehost::logLines().size(), 1u);
  EXPECT_EQ(nativehost::logLines()[0].level, host::LogLevel::Error);
  EXPECT_NE(nativehost::logLines()[0].text.find("boom"), std::string::npos);
}

TEST_F(AsyncTest, AwaitedFailurePropagatesToTheAwaiter) {
  std::string caught;
  auto failing = []() -> Task<int> {
    co_await delay(1);
    throw std::runtime_error("bad state");
  };
  spawn([](Task<int> work, std::string& out) -> Task<void> {
    try {
      co_await std::move(work);
    } catch (const std::exception& e) {
      out = e.what();
    }
  }(failing(), caught));
  nativehost::advance(1);
  EXPECT_EQ(caught, "bad state");
}

}  // namespace
