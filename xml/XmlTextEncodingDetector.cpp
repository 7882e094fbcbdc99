/*
 * Guesses the code page of a byte buffer: from a byte-order mark first, then, for XML, from where
 * zero bytes fall in the first four bytes and from the encoding that an XML declaration names, and
 * last by checking the bytes as UTF-8 (65001). The table drives that check: class 1 is a
 * single-byte character, 16 a continuation byte, 2 to 4 a lead byte needing one fewer continuation
 * bytes, and 0 a byte that never occurs.
 */
#include "XmlTextEncodingDetector.h"

#include <string>

#include "XmlTextEncoding.h"

// clang-format off
const uint8_t Utf8ByteClass[256] = {
  // 00..0F: TAB, LF, CR are characters
   0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0,
  // 10..1F: ESC is a character
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,
  // 20..7F
   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
  // 80..BF: continuation bytes
  16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,
  16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,
  16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,
  16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,
  // C0..DF: C0 and C1 would only give overlong forms
   0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
   2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
  // E0..EF
   3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
  // F0..FF: F5 and above lie beyond U+10FFFF
   4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

namespace {

inline bool IsXmlSpaceByte(uint8_t B) { return B == 0x09 || B == 0x0A || B == 0x0D || B == 0x20; }

inline bool IsEncodingNameByte(uint8_t B) {
  return (B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') || (B >= '0' && B <= '9') || B == '.' || B == '-' ||
         B == '_';
}

}  // namespace

// ABomLen is reset first, so it stays 0 whenever no mark is found.
int32_t TEncodingDetector::DetectBOM(const uint8_t* ABytes, int32_t ALength, int32_t& ABomLen) {
  ABomLen = 0;
  if (ALength < 2) return 0;
  const uint8_t* B = ABytes;
  if (B[0] == 0xFF && B[1] == 0xFE) {
    if (ALength >= 4 && B[2] == 0 && B[3] == 0) {
      ABomLen = 4;
      return 12000;
    }
    ABomLen = 2;
    return 1200;
  }
  if (B[0] == 0xFE && B[1] == 0xFF) {
    // FE FF 00 00 is a four-byte mark with no code page of its own.
    if (ALength >= 4 && B[2] == 0 && B[3] == 0) {
      ABomLen = 4;
      return 0;
    }
    ABomLen = 2;
    return 1201;
  }
  if (ALength >= 3 && B[0] == 0xEF && B[1] == 0xBB && B[2] == 0xBF) {
    ABomLen = 3;
    return 65001;
  }
  if (ALength >= 4 && B[0] == 0 && B[1] == 0 && B[2] == 0xFE && B[3] == 0xFF) {
    ABomLen = 4;
    return 12001;
  }
  return 0;
}

// FE FF 00 00 gives 0 here with ABomLen 4, so detection goes on past those four bytes.
int32_t TEncodingDetector::DetectXmlEncoding(const uint8_t* ABytes, int32_t ALength, int32_t& ABomLen) {
  int32_t Result = DetectBOM(ABytes, ALength, ABomLen);
  if (Result != 0 || ALength < 4) return Result;

  const uint8_t* End = ABytes + ALength;
  const uint8_t* P = ABytes + ABomLen;
  if (End - P < 4) return 0;
  const uint8_t B0 = P[0], B1 = P[1], B2 = P[2], B3 = P[3];
  // For example, "<?" as 00 3C 00 3F has B1 non-zero and gives 1201, while 00 00 00 3C gives
  // 12001; the mirrored patterns give 1200 and 12000.
  if (B0 == 0 && B2 == 0 && B3 != 0) return B1 == 0 ? 12001 : 1201;
  if (B0 != 0 && B1 == 0 && B3 == 0) return B2 == 0 ? 12000 : 1200;
  if (B0 == 0 || B1 == 0 || B2 == 0 || B3 == 0) return 0;

  const int32_t Declared = DeclaredEncoding(P, int32_t(End - P));
  // Without a declaration the result is 0; only a declaration that names no known encoding reaches
  // the UTF-8 check, which also accepts ASCII-only text (u8drUnknown).
  if (Declared == -1) return 0;
  if (Declared != 0) return Declared;

  const uint8_t* CheckEnd = End;
  return ValidateUTF8Sequence(ABytes + ABomLen, CheckEnd, true) != u8drInvalid ? 65001 : 0;
}

int32_t TEncodingDetector::DeclaredEncoding(const uint8_t* ABytes, int32_t ALength) {
  const uint8_t* P = ABytes;
  const uint8_t* const End = ABytes + ALength;
  while (P < End && IsXmlSpaceByte(*P)) ++P;
  static constexpr uint8_t XmlDeclStart[5] = {0x3C, 0x3F, 0x78, 0x6D, 0x6C};  // "<?xml"
  if (End - P < 6) return -1;
  for (int I = 0; I < 5; ++I)
    if (P[I] != XmlDeclStart[I]) return -1;
  P += 5;
  if (!IsXmlSpaceByte(*P)) return -1;
  return ReadEncodingDeclaration(P, End);
}

// Returns 0 when a '?' or the end comes before the keyword, the syntax breaks, or the name is
// unknown.
int32_t TEncodingDetector::ReadEncodingDeclaration(const uint8_t* APos, const uint8_t* AEnd) {
  const uint8_t* P = APos;
  // Find the keyword "encoding": an "e" after whitespace whose eighth letter is "g".
  for (;;) {
    while (P < AEnd && *P != '?' && *P != 'e') ++P;
    if (P >= AEnd || *P == '?') return 0;
    // In version="1.0" encoding="UTF-8" the "e" of version follows "v" and is skipped, while the
    // next one follows a space; P > APos keeps P[-1] in range.
    if (P > APos && IsXmlSpaceByte(P[-1])) break;
    if (AEnd - P < 2) return 0;
    P += 2;
  }
  // Only the eighth byte is compared, so the letters between "e" and "g" are not checked.
  if (AEnd - P <= 7 || P[7] != 'g') return 0;
  P += 8;

  while (P < AEnd && IsXmlSpaceByte(*P)) ++P;
  if (P >= AEnd || *P != '=') return 0;
  ++P;
  while (P < AEnd && IsXmlSpaceByte(*P)) ++P;
  if (P >= AEnd || (*P != '"' && *P != '\'')) return 0;
  const uint8_t Quote = *P++;

  const uint8_t* NameStart = P;
  while (P < AEnd && IsEncodingNameByte(*P)) ++P;
  // A space or any byte outside the name set ends the scan on a byte that is not the quote, which
  // gives 0.
  if (P >= AEnd || *P != Quote || P == NameStart) return 0;

  // The name's bytes are US-ASCII by construction.
  std::u16string Name(NameStart, P);
  return LookupEncodingCodePage(Name);
}

// On u8drInvalid or u8drIncomplete, ABytesEnd moves to the lead byte of the failing sequence. An
// empty range, or one holding single-byte characters only, gives u8drUnknown.
TUTF8DetectionResult TEncodingDetector::ValidateUTF8Sequence(const uint8_t* ABytesStart, const uint8_t*& ABytesEnd,
                                                             bool AThoroughValidation) {
  if (!(ABytesStart < ABytesEnd)) return u8drUnknown;
  TUTF8DetectionResult Result = u8drUnknown;
  const uint8_t* P = ABytesStart;
  const uint8_t* const End = ABytesEnd;
  while (P < End) {
    while (P < End && Utf8ByteClass[*P] == 1) ++P;
    if (P >= End) break;
    const uint8_t Class = Utf8ByteClass[*P];
    // Class 0 and a stray continuation byte (16) both have zero low bits.
    if ((Class & 0x0F) == 0) {
      ABytesEnd = P;
      return u8drInvalid;
    }
    const int32_t N = Class - 1;
    // The continuation bytes within the range are checked first: a sequence that the range
    // cuts is incomplete only when what it holds of it is well-formed.
    const int32_t Present = End - P - 1 < N ? int32_t(End - P - 1) : N;
    for (int32_t I = 1; I <= Present; ++I)
      if (Utf8ByteClass[P[I]] != 16) {
        ABytesEnd = P;
        return u8drInvalid;
      }
    // With E2 82 at the end of the range, N is 2 and one well-formed continuation byte is present,
    // so the result is u8drIncomplete; E2 41 gives u8drInvalid instead.
    if (Present < N) {
      ABytesEnd = P;
      return u8drIncomplete;
    }
    Result = u8drValid;
    if (!AThoroughValidation) return u8drValid;
    P += N + 1;
  }
  return Result;
}

// Without a mark, only a default of 65001 is tested; an empty or negative length passes as
// u8drUnknown.
int32_t TEncodingDetector::DetectCodePage_Text(const uint8_t* ABytes, int32_t ALength, int32_t& ABomLen,
                                               int32_t ADefaultCodePage) {
  int32_t Result = DetectBOM(ABytes, ALength, ABomLen);
  if (Result != 0) return Result;
  if (ADefaultCodePage == 65001) {
    const uint8_t* End = ABytes + (ALength > 0 ? ALength : 0);
    if (ValidateUTF8Sequence(ABytes, End, true) != u8drInvalid) return 65001;
  }
  return 0;
}

int32_t TEncodingDetector::DetectCodePage_Xml(const uint8_t* ABytes, int32_t ALength, int32_t& ABomLen) {
  return DetectXmlEncoding(ABytes, ALength, ABomLen);
}
