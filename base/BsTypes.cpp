#include "BsTypes.h"


#include "BsProcs.h"

bool operator==(const TBsFlags& A, const TBsFlags& B) { return BsFlagsEqual(A, B); }

TASCIIString BsToASCIIString(std::u16string_view S) {
  TASCIIString Result;
  Result.reserve(S.size());
  for (char16_t C : S) Result += C < 0x80 ? char(C) : '?';
  return Result;
}

std::u16string BsFromASCIIString(const TASCIIString& S) {
  std::u16string Result;
  Result.reserve(S.size());
  for (char C : S) Result += uint8_t(C) < 0x80 ? char16_t(uint8_t(C)) : u'?';
  return Result;
}
