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
        if (reinterpret_cast<uintptr_t>(Block.get()) % 16 != 0) ++BadAlignment;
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

// What the cache keeps of released large blocks is bounded: after 160 MiB of them were made and
// released, the process holds no more than the cache's 32 MiB (8 MiB in the 32-bit build) beyond
// what it held before, with room for the heaps' own bookkeeping.
TEST(StripedHeap, ReleasedLargeBlocksKeptAreBounded) {
  // Committed private memory, summed over the address space (Wine reports no PrivateUsage).
  auto Private = [] {
    size_t Sum = 0;
    MEMORY_BASIC_INFORMATION Info{};
    for (const char* At = nullptr; VirtualQuery(At, &Info, sizeof(Info)) == sizeof(Info);
         At = static_cast<const char*>(Info.BaseAddress) + Info.RegionSize) {
      if (Info.State == MEM_COMMIT && Info.Type == MEM_PRIVATE) Sum += Info.RegionSize;
      if (static_cast<const char*>(Info.BaseAddress) + Info.RegionSize < At) break;
    }
    return Sum;
  };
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
  constexpr size_t Cache = sizeof(void*) == 8 ? size_t(32) << 20 : size_t(8) << 20;
  EXPECT_LE(After, Before + Cache + (size_t(8) << 20)) << "before " << Before << ", after " << After;
}
