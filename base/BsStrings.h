// ASCII string comparison and the character conversions of the strings unit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "BsTypes.h"

// Options of BsASCIIString.Compare, as a set: option n is bit n.
using TBsASCIICompareFlags = uint8_t;
constexpr TBsASCIICompareFlags bsASCIICompareIgnoreCase = 1u << 0;  // option 0

struct BsASCIIString {
  // Ordinal comparison of two zero-terminated byte strings (an embedded zero byte ends the
  // text): the difference of the first differing bytes as unsigned values, 0 when both end
  // together. With option 0 the letters a..z count as A..Z. Any other option fails the check
  // "BsStrings#12:BsASCIIString.Compare - unsupported flag(s)" before comparing.
  static int32_t Compare(const TASCIIString& A, const TASCIIString& B, TBsASCIICompareFlags Flags);
};

// One range of a character conversion: the code units Low..High (inclusive) and their
// replacements, one per code unit of the range, or none.
struct TBsCharConversionWToW {
  char16_t Low = 0;
  char16_t High = 0;
  std::vector<char16_t> Items;
};
using TBsCharConversionWToWArray = std::vector<TBsCharConversionWToW>;
// A full conversion table indexed by code unit.
using TBsCharConversionTable = std::array<char16_t, 65536>;

// The Unicode character shown by each code 20h..7Eh (A) and A0h..FEh (B) of the Symbol font;
// FFFFh where a code shows none.
extern const std::array<char16_t, 95> BsSymbolCharsA;
extern const std::array<char16_t, 95> BsSymbolCharsB;

// The two process-wide conversions (0 and 1), filled by BsBuildCharConversions.
std::array<TBsCharConversionWToWArray, 2>& BsCharConversions();
// Builds conversion 0 (00-1F to nothing, 20-7E by A, A0-FE by B) and conversion 1 (the same
// with the ranges F020-F07E and F0A0-F0FE ahead of the plain ones).
void BsBuildCharConversions();

// Unit start-up (registers the conversion builder as its init procedure) and exit (releases
// both conversions).
void BsStringsStartup();
void BsStringsShutdown();
