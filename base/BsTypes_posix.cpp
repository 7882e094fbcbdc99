// The native side of the ASCII conversion: the system's mapping of each code unit, from the
// table that BsASCIIBestFit holds.
#include "BsTypes.h"

TASCIIString BsToASCIIString(std::u16string_view S) {
  TASCIIString Result;
  Result.reserve(S.size());
  for (char16_t C : S) Result += BsASCIIBestFit(C);
  return Result;
}
