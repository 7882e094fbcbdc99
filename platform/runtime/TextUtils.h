// UTF-16/UTF-8 helpers and small string routines of the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view S);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view S);

// ASCII-only text to UTF-16 (for literals and numbers).
std::u16string AsciiToUtf16(std::string_view S);

std::u16string IntToStr(int64_t Value);
std::u16string UIntToStr(uint64_t Value);

// Letter case of the ASCII letters only; other units are left alone.
std::u16string UpperCaseAscii(std::u16string_view S);
std::u16string LowerCaseAscii(std::u16string_view S);
bool SameTextAscii(std::u16string_view A, std::u16string_view B);

// Removes units up to and including the blank (U+0020) from both ends.
std::u16string Trim(std::u16string_view S);

#ifdef _WIN32
// At the Win32 boundary wchar_t is the same 16-bit unit as char16_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be 16 bits on Windows");
inline const wchar_t* AsWide(const std::u16string& S) { return reinterpret_cast<const wchar_t*>(S.c_str()); }
inline wchar_t* AsWide(char16_t* S) { return reinterpret_cast<wchar_t*>(S); }
inline std::u16string FromWide(const wchar_t* S) {
  return S ? std::u16string(reinterpret_cast<const char16_t*>(S)) : std::u16string();
}
inline std::u16string FromWide(const wchar_t* S, size_t Len) {
  return std::u16string(reinterpret_cast<const char16_t*>(S), Len);
}
#endif

// Whole-text conversion to a 32-bit signed integer, as the runtime's StrToInt reads numbers:
// leading blanks, an optional sign, then decimal digits or a hexadecimal number led by "$" or
// "0x"; nothing may follow. False (Value untouched) for anything else or a value out of range.
bool TryStrToInt(std::u16string_view S, int32_t& Value);
