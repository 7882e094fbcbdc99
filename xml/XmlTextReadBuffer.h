// A decoding window over a byte stream: reads the stream in blocks, decodes them into a window
// of UTF-16 units that is always followed by a 0 unit, and lets a scanner move through the
// window and ask for more. A refill keeps the units from the scanner's position on.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/Streams.h"

// Code-page selectors besides the Windows code pages.
constexpr int32_t cpAutoDetectXml = 9998;   // byte-order mark, zero bytes, XML declaration
constexpr int32_t cpAutoDetectText = 9999;  // byte-order mark, else UTF-8 when the bytes are UTF-8

class TTextReadBuffer {
public:
  static constexpr int32_t ByteBlockSize = 16384;
  static constexpr int32_t MaxWindowChars = 4095;  // the 0 unit follows in the array
  // A refill reads the stream when fewer bytes than this remain undecoded; with more room than
  // this, a refill decodes no more bytes than the room counts units.
  static constexpr int32_t RefillThreshold = 80;

  // Opens the file for reading (others may read, not write); the buffer owns that stream.
  TTextReadBuffer(const std::u16string& AFileName, int32_t ACodePage);
  // Reads the first block from the stream's current position and settles the code page.
  TTextReadBuffer(TStream* AStream, bool AOwnsStream, int32_t ACodePage);
  ~TTextReadBuffer();
  TTextReadBuffer(const TTextReadBuffer&) = delete;
  TTextReadBuffer& operator=(const TTextReadBuffer&) = delete;

  // Compacts the window (keeps the units from CharsPos on, at index 0) and decodes more units
  // after them. Returns the number decoded, 0 when none came; after the end of the text, the
  // units still unread, changing nothing. Chars may change: read it again after each call.
  int32_t ReadText();

  // The ALength units at window index APos; EArgumentException "Indexes out of bounds" when
  // they do not lie within the window.
  std::u16string GetText(int32_t APos, int32_t ALength) const;
  // APrefix followed by those units.
  std::u16string GetTextWithPrefix(char16_t APrefix, int32_t APos, int32_t ALength) const;

  const char16_t* Chars() const { return FCurrentChars; }
  int32_t CharsPos() const { return FCurrentCharsPos; }
  void SetCharsPos(int32_t AValue) { FCurrentCharsPos = AValue; }
  int32_t CharsLoaded() const { return FCurrentCharsLoaded; }
  int32_t CharsRead() const { return FCurrentCharsRead; }
  int32_t LineNo() const { return FLineNo; }
  int32_t LinePos() const { return FCurrentCharsRead + FCurrentCharsPos - FLineStartPos; }
  // The code page used for decoding, after detection.
  int32_t CodePage() const { return FCodePage; }

private:
  void Init(int32_t ACodePage);
  int32_t FillByteBuffer();
  // Each returns the span's length after trimming an incomplete character off its end.
  // AAtStreamEnd: no byte follows the span, so an incomplete character there is an error.
  static int32_t CheckUtf16LETail(const uint8_t* ASpan, int32_t ALength, bool AAtStreamEnd);
  static int32_t CheckUtf16BETail(const uint8_t* ASpan, int32_t ALength, bool AAtStreamEnd);
  static int32_t CheckUtf8Tail(const uint8_t* ASpan, int32_t ALength, bool AAtStreamEnd);
  int32_t CheckTail(const uint8_t* ASpan, int32_t ALength, bool AAtStreamEnd) const;

  TStream* FStream;
  bool FOwnsStream;
  int32_t FCodePage = 0;
  uint8_t FByteBuffer1[ByteBlockSize];
  uint8_t FByteBuffer2[ByteBlockSize];
  // Points into FByteBuffer1 or FByteBuffer2, or into the stream's memory when it is read there.
  uint8_t* FCurrentBytes;
  uint8_t* FSecondaryBytes;
  int32_t FCurrentBytesPos = 0;
  int32_t FCurrentBytesLoaded = 0;
  char16_t FCharBuffer1[MaxWindowChars + 1];
  char16_t FCharBuffer2[MaxWindowChars + 1];
  char16_t* FCurrentChars;
  char16_t* FSecondaryChars;
  int32_t FCurrentCharsPos = 0;
  int32_t FCurrentCharsLoaded = 0;
  int32_t FCurrentCharsRead = 0;
  bool FIsStreamEof = false;
  bool FIsTextEof = false;
  int32_t FLineNo = 0;
  int32_t FLineStartPos = 0;
  // The memory of a memory stream that is read in place (null: read through the stream).
  const uint8_t* FSourceMemory = nullptr;
  int64_t FSourceSize = 0;
};
