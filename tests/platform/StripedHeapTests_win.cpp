#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

// Each of ThreadCount threads makes PerThread blocks of SizeOf(thread, index) bytes, filled with
// a letter of its own; then each thread checks and releases the blocks of its neighbour. Counts
// the blocks not aligned as new must align them and those whose contents changed.
template <class TSizeOf>
void CrossThreads(int ThreadCount, int PerThread, TSizeOf SizeOf, int& Misaligned, int& Damaged) {
  const size_t Count = static_cast<size_t>(ThreadCount);
  std::vector<std::vector<std::unique_ptr<char[]>>> Made(Count);
  std::vector<std::vector<size_t>> Sizes(Count);
  std::atomic<int> BadAlignment{0}, BadContents{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < ThreadCount; ++T)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < PerThread; ++I) {
        const size_t Size = SizeOf(T, I);
        std::unique_ptr<char[]> Block(new char[Size]);
        if (reinterpret_cast<uintptr_t>(Block.get()) % __STDCPP_DEFAULT_NEW_ALIGNMENT__ != 0) ++BadAlignment;
        std::memset(Block.get(), char('A' + T), Size);
        Sizes[size_t(T)].push_back(Size);
        Made[size_t(T)].push_back(std::move(Block));
      }
    });
  for (auto& Th : Threads) Th.join();
  Threads.clear();
  for (int T = 0; T < ThreadCount; ++T)
    Threads.emplace_back([&, T] {
      const size_t Other = size_t((T + 1) % ThreadCount);
      for (size_t I = 0; I < size_t(PerThread); ++I) {
        const char* Block = Made[Other][I].get();
        for (size_t J = 0; J < Sizes[Other][I]; ++J)
          if (Block[J] != char('A' + Other)) {
            ++BadContents;
            break;
          }
        Made[Other][I].reset();
      }
    });
  for (auto& Th : Threads) Th.join();
  Misaligned = BadAlignment.load();
  Damaged = BadContents.load();
}

// Blocks made on one thread and released on another, of many sizes, keep their contents and
// new's alignment; impossible sizes fail the way new must.
TEST(StripedHeap, BlocksCrossThreadsIntactAndAligned) {
  int Misaligned = 0, Damaged = 0;
  CrossThreads(8, 4000, [](int T, int I) { return size_t((I * 37 + T * 11) % 3000); }, Misaligned, Damaged);
  EXPECT_EQ(Misaligned, 0);
  EXPECT_EQ(Damaged, 0);
}

TEST(StripedHeap, ImpossibleSizesFail) {
  volatile size_t HugeSize = SIZE_MAX - 8;  // not a constant the compiler would warn about
  const size_t Huge = HugeSize;
  EXPECT_THROW((void)::operator new(Huge), std::bad_alloc);
  EXPECT_EQ(::operator new(Huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](Huge, std::nothrow), nullptr);
  // Size zero gives distinct blocks.
  void* A = ::operator new(0);
  void* B = ::operator new(0);
  EXPECT_NE(A, B);
  ::operator delete(A);
  ::operator delete(B);
  ::operator delete(nullptr);
}

TEST(StripedHeap, NewHandlerIsCalledBeforeFailing) {
  static int Calls = 0;
  Calls = 0;
  const std::new_handler Old = std::set_new_handler([] {
    ++Calls;
    std::set_new_handler(nullptr);
  });
  volatile size_t Huge = SIZE_MAX - 8;
  EXPECT_THROW((void)::operator new(Huge), std::bad_alloc);
  std::set_new_handler(Old);
  EXPECT_EQ(Calls, 1);
}

// Large blocks, which wait in a cache for reuse once released, keep their contents and new's
// alignment across threads too, also when a released block is handed out again.
TEST(StripedHeap, LargeBlocksCrossThreadsIntactAndAligned) {
  for (int Round = 0; Round < 3; ++Round) {
    int Misaligned = 0, Damaged = 0;
    // From just below the large blocks' size to some 3 MiB.
    CrossThreads(
        4, 40, [Round](int T, int I) { return size_t(60000 + (I * 77777 + T * 1234 + Round * 4321) % 3000000); },
        Misaligned, Damaged);
    EXPECT_EQ(Misaligned, 0);
    EXPECT_EQ(Damaged, 0);
  }
}

namespace {

// Committed private memory, summed over the address space (Wine reports no PrivateUsage).
size_t Private() {
  size_t Sum = 0;
  MEMORY_BASIC_INFORMATION Info{};
  for (const char* At = nullptr; VirtualQuery(At, &Info, sizeof(Info)) == sizeof(Info);
       At = static_cast<const char*>(Info.BaseAddress) + Info.RegionSize) {
    if (Info.State == MEM_COMMIT && Info.Type == MEM_PRIVATE) Sum += Info.RegionSize;
    if (static_cast<const char*>(Info.BaseAddress) + Info.RegionSize < At) break;
  }
  return Sum;
}

// The bound on the bytes of released large blocks that the cache keeps.
constexpr size_t CacheBound = sizeof(void*) == 8 ? size_t(32) << 20 : size_t(8) << 20;

// Fills the cache with sixteen of the smallest large blocks (64 KiB, 128 KiB with the header),
// which push out whatever earlier tests left there: the cache then holds little, and nothing
// that fits a request of 256 KiB or more. The tests below call new and delete as functions,
// which the compiler may not leave out as it may a new expression whose block is not used.
void PushOutCachedBlocks() {
  void* Small[16];
  for (void*& P : Small) P = ::operator new(64 << 10);
  for (void* P : Small) ::operator delete(P);
}

}  // namespace

// What the cache keeps of released large blocks is bounded: after 160 MiB of them were made and
// released, the process holds no more than the cache's 32 MiB (8 MiB in the 32-bit build) beyond
// what it held before, with room for the heaps' own bookkeeping.
TEST(StripedHeap, ReleasedLargeBlocksKeptAreBounded) {
  const size_t Before = Private();
  for (int Round = 0; Round < 4; ++Round) {
    std::vector<std::unique_ptr<char[]>> Blocks;
    for (int I = 0; I < 40; ++I) {
      // Sizes that differ by more than half, so that few fit each other's places.
      const size_t Size = (size_t(1) << 20) * size_t(1 + (I + Round) % 2) + size_t(I) * 70000;
      Blocks.emplace_back(new char[Size]);
      std::memset(Blocks.back().get(), 1, Size);
    }
  }
  const size_t After = Private();
  EXPECT_LE(After, Before + CacheBound + (size_t(8) << 20)) << "before " << Before << ", after " << After;
}

// A released block counts against the cache's bound before it is kept: of two blocks of
// 15/16 of the bound each, released one after the other, the cache keeps only the later, so
// the process holds less than both beyond what it held before.
TEST(StripedHeap, AReleasedBlockCountsAgainstTheBoundBeforeItIsKept) {
  PushOutCachedBlocks();
  const size_t Size = CacheBound / 16 * 15;
  const size_t Before = Private();
  {
    std::unique_ptr<char[]> First(new char[Size]), Second(new char[Size]);
    std::memset(First.get(), 1, Size);
    std::memset(Second.get(), 2, Size);
  }
  const size_t After = Private();
  EXPECT_LE(After, Before + CacheBound + CacheBound / 4) << "before " << Before << ", after " << After;
}

// A released block larger than the cache's bound goes back to the system at once: the process
// holds less by most of it right after the release.
TEST(StripedHeap, ABlockLargerThanTheBoundIsNotKept) {
  PushOutCachedBlocks();
  const size_t Size = CacheBound + CacheBound / 4;
  void* Block = ::operator new(Size);
  // Every page touched, so that all of it is committed.
  for (size_t At = 0; At < Size; At += 4096) static_cast<volatile char*>(Block)[At] = 1;
  const size_t Held = Private();
  ::operator delete(Block);
  const size_t After = Private();
  EXPECT_LE(After + Size / 2, Held) << "held " << Held << ", after " << After;
}

// A request takes a cached block only when the block is not much larger: of a block of 1 MiB
// that waits in the cache, a request of about the same size gets that very block, a much
// smaller one a block of its own.
TEST(StripedHeap, ACachedBlockIsNotHandedToAMuchSmallerRequest) {
  struct {
    size_t Request;
    bool Reused;
  } const Cases[] = {
      {1 << 20, true},
      {900 << 10, true},
      {256 << 10, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Request);
    PushOutCachedBlocks();
    void* Released = ::operator new(1 << 20);
    const uintptr_t ReleasedAt = reinterpret_cast<uintptr_t>(Released);
    ::operator delete(Released);
    // The released block waits in the cache meanwhile: its address can come back only as itself.
    void* Taken = ::operator new(Case.Request);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Taken) == ReleasedAt, Case.Reused);
    ::operator delete(Taken);
  }
}

// Many threads release and take large blocks at once, all of one rounded size so that each
// fits any other's place in the cache: no block is handed to two threads at a time. Each thread
// stamps the first and last bytes of its blocks with its number and the block's serial, and
// checks them before it releases the block. A block handed out twice shows in its stamps, or,
// once released twice, ends the run with a fault; either fails the test.
TEST(StripedHeap, ManyThreadsReleaseAndTakeLargeBlocksAtOnce) {
  constexpr int ThreadCount = 8, Held = 2, Rounds = 20000;
  std::atomic<int> Damaged{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < ThreadCount; ++T)
    Threads.emplace_back([&, T] {
      struct TBlock {
        std::unique_ptr<char[]> Data;
        size_t Size = 0;
        uint64_t Stamp = 0;
      } Blocks[Held];
      auto StampAt = [](const TBlock& B, size_t At) {
        uint64_t V;
        std::memcpy(&V, B.Data.get() + At, sizeof(V));
        return V;
      };
      for (int R = 0; R < Rounds; ++R)
        for (int H = 0; H < Held; ++H) {
          TBlock& B = Blocks[H];
          if (B.Data && (StampAt(B, 0) != B.Stamp || StampAt(B, B.Size - sizeof(uint64_t)) != B.Stamp)) ++Damaged;
          B.Data.reset();
          B.Size = size_t(100000 + (R * 7919 + H * 104729 + T * 3571) % 30000);  // 128 KiB with the header
          B.Stamp = (uint64_t(T) << 32) | uint64_t(R * Held + H);
          B.Data.reset(new char[B.Size]);
          std::memcpy(B.Data.get(), &B.Stamp, sizeof(B.Stamp));
          std::memcpy(B.Data.get() + B.Size - sizeof(B.Stamp), &B.Stamp, sizeof(B.Stamp));
        }
    });
  for (auto& Th : Threads) Th.join();
  EXPECT_EQ(Damaged.load(), 0);
}
