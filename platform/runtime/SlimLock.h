#pragma once

// A mutex and a condition variable for locks that many connection threads take on every
// request. On Windows they are the system's slim reader/writer lock and condition variable:
// threads that meet on them wait in the process itself. The C++ library's own mutex and
// condition variable of this tool chain are built on kernel events and semaphores, so each
// time two threads meet, both make a system call that is served by a kernel object (under
// Wine, a round trip to its single-threaded server). Elsewhere they are the standard ones.
//
// TSlimMutex meets the standard's Lockable requirements (std::lock_guard, std::unique_lock);
// TSlimCondition offers the part of std::condition_variable's interface that is used here.

#include <chrono>
#include <mutex>

#ifdef _WIN32

class TSlimMutex {
public:
  TSlimMutex() = default;
  TSlimMutex(const TSlimMutex&) = delete;
  TSlimMutex& operator=(const TSlimMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

private:
  friend class TSlimCondition;
  void* FLock = nullptr;  // an SRWLOCK, whose initial state is all zero
};

class TSlimCondition {
public:
  TSlimCondition() = default;
  TSlimCondition(const TSlimCondition&) = delete;
  TSlimCondition& operator=(const TSlimCondition&) = delete;

  void notify_one();
  void notify_all();

  void wait(std::unique_lock<TSlimMutex>& Lock) { Block(Lock, ~0u); }

  template <class TPredicate>
  void wait(std::unique_lock<TSlimMutex>& Lock, TPredicate Ready) {
    while (!Ready()) wait(Lock);
  }

  // Waits until Ready() holds or the time has passed; gives Ready() at the end, as the
  // standard's wait_for with a predicate does.
  template <class TRep, class TPeriod, class TPredicate>
  bool wait_for(std::unique_lock<TSlimMutex>& Lock, const std::chrono::duration<TRep, TPeriod>& Time,
                TPredicate Ready) {
    using namespace std::chrono;
    // A year stands for any longer time, so that the deadline cannot overflow the clock.
    const auto Year = hours(24 * 365);
    const auto Until =
        steady_clock::now() + (Time > Year ? steady_clock::duration(Year) : ceil<steady_clock::duration>(Time));
    while (!Ready()) {
      const auto Now = steady_clock::now();
      if (Now >= Until) return Ready();
      const auto Left = ceil<milliseconds>(Until - Now).count();
      // INFINITE is all ones: stay below it and wake at least once a day.
      Block(Lock, unsigned(Left < 86400000 ? Left : 86400000));
    }
    return true;
  }

private:
  void Block(std::unique_lock<TSlimMutex>& Lock, unsigned Milliseconds);
  void* FCondition = nullptr;  // a CONDITION_VARIABLE, whose initial state is all zero
};

#else

#include <condition_variable>

using TSlimMutex = std::mutex;
using TSlimCondition = std::condition_variable;

#endif
