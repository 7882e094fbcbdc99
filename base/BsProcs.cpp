#include "BsProcs.h"

#include <array>
#include <cstring>

#include "BsError.h"

namespace {

// The reflected CRC-32 table (polynomial EDB88320h) as its 256 entries.
constexpr std::array<uint32_t, 256> MakeCrcEntries() {
  std::array<uint32_t, 256> T{};
  for (uint32_t N = 0; N < 256; ++N) {
    uint32_t C = N;
    for (int K = 0; K < 8; ++K) C = (C & 1) ? (C >> 1) ^ 0xEDB88320u : C >> 1;
    T[N] = C;
  }
  return T;
}
constexpr std::array<uint32_t, 256> CrcEntries = MakeCrcEntries();

// The same table stored as 1024 bytes in little-endian order, the form the checksum reads.
constexpr std::array<uint8_t, 1024> MakeCrcBytes() {
  std::array<uint8_t, 1024> B{};
  for (size_t N = 0; N < 256; ++N)
    for (size_t K = 0; K < 4; ++K) B[N * 4 + K] = uint8_t(CrcEntries[N] >> (8 * K));
  return B;
}
constexpr std::array<uint8_t, 1024> CrcBytes = MakeCrcBytes();

// The checksum reading the table as bytes: the little-endian value at byte offset k.
uint32_t CrcByByteOffset(uint32_t Crc, const uint8_t* Data, uint32_t Count) {
  for (uint32_t I = 0; I < Count; ++I) {
    uint32_t K = (Crc ^ Data[I]) & 0xFFu;
    const uint8_t* V = CrcBytes.data() + K;
    Crc = (Crc >> 8) ^ (uint32_t(V[0]) | uint32_t(V[1]) << 8 | uint32_t(V[2]) << 16 | uint32_t(V[3]) << 24);
  }
  return Crc;
}

// The same checksum written again over the table's entries: offset 4j + r takes the upper
// bytes of entry j and the lower bytes of entry j + 1.
uint32_t CrcByEntries(uint32_t Crc, const uint8_t* Data, uint32_t Count) {
  if (Data == nullptr || Count == 0) return Crc;
  const uint8_t* End = Data + Count;
  while (Data != End) {
    uint32_t K = (Crc ^ *Data++) & 0xFFu;
    uint32_t J = K >> 2;
    uint32_t Shift = (K & 3u) * 8;
    uint32_t V = CrcEntries[J] >> Shift;
    if (Shift != 0) V |= CrcEntries[J + 1] << (32 - Shift);  // K <= 255, so J + 1 <= 64
    Crc = (Crc >> 8) ^ V;
  }
  return Crc;
}

// The flag set as eight 32-bit words (flag n is bit n mod 32 of word n div 32).
struct TFlagWords {
  uint32_t W[8];
};
TFlagWords ToWords(const TBsFlags& F) {
  TFlagWords R;
  for (int I = 0; I < 8; ++I)
    R.W[I] = uint32_t(F.Bytes[I * 4]) | uint32_t(F.Bytes[I * 4 + 1]) << 8 | uint32_t(F.Bytes[I * 4 + 2]) << 16 |
             uint32_t(F.Bytes[I * 4 + 3]) << 24;
  return R;
}
void FromWords(const TFlagWords& W, TBsFlags& F) {
  for (int I = 0; I < 8; ++I)
    for (int K = 0; K < 4; ++K) F.Bytes[I * 4 + K] = uint8_t(W.W[I] >> (8 * K));
}

// Bit-string view of the set: flag n is bit n mod 8 of byte n div 8.
void BitSetInclude(TBsFlags& F, uint8_t Flag) { F.Bytes[Flag >> 3] |= uint8_t(1u << (Flag & 7)); }
bool BitSetEqual(const TBsFlags& A, const TBsFlags& B) {
  for (int I = 0; I < 32; ++I)
    if (A.Bytes[I] != B.Bytes[I]) return false;
  return true;
}

}  // namespace

void BsZeroMemory(void* P, int32_t Count) {
  if (Count > 0) std::memset(P, 0, size_t(Count));
}

void BsFillMemory(void* P, int32_t Count, uint8_t Value) {
  if (Count > 0) std::memset(P, Value, size_t(Count));
}

void BsMoveMemory(const void* Source, void* Dest, int32_t Count) {
  if (Count > 0) std::memmove(Dest, Source, size_t(Count));
}

bool BsCompareMemory(const void* P1, const void* P2, int32_t Length) {
  if (Length <= 0) return true;
  bool First = std::memcmp(P1, P2, size_t(Length)) == 0;
  const auto* A = static_cast<const uint8_t*>(P1);
  const auto* B = static_cast<const uint8_t*>(P2);
  int32_t I = 0;
  while (I < Length && A[I] == B[I]) ++I;
  bool Second = I == Length;
  BsAssert(First == Second, u"BsProcs#4");
  return First;
}

uint32_t BsCRC32(uint32_t CRC, const void* Data, uint32_t Count) {
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  uint32_t First = Bytes != nullptr ? CrcByByteOffset(CRC, Bytes, Count) : CRC;
  uint32_t Second = CrcByEntries(CRC, Bytes, Count);
  BsAssert(First == Second, u"BsProcs#15");
  return First;
}

void BsFlagsInclude(TBsFlags& Flags, uint8_t Flag) {
  TFlagWords W = ToWords(Flags);
  W.W[Flag >> 5] |= uint32_t(1) << (Flag & 31);
  FromWords(W, Flags);
  TBsFlags Copy = Flags;
  BitSetInclude(Copy, Flag);
  BsAssert(BsFlagsEqual(Flags, Copy), u"BsProcs#18");
}

bool BsFlagsAny(const TBsFlags& Flags) {
  TFlagWords W = ToWords(Flags);
  bool Result = false;
  for (uint32_t V : W.W)
    if (V != 0) Result = true;
  BsAssert(Result == !BitSetEqual(Flags, BsNoFlags()), u"BsProcs#26");
  return Result;
}

bool BsFlagsEqual(const TBsFlags& A, const TBsFlags& B) {
  bool Result = true;
  for (int I = 0; I < 4; ++I) {
    uint64_t PA, PB;
    std::memcpy(&PA, A.Bytes + I * 8, 8);
    std::memcpy(&PB, B.Bytes + I * 8, 8);
    if (PA != PB) Result = false;
  }
  BsAssert(Result == BitSetEqual(A, B), u"BsProcs#27");
  return Result;
}

std::u16string BsQuoteIfSpace(std::u16string_view S) {
  size_t First = 0;
  size_t Last = S.size();
  while (First < Last && S[First] < 0x21) ++First;
  while (Last > First && S[Last - 1] < 0x21) --Last;
  std::u16string_view Body = S.substr(First, Last - First);
  for (char16_t C : Body) {
    if (C == 0) break;
    if (C == u' ') {
      std::u16string Quoted;
      Quoted.reserve(Body.size() + 2);
      Quoted += u'"';
      Quoted += Body;
      Quoted += u'"';
      return Quoted;
    }
  }
  return std::u16string(Body);
}
