// Loads arbitrary bytes as an XML document under each detection selector and the main code
// pages. A load may fail with the reader's, the decoder's or the encoding check's error; when
// it succeeds, the saved text must load again and save to the same text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "XmlLibrary.h"
#include "XmlSimpleFile.h"
#include "XmlTextEncodingDetector.h"
#include "os/Platform.h"
#include "runtime/Exceptions.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

namespace {

[[noreturn]] void Fail(const char* What, int32_t CodePage, const std::u16string& Detail) {
  std::fprintf(stderr, "xml fuzz: %s (code page %d): %s\n", What, int(CodePage), Utf16ToUtf8(Detail).c_str());
  std::abort();
}

// The code page that the read buffer decodes with.
int32_t EffectiveCodePage(const uint8_t* Data, size_t Size, int32_t CodePage) {
  int32_t BomLen = 0;
  const int32_t Len = int32_t(Size < 16384 ? Size : 16384);
  if (CodePage == 9998) return TEncodingDetector::DetectCodePage_Xml(Data, Len, BomLen);
  if (CodePage == 9999) return TEncodingDetector::DetectCodePage_Text(Data, Len, BomLen, 65001);
  return CodePage;
}

// Errors that malformed input may legitimately cause.
bool ExpectedLoadError(const Exception& E, int32_t DecodingCodePage) {
  if (dynamic_cast<const EXmlException*>(&E) != nullptr) return true;
  if (dynamic_cast<const EEncodingError*>(&E) != nullptr) return true;
  if (const auto* Os = dynamic_cast<const EOSError*>(&E)) {
    // Bytes that the code page does not map, or a name that fills the whole window.
    // UTF-32 is detected but not converted by the system.
    if (Os->ErrorCode() == ERROR_INVALID_PARAMETER) return DecodingCodePage == 12000 || DecodingCodePage == 12001;
    return Os->ErrorCode() == ERROR_NO_UNICODE_TRANSLATION || Os->ErrorCode() == ERROR_INSUFFICIENT_BUFFER;
  }
  return false;
}

bool HasAdjacentTexts(const TXmlElement& E) {
  bool PreviousIsText = false;
  for (const TXmlNode* N : E.ChildNodes()) {
    const bool IsText = N->NodeType() == exntText;
    if (IsText && PreviousIsText) return true;
    PreviousIsText = IsText;
    if (N->NodeType() == exntElement || N->NodeType() == exntProcessingInstruction)
      if (HasAdjacentTexts(static_cast<const TXmlElement&>(*N))) return true;
  }
  return false;
}

bool HasAdjacentTexts(const TXmlSimpleFile& Doc) { return Doc.Root() != nullptr && HasAdjacentTexts(*Doc.Root()); }

// What SaveToString gives, made the long way: the bytes of SaveToStream with the byte-order
// mark, read back as UTF-8, every line followed by CR LF (a line ends at CR LF, CR or LF).
std::u16string SavedThroughStream(const TXmlSimpleFile& Doc) {
  TMemoryStream M;
  Doc.SaveToStream(M, true, 0);
  std::string Bytes = M.Bytes();
  const std::u16string Text = Utf8ToUtf16(std::string_view(Bytes).substr(3));
  std::u16string Result;
  size_t LineStart = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != u'\r' && Text[I] != u'\n') continue;
    Result.append(Text, LineStart, I - LineStart);
    Result.append(u"\r\n");
    if (Text[I] == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n') ++I;
    LineStart = I + 1;
  }
  if (LineStart < Text.size()) Result.append(Text, LineStart, std::u16string::npos) += u"\r\n";
  return Result;
}

// A stream over bytes in memory that is not one of the runtime's memory streams, so that the
// read buffer copies its blocks out of it rather than reading the memory in place.
class TPlainStream final : public TStream {
public:
  TPlainStream(const uint8_t* AData, size_t ASize) : FData(AData), FSize(int64_t(ASize)) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    const int64_t N = std::min<int64_t>(Count, FSize - FPos);
    if (N <= 0) return 0;
    std::memcpy(Buffer, FData + FPos, size_t(N));
    FPos += N;
    return int32_t(N);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FPos = Origin == TSeekOrigin::soBeginning ? Offset : Origin == TSeekOrigin::soCurrent ? FPos + Offset : FSize + Offset;
    return FPos;
  }

private:
  const uint8_t* FData;
  int64_t FSize;
  int64_t FPos = 0;
};

// The saved text of a load through AStream, or the class and message of its error.
std::u16string Outcome(TStream* AStream, int32_t CodePage) {
  TXmlSimpleFile Doc;
  try {
    Doc.LoadFromStream(AStream, true, CodePage);
  } catch (const Exception& E) {
    return std::u16string(E.ClassName()) + u": " + E.Message();
  }
  std::u16string Text;
  Doc.SaveToString(Text);
  return u"saved: " + Text;
}

void CheckOne(const uint8_t* Data, size_t Size, int32_t CodePage) {
  // Reading a memory stream in place gives what reading it block by block gives.
  const std::u16string InPlace = Outcome(new TReadOnlyMemoryStream(Data, int64_t(Size)), CodePage);
  const std::u16string Copied = Outcome(new TPlainStream(Data, Size), CodePage);
  if (InPlace != Copied) Fail("a memory stream reads otherwise than a stream", CodePage, InPlace + u"\n----\n" + Copied);

  TXmlSimpleFile Doc;
  try {
    Doc.LoadFromStream(new TReadOnlyMemoryStream(Data, int64_t(Size)), true, CodePage);
  } catch (const Exception& E) {
    if (!ExpectedLoadError(E, EffectiveCodePage(Data, Size, CodePage))) Fail(Utf16ToUtf8(E.ClassName()).c_str(), CodePage, E.Message());
    return;
  }
  std::u16string First, Second;
  Doc.SaveToString(First);
  if (First != SavedThroughStream(Doc)) Fail("SaveToString differs from SaveToStream read back", CodePage, First);
  TXmlSimpleFile Again;
  try {
    Again.LoadFromString(First);
  } catch (const Exception& E) {
    Fail("saved text does not load", CodePage, E.Message() + u"\n" + First);
  }
  Again.SaveToString(Second);
  if (First == Second) return;
  // Two texts side by side (a significant blank before and after a dropped comment, say) are
  // written as one run, which the reader's whitespace rules read as one text: such a document
  // is normalised by its first save, and from there on saving and loading must be stable.
  if (!HasAdjacentTexts(Doc)) Fail("second save differs", CodePage, First + u"\n----\n" + Second);
  TXmlSimpleFile Third;
  try {
    Third.LoadFromString(Second);
  } catch (const Exception& E) {
    Fail("second saved text does not load", CodePage, E.Message() + u"\n" + Second);
  }
  std::u16string ThirdText;
  Third.SaveToString(ThirdText);
  if (ThirdText != Second) Fail("third save differs", CodePage, Second + u"\n----\n" + ThirdText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool Started = (XmlLibraryStartup(), true);
  (void)Started;
  for (int32_t CodePage : {9998, 9999, 65001, 1200, 1201, 1252}) CheckOne(Data, Size, CodePage);
  return 0;
}
