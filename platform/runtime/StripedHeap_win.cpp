// The program's operator new and delete on Windows: a few heaps of the system, each thread
// allocating from one of them chosen by its thread id, instead of the C runtime's single heap.
//
// A heap without a low-fragmentation front end (Wine 8.0's, for one) serialises every
// allocation and release on its one lock. The connection threads build and parse XML,
// which allocates many small blocks, so with 8 connections most of the process's time went
// into handing that lock from thread to thread, and more so with 64. Spread over the heaps
// below, threads rarely meet. Where the system's heap has such a front end already, this costs
// one header per block (and in the 32-bit build up to 8 bytes that align it) and nothing else.
//
// Each block carries the number of its heap in a 16-byte header, so a block may be released by
// any thread. What a caller gets is aligned as new must align it (16 bytes in both builds, and
// the code the compiler makes may rely on it), while the system's heap promises only
// MEMORY_ALLOCATION_ALIGNMENT (8 on x86): where it gives less, the header stands that much
// further into the heap's block.
//
// Large blocks are kept for reuse. The system's heap hands a large block back to the system
// when it is released (Wine's from about 64 KB on, Windows' from about 512 KB), so that the
// next one costs a page fault for every 4 KB touched: loading and saving a document of 1 MB,
// whose texts and output are such blocks, then cost twice as much per byte as one of 64 KB,
// whose blocks stay in the heap. Released large blocks therefore wait in a small cache, up to
// a bound on their count and their bytes, oldest out first; a request takes the smallest
// waiting block that fits it without wasting more than half.
#include <windows.h>

#include <cstdint>
#include <new>

namespace {

constexpr unsigned HeapCount = 16;
constexpr size_t HeaderSize = 16;
constexpr size_t Alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
static_assert(HeaderSize % Alignment == 0, "the header keeps the caller's part aligned");
// The most a header may have to move into the heap's block to be aligned.
constexpr size_t Slack = Alignment > MEMORY_ALLOCATION_ALIGNMENT ? Alignment - MEMORY_ALLOCATION_ALIGNMENT : 0;

// Blocks of this size or more (header included) are large: rounded up to a multiple of
// LargeGranule, so that released blocks fit later requests of about the same size.
constexpr size_t LargeBlock = 64 << 10;
constexpr size_t LargeGranule = 64 << 10;
constexpr unsigned CacheSlots = 16;
#ifdef _WIN64
constexpr size_t CacheBytes = 32 << 20;
#else
constexpr size_t CacheBytes = 8 << 20;
#endif

// A block's header: the number of its heap, how far the header stands from the start of the
// heap's block, and the heap block's size when it is large (0 otherwise).
struct THeader {
  uint32_t Heap;
  uint32_t Lead;
  uint64_t LargeSize;
};
static_assert(sizeof(THeader) == HeaderSize);

SRWLOCK CacheLock = SRWLOCK_INIT;
THeader* Cached[CacheSlots];  // oldest first
unsigned CachedCount = 0;
size_t CachedBytes = 0;

// A waiting block of at least ASize bytes and at most half as much again, or null.
THeader* TakeCached(size_t ASize) {
  AcquireSRWLockExclusive(&CacheLock);
  unsigned Best = CachedCount;
  for (unsigned I = 0; I < CachedCount; ++I) {
    const size_t Size = Cached[I]->LargeSize;
    if (Size >= ASize && Size - ASize <= ASize / 2 && (Best == CachedCount || Size < Cached[Best]->LargeSize)) Best = I;
  }
  THeader* Block = nullptr;
  if (Best < CachedCount) {
    Block = Cached[Best];
    CachedBytes -= Block->LargeSize;
    for (unsigned I = Best + 1; I < CachedCount; ++I) Cached[I - 1] = Cached[I];
    --CachedCount;
  }
  ReleaseSRWLockExclusive(&CacheLock);
  return Block;
}

HANDLE Heaps[HeapCount];

// Gives the heap's block back to its heap.
void FreeBlock(THeader* Block) { HeapFree(Heaps[Block->Heap], 0, reinterpret_cast<char*>(Block) - Block->Lead); }

INIT_ONCE HeapsReady = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK CreateHeaps(PINIT_ONCE, PVOID, PVOID*) {
  for (HANDLE& H : Heaps) {
    H = HeapCreate(0, 0, 0);
    if (!H) H = GetProcessHeap();
  }
  return TRUE;
}

void* TryAllocate(size_t Size) {
  if (Size > SIZE_MAX - HeaderSize - Slack - LargeGranule) return nullptr;
  InitOnceExecuteOnce(&HeapsReady, CreateHeaps, nullptr, nullptr);
  // A cached block keeps its header where it was, so it holds Size bytes after the header too.
  size_t Total = Size + HeaderSize + Slack;
  size_t LargeSize = 0;
  if (Total >= LargeBlock) {
    Total = (Total + LargeGranule - 1) / LargeGranule * LargeGranule;
    LargeSize = Total;
    if (THeader* Block = TakeCached(Total)) return reinterpret_cast<char*>(Block) + HeaderSize;
  }
  // Thread ids are multiples of four.
  const unsigned Index = (GetCurrentThreadId() >> 2) % HeapCount;
  void* Raw = HeapAlloc(Heaps[Index], 0, Total);
  if (!Raw) return nullptr;
  const uintptr_t At = reinterpret_cast<uintptr_t>(Raw);
  const uint32_t Lead = uint32_t((Alignment - At % Alignment) % Alignment);
  auto* Block = reinterpret_cast<THeader*>(static_cast<char*>(Raw) + Lead);
  Block->Heap = Index;
  Block->Lead = Lead;
  Block->LargeSize = LargeSize;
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
  auto* Block = reinterpret_cast<THeader*>(static_cast<char*>(P) - HeaderSize);
  if (Block->LargeSize != 0 && Block->LargeSize <= CacheBytes) {
    // Kept; the oldest waiting blocks make room and go back to their heaps.
    THeader* Evicted[CacheSlots];
    unsigned EvictedCount = 0;
    AcquireSRWLockExclusive(&CacheLock);
    unsigned Drop = 0;
    size_t Bytes = CachedBytes;
    while (Drop < CachedCount && (CachedCount - Drop == CacheSlots || Bytes + Block->LargeSize > CacheBytes)) {
      Bytes -= Cached[Drop]->LargeSize;
      Evicted[EvictedCount++] = Cached[Drop++];
    }
    for (unsigned I = Drop; I < CachedCount; ++I) Cached[I - Drop] = Cached[I];
    CachedCount -= Drop;
    Cached[CachedCount++] = Block;
    CachedBytes = Bytes + Block->LargeSize;
    ReleaseSRWLockExclusive(&CacheLock);
    for (unsigned I = 0; I < EvictedCount; ++I) FreeBlock(Evicted[I]);
    return;
  }
  FreeBlock(Block);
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
