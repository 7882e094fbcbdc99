// Small value types shared by the whole base library, and their one-line helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// An inclusive index range; an empty range has Max below Min.
struct TBsRangeInt {
  int32_t Min;
  int32_t Max;
};
// Optional out-parameters take a pointer; null means the caller does not want the range.
using PBsRangeInt = TBsRangeInt*;

// 256 flags numbered 0..255: flag n is bit (n mod 8) of byte (n div 8), bit 0 the least
// significant. Read as eight little-endian 32-bit words, flag n is bit (n mod 32) of word
// (n div 32). All bytes zero is the empty set. BsFlagsInclude, BsFlagsAny and BsFlagsEqual
// (BsProcs.h) operate on it.
struct TBsFlags {
  uint8_t Bytes[32];
};
static_assert(sizeof(TBsFlags) == 32, "TBsFlags must be exactly 32 bytes");

bool operator==(const TBsFlags& A, const TBsFlags& B);  // BsFlagsEqual
inline bool operator!=(const TBsFlags& A, const TBsFlags& B) { return !(A == B); }
// The empty set.
constexpr TBsFlags BsNoFlags() { return TBsFlags{}; }

// An 8-bit character restricted to 0..127.
using TASCIIChar = char;
// An 8-bit string of code page 20127 (US-ASCII).
using TASCIIString = std::string;
// A set of ASCII characters (128 bits).
struct TASCIICharSet {
  uint64_t Bits[2] = {0, 0};
  bool Contains(TASCIIChar C) const {
    auto U = uint8_t(C);
    return U < 128 && (Bits[U >> 6] >> (U & 63) & 1) != 0;
  }
  void Include(TASCIIChar C) {
    auto U = uint8_t(C);
    if (U < 128) Bits[U >> 6] |= uint64_t(1) << (U & 63);
  }
};

// Text converted to a TASCIIString. The Windows build uses the system's conversion to code
// page 20127 (no flags, the system's default character), which maps accented Latin letters,
// typographic marks and full-width forms to a similar ASCII character and everything else to
// '?' (U+00E9 gives 'e', U+2013 gives '-', U+00DF gives '?'). The native build maps each code
// unit through BsASCIIBestFit.
TASCIIString BsToASCIIString(std::u16string_view S);
// The ASCII character that the system's conversion to code page 20127 gives for one UTF-16
// code unit on its own, as measured under Wine for every code unit: the unit itself below 128,
// a similar character for the 371 units that the system maps best-fit, '?' for the rest (also
// for each half of a surrogate pair).
TASCIIChar BsASCIIBestFit(char16_t C);
std::u16string BsFromASCIIString(const TASCIIString& S);

// A string item of a string vector: an owned pointer to a heap string, null for the empty
// string. Being pointer-sized, items can be moved as raw bytes.
using TStringArrayItem = std::u16string*;
// A run of string items indexed from 0, never allocated by itself, only viewed through
// PStringArray.
constexpr int32_t BsMaxStringArrayItems = 536870911;
using PStringArray = TStringArrayItem*;

constexpr uint16_t LoWord(uint32_t Value) { return uint16_t(Value & 0xFFFFu); }
constexpr uint16_t HiWord(uint32_t Value) { return uint16_t(Value >> 16); }
constexpr uint8_t LoByte(uint16_t Value) { return uint8_t(Value & 0xFFu); }
constexpr uint8_t HiByte(uint16_t Value) { return uint8_t(Value >> 8); }
constexpr TBsRangeInt BsRangeInt(int32_t Min, int32_t Max) { return TBsRangeInt{Min, Max}; }
// Count * ItemSize as a 64-bit product; a negative Count counts as 0.
constexpr int64_t BsItemsSize(int32_t Count, int32_t ItemSize) {
  return Count < 0 ? 0 : int64_t(Count) * int64_t(ItemSize);
}

// Display names of small choice lists; nothing in this system reads them.
inline constexpr std::u16string_view BsIncludeModeNames[] = {u"Exclude", u"DontCare", u"Include"};
inline constexpr std::u16string_view BsHorzAlignNames[] = {u"Left", u"Center", u"Right"};
inline constexpr std::u16string_view BsVertAlignNames[] = {u"Top", u"Center", u"Bottom"};
inline constexpr std::u16string_view BsSizeNames[] = {u"Biggest", u"Big", u"Normal", u"Small", u"Smallest"};
