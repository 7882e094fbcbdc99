#include "XmlTextReadBuffer.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "XMLMultiByteToUnicode.h"
#include "XmlSimpleFile.h"
#include "XmlTextEncodingDetector.h"
#include "os/Platform.h"
#include "runtime/Exceptions.h"

TTextReadBuffer::TTextReadBuffer(const std::u16string& AFileName, int32_t ACodePage)
    : TTextReadBuffer(new TFileStream(AFileName, fmOpenRead | fmShareDenyWrite), true, ACodePage) {}

TTextReadBuffer::TTextReadBuffer(TStream* AStream, bool AOwnsStream, int32_t ACodePage)
    : FStream(AStream),
      FOwnsStream(AOwnsStream),
      FCurrentBytes(FByteBuffer1),
      FSecondaryBytes(FByteBuffer2),
      FCurrentChars(FCharBuffer1),
      FSecondaryChars(FCharBuffer2) {
  // The runtime's own memory streams are read where their bytes are: the current block is
  // then a window on that memory, which moves on instead of being copied into. Only these
  // exact classes, whose Read hands out every byte asked for: a class derived from them may
  // read otherwise.
  const std::type_info* Type = AStream ? &typeid(*AStream) : nullptr;
  if (Type && (*Type == typeid(TReadOnlyMemoryStream) || *Type == typeid(TMemoryStream) ||
               *Type == typeid(TStringReaderStream))) {
    auto* Memory = static_cast<TCustomMemoryStream*>(AStream);
    const int64_t Pos = Memory->Position();
    FSourceMemory = static_cast<const uint8_t*>(Memory->Memory());
    FSourceSize = Memory->Size();
    if (FSourceMemory != nullptr && Pos >= 0 && Pos <= FSourceSize) {
      FCurrentBytes = const_cast<uint8_t*>(FSourceMemory) + Pos;
    } else {
      FSourceMemory = nullptr;  // read through the stream, which then gives nothing
    }
  }
  FCharBuffer1[0] = 0;
  FCharBuffer2[0] = 0;
  try {
    Init(ACodePage);
  } catch (...) {
    // The destructor does not run for a failed construction: release an owned stream here.
    if (FOwnsStream) delete FStream;
    throw;
  }
}

TTextReadBuffer::~TTextReadBuffer() {
  if (FOwnsStream) delete FStream;
}

void TTextReadBuffer::Init(int32_t ACodePage) {
  // Detection looks at the first block only, so that block is filled as far as the stream
  // allows even when it hands out its bytes in small pieces.
  while (FillByteBuffer() > 0 && FCurrentBytesLoaded < ByteBlockSize) {
  }

  int32_t BomLen = 0;
  if (ACodePage == cpAutoDetectText) {
    FCodePage = TEncodingDetector::DetectCodePage_Text(FCurrentBytes, FCurrentBytesLoaded, BomLen, 65001);
  } else if (ACodePage == cpAutoDetectXml) {
    FCodePage = TEncodingDetector::DetectCodePage_Xml(FCurrentBytes, FCurrentBytesLoaded, BomLen);
  } else {
    // A mark is skipped only when it names the code page asked for; otherwise it is text.
    if (TEncodingDetector::DetectBOM(FCurrentBytes, FCurrentBytesLoaded, BomLen) != ACodePage) BomLen = 0;
    FCodePage = ACodePage;
  }
  FCurrentBytesPos = BomLen;
}

int32_t TTextReadBuffer::FillByteBuffer() {
  if (FIsStreamEof) return 0;
  const int32_t Kept = FCurrentBytesLoaded - FCurrentBytesPos;
  if (FSourceMemory != nullptr) {
    // The same block as a read would fill, without the copy: the kept bytes lie right before
    // the stream's position in its memory, so the block starts at the first of them.
    FCurrentBytes += FCurrentBytesPos;
    FCurrentBytesPos = 0;
    FCurrentBytesLoaded = Kept;
    const int32_t Wanted = ByteBlockSize - Kept;
    if (Wanted <= 0) return 0;
    const int64_t Pos = FCurrentBytes + Kept - FSourceMemory;
    const int32_t Got = int32_t(std::min<int64_t>(Wanted, FSourceSize - Pos));
    if (Got <= 0) {
      FIsStreamEof = true;
      return 0;
    }
    FStream->Seek(Got, TSeekOrigin::soCurrent);
    FCurrentBytesLoaded += Got;
    return Got;
  }
  if (Kept > 0 && FCurrentBytesPos > 0) {
    std::memcpy(FSecondaryBytes, FCurrentBytes + FCurrentBytesPos, size_t(Kept));
    std::swap(FCurrentBytes, FSecondaryBytes);
  }
  FCurrentBytesPos = 0;
  FCurrentBytesLoaded = Kept;
  const int32_t Wanted = ByteBlockSize - Kept;
  if (Wanted <= 0) return 0;
  const int32_t Got = FStream->Read(FCurrentBytes + Kept, Wanted);
  if (Got <= 0) {
    FIsStreamEof = true;
    return 0;
  }
  FCurrentBytesLoaded += Got;
  return Got;
}

namespace {

// The tail check of both UTF-16 byte orders.
int32_t CheckUtf16Tail(const uint8_t* ASpan, int32_t ALength, bool AAtStreamEnd, bool ABigEndian) {
  if (ALength <= 0) return ALength;
  if (ALength % 2 != 0) --ALength;  // a lone last byte is dropped without a report
  if (ALength < 2) return ALength;
  auto UnitAt = [&](int32_t AByte) {
    return ABigEndian ? uint16_t((ASpan[AByte] << 8) | ASpan[AByte + 1]) : uint16_t(ASpan[AByte] | (ASpan[AByte + 1] << 8));
  };
  const uint16_t Last = UnitAt(ALength - 2);
  if (Last < 0xD800 || Last > 0xDFFF) return ALength;
  if (Last <= 0xDBFF) {
    if (AAtStreamEnd) throw EEncodingError(u"Incomplete UTF-16 char at the end of the stream");
    return ALength - 2;  // the pair is carried whole into the next call
  }
  if (ALength >= 4) {
    const uint16_t Before = UnitAt(ALength - 4);
    if (Before >= 0xD800 && Before <= 0xDBFF) return ALength;
  }
  throw EEncodingError(u"Invalid UTF-16 char sequence");
}

}  // namespace

int32_t TTextReadBuffer::CheckUtf16LETail(const uint8_t* ASpan, int32_t ALength, bool AAtStreamEnd) {
  return CheckUtf16Tail(ASpan, ALength, AAtStreamEnd, false);
}

int32_t TTextReadBuffer::CheckUtf16BETail(const uint8_t* ASpan, int32_t ALength, bool AAtStreamEnd) {
  return CheckUtf16Tail(ASpan, ALength, AAtStreamEnd, true);
}

int32_t TTextReadBuffer::CheckUtf8Tail(const uint8_t* ASpan, int32_t ALength, bool AAtStreamEnd) {
  if (ALength <= 0 || ASpan[ALength - 1] < 0x80) return ALength;
  int32_t I = ALength - 1;
  if ((ASpan[I] & 0xC0) == 0xC0) {
    if (AAtStreamEnd) throw EEncodingError(u"Incomplete UTF-8 char at the end of the stream");
    return ALength - 1;
  }
  int32_t N = 0;
  while (I > 0 && (ASpan[I] & 0xC0) == 0x80) {
    --I;
    ++N;
  }
  const uint8_t Lead = ASpan[I];
  if ((Lead & 0xC0) == 0x80) throw EEncodingError(u"Incomplete UTF-8 char without char header");
  if (N > 5) throw EEncodingError(u"Invalid UTF-8 char sequence");
  // A lead byte announces N continuation bytes by N + 1 leading one bits and a zero bit.
  const uint8_t Mask = uint8_t(0xFF << (6 - N));
  const uint8_t Pattern = uint8_t(0xFF << (7 - N));
  if ((Lead & Mask) == Pattern) return ALength;
  if (AAtStreamEnd) throw EEncodingError(u"Incomplete UTF-8 char at the end of the stream");
  return I;
}

int32_t TTextReadBuffer::CheckTail(const uint8_t* ASpan, int32_t ALength, bool AAtStreamEnd) const {
  switch (FCodePage) {
    case 1200: return CheckUtf16LETail(ASpan, ALength, AAtStreamEnd);
    case 1201: return CheckUtf16BETail(ASpan, ALength, AAtStreamEnd);
    case 65001: return CheckUtf8Tail(ASpan, ALength, AAtStreamEnd);
    default: return ALength;
  }
}

int32_t TTextReadBuffer::ReadText() {
  if (FIsTextEof) return FCurrentCharsLoaded - FCurrentCharsPos;
  if (FCurrentCharsPos < 0 || FCurrentCharsPos > FCurrentCharsLoaded)
    throw EArgumentException(u"Indexes out of bounds");

  // Keep the units from CharsPos on: copied once to the other array, which becomes current.
  const int32_t Kept = FCurrentCharsLoaded - FCurrentCharsPos;
  if (Kept > 0 && FCurrentCharsPos > 0) {
    std::memcpy(FSecondaryChars, FCurrentChars + FCurrentCharsPos, size_t(Kept) * sizeof(char16_t));
    std::swap(FCurrentChars, FSecondaryChars);
  }
  FCurrentCharsRead += FCurrentCharsPos;
  FCurrentCharsLoaded = Kept;
  FCurrentCharsPos = 0;
  FCurrentChars[Kept] = 0;
  const int32_t Room = MaxWindowChars - Kept;

  // The code pages without a tail check may have a double- or multi-byte character cut by the
  // span's end. When bytes follow the span, an invalid end is taken for such a cut: up to three
  // bytes are left for the next call before the error counts.
  const bool HasTailCheck = FCodePage == 1200 || FCodePage == 1201 || FCodePage == 65001;
  const uint8_t* Span;
  int32_t SpanLen;
  int32_t Available;
  int32_t CutForSplitChar;
  auto ShortenSplitChar = [&](uint32_t AError) {
    const bool BytesFollow = SpanLen < Available || !FIsStreamEof;
    if (HasTailCheck || AError != ERROR_NO_UNICODE_TRANSLATION || !BytesFollow || CutForSplitChar >= 3 ||
        SpanLen <= 1)
      return false;
    --SpanLen;
    ++CutForSplitChar;
    return true;
  };
  // A rejected span that cannot be cut (a lead byte alone, or all that is left after cuts) and
  // holds every undecoded byte while the stream has more: the character goes on in bytes not
  // read yet (a slow stream hands them out one at a time), so it is carried into a longer span.
  auto NeedsMoreBytes = [&](uint32_t AError) {
    return !HasTailCheck && AError == ERROR_NO_UNICODE_TRANSLATION && SpanLen <= 1 &&
           SpanLen + CutForSplitChar == Available && !FIsStreamEof;
  };

  int32_t Decoded;
  for (;;) {
    for (;;) {
      if (FCurrentBytesLoaded - FCurrentBytesPos < RefillThreshold) FillByteBuffer();
      Available = FCurrentBytesLoaded - FCurrentBytesPos;
      SpanLen = (Room > RefillThreshold && Available > Room) ? Room : Available;
      Span = FCurrentBytes + FCurrentBytesPos;
      SpanLen = CheckTail(Span, SpanLen, FIsStreamEof && SpanLen == Available);
      if (SpanLen > 0) break;
      if (FIsStreamEof) {
        FIsTextEof = true;
        return 0;
      }
      // The bytes so far end inside a character and the stream has more: read on rather than
      // taking the pause of a slow stream for the end of the text.
      FillByteBuffer();
    }
    // A window full of kept units leaves no room; the decoder must not be asked with room 0.
    if (Room <= 0) RaiseLastOSError(ERROR_INSUFFICIENT_BUFFER);
    CutForSplitChar = 0;
    bool ReadOn = false;

    // With little room the span is not limited to it and may decode to more units than fit.
    // Count first and shorten the span until it fits: some decoders (Wine's UTF-8) report
    // success after writing only the high surrogate of a pair that does not fit.
    if (Room <= RefillThreshold) {
      for (;;) {
        const int32_t Needed = MultiByteToUnicode(FCodePage, MB_ERR_INVALID_CHARS, Span, SpanLen, nullptr, 0);
        if (Needed <= 0) {
          const uint32_t Error = PlatformGetLastError();
          if (ShortenSplitChar(Error)) continue;
          if (NeedsMoreBytes(Error)) {
            ReadOn = true;
            break;
          }
          RaiseLastOSError(Error);
        }
        if (Needed <= Room) break;
        SpanLen = CheckTail(Span, SpanLen - (Needed - Room), false);
        if (SpanLen <= 0) RaiseLastOSError(ERROR_INSUFFICIENT_BUFFER);
        CutForSplitChar = 0;  // a new end, which may cut a character of its own
      }
    }

    while (!ReadOn) {
      Decoded = MultiByteToUnicode(FCodePage, MB_ERR_INVALID_CHARS, Span, SpanLen, FCurrentChars + Kept, Room);
      if (Decoded > 0) break;
      const uint32_t Error = PlatformGetLastError();
      if (ShortenSplitChar(Error)) continue;
      if (NeedsMoreBytes(Error)) {
        ReadOn = true;
        break;
      }
      if (Error != ERROR_INSUFFICIENT_BUFFER) RaiseLastOSError(Error);
      const int32_t Needed = MultiByteToUnicode(FCodePage, MB_ERR_INVALID_CHARS, Span, SpanLen, nullptr, 0);
      if (Needed <= 0) RaiseLastOSError(PlatformGetLastError());
      if (Needed <= Room) RaiseLastOSError(ERROR_INSUFFICIENT_BUFFER);
      // Shorten the span and let it end on a character boundary again; the cut bytes follow, so
      // an incomplete character at the new end is carried, not an error.
      SpanLen = CheckTail(Span, SpanLen - (Needed - Room), false);
      if (SpanLen <= 0) RaiseLastOSError(ERROR_INSUFFICIENT_BUFFER);
      CutForSplitChar = 0;
    }
    if (!ReadOn) break;
    // Round again: with so few bytes left the refill above reads on, and each round gets at
    // least one byte more or finds the stream's end, where the same span is then an error.
  }

  FCurrentChars[Kept + Decoded] = 0;
  FCurrentBytesPos += SpanLen;
  FCurrentCharsLoaded += Decoded;
  if (FIsStreamEof && FCurrentBytesPos == FCurrentBytesLoaded) FIsTextEof = true;
  return Decoded;
}

std::u16string TTextReadBuffer::GetText(int32_t APos, int32_t ALength) const {
  if (APos < 0 || ALength < 0 || APos + ALength > FCurrentCharsLoaded) throw EArgumentException(u"Indexes out of bounds");
  if (ALength == 0) return std::u16string();
  return std::u16string(FCurrentChars + APos, size_t(ALength));
}

std::u16string TTextReadBuffer::GetTextWithPrefix(char16_t APrefix, int32_t APos, int32_t ALength) const {
  if (APos < 0 || ALength < 0 || APos + ALength > FCurrentCharsLoaded) throw EArgumentException(u"Indexes out of bounds");
  std::u16string Result;
  Result.reserve(size_t(ALength) + 1);
  Result.push_back(APrefix);
  Result.append(FCurrentChars + APos, size_t(ALength));
  return Result;
}
