#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "runtime/SlimLock.h"

using namespace std::chrono;

TEST(SlimLock, ExcludesOtherThreads) {
  TSlimMutex Lock;
  long Counter = 0;  // a plain increment: lost updates show a lock that lets two in
  std::vector<std::thread> Threads;
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&] {
      for (int I = 0; I < 20000; ++I) {
        std::lock_guard<TSlimMutex> G(Lock);
        ++Counter;
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Counter, 8 * 20000);
  ASSERT_TRUE(Lock.try_lock());
  bool OtherGotIt = true;
  std::thread([&] { OtherGotIt = Lock.try_lock(); }).join();
  EXPECT_FALSE(OtherGotIt);
  Lock.unlock();
}

TEST(SlimLock, ConditionHandsWorkBetweenThreads) {
  // A producer and a consumer take turns through one condition, each item acknowledged
  // before the next is given: every notification must reach the waiting side.
  TSlimMutex Lock;
  TSlimCondition Changed;
  int Offered = 0, Taken = 0;
  std::thread Consumer([&] {
    std::unique_lock<TSlimMutex> G(Lock);
    while (Taken < 1000) {
      Changed.wait(G, [&] { return Offered > Taken; });
      ++Taken;
      Changed.notify_all();
    }
  });
  {
    std::unique_lock<TSlimMutex> G(Lock);
    for (int I = 0; I < 1000; ++I) {
      ++Offered;
      Changed.notify_one();
      ASSERT_TRUE(Changed.wait_for(G, seconds(30), [&] { return Taken == Offered; }));
    }
  }
  Consumer.join();
  EXPECT_EQ(Taken, 1000);
}

TEST(SlimLock, WaitForGivesThePredicateWhenTheTimeIsUp) {
  TSlimMutex Lock;
  TSlimCondition Changed;
  std::unique_lock<TSlimMutex> G(Lock);
  const auto Start = steady_clock::now();
  EXPECT_FALSE(Changed.wait_for(G, milliseconds(50), [] { return false; }));
  EXPECT_GE(steady_clock::now() - Start, milliseconds(45));
  EXPECT_TRUE(G.owns_lock());
  EXPECT_TRUE(Changed.wait_for(G, milliseconds(0), [] { return true; }));
  // A predicate that holds when the time is up still counts.
  int Calls = 0;
  EXPECT_TRUE(Changed.wait_for(G, milliseconds(20), [&] { return ++Calls > 1; }));
}
