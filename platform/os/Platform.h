// The small platform module: the few Win32 services that portable code needs. The Windows
// side passes straight through to Win32; the POSIX side (native build) keeps the same contract.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
// The Win32 constants that portable code uses, with their Win32 values.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_FLAGS = 1004;
constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr uint32_t MB_ERR_INVALID_CHARS = 0x00000008;
constexpr uint32_t NORM_IGNORECASE = 0x00000001;
constexpr int32_t CSTR_LESS_THAN = 1;
constexpr int32_t CSTR_EQUAL = 2;
constexpr int32_t CSTR_GREATER_THAN = 3;
#endif

// Last-error value of the calling thread (GetLastError / SetLastError).
uint32_t PlatformGetLastError();
void PlatformSetLastError(uint32_t Code);
// The system's text for an error code, without a trailing line break.
std::u16string PlatformSysErrorMessage(uint32_t Code);

// The system's ANSI code page (GetACP); 1252 in the native build.
uint32_t PlatformGetACP();

// MultiByteToWideChar: decodes SrcLen bytes (SrcLen = -1: up to and including a NUL) of code
// page CodePage (0 = ANSI) into Dst with room for DstLen units. DstLen = 0 asks for the count
// needed. Returns the count written or needed, or 0 with the last error set
// (ERROR_INSUFFICIENT_BUFFER, ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS,
// ERROR_INVALID_PARAMETER).
int32_t PlatformMultiByteToWideChar(uint32_t CodePage, uint32_t Flags, const char* Src, int32_t SrcLen, char16_t* Dst,
                                    int32_t DstLen);

// CompareStringW(LOCALE_USER_DEFAULT, IgnoreCase ? NORM_IGNORECASE : 0, ...): CSTR_LESS_THAN,
// CSTR_EQUAL or CSTR_GREATER_THAN; 0 on failure.
int32_t PlatformCompareString(bool IgnoreCase, std::u16string_view A, std::u16string_view B);

// A new GUID (UuidCreate).
struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];
};
bool operator==(const TGUID& A, const TGUID& B);
inline bool operator!=(const TGUID& A, const TGUID& B) { return !(A == B); }
TGUID PlatformCreateGuid();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::u16string GUIDToString(const TGUID& G);

// GetUserDefaultLangID / GetSystemDefaultLangID. Tests may fix both values; std::nullopt
// returns to the system's.
uint16_t PlatformGetUserDefaultLangID();
uint16_t PlatformGetSystemDefaultLangID();
void PlatformOverrideDefaultLangIDs(std::optional<uint16_t> User, std::optional<uint16_t> System);

// The process's command line as the system holds it (GetCommandLineW) and the full file name
// of the running program (GetModuleFileNameW of the process module).
std::u16string PlatformCommandLine();
std::u16string PlatformModuleFileName();
