// General procedures shared by the base library and the service: a conditional value, raw
// memory operations, a cross-checked memory comparison and table checksum, 256-flag set
// operations, range tests and the quoting of a command-line word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "BsTypes.h"

// A when Condition holds, else B. Both values are evaluated by the caller before the choice.
// One operation serves every value type (pointers, handles, 32-bit signed and unsigned).
template <typename T>
constexpr T BsIfThen(bool Condition, T A, std::type_identity_t<T> B) {
  return Condition ? A : B;
}
// The wide-string member returns a copy of the chosen string.
inline std::u16string BsIfThen(bool Condition, const std::u16string& A, const std::u16string& B) {
  return Condition ? A : B;
}

// Raw memory operations; a Count of 0 or below does nothing.
void BsZeroMemory(void* P, int32_t Count);
void BsFillMemory(void* P, int32_t Count, uint8_t Value);
// Copies Count bytes from Source to Dest, correctly when the blocks overlap.
void BsMoveMemory(const void* Source, void* Dest, int32_t Count);

// Whether the first Length bytes of the blocks are equal (true for Length 0). Runs a second,
// independent comparison and asserts that both agree ("BsProcs#4").
bool BsCompareMemory(const void* P1, const void* P2, int32_t Length);

// The library's table checksum: from the caller's initial value, without final inversion, each
// byte b gives k = (crc xor b) and FFh and crc = (crc shr 8) xor the 32-bit little-endian value
// read at byte offset k of the reflected CRC-32 table (not entry k). This is not CRC-32: "abc"
// from 0 gives 5C6277B7h. Class signatures stored in streams depend on this exact computation.
// Runs a second, independent implementation and asserts that both agree ("BsProcs#15").
// Count 0, or no data, returns CRC unchanged.
uint32_t BsCRC32(uint32_t CRC, const void* Data, uint32_t Count);

// 256-flag sets, each operation cross-checked against the set read as a bit string.
void BsFlagsInclude(TBsFlags& Flags, uint8_t Flag);                // "BsProcs#18"
bool BsFlagsAny(const TBsFlags& Flags);                           // "BsProcs#26"
bool BsFlagsEqual(const TBsFlags& A, const TBsFlags& B);           // "BsProcs#27"

// Min <= Value <= Max, signed and unsigned; Min above Max gives false.
constexpr bool BsInRange(int32_t Value, int32_t Min, int32_t Max) { return Min <= Value && Value <= Max; }
constexpr bool BsInRange(uint32_t Value, uint32_t Min, uint32_t Max) { return Min <= Value && Value <= Max; }

// Removes every code unit below 21h (blanks and control characters) from both ends; when the
// rest holds a blank before any NUL, wraps it in double quotes. Nothing inside is escaped; a
// tab does not cause quoting.
std::u16string BsQuoteIfSpace(std::u16string_view S);
