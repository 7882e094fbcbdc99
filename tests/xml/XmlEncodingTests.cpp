/*
 * Checks the encoding layer under the XML reader: the encoding-name table and its lookup,
 * detection from byte-order marks and from the XML declaration, the UTF-8 validator and its
 * byte-class table, plain-text detection with a default, and the UTF-16 paths of
 * MultiByteToUnicode. The detection tests are table-driven. Each row gives the bytes, the expected
 * code page and the expected mark length, and the bytes are printed on failure. DetectXmlEncoding
 * and DetectCodePage_Xml run against the same table, so they must agree on every row.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "XMLMultiByteToUnicode.h"
#include "XmlTextEncoding.h"
#include "XmlTextEncodingDetector.h"
#include "os/Platform.h"

namespace {

// Views the string's bytes as uint8_t without copying; the pointer is valid only while S lives, so
// a temporary passed in lasts just to the end of the full expression.
const uint8_t* Bytes(const std::string& S) { return reinterpret_cast<const uint8_t*>(S.data()); }

// --- names ---

TEST(XmlEncodingNames, TableIsDistinctAndLowerCase) {
  ASSERT_NE(EncodingNames, nullptr);
  EXPECT_EQ(EncodingNames->size(), 138u);
  std::set<int32_t> CodePages;
  for (const TEncodingNameEntry& E : EncodingNameTable) {
    CodePages.insert(E.CodePage);
    for (const char* P = E.Name; *P; ++P)
      EXPECT_TRUE((*P >= 'a' && *P <= 'z') || (*P >= '0' && *P <= '9') || *P == '-' || *P == '_') << E.Name;
  }
  EXPECT_EQ(CodePages.size(), 138u);
  // Fixes both ends of the table, so a reordering or an entry added at either end fails here.
  EXPECT_STREQ(EncodingNameTable[0].Name, "asmo-708");
  EXPECT_STREQ(EncodingNameTable[137].Name, "x-mac-ukrainian");
}

TEST(XmlEncodingNames, Lookup) {
  const struct {
    const char16_t* Name;
    int32_t CodePage;
  } Cases[] = {
      {u"utf-8", 65001},      {u"UTF-8", 65001},        {u"Utf-8", 65001},       {u"utf-16", 1200},
      {u"unicodefffe", 1201}, {u"utf-32", 12000},       {u"utf-32be", 12001},    {u"ISO-8859-1", 28591},
      {u"windows-1252", 1252}, {u"ks_c_5601-1987", 949}, {u"x-mac-ukrainian", 10017}, {u"ibm037", 37},
      {u"utf-16le", 0},       {u"utf-16be", 0},         {u"utf8", 0},            {u"latin-1", 0},
      {u"", 0},               {u"utf-8 ", 0},           {u"\u0130bm037", 0},
  };
  for (const auto& C : Cases) EXPECT_EQ(LookupEncodingCodePage(C.Name), C.CodePage);
}

// --- byte-order marks ---

struct TDetectCase {
  std::string Bytes;
  int32_t CodePage;
  int32_t BomLen;
};

// A mark counts only when all its bytes are present. Three bytes that begin the four-byte mark
// fall back to the two-byte mark (code page 1200, length 2). The four-byte mark of the fourth row
// has no code page: the result is 0, but BomLen still reports 4. A cut-off mark gives 0 and length
// 0.
TEST(XmlEncodingDetector, DetectBOM) {
  const TDetectCase Cases[] = {
      {std::string("\xFF\xFE\x00\x00", 4), 12000, 4}, {std::string("\xFF\xFE\x00", 3), 1200, 2},
      {std::string("\xFF\xFE\x41\x00", 4), 1200, 2},  {std::string("\xFE\xFF\x00\x00", 4), 0, 4},
      {std::string("\xFE\xFF\x00\x41", 4), 1201, 2}, {"\xEF\xBB\xBF", 65001, 3},
      {"\xEF\xBB", 0, 0},                             {std::string("\x00\x00\xFE\xFF", 4), 12001, 4},
      {"\xFF", 0, 0},                                 {"", 0, 0},
      {"<?xml", 0, 0},                                {std::string("\x00\x00\xFE", 3), 0, 0},
  };
  for (const TDetectCase& C : Cases) {
    // Starts at -1 so the test can see that every path writes BomLen, including those that return
    // 0.
    int32_t BomLen = -1;
    EXPECT_EQ(TEncodingDetector::DetectBOM(Bytes(C.Bytes), int32_t(C.Bytes.size()), BomLen), C.CodePage)
        << testing::PrintToString(C.Bytes);
    EXPECT_EQ(BomLen, C.BomLen) << testing::PrintToString(C.Bytes);
  }
}

// With no mark, the first four bytes are matched against zero-byte patterns. After that, the
// declaration is scanned. It counts only when "<?xml" is followed by whitespace, compared
// case-sensitively. An unknown, empty or badly quoted name then falls back to a UTF-8 check of the
// whole range: well-formed bytes give 65001, otherwise 0. Text that is not a declaration gives 0
// even when it is plain ASCII.
TEST(XmlEncodingDetector, DetectXmlEncoding) {
  const TDetectCase Cases[] = {
      // zero-byte patterns without a mark
      {std::string("<\0?\0", 4), 1200, 0},
      {std::string("<\0\0\0", 4), 12000, 0},
      {std::string("\0<\0?", 4), 1201, 0},
      {std::string("\0\0\0<", 4), 12001, 0},
      {std::string("<\0\0?", 4), 0, 0},
      {std::string("\0<?\0", 4), 0, 0},
      {"<?x", 0, 0},
      // the mark decides before any declaration
      {"\xFF\xFE<?xml version=\"1.0\" encoding=\"utf-8\"?>", 1200, 2},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", 65001, 3},
      // declarations
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", 28591, 0},
      {"<?xml version='1.0' encoding='windows-1252'?><a/>", 1252, 0},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 65001, 0},
      {"<?xml version=\"1.0\" encoding=\"Utf-8\"?>", 65001, 0},
      {"<?xml version=\"1.0\" encoding = \t\"utf-8\"?>", 65001, 0},
      {" \r\n\t<?xml\nencoding='koi8-r'?>", 20866, 0},
      {"<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>", 1200, 0},
      // the keyword is known by its first and eighth letter only
      {"<?xml version=\"1.0\" eXXXXXXg=\"windows-1251\"?>", 1251, 0},
      // an "e" that does not follow whitespace is passed over
      {"<?xml vee=\"1\" encoding=\"windows-1250\"?>", 1250, 0},
      // nothing known: UTF-8 when the bytes are well-formed, else 0
      {"<?xml version=\"1.0\" encoding=\"utf8\"?><a>\xC3\xA9</a>", 65001, 0},
      {"<?xml version=\"1.0\" encoding=\"latin-1\"?><a>\xE9</a>", 0, 0},
      {"<?xml version=\"1.0\" encoding=\"UTF-16BE\"?><a/>", 65001, 0},
      {"<?xml version=\"1.0\"?><a>x</a>", 65001, 0},
      {"<?xml version=\"1.0\"?><a>A\xE9" "B</a>", 0, 0},
      {"<?xml version=\"1.0\" encoding=\"\"?><a/>", 65001, 0},
      {"<?xml version=\"1.0\" encoding=\"utf-8'?><a/>", 65001, 0},
      {"<?xml version=\"1.0\" encoding=\"windows-1252", 65001, 0},
      {"<?xml version=\"1.0\" encoding=windows-1252?>", 65001, 0},
      {"<?xml version=\"1.0\" encoding=\"win dows\"?>", 65001, 0},
      // not a declaration
      {"<a encoding=\"windows-1252\"/>", 0, 0},
      {"<?XML version=\"1.0\" encoding=\"windows-1252\"?>", 0, 0},
      {"<?xml?><a/>", 0, 0},
      {"<?xml", 0, 0},
      {"<?xml ", 65001, 0},
      // four-byte mark with no code page: the bytes after it decide
      {std::string("\xFE\xFF\0\0<\0?\0", 8), 1200, 4},
      {std::string("\xFE\xFF\0\0<\0", 6), 0, 4},
  };
  for (const TDetectCase& C : Cases) {
    int32_t BomLen = -1;
    EXPECT_EQ(TEncodingDetector::DetectXmlEncoding(Bytes(C.Bytes), int32_t(C.Bytes.size()), BomLen), C.CodePage)
        << testing::PrintToString(C.Bytes);
    EXPECT_EQ(BomLen, C.BomLen) << testing::PrintToString(C.Bytes);
    int32_t BomLen2 = -1;
    // The second entry point must give the same code page and mark length for every row.
    EXPECT_EQ(TEncodingDetector::DetectCodePage_Xml(Bytes(C.Bytes), int32_t(C.Bytes.size()), BomLen2), C.CodePage);
    EXPECT_EQ(BomLen2, C.BomLen);
  }
}

// Reads from a heap copy, so ASan can catch reads past the end; the sanitizer's role is documented
// beside the loop.
TEST(XmlEncodingDetector, DeclarationScanStaysWithinTheRange) {
  // Every prefix of a declaration is scanned without reading past its end (ASan checks the
  // heap copy) and gives a code page only once the closing quote is in range.
  const std::string Decl = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>";
  for (size_t N = 0; N <= Decl.size(); ++N) {
    std::string Copy = Decl.substr(0, N);
    auto Heap = std::make_unique<uint8_t[]>(N + 1);
    std::copy(Copy.begin(), Copy.end(), Heap.get());
    int32_t BomLen = -1;
    const int32_t Cp = TEncodingDetector::DetectXmlEncoding(Heap.get(), int32_t(N), BomLen);
    // QuoteEnd is the length of the prefix that ends just past the closing quote after
    // "windows-1252". Shorter prefixes of at least six bytes ("<?xml " and more) only reach the
    // UTF-8 fallback and give 65001. Prefixes under six bytes are not a declaration yet and give
    // 0.
    const size_t QuoteEnd = Decl.find("2\"") + 2;
    EXPECT_EQ(Cp, N >= QuoteEnd ? 1252 : (N >= 6 ? 65001 : 0)) << N;
  }
}

// --- UTF-8 test ---

struct TUtf8Case {
  std::string Bytes;
  bool Thorough;
  TUTF8DetectionResult Verdict;
  // On Incomplete or Invalid the validator moves ABytesEnd back to the start of the sequence at
  // fault. For "ab" followed by a lone lead byte, End ends at offset 2.
  int32_t EndAt;  // expected ABytesEnd offset afterwards; -1: unchanged
};

// Sequences are judged by the classes of their bytes (see the next test). So a lead byte of the
// four-byte class followed by three continuation-class bytes is Valid whatever their values, while
// a byte of class 0 anywhere is Invalid. ASCII alone gives Unknown and leaves End unchanged. A
// non-thorough check returns Valid after the first good multi-byte sequence and never reaches the
// later bad byte, which the thorough check finds at offset 2.
TEST(XmlEncodingDetector, ValidateUTF8Sequence) {
  const TUtf8Case Cases[] = {
      {"", true, u8drUnknown, -1},
      {"plain ASCII\t\r\n", true, u8drUnknown, -1},
      {"\x1B", true, u8drUnknown, -1},
      {"\xC3\xA9", true, u8drValid, -1},
      {"ab\xC3", true, u8drIncomplete, 2},
      {"\xC3\xA9\xE2\x82", true, u8drIncomplete, 2},
      // a byte within the range that cannot continue the sequence makes it invalid, not incomplete
      {"\xE9" "A", true, u8drInvalid, 0},
      {"\xF0\x9F" "A", true, u8drInvalid, 0},
      {"\xF0\x9F\x98", true, u8drIncomplete, 0},
      {"\xC3" "A", true, u8drInvalid, 0},
      {"\x80", true, u8drInvalid, 0},
      {std::string("a\0", 2), true, u8drInvalid, 1},
      {"\xC0\x80", true, u8drInvalid, 0},
      {"\xF5\x80\x80\x80", true, u8drInvalid, 0},
      {"\x7F\x01", true, u8drInvalid, 1},
      {"\xF4\x90\x80\x80", true, u8drValid, -1},
      {"\xED\xA0\x80", true, u8drValid, -1},
      {"\xE0\x80\x80", true, u8drValid, -1},
      {"\xF0\x9F\x98\x80z", true, u8drValid, -1},
      {"\xC3\xA9\xFF", false, u8drValid, -1},
      {"\xC3\xA9\xFF", true, u8drInvalid, 2},
      {"\xE2\x82\xAC\xE2\x28\xA1", true, u8drInvalid, 3},
  };
  for (const TUtf8Case& C : Cases) {
    const uint8_t* Start = Bytes(C.Bytes);
    const uint8_t* End = Start + C.Bytes.size();
    EXPECT_EQ(TEncodingDetector::ValidateUTF8Sequence(Start, End, C.Thorough), C.Verdict)
        << testing::PrintToString(C.Bytes);
    EXPECT_EQ(End - Start, C.EndAt < 0 ? int32_t(C.Bytes.size()) : C.EndAt) << testing::PrintToString(C.Bytes);
  }
}

// Class values: 1 for the allowed single bytes (tab, LF, CR, ESC and 0x20 to 0x7F), 16 for
// continuation bytes, the sequence length (2, 3 or 4) for lead bytes, and 0 for every byte that
// may not appear, including the other control bytes and 0xC0, 0xC1 and 0xF5 to 0xFF.
TEST(XmlEncodingDetector, Utf8ByteClassRows) {
  for (int B = 0; B < 256; ++B) {
    int Expected = 0;
    if (B == 0x09 || B == 0x0A || B == 0x0D || B == 0x1B || (B >= 0x20 && B <= 0x7F)) Expected = 1;
    else if (B >= 0x80 && B <= 0xBF) Expected = 16;
    else if (B >= 0xC2 && B <= 0xDF) Expected = 2;
    else if (B >= 0xE0 && B <= 0xEF) Expected = 3;
    else if (B >= 0xF0 && B <= 0xF4) Expected = 4;
    EXPECT_EQ(int(Utf8ByteClass[B]), Expected) << B;
  }
}

// Uses 65001 as the default. Empty and ASCII-only text gives the default, and so does a sequence
// cut off at the end of the range. An invalid byte gives 0. Marks decide as in DetectBOM,
// including the four-byte mark that reports length 4 with code page 0.
TEST(XmlEncodingDetector, DetectCodePageText) {
  const TDetectCase Cases[] = {
      {"plain", 65001, 0},
      {"", 65001, 0},
      {"ok \xE2\x82", 65001, 0},
      {"\xE9" "A", 0, 0},
      {"\xEF\xBB\xBF", 65001, 3},
      {std::string("\xFE\xFF\0\0", 4), 0, 4},
      {"\xFF\xFEx", 1200, 2},
  };
  for (const TDetectCase& C : Cases) {
    int32_t BomLen = -1;
    EXPECT_EQ(TEncodingDetector::DetectCodePage_Text(Bytes(C.Bytes), int32_t(C.Bytes.size()), BomLen, 65001),
              C.CodePage)
        << testing::PrintToString(C.Bytes);
    EXPECT_EQ(BomLen, C.BomLen);
  }
  // Another default is never itself a result.
  int32_t BomLen = -1;
  // With 1252 as the default, the ASCII text that gave 65001 above now gives 0, while a UTF-8 mark
  // still gives 65001.
  EXPECT_EQ(TEncodingDetector::DetectCodePage_Text(Bytes("plain"), 5, BomLen, 1252), 0);
  EXPECT_EQ(TEncodingDetector::DetectCodePage_Text(Bytes("\xEF\xBB\xBFx"), 4, BomLen, 1252), 65001);
}

// --- decoding ---

TEST(XmlMultiByteToUnicode, Utf16Paths) {
  // Filled with a sentinel so the test can tell which units the decoder wrote.
  char16_t Out[8] = {0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777};
  const std::string Le("A\0B\0C\0", 6);

  PlatformSetLastError(0);
  // An odd byte count cannot hold whole UTF-16 units and fails with ERROR_INVALID_PARAMETER; a
  // length of -1 fails the same way.
  EXPECT_EQ(MultiByteToUnicode(1200, MB_ERR_INVALID_CHARS, Bytes(Le), 5, Out, 8), 0);
  EXPECT_EQ(PlatformGetLastError(), uint32_t(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToUnicode(1200, MB_ERR_INVALID_CHARS, Bytes(Le), -1, Out, 8), 0);
  EXPECT_EQ(PlatformGetLastError(), uint32_t(ERROR_INVALID_PARAMETER));

  // An output size of 0 asks only for the unit count (four bytes give 2) and writes nothing.
  EXPECT_EQ(MultiByteToUnicode(1200, MB_ERR_INVALID_CHARS, Bytes(Le), 4, Out, 0), 2);
  EXPECT_EQ(Out[0], 0x7777);

  // Three units do not fit in two, so the call fails as a whole with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(MultiByteToUnicode(1200, MB_ERR_INVALID_CHARS, Bytes(Le), 6, Out, 2), 0);
  EXPECT_EQ(PlatformGetLastError(), uint32_t(ERROR_INSUFFICIENT_BUFFER));

  PlatformSetLastError(12345);
  EXPECT_EQ(MultiByteToUnicode(1200, MB_ERR_INVALID_CHARS, Bytes(Le), 6, Out, 3), 3);
  EXPECT_EQ(std::u16string(Out, 3), u"ABC");
  EXPECT_EQ(Out[3], 0x7777);  // no terminating zero
  EXPECT_EQ(PlatformGetLastError(), 12345u);  // untouched on success

  // A lone surrogate is passed through as a unit even with MB_ERR_INVALID_CHARS; validity of
  // surrogates is left to the reader.
  const std::string LoneSurrogate("\x00\xD8x\0", 4);
  EXPECT_EQ(MultiByteToUnicode(1200, MB_ERR_INVALID_CHARS, Bytes(LoneSurrogate), 4, Out, 8), 2);
  EXPECT_EQ(Out[0], 0xD800);
  EXPECT_EQ(Out[1], u'x');

  const std::string Be("\0A\0B\xD8\x3D\xDE\x00", 8);
  // Code page 1201 swaps each byte pair. A surrogate pair comes out as two units, so eight bytes
  // give 4 units.
  EXPECT_EQ(MultiByteToUnicode(1201, MB_ERR_INVALID_CHARS, Bytes(Be), 8, Out, 8), 4);
  EXPECT_EQ(std::u16string(Out, 4), u"AB\U0001F600");
}

TEST(XmlMultiByteToUnicode, SwapUtf16ByteOrder) {
  char16_t U[3] = {0x1234, 0xABCD, 0x00FF};
  SwapUtf16ByteOrder(U, 2);
  EXPECT_EQ(U[0], 0x3412);
  EXPECT_EQ(U[1], 0xCDAB);
  EXPECT_EQ(U[2], 0x00FF);
  // Counts of 0 and -1 swap nothing; U[0] keeps its value from the first swap.
  SwapUtf16ByteOrder(U, 0);
  SwapUtf16ByteOrder(U, -1);
  EXPECT_EQ(U[0], 0x3412);
}

}  // namespace
