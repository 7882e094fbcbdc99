// Loading through the read buffer as the reader uses it: slow streams, the detection
// selectors, and save/load stability (cases found by the fuzzer are kept here).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "XmlSimpleFile.h"
#include "XmlStreamTestSupport.h"
#include "XmlTextReadBuffer.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

namespace {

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
  const std::string Utf16 = Utf16Bytes(Utf8ToUtf16(Doc), false);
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
  EXPECT_EQ(LoadAndSave(Utf16Bytes(Utf8ToUtf16(Bmp), false), cpAutoDetectXml, 1), Expected);
  // The surrogate pairs themselves reach the reader intact and are refused there.
  EXPECT_THROW(LoadAndSave(Utf16, 1200, 3), EXmlException);
}

TEST(XmlLoadThroughBuffer, DoubleByteDocumentsLoadAlikeAtEveryReadSize) {
  // Past the first block the reads of a slow stream decide where spans end, so a lead byte
  // may arrive alone; the document must come out the same at every read size.
  const struct {
    int32_t CodePage;
    const char* Name;
    const char* Text;       // bytes of the code page
    const char16_t* Units;  // the same text
  } Cases[] = {
      {932, "shift_jis", "\x82\xA0\x88\x9F\x83\x4C\x81\x5B x", u"\u3042\u4E9C\u30AD\u30FC x"},
      {936, "gb2312", "\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7 y", u"\u4F60\u597D\u4E16\u754C y"},
  };
  for (const auto& C : Cases) {
    std::string Doc = std::string("<?xml version=\"1.0\" encoding=\"") + C.Name + "\"?>\r\n<r>";
    std::u16string Expected = u"<?xml version=\"1.0\" encoding=\"" + Utf8ToUtf16(C.Name) + u"\"?>\r\n<r>\r\n";
    // Odd and even offsets: the single-byte separators shift the double-byte characters.
    for (int I = 0; I < 1200; ++I) {  // well past the first block
      const std::string N = std::to_string(I);
      Doc += "<e n=\"" + N + "\" t=\"" + C.Text + "\">" + C.Text + "</e>";
      Expected += u"<e n=\"" + Utf8ToUtf16(N) + u"\" t=\"" + C.Units + u"\">" + C.Units + u"</e>\r\n";
    }
    Doc += "</r>";
    Expected += u"</r>\r\n";
    for (int32_t Chunk : {1, 2, 3, 5, 16384, 1 << 30}) {
      SCOPED_TRACE(testing::Message() << "code page " << C.CodePage << ", read size " << Chunk);
      EXPECT_EQ(LoadAndSave(Doc, C.CodePage, Chunk), Expected);
      EXPECT_EQ(LoadAndSave(Doc, cpAutoDetectXml, Chunk), Expected);
    }
  }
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
