// Binary stream primitives of the base library: fixed-width values (least significant byte
// first), variable-length integers (most significant byte first), version numbers and
// versioned strings, and the library's storage exceptions.
//
// Every primitive reads or writes at the stream's current position and leaves the position
// behind what it handled; nothing here seeks. A stream that ends early fails with the
// runtime's EReadError "Stream read error", one that takes fewer bytes than written with
// EWriteError "Stream write error".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "BsClasses.h"
#include "BsFastVector.h"
#include "BsTypes.h"
#include "os/Platform.h"
#include "runtime/Exceptions.h"
#include "runtime/Streams.h"

// The base of the library's storage errors.
ZORU_DECLARE_EXCEPTION(EBsStorage, Exception)
// A stored version is newer than the reader knows; the message names what was read.
ZORU_DECLARE_EXCEPTION(EBsStorageNewerVersion, EBsStorage)
// A stored object belongs to another class; the message is the loading class's name.
ZORU_DECLARE_EXCEPTION(EBsStorageClassMismatch, EBsStorage)

// The largest value a variable-length integer holds.
constexpr uint32_t BsMaxVLI = 0x3FFFFFFF;
// Code page argument of ReadRawStringVLI that stands for the system's ANSI code page.
constexpr uint16_t BsCodePageAnsi = 0xFFFF;

// 8-bit text as read from a stream, unconverted, with the code page it is written in.
struct TBsRawString {
  std::string Bytes;
  uint32_t CodePage = 0;
};

// One byte. A Boolean goes through the same pair: written as 1 or 0, read as true when not 0.
uint8_t ReadByte(TStream& S);
void WriteByte(TStream& S, uint8_t Value);

// 16-bit unsigned, least significant byte first.
uint16_t ReadWord(TStream& S);
void WriteWord(TStream& S, uint16_t Value);

// 32-bit signed, least significant byte first.
int32_t ReadInt32(TStream& S);

// A GUID in its binary layout: 32-bit, 16-bit and 16-bit fields least significant byte
// first, then the eight bytes of the last field.
void ReadGUID(TStream& S, TGUID& Value);
void WriteGUID(TStream& S, const TGUID& Value);

// Variable-length unsigned integer of 1 to 4 bytes (0 .. 3FFFFFFFh). The two top bits of the
// first byte count the bytes that follow; the value is stored most significant bits first.
// The writer uses the shortest form; the reader accepts the longer forms too. A value out of
// range fails the check "BsStream#4" and writes nothing.
uint32_t ReadVLI(TStream& S);
void WriteVLI(TStream& S, uint32_t Value);

// A version number (a VLI). Reading a version above MaxVersion raises EBsStorageNewerVersion
// with Name as its message, after the version's bytes have been read.
int32_t ReadVersionNumber(TStream& S, int32_t MaxVersion, std::u16string_view Name);
void WriteVersionNumber(TStream& S, int32_t Version);

// The current string format: version number 1, the length in UTF-16 code units as a VLI, then
// the code units, least significant byte first. ReadString accepts versions 0 and 1.
void WriteString(TStream& S, std::u16string_view Value);
std::u16string ReadString(TStream& S);

// A VLI count of UTF-16 code units, then the units (no version number).
void WriteUnicodeStringVLI(TStream& S, std::u16string_view Value);
std::u16string ReadUnicodeStringVLI(TStream& S);

// A VLI count of bytes, then the bytes, unconverted. CodePage BsCodePageAnsi (FFFFh) stands for
// the system's ANSI code page.
void ReadRawStringVLI(TStream& S, uint16_t CodePage, TBsRawString& Raw);
// A VLI count of bytes in the system's ANSI code page, converted to UTF-16.
std::u16string ReadAnsiStringVLI(TStream& S);
// A 32-bit count of bytes in the system's ANSI code page, converted to UTF-16; a count of 0 or
// below is the empty string.
std::u16string ReadAnsiStringInt32(TStream& S);

// Reads a string written in the current format (Compat false) or in one of the older formats
// (Compat true): 0 an Int32 byte count and ANSI bytes, 1 and 2 a VLI byte count and ANSI
// bytes, 3 a VLI count of UTF-16 units. Another format fails the check "BsStream#7" and reads
// nothing; Value is emptied first in every case.
void ReadStringCompat(TStream& S, bool Compat, uint8_t CompatFormat, std::u16string& Value);

// ---------------------------------------------------------------------------------------------
// The registry of polymorphic classes

// Class references by class stream identifier, kept sorted by BsASCIIString.Compare without
// regard to case; an identifier is there at most once. A new registry holds the identifier
// "0" with no class.
class TRegisteredPolymorphicClasses : public TBsFastVector {
  BS_CLASS(TRegisteredPolymorphicClasses, TBsFastVector)

public:
  // An item. Items are moved as raw bytes, so the identifier is an owned pointer (null for
  // the empty identifier).
  struct TItem {
    TBsClassRef ClassType;
    TASCIIString* ClassStreamID;
  };

  ~TRegisteredPolymorphicClasses() override;

  // Inserts the pair at its sorted place; false (and nothing inserted) when an equal
  // identifier is there already.
  bool Add(TBsClassRef ClassType, const TASCIIString& ClassStreamID);

  // The item at Index (0 .. Count - 1).
  TBsClassRef ClassTypeAt(int32_t Index);
  TASCIIString ClassStreamIDAt(int32_t Index);

protected:
  TRegisteredPolymorphicClasses();
};

// The process-wide registry, created on the first call (the start-up of BsClasses, on the main
// thread) and freed by the exit of BsStream.
TRegisteredPolymorphicClasses& RegisteredPolymorphicClasses();

// Registers ClassType under ClassStreamID. An identifier that is there already (compared
// without regard to case) fails the check "BsStream#1" and leaves the registry unchanged.
void RegisterClassType(TBsClassRef ClassType, const TASCIIString& ClassStreamID);

// Unit start-up (nothing) and exit (frees the registry).
void BsStreamStartup();
void BsStreamShutdown();
