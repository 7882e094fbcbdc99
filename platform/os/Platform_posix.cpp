/*
 * Implements the POSIX side of the platform layer: a per-thread last-error code, fixed texts for a
 * few error codes, a locale-free string comparison, random version-4 GUIDs, fixed language IDs and
 * code page, and the command line and executable path read from /proc/self. The error code and the
 * GUID generator are thread-local, so threads never share them.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <unistd.h>

#include "os/Platform.h"
#include "runtime/TextUtils.h"

namespace {
thread_local uint32_t GLastError = 0;
}

uint32_t PlatformGetLastError() { return GLastError; }
void PlatformSetLastError(uint32_t Code) { GLastError = Code; }

std::u16string PlatformSysErrorMessage(uint32_t Code) {
  switch (Code) {
    case ERROR_SUCCESS: return u"The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return u"The system cannot find the file specified.";
    case ERROR_INVALID_PARAMETER: return u"The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return u"The data area passed to a system call is too small.";
    case ERROR_NO_UNICODE_TRANSLATION:
      return u"No mapping for the Unicode character exists in the target multi-byte code page.";
    // Any other code reads as its number: 5 gives "System error 5.".
    default: return u"System error " + UIntToStr(Code) + u".";
  }
}

// A fixed code page number that does not depend on the environment.
uint32_t PlatformGetACP() { return 1252; }

int32_t PlatformCompareString(bool IgnoreCase, std::u16string_view A, std::u16string_view B) {
  // A consistent stand-in for the locale's order: code-unit order with the ASCII letters
  // folded; with case, texts that differ only in letter case then put the small letter first,
  // as the Windows comparison does ("a" < "A" < "b").
  auto Fold = [](char16_t C) { return C >= u'a' && C <= u'z' ? char16_t(C - 32) : C; };
  size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    char16_t X = Fold(A[I]), Y = Fold(B[I]);
    if (X != Y) return X < Y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  // A proper prefix sorts first: "ab" < "abc"; only texts of equal length that fold alike reach
  // the case tiebreak.
  if (A.size() != B.size()) return A.size() < B.size() ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  // The tiebreak looks at the first unit where the unfolded texts differ, and a small letter in A
  // there means less: "a" vs "A" gives CSTR_LESS_THAN and the reverse gives CSTR_GREATER_THAN.
  if (!IgnoreCase)
    for (size_t I = 0; I < N; ++I)
      if (A[I] != B[I]) return A[I] >= u'a' && A[I] <= u'z' ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  return CSTR_EQUAL;
}

TGUID PlatformCreateGuid() {
  // Seeded once per thread, so threads neither share nor lock one generator.
  static thread_local std::mt19937_64 Gen{std::random_device{}()};
  TGUID G;
  uint64_t A = Gen(), B = Gen();
  G.D1 = uint32_t(A);
  G.D2 = uint16_t(A >> 32);
  // Keeps 12 random bits and sets the top nibble to 4: bits 0xABCD give 0x4BCD.
  G.D3 = uint16_t(((A >> 48) & 0x0FFF) | 0x4000);  // version 4
  for (int I = 0; I < 8; ++I) G.D4[I] = uint8_t(B >> (8 * I));
  G.D4[0] = uint8_t((G.D4[0] & 0x3F) | 0x80);  // variant
  return G;
}

// en-US for both defaults in the native build.
uint16_t PlatformSystemUserDefaultLangID() { return 0x0409; }
uint16_t PlatformSystemSystemDefaultLangID() { return 0x0409; }

std::u16string PlatformCommandLine() {
  // Rebuild a command line from /proc/self/cmdline, quoting parameters that hold blanks.
  std::ifstream In("/proc/self/cmdline", std::ios::binary);
  std::string All((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::u16string Result;
  size_t Start = 0;
  // Trace: "prog\0a b\0\0" yields prog "a b" "". The NUL that closes the last argument adds no
  // empty one after it, while two NULs in a row produce an empty quoted argument.
  while (Start < All.size()) {
    size_t End = All.find('\0', Start);
    if (End == std::string::npos) End = All.size();
    std::u16string Arg = Utf8ToUtf16(std::string_view(All).substr(Start, End - Start));
    if (!Result.empty()) Result += u' ';
    if (Arg.find(u' ') != std::u16string::npos || Arg.empty())
      Result += u"\"" + Arg + u"\"";
    else
      Result += Arg;
    Start = End + 1;
  }
  return Result;
}

std::u16string PlatformModuleFileName() {
  char Buf[4096];
  // readlink does not append a NUL, so the text is built from the returned length; -1 on failure
  // or 0 gives an empty result.
  ssize_t N = ::readlink("/proc/self/exe", Buf, sizeof(Buf) - 1);
  return N > 0 ? Utf8ToUtf16(std::string_view(Buf, size_t(N))) : std::u16string();
}
