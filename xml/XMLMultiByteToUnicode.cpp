/*
 * Decodes bytes to UTF-16 units: code pages 1200 and 1201 are copied here, and every other one
 * goes to the platform's converter. The own path rejects odd or negative lengths, answers a size
 * query and checks room. It then copies the bytes and, for big-endian input, swaps each unit.
 */
#include "XMLMultiByteToUnicode.h"

#include <cstring>

#include "os/Platform.h"

namespace {

int32_t Utf16ToUnicode(bool ABigEndian, const uint8_t* ASource, int32_t ASourceLen, char16_t* ADest,
                       int32_t ADestLen) {
  // Odd counts (and -1 for terminated input) are refused: these paths take whole units only.
  if (ASourceLen % 2 != 0 || ASourceLen < 0 || ADestLen < 0) {
    PlatformSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int32_t Units = ASourceLen / 2;
  // A size query needs no buffer: 6 bytes give 3.
  if (ADestLen == 0) return Units;
  // Room for 2 units is too little for 6 bytes, so the result is 0 with ERROR_INSUFFICIENT_BUFFER.
  if (Units > ADestLen) {
    PlatformSetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (Units == 0) return 0;
  std::memcpy(ADest, ASource, size_t(ASourceLen));
  // The units were copied as bytes in little-endian order of the host.
  if (ABigEndian) SwapUtf16ByteOrder(ADest, Units);
  return Units;
}

}  // namespace

void SwapUtf16ByteOrder(char16_t* AUnits, int32_t ACount) {
  // The shift is done in int and truncated by the cast, so 0x3412 becomes 0x1234.
  for (int32_t I = 0; I < ACount; ++I) AUnits[I] = char16_t((AUnits[I] << 8) | (AUnits[I] >> 8));
}

int32_t Utf16LEToUnicode(uint32_t, const uint8_t* ASource, int32_t ASourceLen, char16_t* ADest, int32_t ADestLen) {
  return Utf16ToUnicode(false, ASource, ASourceLen, ADest, ADestLen);
}

int32_t Utf16BEToUnicode(uint32_t, const uint8_t* ASource, int32_t ASourceLen, char16_t* ADest, int32_t ADestLen) {
  return Utf16ToUnicode(true, ASource, ASourceLen, ADest, ADestLen);
}

int32_t MultiByteToUnicode(int32_t ACodePage, uint32_t AFlags, const uint8_t* ASource, int32_t ASourceLen,
                           char16_t* ADest, int32_t ADestLen) {
  switch (ACodePage) {
    case 1200: return Utf16LEToUnicode(AFlags, ASource, ASourceLen, ADest, ADestLen);
    case 1201: return Utf16BEToUnicode(AFlags, ASource, ASourceLen, ADest, ADestLen);
    default:
      return PlatformMultiByteToWideChar(uint32_t(ACodePage), AFlags, reinterpret_cast<const char*>(ASource),
                                         ASourceLen, ADest, ADestLen);
  }
}
