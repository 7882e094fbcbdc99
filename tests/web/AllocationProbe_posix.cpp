/*
 * Replaces the global operator new and delete with malloc-backed versions that store each block's
 * size just ahead of the pointer returned, keep a process-wide count of live bytes, and fail while
 * the calling thread's flag is set. Throwing forms turn a null result into std::bad_alloc, while
 * nothrow forms return null.
 */
#include "AllocationProbe.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> Live{0};
thread_local bool Failing = false;
// Each block carries its size ahead of what the caller gets, aligned as malloc aligns.
constexpr size_t Prefix = alignof(std::max_align_t);

void* Allocate(size_t Size) noexcept {
  // Checked before malloc, so a refused allocation is neither allocated nor counted.
  if (Failing) return nullptr;
  void* Block = std::malloc(Size + Prefix);
  if (!Block) return nullptr;
  *static_cast<size_t*>(Block) = Size;
  // Example: a 10-byte request takes 10 + Prefix bytes from malloc but adds only 10 to Live.
  Live.fetch_add(int64_t(Size), std::memory_order_relaxed);
  return static_cast<char*>(Block) + Prefix;
}

void Release(void* P) noexcept {
  // Deleting null does nothing and leaves the count unchanged.
  if (!P) return;
  void* Block = static_cast<char*>(P) - Prefix;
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
void FailAllocationsOnThisThread(bool Fail) { Failing = Fail; }

void* operator new(size_t Size) { return AllocateOrThrow(Size); }
void* operator new[](size_t Size) { return AllocateOrThrow(Size); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept { return Allocate(Size); }
void* operator new[](size_t Size, const std::nothrow_t&) noexcept { return Allocate(Size); }
void operator delete(void* P) noexcept { Release(P); }
void operator delete[](void* P) noexcept { Release(P); }
// The size argument is ignored: the size stored in the prefix is what gets subtracted.
void operator delete(void* P, size_t) noexcept { Release(P); }
void operator delete[](void* P, size_t) noexcept { Release(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { Release(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { Release(P); }
