/*
 * Converts between UTF-8 and UTF-16 and offers ASCII-only case changes, trimming and a 32-bit
 * integer parser. The UTF-8 decoder never fails: each byte it cannot place becomes one U+FFFD, and
 * the encoder turns each unpaired surrogate into U+FFFD, so both accept any input.
 */
#include "runtime/TextUtils.h"

std::u16string Utf8ToUtf16(std::string_view S) {
  std::u16string Out;
  Out.reserve(S.size());
  size_t I = 0;
  const size_t N = S.size();
  while (I < N) {
    unsigned char B = static_cast<unsigned char>(S[I]);
    uint32_t Cp;
    size_t Len;
    if (B < 0x80) {
      Out += char16_t(B);
      ++I;
      continue;
    } else if (B >= 0xC2 && B <= 0xDF) {
      Cp = B & 0x1F;
      Len = 2;
    } else if (B >= 0xE0 && B <= 0xEF) {
      Cp = B & 0x0F;
      Len = 3;
    } else if (B >= 0xF0 && B <= 0xF4) {
      Cp = B & 0x07;
      Len = 4;
    } else {
      Out += u'\xFFFD';
      ++I;
      continue;
    }
    bool Ok = I + Len <= N;
    for (size_t K = 1; Ok && K < Len; ++K) {
      unsigned char T = static_cast<unsigned char>(S[I + K]);
      if ((T & 0xC0) != 0x80) Ok = false;
      else Cp = (Cp << 6) | (T & 0x3F);
    }
    // Rejects overlong forms, surrogate code points and values past U+10FFFF: E0 80 80 decodes to
    // 0, below 0x800, and gives U+FFFD.
    if (Ok && ((Len == 3 && (Cp < 0x800 || (Cp >= 0xD800 && Cp <= 0xDFFF))) || (Len == 4 && (Cp < 0x10000 || Cp > 0x10FFFF))))
      Ok = false;
    // Only the lead byte is replaced and skipped, so the bytes after it are looked at again as
    // leads.
    if (!Ok) {
      Out += u'\xFFFD';
      ++I;
      continue;
    }
    // U+1F600 leaves 0xF600 after the subtraction, which gives 0xD83D then 0xDE00.
    if (Cp >= 0x10000) {
      Cp -= 0x10000;
      Out += char16_t(0xD800 + (Cp >> 10));
      Out += char16_t(0xDC00 + (Cp & 0x3FF));
    } else {
      Out += char16_t(Cp);
    }
    I += Len;
  }
  return Out;
}

std::string Utf16ToUtf8(std::u16string_view S) {
  std::string Out;
  Out.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    uint32_t Cp = S[I];
    // A high surrogate followed by a low one joins into one code point; either one alone is
    // written as U+FFFD, the bytes EF BF BD.
    if (Cp >= 0xD800 && Cp <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
      Cp = 0x10000 + ((Cp - 0xD800) << 10) + (S[I + 1] - 0xDC00);
      ++I;
    } else if (Cp >= 0xD800 && Cp <= 0xDFFF) {
      Cp = 0xFFFD;
    }
    if (Cp < 0x80) {
      Out += char(Cp);
    } else if (Cp < 0x800) {
      Out += char(0xC0 | (Cp >> 6));
      Out += char(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
      Out += char(0xE0 | (Cp >> 12));
      Out += char(0x80 | ((Cp >> 6) & 0x3F));
      Out += char(0x80 | (Cp & 0x3F));
    } else {
      Out += char(0xF0 | (Cp >> 18));
      Out += char(0x80 | ((Cp >> 12) & 0x3F));
      Out += char(0x80 | ((Cp >> 6) & 0x3F));
      Out += char(0x80 | (Cp & 0x3F));
    }
  }
  return Out;
}

std::u16string AsciiToUtf16(std::string_view S) { return std::u16string(S.begin(), S.end()); }

std::u16string IntToStr(int64_t Value) { return AsciiToUtf16(std::to_string(Value)); }
std::u16string UIntToStr(uint64_t Value) { return AsciiToUtf16(std::to_string(Value)); }

std::u16string UpperCaseAscii(std::u16string_view S) {
  std::u16string R(S);
  for (auto& C : R)
    if (C >= u'a' && C <= u'z') C = char16_t(C - 32);
  return R;
}

std::u16string LowerCaseAscii(std::u16string_view S) {
  std::u16string R(S);
  for (auto& C : R)
    if (C >= u'A' && C <= u'Z') C = char16_t(C + 32);
  return R;
}

bool SameTextAscii(std::u16string_view A, std::u16string_view B) {
  // Unequal lengths answer false without copying.
  return A.size() == B.size() && UpperCaseAscii(A) == UpperCaseAscii(B);
}

// Every unit up to the space, control characters included, counts as blank.
std::u16string Trim(std::u16string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= u' ') ++B;
  while (E > B && S[E - 1] <= u' ') --E;
  return std::u16string(S.substr(B, E - B));
}

bool TryStrToInt(std::u16string_view S, int32_t& Value) {
  // Only leading spaces are skipped; anything after the digits, a trailing space too, makes the
  // parse fail.
  size_t I = 0;
  while (I < S.size() && S[I] == u' ') ++I;
  bool Negative = false;
  if (I < S.size() && (S[I] == u'+' || S[I] == u'-')) Negative = S[I++] == u'-';
  unsigned Base = 10;
  if (I < S.size() && S[I] == u'$') {
    Base = 16;
    ++I;
  } else if (I + 1 < S.size() && S[I] == u'0' && (S[I + 1] == u'x' || S[I + 1] == u'X')) {
    Base = 16;
    I += 2;
  }
  // A sign or prefix without digits, or empty text, fails.
  if (I >= S.size()) return false;
  uint64_t Acc = 0;
  for (; I < S.size(); ++I) {
    char16_t C = S[I];
    unsigned D;
    if (C >= u'0' && C <= u'9') D = unsigned(C - u'0');
    else if (Base == 16 && C >= u'a' && C <= u'f') D = unsigned(C - u'a' + 10);
    else if (Base == 16 && C >= u'A' && C <= u'F') D = unsigned(C - u'A' + 10);
    else return false;
    Acc = Acc * Base + D;
    // Checking after each digit keeps Acc far from overflowing its 64 bits, however many digits
    // follow.
    if (Acc > 0xFFFFFFFFull) return false;
  }
  if (Base == 10) {
    // The negative limit is one larger, so -2147483648 parses.
    if (Negative ? Acc > 0x80000000ull : Acc > 0x7FFFFFFFull) return false;
    Value = Negative ? int32_t(-int64_t(Acc)) : int32_t(Acc);
  } else {
    // Hexadecimal text covers the whole 32-bit pattern, as 0xFFFFFFFF = -1.
    int32_t V = int32_t(uint32_t(Acc));
    Value = Negative ? int32_t(-int64_t(V)) : V;
  }
  return true;
}
