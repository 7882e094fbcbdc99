// The heap that the fuzzed code holds, counted through the sanitizer's allocation hooks: every
// block handed out by malloc or operator new and not yet freed, on every thread, and the peak of
// that count since the last reset. ASan's own checks of new and delete stay in place (the tests'
// allocation probe replaces operator new, which would give them up).
#pragma once

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace fuzz {

namespace heapdetail {
inline std::atomic<int64_t> Live{0};
inline std::atomic<int64_t> Peak{0};

inline void OnMalloc(const volatile void*, size_t Size) {
  const int64_t Now = Live.fetch_add(int64_t(Size), std::memory_order_relaxed) + int64_t(Size);
  int64_t Seen = Peak.load(std::memory_order_relaxed);
  while (Now > Seen && !Peak.compare_exchange_weak(Seen, Now, std::memory_order_relaxed)) {
  }
}

// Called before the block is released, while the allocator still knows its size.
inline void OnFree(const volatile void* P) {
  Live.fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(P))), std::memory_order_relaxed);
}
}  // namespace heapdetail

// Starts counting; blocks handed out before are not counted (their release makes the count
// lower, so only differences of it mean anything).
inline void InstallHeapHooks() { __sanitizer_install_malloc_and_free_hooks(heapdetail::OnMalloc, heapdetail::OnFree); }

inline int64_t LiveHeapBytes() { return heapdetail::Live.load(); }
inline int64_t PeakHeapBytes() { return heapdetail::Peak.load(); }
inline void ResetPeakHeapBytes() { heapdetail::Peak.store(heapdetail::Live.load()); }

}  // namespace fuzz
