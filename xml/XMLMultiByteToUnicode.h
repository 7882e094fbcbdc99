// The decoder entry of the XML library, with the parameters and the result contract of the
// platform's MultiByteToWideChar: UTF-16LE (1200) and UTF-16BE (1201) are decoded here, every
// other code page by the platform.
#pragma once

#include <cstdint>

// Decodes ASourceLen bytes of code page ACodePage into ADest (room for ADestLen units). With
// ADestLen = 0 returns the number of units needed and writes nothing. Returns the number
// written, or 0 with the reason in the thread's last-error value. No terminating zero.
int32_t MultiByteToUnicode(int32_t ACodePage, uint32_t AFlags, const uint8_t* ASource, int32_t ASourceLen,
                           char16_t* ADest, int32_t ADestLen);

// The own UTF-16 paths, with the same contract. The flags are not consulted: unpaired
// surrogates pass through unchanged.
int32_t Utf16LEToUnicode(uint32_t AFlags, const uint8_t* ASource, int32_t ASourceLen, char16_t* ADest,
                         int32_t ADestLen);
int32_t Utf16BEToUnicode(uint32_t AFlags, const uint8_t* ASource, int32_t ASourceLen, char16_t* ADest,
                         int32_t ADestLen);

// Exchanges the two bytes of each of the first ACount units in place.
void SwapUtf16ByteOrder(char16_t* AUnits, int32_t ACount);
