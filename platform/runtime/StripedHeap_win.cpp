// The program's operator new and delete on Windows: a few heaps of the system, each thread
// allocating from one of them chosen by its thread id, instead of the C runtime's single heap.
//
// A heap without a low-fragmentation front end (Wine 8.0's, for one) serialises every
// allocation and release on its one lock. The connection threads build and parse XML,
// which allocates many small blocks, so with 8 connections most of the process's time went
// into handing that lock from thread to thread, and more so with 64. Spread over the heaps
// below, threads rarely meet. Where the system's heap has such a front end already, this costs
// one header per block and nothing else.
//
// Each block carries the number of its heap in a 16-byte header (which keeps the 16-byte
// alignment that new guarantees), so a block may be released by any thread.
#include <windows.h>

#include <cstdint>
#include <new>

namespace {

constexpr unsigned HeapCount = 16;
constexpr size_t HeaderSize = 16;

HANDLE Heaps[HeapCount];
INIT_ONCE HeapsReady = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK CreateHeaps(PINIT_ONCE, PVOID, PVOID*) {
  for (HANDLE& H : Heaps) {
    H = HeapCreate(0, 0, 0);
    if (!H) H = GetProcessHeap();
  }
  return TRUE;
}

void* TryAllocate(size_t Size) {
  if (Size > SIZE_MAX - HeaderSize) return nullptr;
  InitOnceExecuteOnce(&HeapsReady, CreateHeaps, nullptr, nullptr);
  // Thread ids are multiples of four.
  const unsigned Index = (GetCurrentThreadId() >> 2) % HeapCount;
  auto* Block = static_cast<uintptr_t*>(HeapAlloc(Heaps[Index], 0, Size + HeaderSize));
  if (!Block) return nullptr;
  Block[0] = Index;
  return reinterpret_cast<char*>(Block) + HeaderSize;
}

void* Allocate(size_t Size) {
  for (;;) {
    if (void* P = TryAllocate(Size)) return P;
    std::new_handler Handler = std::get_new_handler();
    if (!Handler) throw std::bad_alloc();
    Handler();
  }
}

void* AllocateNoThrow(size_t Size) noexcept {
  try {
    return Allocate(Size);
  } catch (...) {
    return nullptr;
  }
}

void Release(void* P) noexcept {
  if (!P) return;
  auto* Block = reinterpret_cast<uintptr_t*>(static_cast<char*>(P) - HeaderSize);
  HeapFree(Heaps[Block[0]], 0, Block);
}

}  // namespace

void* operator new(size_t Size) { return Allocate(Size); }
void* operator new[](size_t Size) { return Allocate(Size); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept { return AllocateNoThrow(Size); }
void* operator new[](size_t Size, const std::nothrow_t&) noexcept { return AllocateNoThrow(Size); }
void operator delete(void* P) noexcept { Release(P); }
void operator delete[](void* P) noexcept { Release(P); }
void operator delete(void* P, size_t) noexcept { Release(P); }
void operator delete[](void* P, size_t) noexcept { Release(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { Release(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { Release(P); }
