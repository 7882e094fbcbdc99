// The Win32 side of the ASCII conversion: the system's conversion to code page 20127.
#include <windows.h>

#include "BsTypes.h"

TASCIIString BsToASCIIString(std::u16string_view S) {
  // The system refuses a length of 0, so the empty text is answered here.
  if (S.empty()) return TASCIIString();
  constexpr UINT CodePageASCII = 20127;
  const auto* Src = reinterpret_cast<const wchar_t*>(S.data());
  const int SrcLen = int(S.size());
  const int Len = WideCharToMultiByte(CodePageASCII, 0, Src, SrcLen, nullptr, 0, nullptr, nullptr);
  if (Len <= 0) return TASCIIString();
  TASCIIString Result(size_t(Len), '\0');
  const int Written = WideCharToMultiByte(CodePageASCII, 0, Src, SrcLen, Result.data(), Len, nullptr, nullptr);
  Result.resize(size_t(Written > 0 ? Written : 0));
  return Result;
}
