/*
 * Replaces the global operator new and delete so that every block carries its requested size in a
 * prefix ahead of the caller's pointer. The shared Live counter rises on each allocation and falls
 * on each release, and Peak keeps its maximum. Failures come from the calling thread's own state:
 * a blanket switch, or a plan that fails the N-th counted allocation. A pause count suspends both.
 * The throwing and nothrow forms share Allocate, and every delete form goes through Release.
 */
#include "AllocationProbe.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> Live{0};
std::atomic<int64_t> Peak{0};
thread_local bool Failing = false;
// The calling thread's plan: allocations counted since it was set, the one that fails first,
// whether the later ones fail too, and how many failed.
thread_local int64_t Counted = 0;
thread_local int64_t FailAt = 0;
thread_local bool FailAfter = false;
thread_local int64_t Failed = 0;
thread_local int Paused = 0;
// Each block carries its size ahead of what the caller gets, aligned as malloc aligns.
constexpr size_t Prefix = alignof(std::max_align_t);

// Counts only while a plan is set and no pause is active. With FailAt 3 and FailAfter false, the
// third allocation fails and the fourth succeeds.
bool PlannedFailure() {
  if (FailAt == 0 || Paused > 0) return false;
  ++Counted;
  if (Counted == FailAt || (FailAfter && Counted > FailAt)) {
    ++Failed;
    return true;
  }
  return false;
}

void* Allocate(size_t Size) noexcept {
  // Fails before malloc, so a refused allocation never changes Live or Peak.
  if ((Failing && Paused == 0) || PlannedFailure()) return nullptr;
  void* Block = std::malloc(Size + Prefix);
  if (!Block) return nullptr;
  *static_cast<size_t*>(Block) = Size;
  const int64_t Now = Live.fetch_add(int64_t(Size), std::memory_order_relaxed) + int64_t(Size);
  int64_t Seen = Peak.load(std::memory_order_relaxed);
  // On failure, compare_exchange_weak reloads Seen. The loop ends once Peak holds at least Now,
  // even if another thread set it.
  while (Now > Seen && !Peak.compare_exchange_weak(Seen, Now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(Block) + Prefix;
}

void Release(void* P) noexcept {
  if (!P) return;
  void* Block = static_cast<char*>(P) - Prefix;
  // The stored size is used, so the sized delete forms ignore their size argument.
  Live.fetch_sub(int64_t(*static_cast<size_t*>(Block)), std::memory_order_relaxed);
  std::free(Block);
}

void* AllocateOrThrow(size_t Size) {
  void* P = Allocate(Size);
  if (!P) throw std::bad_alloc();
  return P;
}

}  // namespace

int64_t LiveHeapBytes() { return Live.load(); }
int64_t PeakHeapBytes() { return Peak.load(); }
// The peak restarts from the bytes still live, not from zero.
void ResetPeakHeapBytes() { Peak.store(Live.load()); }
void FailAllocationsOnThisThread(bool Fail) { Failing = Fail; }
void FailNthAllocationOnThisThread(int64_t N, bool AndAfter) {
  Counted = 0;
  FailAt = N;
  FailAfter = AndAfter;
  Failed = 0;
}
int64_t FailedAllocationsOnThisThread() { return Failed; }

TAllocationPlanPause::TAllocationPlanPause() { ++Paused; }
TAllocationPlanPause::~TAllocationPlanPause() { --Paused; }

void* operator new(size_t Size) { return AllocateOrThrow(Size); }
void* operator new[](size_t Size) { return AllocateOrThrow(Size); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept { return Allocate(Size); }
void* operator new[](size_t Size, const std::nothrow_t&) noexcept { return Allocate(Size); }
void operator delete(void* P) noexcept { Release(P); }
void operator delete[](void* P) noexcept { Release(P); }
void operator delete(void* P, size_t) noexcept { Release(P); }
void operator delete[](void* P, size_t) noexcept { Release(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { Release(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { Release(P); }
