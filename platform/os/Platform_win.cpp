/*
 * Implements the Windows side of the platform layer by passing each call to the matching Win32
 * function and converting between wchar_t and char16_t texts. The last error is the thread's Win32
 * one, and comparison follows the user's default locale.
 */
#include <rpc.h>
#include <windows.h>

#include "os/Platform.h"
#include "runtime/TextUtils.h"

uint32_t PlatformGetLastError() { return GetLastError(); }
void PlatformSetLastError(uint32_t Code) { SetLastError(Code); }

std::u16string PlatformSysErrorMessage(uint32_t Code) {
  wchar_t* Buf = nullptr;
  DWORD Len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, Code, 0, reinterpret_cast<wchar_t*>(&Buf), 0, nullptr);
  std::u16string Result;
  if (Len != 0 && Buf != nullptr) {
    Result = FromWide(Buf, Len);
    LocalFree(Buf);
  }
  // Strips the system text's trailing line break, blanks and periods, then adds exactly one
  // period; a code with no system text gives an empty result, not a lone period.
  while (!Result.empty() && (Result.back() == u'\n' || Result.back() == u'\r' || Result.back() == u' ' || Result.back() == u'.'))
    Result.pop_back();
  if (!Result.empty()) Result += u'.';
  return Result;
}

uint32_t PlatformGetACP() { return GetACP(); }

int32_t PlatformMultiByteToWideChar(uint32_t CodePage, uint32_t Flags, const char* Src, int32_t SrcLen, char16_t* Dst,
                                    int32_t DstLen) {
  return MultiByteToWideChar(CodePage, Flags, Src, SrcLen, reinterpret_cast<wchar_t*>(Dst), DstLen);
}

int32_t PlatformCompareString(bool IgnoreCase, std::u16string_view A, std::u16string_view B) {
  // Returns the CSTR_* result (less, equal or greater) unchanged; both lengths are passed, so the
  // texts need no terminating NUL.
  return CompareStringW(LOCALE_USER_DEFAULT, IgnoreCase ? NORM_IGNORECASE : 0, reinterpret_cast<const wchar_t*>(A.data()),
                        int(A.size()), reinterpret_cast<const wchar_t*>(B.data()), int(B.size()));
}

TGUID PlatformCreateGuid() {
  UUID U;
  UuidCreate(&U);
  TGUID G;
  G.D1 = U.Data1;
  G.D2 = U.Data2;
  G.D3 = U.Data3;
  for (int I = 0; I < 8; ++I) G.D4[I] = U.Data4[I];
  return G;
}

uint16_t PlatformSystemUserDefaultLangID() { return GetUserDefaultLangID(); }
uint16_t PlatformSystemSystemDefaultLangID() { return GetSystemDefaultLangID(); }

std::u16string PlatformCommandLine() { return FromWide(GetCommandLineW()); }

std::u16string PlatformModuleFileName() {
  wchar_t Buf[MAX_PATH + 1];
  // Passing MAX_PATH leaves room in the buffer; on failure Len is 0 and the result is empty.
  DWORD Len = GetModuleFileNameW(nullptr, Buf, MAX_PATH);
  return FromWide(Buf, Len);
}
