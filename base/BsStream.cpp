/*
 * Implements the stream primitives on top of TStream.ReadBuffer and WriteBuffer, and the
 * process-wide class registry. Values are assembled byte by byte, so the stored layout is the same
 * on any host byte order. Strings pass through ReadUnits and WriteUnits, which split large
 * transfers into blocks and guard allocation against damaged lengths; the older ANSI formats are
 * converted through the platform's code-page conversion. The registry is a sorted TBsFastVector
 * whose items own a heap copy of their identifier; it is created lazily and freed by
 * BsStreamShutdown.
 */
#include "BsStream.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "BsError.h"
#include "BsStrings.h"
#include "runtime/Format.h"

namespace {

// Largest block handed to one ReadBuffer/WriteBuffer call (their count is 32-bit).
constexpr uint64_t MaxBlockBytes = 0x10000000;
// Step in which a text is read from a stream that cannot tell its size, so that a damaged
// length makes us allocate little more than the stream really delivers.
constexpr uint64_t UnknownSizeChunkBytes = 0x10000;

[[noreturn]] void RaiseReadError() { throw EReadError(u"Stream read error"); }

// Bytes behind the current position, or -1 when the stream cannot tell (a stream that
// cannot seek).
int64_t BytesLeft(TStream& S) {
  // Position or Size may raise on a stream that cannot seek; that, or a negative value, reads as
  // unknown.
  try {
    const int64_t Pos = S.Position();
    const int64_t Size = S.Size();
    if (Pos < 0 || Size < 0) return -1;
    return Size > Pos ? Size - Pos : 0;
  } catch (const Exception&) {
    return -1;
  }
}

// Reads Count items of TChar into Value. A count larger than what the stream still holds is
// refused before anything is allocated or read; where the stream cannot tell its size the
// text grows in steps as the bytes arrive.
template <class TChar>
void ReadUnits(TStream& S, uint64_t Count, std::basic_string<TChar>& Value) {
  Value.clear();
  if (Count == 0) return;
  const int64_t Left = BytesLeft(S);
  // Checked before any allocation: with 10 bytes left and UTF-16 units, a count of 6 exceeds 10 /
  // 2 = 5 and raises at once.
  if (Left >= 0 && Count > uint64_t(Left) / sizeof(TChar)) RaiseReadError();
  const uint64_t StepBytes = Left >= 0 ? MaxBlockBytes : UnknownSizeChunkBytes;
  const uint64_t StepUnits = StepBytes / sizeof(TChar);
  // Reserving only for a known size keeps a damaged count from allocating memory the stream never
  // fills.
  if (Left >= 0) Value.reserve(size_t(Count));
  while (Value.size() < Count) {
    const size_t Done = Value.size();
    const size_t N = size_t(std::min<uint64_t>(StepUnits, Count - Done));
    Value.resize(Done + N);
    // N * sizeof(TChar) is at most MaxBlockBytes, so it fits the 32-bit count.
    S.ReadBuffer(Value.data() + Done, int32_t(N * sizeof(TChar)));
  }
  // Stored units are least significant byte first; a big-endian host swaps each one.
  if constexpr (sizeof(TChar) == 2 && std::endian::native == std::endian::big) {
    for (auto& C : Value) C = TChar(uint16_t(C) >> 8 | uint16_t(C) << 8);
  }
}

void WriteUnits(TStream& S, std::u16string_view Value) {
  if constexpr (std::endian::native == std::endian::big) {
    // Big-endian host: the units are laid out least significant byte first in a scratch buffer,
    // then written.
    std::vector<uint8_t> Bytes(Value.size() * 2);
    for (size_t I = 0; I < Value.size(); ++I) {
      Bytes[2 * I] = uint8_t(Value[I]);
      Bytes[2 * I + 1] = uint8_t(Value[I] >> 8);
    }
    for (size_t Done = 0; Done < Bytes.size();) {
      const size_t N = size_t(std::min<uint64_t>(MaxBlockBytes, Bytes.size() - Done));
      S.WriteBuffer(Bytes.data() + Done, int32_t(N));
      Done += N;
    }
  } else {
    // Little-endian host: the units' memory already has the stored layout and is written directly.
    const auto* P = reinterpret_cast<const uint8_t*>(Value.data());
    const uint64_t Total = uint64_t(Value.size()) * 2;
    for (uint64_t Done = 0; Done < Total;) {
      const uint64_t N = std::min<uint64_t>(MaxBlockBytes, Total - Done);
      S.WriteBuffer(P + Done, int32_t(N));
      Done += N;
    }
  }
}

// 8-bit text of the system's ANSI code page to UTF-16.
std::u16string AnsiToUnicode(const std::string& Bytes) {
  if (Bytes.empty()) return {};
  const uint32_t CodePage = PlatformGetACP();
  const auto Len = int32_t(Bytes.size());
  // The first call, with no buffer, asks for the number of UTF-16 units; the second converts into
  // a buffer of that size.
  const int32_t Needed = PlatformMultiByteToWideChar(CodePage, 0, Bytes.data(), Len, nullptr, 0);
  if (Needed <= 0) RaiseLastOSError();
  std::u16string Result(size_t(Needed), u'\0');
  const int32_t Done = PlatformMultiByteToWideChar(CodePage, 0, Bytes.data(), Len, Result.data(), Needed);
  if (Done <= 0) RaiseLastOSError();
  // Trims to the units actually written by the second call.
  Result.resize(size_t(Done));
  return Result;
}

}  // namespace

uint8_t ReadByte(TStream& S) {
  uint8_t B;
  S.ReadBuffer(&B, 1);
  return B;
}

void WriteByte(TStream& S, uint8_t Value) { S.WriteBuffer(&Value, 1); }

uint16_t ReadWord(TStream& S) {
  uint8_t B[2];
  S.ReadBuffer(B, 2);
  // Assembled from bytes rather than read into the value, so the host's byte order does not
  // matter.
  return uint16_t(B[0] | B[1] << 8);
}

void WriteWord(TStream& S, uint16_t Value) {
  const uint8_t B[2] = {uint8_t(Value), uint8_t(Value >> 8)};
  S.WriteBuffer(B, 2);
}

int32_t ReadInt32(TStream& S) {
  uint8_t B[4];
  S.ReadBuffer(B, 4);
  return int32_t(uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24);
}

void ReadGUID(TStream& S, TGUID& Value) {
  uint8_t B[16];
  S.ReadBuffer(B, 16);
  Value.D1 = uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
  Value.D2 = uint16_t(B[4] | B[5] << 8);
  Value.D3 = uint16_t(B[6] | B[7] << 8);
  std::copy(B + 8, B + 16, Value.D4);
}

void WriteGUID(TStream& S, const TGUID& Value) {
  // Mirrors ReadGUID: the three integer fields least significant byte first, D4 copied as is.
  uint8_t B[16] = {uint8_t(Value.D1),       uint8_t(Value.D1 >> 8), uint8_t(Value.D1 >> 16),
                   uint8_t(Value.D1 >> 24), uint8_t(Value.D2),      uint8_t(Value.D2 >> 8),
                   uint8_t(Value.D3),       uint8_t(Value.D3 >> 8)};
  std::copy(Value.D4, Value.D4 + 8, B + 8);
  S.WriteBuffer(B, 16);
}

uint32_t ReadVLI(TStream& S) {
  const uint8_t First = ReadByte(S);
  // The top two bits count the following bytes: 41h 2Ch gives one follow byte and 1 << 8 | 2Ch =
  // 12Ch (300).
  const int Follow = First >> 6;
  uint32_t Result = First & 0x3F;
  if (Follow > 0) {
    uint8_t B[3];
    S.ReadBuffer(B, Follow);
    for (int I = 0; I < Follow; ++I) Result = Result << 8 | B[I];
  }
  return Result;
}

void WriteVLI(TStream& S, uint32_t Value) {
  uint8_t B[4];
  int Len;
  if (Value < 0x40) {
    B[0] = uint8_t(Value);
    Len = 1;
  } else if (Value < 0x4000) {
    // 300 (12Ch) lands here: first byte 40h | 1 = 41h, then 2Ch, the form ReadVLI decodes above.
    B[0] = uint8_t(0x40 | Value >> 8);
    B[1] = uint8_t(Value);
    Len = 2;
  } else if (Value < 0x400000) {
    B[0] = uint8_t(0x80 | Value >> 16);
    B[1] = uint8_t(Value >> 8);
    B[2] = uint8_t(Value);
    Len = 3;
  } else if (Value < 0x40000000) {
    B[0] = uint8_t(0xC0 | Value >> 24);
    B[1] = uint8_t(Value >> 16);
    B[2] = uint8_t(Value >> 8);
    B[3] = uint8_t(Value);
    Len = 4;
  } else {
    BsAssert(false, u"BsStream#4:WriteVLI - value out of range (00000000h .. 3FFFFFFFh)");
    return;
  }
  S.WriteBuffer(B, Len);
}

int32_t ReadVersionNumber(TStream& S, int32_t MaxVersion, std::u16string_view Name) {
  const auto Version = int32_t(ReadVLI(S));
  if (Version > MaxVersion) throw EBsStorageNewerVersion(std::u16string(Name));
  return Version;
}

void WriteVersionNumber(TStream& S, int32_t Version) { WriteVLI(S, uint32_t(Version)); }

void WriteString(TStream& S, std::u16string_view Value) {
  WriteVersionNumber(S, 1);
  WriteUnicodeStringVLI(S, Value);
}

std::u16string ReadString(TStream& S) {
  // The version is only checked against 1, not kept: versions 0 and 1 share the same body.
  ReadVersionNumber(S, 1, u"String");
  return ReadUnicodeStringVLI(S);
}

void WriteUnicodeStringVLI(TStream& S, std::u16string_view Value) {
  // A length beyond the VLI range fails the check of WriteVLI, and then nothing is written.
  const uint64_t Count = Value.size();
  // Clamping keeps a length above 32 bits from wrapping into a small VLI that would then be
  // followed by all the units.
  WriteVLI(S, uint32_t(std::min<uint64_t>(Count, 0xFFFFFFFF)));
  if (Count > BsMaxVLI) return;
  WriteUnits(S, Value);
}

std::u16string ReadUnicodeStringVLI(TStream& S) {
  const uint32_t Count = ReadVLI(S);
  std::u16string Result;
  ReadUnits(S, Count, Result);
  return Result;
}

void ReadRawStringVLI(TStream& S, uint16_t CodePage, TBsRawString& Raw) {
  const uint32_t Count = ReadVLI(S);
  ReadUnits(S, Count, Raw.Bytes);
  // The ANSI placeholder is resolved to the actual code page at read time.
  Raw.CodePage = CodePage == BsCodePageAnsi ? PlatformGetACP() : CodePage;
}

std::u16string ReadAnsiStringVLI(TStream& S) {
  TBsRawString Raw;
  ReadRawStringVLI(S, BsCodePageAnsi, Raw);
  return AnsiToUnicode(Raw.Bytes);
}

std::u16string ReadAnsiStringInt32(TStream& S) {
  const int32_t Count = ReadInt32(S);
  // A zero or negative count reads nothing after the four count bytes.
  if (Count <= 0) return {};
  std::string Bytes;
  ReadUnits(S, uint64_t(Count), Bytes);
  return AnsiToUnicode(Bytes);
}

void ReadStringCompat(TStream& S, bool Compat, uint8_t CompatFormat, std::u16string& Value) {
  Value.clear();
  if (!Compat) {
    Value = ReadString(S);
    return;
  }
  switch (CompatFormat) {
    case 0: Value = ReadAnsiStringInt32(S); break;
    case 1: Value = ReadAnsiStringVLI(S); break;
    // Format 2 is read the same way as format 1.
    case 2: {
      TBsRawString Raw;
      ReadRawStringVLI(S, BsCodePageAnsi, Raw);
      Value = AnsiToUnicode(Raw.Bytes);
      break;
    }
    case 3: Value = ReadUnicodeStringVLI(S); break;
    default: BsAssert(false, u"BsStream#7:ReadStringCompat - unknown CompatFormat"); break;
  }
}

// ---------------------------------------------------------------------------------------------
// TRegisteredPolymorphicClasses

namespace {

using TItem = TRegisteredPolymorphicClasses::TItem;

// Maps a null identifier pointer to a shared empty string, the stored form of an empty identifier.
const TASCIIString& ItemID(const void* Item) {
  static const TASCIIString Empty;
  const TASCIIString* ID = static_cast<const TItem*>(Item)->ClassStreamID;
  return ID != nullptr ? *ID : Empty;
}

// Copies both fields; the identifier becomes the item's own copy.
void CopyRegistryItem(TBsObject* /*Vector*/, const void* ItemSrc, void* ItemDest, intptr_t /*ItemSize*/) {
  if (ItemSrc == ItemDest) return;
  const auto* Src = static_cast<const TItem*>(ItemSrc);
  auto* Dest = static_cast<TItem*>(ItemDest);
  const TASCIIString& ID = ItemID(Src);
  // The copy is made before the destination's old identifier is freed; an empty identifier is
  // stored as null.
  TASCIIString* Copy = ID.empty() ? nullptr : new TASCIIString(ID);
  delete Dest->ClassStreamID;
  Dest->ClassStreamID = Copy;
  Dest->ClassType = Src->ClassType;
}

int32_t CompareRegistryItems(TBsObject* /*Vector*/, const void* ItemA, const void* ItemB, intptr_t /*ItemSize*/,
                             intptr_t /*Param*/) {
  // Case is ignored, so "Abc" and "ABC" compare equal and cannot both be registered.
  return BsASCIIString::Compare(ItemID(ItemA), ItemID(ItemB), bsASCIICompareIgnoreCase);
}

const TBsVectorProcs RegistryProcs = BsVectorProcs(&CopyRegistryItem);

std::unique_ptr<TRegisteredPolymorphicClasses> GRegistry;

}  // namespace

BS_CLASS_IMPL(TRegisteredPolymorphicClasses, TBsFastVector)

TRegisteredPolymorphicClasses::TRegisteredPolymorphicClasses() : TBsFastVector(sizeof(TItem), &RegistryProcs) {
  // With duplicates refused, AddSorted returns a negative index for an equal identifier, which Add
  // reports as false.
  SetSortDuplicates(false);
  SetSortCompareProc(&CompareRegistryItems);
  // Seeds the identifier "0" with no class, so a later registration under "0" fails.
  Add(nullptr, "0");
}

TRegisteredPolymorphicClasses::~TRegisteredPolymorphicClasses() = default;

bool TRegisteredPolymorphicClasses::Add(TBsClassRef ClassType, const TASCIIString& ClassStreamID) {
  // The item refers to the caller's identifier; AddSorted stores its own copy.
  TASCIIString ID = ClassStreamID;
  const TItem Item{ClassType, &ID};
  return AddSorted(&Item) >= 0;
}

TBsClassRef TRegisteredPolymorphicClasses::ClassTypeAt(int32_t Index) {
  return static_cast<const TItem*>(GetItems(Index))->ClassType;
}

TASCIIString TRegisteredPolymorphicClasses::ClassStreamIDAt(int32_t Index) { return ItemID(GetItems(Index)); }

TRegisteredPolymorphicClasses& RegisteredPolymorphicClasses() {
  // Created on first use; a call after BsStreamShutdown creates a fresh registry.
  if (!GRegistry) GRegistry = BsCreate<TRegisteredPolymorphicClasses>();
  return *GRegistry;
}

void RegisterClassType(TBsClassRef ClassType, const TASCIIString& ClassStreamID) {
  const bool Added = RegisteredPolymorphicClasses().Add(ClassType, ClassStreamID);
  // A refused Add is reported through BsAssert, with the identifier in the message.
  if (!Added)
    BsAssert(false, u"BsStream#1:" +
                        Format(u"RegisterClassType - %s already registered", {BsFromASCIIString(ClassStreamID)}));
}

void BsStreamStartup() {}

void BsStreamShutdown() {
  // The process-wide reference is cleared before the registry and its items are freed.
  std::unique_ptr<TRegisteredPolymorphicClasses> Registry = std::move(GRegistry);
  Registry.reset();
}
