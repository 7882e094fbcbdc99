/*
 * Tests the BsProcs helpers: BsCRC32 on worked values and against the common table-driven CRC-32
 * step, and memory compare, move, fill and zero with zero and negative counts. It also covers the
 * 256-bit flag set held in 32 bytes, BsQuoteIfSpace, and the BsInRange and BsIfThen templates.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BsProcs.h"
#include "BsTypes.h"
#include "runtime/Exceptions.h"

namespace {

// Checksums the bytes of S from the given starting value.
uint32_t Crc(uint32_t Initial, const std::string& S) { return BsCRC32(Initial, S.data(), uint32_t(S.size())); }

// The usual CRC-32 step (table read by entry number), to show that BsCRC32 differs from it.
uint32_t EntryIndexedCrc(uint32_t Crc, const std::string& S) {
  // Computes the table entry for index (Crc xor byte) and FFh bit by bit with the reflected CRC-32
  // polynomial, then shifts the running value right by 8. There is no inversion before or after.
  for (unsigned char B : S) {
    uint32_t C = (Crc ^ B) & 0xFF;
    for (int K = 0; K < 8; ++K) C = (C & 1) ? (C >> 1) ^ 0xEDB88320u : C >> 1;
    Crc = (Crc >> 8) ^ C;
  }
  return Crc;
}

TBsFlags FlagsWith(std::initializer_list<int> Set) {
  TBsFlags F = BsNoFlags();
  // Flag N is bit N mod 8 of byte N / 8: flag 100 sets 10h in byte 12.
  for (int N : Set) F.Bytes[N / 8] |= uint8_t(1u << (N % 8));
  return F;
}

}  // namespace

TEST(BsProcs, CRC32WorkedValues) {
  struct Case {
    uint32_t Initial;
    std::string Data;
    uint32_t Expected;
  } Cases[] = {
      {0, "abc", 0x5C6277B7u},
      {0xFFFFFFFFu, "abc", 0x6CD439F9u},
      {0, "TBsPolymorphicObject", 0xB88F7AA5u},
      {0, "", 0},
      {0x12345678u, "", 0x12345678u},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Data);
    EXPECT_EQ(Crc(C.Initial, C.Data), C.Expected);
  }
  // From 0 the common step gives CA6598D0h for "abc", while BsCRC32 gives 5C6277B7h.
  EXPECT_EQ(EntryIndexedCrc(0, "abc"), 0xCA6598D0u);
  EXPECT_NE(Crc(0, "abc"), EntryIndexedCrc(0, "abc"));
}

TEST(BsProcs, CRC32WithoutDataReturnsInitialValue) {
  // With a null pointer the count is ignored and the initial value comes back unchanged.
  EXPECT_EQ(BsCRC32(0xDEADBEEFu, nullptr, 0), 0xDEADBEEFu);
  EXPECT_EQ(BsCRC32(0xDEADBEEFu, nullptr, 10), 0xDEADBEEFu);
}

TEST(BsProcs, CRC32ReachesEveryTableOffset) {
  // Every byte value from every low byte of the running value: all 256 offsets are read,
  // including the last ones that take bytes of the entry after them (the cross-check agrees).
  std::string All;
  for (int I = 0; I < 256; ++I) All += char(I);
  // 512 bytes are checksummed from four starting values; only the absence of an exception is
  // checked.
  for (uint32_t Initial : {0u, 0xFFu, 0xFFFFFFFFu, 0xA5A5A5A5u}) EXPECT_NO_THROW(Crc(Initial, All + All));
  // The computation is a chain: checksumming in two pieces gives the same result.
  EXPECT_EQ(Crc(Crc(0, "TBsPoly"), "morphicObject"), 0xB88F7AA5u);
}

TEST(BsProcs, CompareMemory) {
  const char A[] = "abcdef";
  const char B[] = "abcdeX";
  // Zero and negative counts compare as equal; a difference is seen only once the count covers the
  // sixth byte.
  EXPECT_TRUE(BsCompareMemory(A, B, 0));
  EXPECT_TRUE(BsCompareMemory(A, B, -3));
  EXPECT_TRUE(BsCompareMemory(A, B, 5));
  EXPECT_FALSE(BsCompareMemory(A, B, 6));
  EXPECT_FALSE(BsCompareMemory("x", "y", 1));
}

TEST(BsProcs, MemoryOperations) {
  std::vector<uint8_t> V = {1, 2, 3, 4, 5, 6, 7, 8};
  // The source comes first and the destination second: bytes 0..4 are copied to 2..6, giving 1 2 1
  // 2 3 4 5 8.
  BsMoveMemory(V.data(), V.data() + 2, 5);  // overlapping, forwards
  EXPECT_EQ(V, (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
  // Now bytes 2..6, which hold 1 2 3 4 5, move to 0..4.
  BsMoveMemory(V.data() + 2, V.data(), 5);  // overlapping, backwards
  EXPECT_EQ(V, (std::vector<uint8_t>{1, 2, 3, 4, 5, 4, 5, 8}));
  BsMoveMemory(V.data(), V.data() + 1, 0);
  // A zero or negative count moves nothing.
  BsMoveMemory(V.data(), V.data() + 1, -1);
  EXPECT_EQ(V, (std::vector<uint8_t>{1, 2, 3, 4, 5, 4, 5, 8}));
  // Fill takes the destination, the count and the value.
  BsFillMemory(V.data() + 1, 3, 0xAB);
  EXPECT_EQ(V, (std::vector<uint8_t>{1, 0xAB, 0xAB, 0xAB, 5, 4, 5, 8}));
  // The negative fill and the zero-length zero change nothing; only bytes 6 and 7 are cleared.
  BsFillMemory(V.data(), -1, 0xCD);
  BsZeroMemory(V.data() + 6, 2);
  BsZeroMemory(V.data(), 0);
  EXPECT_EQ(V, (std::vector<uint8_t>{1, 0xAB, 0xAB, 0xAB, 5, 4, 0, 0}));
}

TEST(BsProcs, FlagsInclude) {
  struct Case {
    int Flag;
    int Byte;
    uint8_t Bit;
  } Cases[] = {{0, 0, 0x01}, {9, 1, 0x02}, {31, 3, 0x80}, {32, 4, 0x01}, {200, 25, 0x01}, {255, 31, 0x80}};
  // Flag 9 is 02h in byte 1, 200 is 01h in byte 25, and 255 is 80h in byte 31, the last byte.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Flag);
    TBsFlags F = BsNoFlags();
    BsFlagsInclude(F, uint8_t(C.Flag));
    TBsFlags Expected = BsNoFlags();
    Expected.Bytes[C.Byte] = C.Bit;
    EXPECT_EQ(std::memcmp(F.Bytes, Expected.Bytes, 32), 0);
    // Including it again leaves the set unchanged.
    BsFlagsInclude(F, uint8_t(C.Flag));
    EXPECT_EQ(std::memcmp(F.Bytes, Expected.Bytes, 32), 0);
  }
  TBsFlags F = FlagsWith({3, 100});
  BsFlagsInclude(F, 4);
  EXPECT_TRUE(BsFlagsEqual(F, FlagsWith({3, 4, 100})));
}

TEST(BsProcs, FlagsAnyAndEqual) {
  EXPECT_FALSE(BsFlagsAny(BsNoFlags()));
  for (int N : {0, 63, 64, 200, 255}) {
    SCOPED_TRACE(N);
    EXPECT_TRUE(BsFlagsAny(FlagsWith({N})));
  }
  EXPECT_TRUE(BsFlagsEqual(BsNoFlags(), BsNoFlags()));
  // The order in which flags are set does not matter.
  EXPECT_TRUE(BsFlagsEqual(FlagsWith({1, 255}), FlagsWith({255, 1})));
  // A difference in each of the four 64-bit parts is seen.
  for (int N : {0, 64, 128, 255}) {
    SCOPED_TRACE(N);
    // Flags 0, 64, 128 and 255 lie in the four 64-bit parts in turn.
    EXPECT_FALSE(BsFlagsEqual(FlagsWith({1}), FlagsWith({1, N == 1 ? 2 : N})));
    EXPECT_TRUE(FlagsWith({N}) != BsNoFlags());
  }
  EXPECT_TRUE(FlagsWith({7}) == FlagsWith({7}));
}

TEST(BsProcs, QuoteIfSpace) {
  struct Case {
    std::u16string In;
    std::u16string Out;
  } Cases[] = {
      {u"  a b  ", u"\"a b\""},
      {u"abc", u"abc"},
      {u"   ", u""},
      {u"", u""},
      {u"a\tb", u"a\tb"},
      {u"\t\r\n C:\\Program Files\\x.exe\x01", u"\"C:\\Program Files\\x.exe\""},
      {u"say \"hi\"", u"\"say \"hi\"\""},  // inner quotes are not escaped
      {std::u16string(u"a\0b c", 5), std::u16string(u"a\0b c", 5)},  // blank after a NUL: no quotes
      {std::u16string(u"a b\0c", 5), std::u16string(u"\"a b\0c\"", 7)},
  };
  // Characters up to space are trimmed at both ends (tab, CR, LF, 01h), and a text of only blanks
  // gives empty. Quotes are added only when a space remains before any NUL; a tab alone does not
  // cause them.
  for (const Case& C : Cases) EXPECT_EQ(BsQuoteIfSpace(C.In), C.Out);
}

TEST(BsProcs, InRange) {
  // Both bounds are inclusive.
  EXPECT_TRUE(BsInRange(int32_t(-5), -5, 5));
  EXPECT_TRUE(BsInRange(int32_t(5), -5, 5));
  EXPECT_FALSE(BsInRange(int32_t(6), -5, 5));
  // A reversed range contains nothing.
  EXPECT_FALSE(BsInRange(int32_t(0), 1, -1));
  EXPECT_TRUE(BsInRange(0xFFFFFFFFu, 0u, 0xFFFFFFFFu));
  EXPECT_FALSE(BsInRange(0xFFFFFFFFu, 0u, 0x7FFFFFFFu));
  // Unsigned arguments compare unsigned: 80000000h lies in 1 .. FFFFFFFFh.
  EXPECT_TRUE(BsInRange(0x80000000u, 1u, 0xFFFFFFFFu));
}

TEST(BsProcs, IfThen) {
  int X = 1, Y = 2;
  // For pointers the chosen pointer itself comes back.
  EXPECT_EQ(BsIfThen(true, &X, &Y), &X);
  EXPECT_EQ(BsIfThen(false, &X, &Y), &Y);
  EXPECT_EQ(BsIfThen(false, int32_t(-1), 7), 7);
  EXPECT_EQ(BsIfThen(true, uint32_t(0x100), 0u), 0x100u);
  std::u16string A = u"\r\n", B = u"\n";
  std::u16string R = BsIfThen(true, A, B);
  A[0] = u'x';
  EXPECT_EQ(R, u"\r\n");  // a copy
  EXPECT_EQ(BsIfThen(false, A, B), u"\n");
}
