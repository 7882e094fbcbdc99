#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

// Blocks made on one thread and released on another, of many sizes, keep their contents and
// new's alignment; impossible sizes fail the way new must.
TEST(StripedHeap, BlocksCrossThreadsIntactAndAligned) {
  constexpr int ThreadCount = 8, PerThread = 4000;
  std::vector<std::vector<std::unique_ptr<char[]>>> Made(ThreadCount);
  std::vector<std::vector<size_t>> Sizes(ThreadCount);
  std::atomic<int> Misaligned{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < ThreadCount; ++T)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < PerThread; ++I) {
        const size_t Size = size_t((I * 37 + T * 11) % 3000);
        std::unique_ptr<char[]> Block(new char[Size]);
        if (reinterpret_cast<uintptr_t>(Block.get()) % 16 != 0) ++Misaligned;
        std::memset(Block.get(), char('A' + T), Size);
        Sizes[T].push_back(Size);
        Made[T].push_back(std::move(Block));
      }
    });
  for (auto& Th : Threads) Th.join();
  EXPECT_EQ(Misaligned.load(), 0);
  // Each thread checks and releases the blocks of its neighbour.
  std::atomic<int> Damaged{0};
  Threads.clear();
  for (int T = 0; T < ThreadCount; ++T)
    Threads.emplace_back([&, T] {
      const int Other = (T + 1) % ThreadCount;
      for (int I = 0; I < PerThread; ++I) {
        const char* Block = Made[Other][I].get();
        for (size_t J = 0; J < Sizes[Other][I]; ++J)
          if (Block[J] != char('A' + Other)) {
            ++Damaged;
            break;
          }
        Made[Other][I].reset();
      }
    });
  for (auto& Th : Threads) Th.join();
  EXPECT_EQ(Damaged.load(), 0);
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
