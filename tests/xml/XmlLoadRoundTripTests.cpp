// Loading through the read buffer as the reader uses it: slow streams, the detection
// selectors, and save/load stability (cases found by the fuzzer are kept here).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "XmlSimpleFile.h"
#include "XmlTextReadBuffer.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

namespace {

// Hands out at most Chunk bytes per read.
class TTrickleStream : public TStream {
public:
  TTrickleStream(std::string ABytes, int32_t AChunk) : FBytes(std::move(ABytes)), FChunk(AChunk) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    int32_t N = int32_t(std::min<int64_t>({Count, FChunk, int64_t(FBytes.size()) - FPos}));
    if (N <= 0) return 0;
    std::copy_n(FBytes.data() + FPos, N, static_cast<char*>(Buffer));
    FPos += N;
    return N;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FPos = Origin == TSeekOrigin::soBeginning ? Offset
           : Origin == TSeekOrigin::soCurrent ? FPos + Offset
                                               : int64_t(FBytes.size()) + Offset;
    return FPos;
  }

private:
  std::string FBytes;
  int64_t FPos = 0;
  int32_t FChunk;
};

std::u16string SaveOf(const TXmlSimpleFile& Doc) {
  std::u16string S;
  Doc.SaveToString(S);
  return S;
}

std::u16string LoadAndSave(const std::string& Bytes, int32_t CodePage, int32_t Chunk) {
  TXmlSimpleFile Doc;
  Doc.LoadFromStream(new TTrickleStream(Bytes, Chunk), true, CodePage);
  return SaveOf(Doc);
}

TEST(XmlLoadThroughBuffer, SlowStreamsLoadLikeMemory) {
  std::string Doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r>";
  for (int I = 0; I < 3000; ++I)
    Doc += "<e n=\"" + std::to_string(I) + "\">\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + "</e>";
  Doc += "</r>";
  std::string Utf16;
  for (char16_t U : Utf8ToUtf16(Doc)) {
    Utf16 += char(U & 0xFF);
    Utf16 += char(U >> 8);
  }
  // Characters beyond the Basic Multilingual Plane are refused by the reader, so the
  // four-byte character stays out of the text that is compared.
  std::string Bmp = Doc;
  for (size_t P; (P = Bmp.find("\xF0\x9F\x98\x80")) != std::string::npos;) Bmp.erase(P, 4);
  const std::u16string Expected = LoadAndSave(Bmp, 65001, 1 << 30);
  for (int32_t Chunk : {1, 2, 3, 5, 4096}) {
    SCOPED_TRACE(Chunk);
    EXPECT_EQ(LoadAndSave(Bmp, cpAutoDetectXml, Chunk), Expected);
    EXPECT_EQ(LoadAndSave(Bmp, cpAutoDetectText, Chunk), Expected);
    EXPECT_EQ(LoadAndSave(Bmp, 65001, Chunk), Expected);
  }
  // Detection of unmarked UTF-16 needs the first four bytes even when they come one by one.
  std::string Bmp16;
  for (char16_t U : Utf8ToUtf16(Bmp)) {
    Bmp16 += char(U & 0xFF);
    Bmp16 += char(U >> 8);
  }
  EXPECT_EQ(LoadAndSave(Bmp16, cpAutoDetectXml, 1), Expected);
  // The surrogate pairs themselves reach the reader intact and are refused there.
  EXPECT_THROW(LoadAndSave(Utf16, 1200, 3), EXmlException);
}

TEST(XmlLoadThroughBuffer, NormalisedBySavingOnce) {
  // Found by fuzzing: a significant blank before and after a dropped comment gives two text
  // nodes side by side; they are written as one run, read back as one blank, and from then on
  // saving and loading is stable.
  const std::string Input = "<root a=\"1\">  \r\n<!-- comment -->\r\n <empty/>\r\n</root>";
  TXmlSimpleFile Doc;
  Doc.LoadFromStream(new TReadOnlyMemoryStream(Input.data(), int64_t(Input.size())), true, cpAutoDetectXml);
  ASSERT_NE(Doc.Root(), nullptr);
  EXPECT_EQ(Doc.Root()->ChildNodes().Count(), 3);
  const std::u16string First = SaveOf(Doc);
  TXmlSimpleFile Again;
  Again.LoadFromString(First);
  EXPECT_EQ(Again.Root()->ChildNodes().Count(), 2);
  const std::u16string Second = SaveOf(Again);
  TXmlSimpleFile Third;
  Third.LoadFromString(Second);
  EXPECT_EQ(SaveOf(Third), Second);
}

}  // namespace
