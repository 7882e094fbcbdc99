// MultiByteToWideChar for the native build: fast paths for UTF-8 and the ANSI page 1252, iconv
// for the other code pages. Same contract as Win32: the count needed at DstLen 0,
// ERROR_INSUFFICIENT_BUFFER, ERROR_NO_UNICODE_TRANSLATION for invalid bytes under
// MB_ERR_INVALID_CHARS (U+FFFD otherwise), ERROR_INVALID_PARAMETER for bad arguments and for
// code pages that the system does not convert.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/Platform.h"

namespace {

constexpr uint32_t CP_ACP_ = 0;
constexpr uint32_t CP_OEMCP_ = 1;
constexpr uint32_t CP_THREAD_ACP_ = 3;
constexpr uint32_t CP_UTF8_ = 65001;

// Collects units: counts them at DstLen 0, otherwise stores them and notes an overflow.
struct TUnitSink {
  char16_t* Dst;
  int32_t DstLen;
  int32_t Count = 0;
  bool Overflow = false;

  // Widens a run of bytes that map to themselves (ASCII, Latin-1 ranges).
  void PutBytes(const uint8_t* S, int32_t N) {
    if (DstLen > 0) {
      const int32_t Fit = N < DstLen - Count ? N : DstLen - Count;
      for (int32_t K = 0; K < Fit; ++K) Dst[Count + K] = S[K];
      if (Fit < N) {
        Count += Fit;
        Overflow = true;
        return;
      }
    }
    Count += N;
  }

  void Put(char16_t U) {
    if (DstLen > 0) {
      if (Count >= DstLen) {
        Overflow = true;
        return;
      }
      Dst[Count] = U;
    }
    ++Count;
  }
};

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
bool DecodeUtf8(const uint8_t* S, int32_t N, bool Strict, TUnitSink& Out) {
  int32_t I = 0;
  while (I < N && !Out.Overflow) {
    uint8_t B = S[I];
    if (B < 0x80) {
      int32_t J = I + 1;
      // Eight bytes at a time while none has its high bit set.
      for (uint64_t W; J + 8 <= N; J += 8) {
        std::memcpy(&W, S + J, 8);
        if ((W & 0x8080808080808080ull) != 0) break;
      }
      while (J < N && S[J] < 0x80) ++J;
      Out.PutBytes(S + I, J - I);
      I = J;
      continue;
    }
    int32_t Len = 0;
    uint32_t Cp = 0;
    uint8_t Lo = 0x80, Hi = 0xBF;  // allowed range of the second byte
    if (B >= 0xC2 && B <= 0xDF) {
      Len = 2;
      Cp = B & 0x1F;
    } else if (B >= 0xE0 && B <= 0xEF) {
      Len = 3;
      Cp = B & 0x0F;
      if (B == 0xE0) Lo = 0xA0;
      if (B == 0xED) Hi = 0x9F;
    } else if (B >= 0xF0 && B <= 0xF4) {
      Len = 4;
      Cp = B & 0x07;
      if (B == 0xF0) Lo = 0x90;
      if (B == 0xF4) Hi = 0x8F;
    }
    int32_t Good = Len > 0 ? 1 : 0;  // bytes of a valid prefix
    while (Good > 0 && Good < Len && I + Good < N) {
      uint8_t T = S[I + Good];
      if (Good == 1 ? (T < Lo || T > Hi) : (T < 0x80 || T > 0xBF)) break;
      Cp = (Cp << 6) | (T & 0x3F);
      ++Good;
    }
    if (Len == 0 || Good < Len) {
      if (Strict) return false;
      Out.Put(0xFFFD);
      I += Good > 0 ? Good : 1;
      continue;
    }
    if (Cp >= 0x10000) {
      Cp -= 0x10000;
      Out.Put(char16_t(0xD800 + (Cp >> 10)));
      Out.Put(char16_t(0xDC00 + (Cp & 0x3FF)));
    } else {
      Out.Put(char16_t(Cp));
    }
    I += Len;
  }
  return true;
}

// Windows-1252 bytes 80..9F; the five bytes that the page leaves open map to the C1 controls.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void DecodeCp1252(const uint8_t* S, int32_t N, TUnitSink& Out) {
  int32_t I = 0;
  while (I < N && !Out.Overflow) {
    int32_t J = I;
    while (J < N && (S[J] < 0x80 || S[J] > 0x9F)) ++J;
    Out.PutBytes(S + I, J - I);
    if (J < N && !Out.Overflow) Out.Put(Cp1252High[S[J] - 0x80]);
    I = J + 1;
  }
}

// The iconv name of a Windows code page; empty for the pages this side does not convert.
void IconvName(uint32_t CodePage, char (&Name)[32]) {
  Name[0] = 0;
  struct TMap {
    uint32_t CodePage;
    const char* Name;
  };
  static constexpr TMap Named[] = {
      {20127, "ASCII"},       {20866, "KOI8-R"},      {21866, "KOI8-U"},      {28603, "ISO-8859-13"},
      {28605, "ISO-8859-15"}, {38598, "ISO-8859-8"},  {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"},
      {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"}, {51932, "EUC-JP"},      {51936, "EUC-CN"},
      {51949, "EUC-KR"},      {54936, "GB18030"},     {65000, "UTF-7"},       {10000, "MACINTOSH"},
      {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"}, {1361, "JOHAB"}, {20932, "EUC-JP"},
  };
  for (const TMap& M : Named)
    if (M.CodePage == CodePage) {
      std::snprintf(Name, sizeof(Name), "%s", M.Name);
      return;
    }
  if (CodePage >= 28591 && CodePage <= 28599)
    std::snprintf(Name, sizeof(Name), "ISO-8859-%u", CodePage - 28590);
  else if (CodePage >= 20273 && CodePage <= 20905)
    std::snprintf(Name, sizeof(Name), "IBM%u", CodePage - 20000);
  else if (CodePage >= 37 && CodePage <= 1258)
    std::snprintf(Name, sizeof(Name), "CP%u", CodePage);
}

// Decodes through iconv into UTF-16LE. Returns false with Error set on failure.
bool DecodeIconv(iconv_t Cd, const uint8_t* S, int32_t N, bool Strict, TUnitSink& Out, uint32_t& Error) {
  char* In = const_cast<char*>(reinterpret_cast<const char*>(S));
  size_t InLeft = size_t(N);
  char16_t Chunk[512];
  bool Flushed = false;
  while (!Out.Overflow) {
    char* OutP = reinterpret_cast<char*>(Chunk);
    size_t OutLeft = sizeof(Chunk);
    size_t R = InLeft > 0 ? iconv(Cd, &In, &InLeft, &OutP, &OutLeft) : iconv(Cd, nullptr, nullptr, &OutP, &OutLeft);
    int Err = R == size_t(-1) ? errno : 0;
    size_t Units = (sizeof(Chunk) - OutLeft) / 2;
    for (size_t K = 0; K < Units; ++K) Out.Put(Chunk[K]);
    if (Err == E2BIG) continue;
    if (Err == EILSEQ || Err == EINVAL) {
      if (Strict) {
        Error = ERROR_NO_UNICODE_TRANSLATION;
        return false;
      }
      Out.Put(0xFFFD);
      ++In;
      --InLeft;
      iconv(Cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (Err != 0) {
      Error = ERROR_INVALID_PARAMETER;
      return false;
    }
    if (InLeft == 0) {
      if (Flushed) break;
      Flushed = true;  // one more call writes what a stateful page still holds
    }
  }
  return true;
}

}  // namespace

int32_t PlatformMultiByteToWideChar(uint32_t CodePage, uint32_t Flags, const char* Src, int32_t SrcLen, char16_t* Dst,
                                    int32_t DstLen) {
  if (Src == nullptr || SrcLen == 0 || SrcLen < -1 || DstLen < 0 || (DstLen > 0 && Dst == nullptr)) {
    PlatformSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (SrcLen == -1) SrcLen = int32_t(std::strlen(Src) + 1);
  if (CodePage == CP_ACP_ || CodePage == CP_OEMCP_ || CodePage == CP_THREAD_ACP_) CodePage = PlatformGetACP();
  const bool Strict = (Flags & MB_ERR_INVALID_CHARS) != 0;
  const auto* S = reinterpret_cast<const uint8_t*>(Src);
  TUnitSink Out{Dst, DstLen};
  uint32_t Error = ERROR_SUCCESS;

  if (CodePage == CP_UTF8_) {
    if ((Flags & ~MB_ERR_INVALID_CHARS) != 0) Error = ERROR_INVALID_FLAGS;
    else if (!DecodeUtf8(S, SrcLen, Strict, Out)) Error = ERROR_NO_UNICODE_TRANSLATION;
  } else if (CodePage == 1252) {
    DecodeCp1252(S, SrcLen, Out);
  } else {
    char Name[32];
    IconvName(CodePage, Name);
    iconv_t Cd = Name[0] != 0 ? iconv_open("UTF-16LE", Name) : iconv_t(-1);
    if (Cd == iconv_t(-1)) {
      Error = ERROR_INVALID_PARAMETER;
    } else {
      DecodeIconv(Cd, S, SrcLen, Strict, Out, Error);
      iconv_close(Cd);
    }
  }
  if (Error == ERROR_SUCCESS && Out.Overflow) Error = ERROR_INSUFFICIENT_BUFFER;
  if (Error != ERROR_SUCCESS) {
    PlatformSetLastError(Error);
    return 0;
  }
  return Out.Count;
}
