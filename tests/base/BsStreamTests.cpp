/*
 * Tests the BsStream helpers that read and write binary values: the VLI integer form, fixed-width
 * little-endian values, version numbers, and the current string format. It also covers older
 * string formats read by ReadStringCompat. The exception tests cover short input, unwritable
 * streams and damaged lengths. TProbeStream records the largest read asked of it and can refuse to
 * seek, so the length tests can check that a reader never asks for the bytes a huge length
 * promises.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>

#include "BsCheckSupport.h"
#include "BsError.h"
#include "BsStream.h"
#include "BsStreamTestSupport.h"
#include "runtime/Exceptions.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

namespace {

// A read-only stream that records the reads asked of it; without Seekable it cannot seek
// (and so cannot tell its size), like a pipe.
struct TProbeData {
  // As a base listed before TReadOnlyMemoryStream, this is built first, so FData already exists
  // when the memory stream takes its address.
  std::string FData;
};

class TProbeStream : private TProbeData, public TReadOnlyMemoryStream {
public:
  TProbeStream(const std::string& B, bool Seekable)
      : TProbeData{B}, TReadOnlyMemoryStream(FData.data(), int64_t(FData.size())), FSeekable(Seekable) {}
  // Records the largest Count any reader asked for, then passes the read on.
  int32_t Read(void* Buffer, int32_t Count) override {
    LargestRead = std::max(LargestRead, Count);
    return TReadOnlyMemoryStream::Read(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // Without Seekable the stream throws, so a reader cannot learn the size by seeking to the end.
    if (!FSeekable) throw EStreamError(u"Stream cannot seek");
    return TReadOnlyMemoryStream::Seek(Offset, Origin);
  }
  // Reads the position field directly, which works even when Seek throws.
  int64_t Pos() const { return FPosition; }
  int32_t LargestRead = 0;

private:
  bool FSeekable;
};

}  // namespace

TEST(BsStreamExceptions, ClassNamesAndHierarchy) {
  EBsStorageNewerVersion N(u"String");
  EBsStorageClassMismatch M(u"TBsObject");
  EBsStorage S(u"x");
  EXPECT_EQ(std::u16string(N.ClassName()), u"EBsStorageNewerVersion");
  EXPECT_EQ(std::u16string(M.ClassName()), u"EBsStorageClassMismatch");
  EXPECT_EQ(std::u16string(S.ClassName()), u"EBsStorage");
  EXPECT_EQ(N.Message(), u"String");
  // Both storage exceptions derive from EBsStorage, which derives from Exception.
  EXPECT_NE(dynamic_cast<EBsStorage*>(&N), nullptr);
  EXPECT_NE(dynamic_cast<EBsStorage*>(&M), nullptr);
  EXPECT_NE(dynamic_cast<Exception*>(&S), nullptr);
}

struct VLICase {
  uint32_t Value;
  std::string Encoded;
};

class BsStreamVLI : public ::testing::TestWithParam<VLICase> {};

TEST_P(BsStreamVLI, WritesShortestFormAndReadsBack) {
  const VLICase& C = GetParam();
  TBytesStream S;
  WriteVLI(S, C.Value);
  EXPECT_EQ(Hex(S.Bytes()), Hex(C.Encoded));
  S.SetPosition(0);
  EXPECT_EQ(ReadVLI(S), C.Value);
  // Reading must consume exactly the encoded bytes.
  EXPECT_EQ(S.Position(), int64_t(C.Encoded.size()));
}

// The top two bits of the first byte count the bytes after it (00 none, 01 one, 10 two, 11 three),
// and the value bits follow most significant first. So 300 = 12Ch is 40h | 01h, then 2Ch, and
// 3FFFFFFFh is the largest value.
INSTANTIATE_TEST_SUITE_P(
    Bounds, BsStreamVLI,
    ::testing::Values(VLICase{0, Bytes({0x00})}, VLICase{5, Bytes({0x05})}, VLICase{0x3F, Bytes({0x3F})},
                      VLICase{0x40, Bytes({0x40, 0x40})}, VLICase{100, Bytes({0x40, 0x64})},
                      VLICase{300, Bytes({0x41, 0x2C})}, VLICase{0x3FFF, Bytes({0x7F, 0xFF})},
                      VLICase{0x4000, Bytes({0x80, 0x40, 0x00})}, VLICase{0x3FFFFF, Bytes({0xBF, 0xFF, 0xFF})},
                      VLICase{0x400000, Bytes({0xC0, 0x40, 0x00, 0x00})},
                      VLICase{0x12345678, Bytes({0xD2, 0x34, 0x56, 0x78})},
                      VLICase{0x3FFFFFFF, Bytes({0xFF, 0xFF, 0xFF, 0xFF})}));

TEST(BsStreamVLIRead, AcceptsLongerForms) {
  for (const std::string& Encoded :
       {Bytes({0x05}), Bytes({0x40, 0x05}), Bytes({0x80, 0x00, 0x05}), Bytes({0xC0, 0x00, 0x00, 0x05})}) {
    // The extra 99h byte shows the reader stops after the value; forms longer than needed are
    // accepted.
    TBytesStream S(Encoded + Bytes({0x99}));
    EXPECT_EQ(ReadVLI(S), 5u) << Hex(Encoded);
    EXPECT_EQ(S.Position(), int64_t(Encoded.size())) << Hex(Encoded);
  }
}

TEST(BsStreamVLIWrite, OutOfRangeFailsCheck4AndWritesNothing) {
  // 40000000h is the first value that four bytes cannot hold.
  for (uint32_t Value : {0x40000000u, 0x80000000u, 0xFFFFFFFFu}) {
    TBytesStream S;
    EXPECT_EQ(AssertionText([&] { WriteVLI(S, Value); }),
              BsAssertText(u"BsStream#4:WriteVLI - value out of range (00000000h .. 3FFFFFFFh)"));
    // The check fires before any byte is written.
    EXPECT_EQ(S.Size(), 0);
  }
  // A negative version number is out of range in the same way.
  TBytesStream S;
  EXPECT_THROW(WriteVersionNumber(S, -1), EAssertionFailed);
  EXPECT_EQ(S.Size(), 0);
}

TEST(BsStreamFixed, LeastSignificantByteFirst) {
  TBytesStream S;
  WriteByte(S, 0xAB);
  WriteByte(S, true);
  WriteByte(S, false);
  WriteWord(S, 0x1234);
  const TGUID G{0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  WriteGUID(S, G);
  // Booleans are 01 and 00. The GUID's first three fields are little-endian, and its last eight
  // bytes go out as they are.
  EXPECT_EQ(Hex(S.Bytes()), "AB 01 00 34 12 04 03 02 01 06 05 08 07 09 0A 0B 0C 0D 0E 0F 10");

  S.SetPosition(0);
  EXPECT_EQ(ReadByte(S), 0xAB);
  EXPECT_TRUE(ReadByte(S) != 0);
  EXPECT_FALSE(ReadByte(S) != 0);
  EXPECT_EQ(ReadWord(S), 0x1234);
  TGUID R{};
  ReadGUID(S, R);
  EXPECT_EQ(R, G);
  EXPECT_EQ(S.Position(), S.Size());

  TBytesStream I(Bytes({0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ReadInt32(I), 0x12345678);
  // ReadInt32 is signed: FE FF FF FF is -2.
  EXPECT_EQ(ReadInt32(I), -2);
}

TEST(BsStreamVersion, AcceptsUpToMaximumAndNamesTheReader) {
  TBytesStream S(Bytes({0x00, 0x02, 0x03, 0x40, 0x03}));
  // 0 and 2 are within the maximum of 2; the third byte, 3, is refused with the given name as the
  // message.
  EXPECT_EQ(ReadVersionNumber(S, 2, u"X"), 0);
  EXPECT_EQ(ReadVersionNumber(S, 2, u"X"), 2);
  try {
    ReadVersionNumber(S, 2, u"TSomeClass");
    ADD_FAILURE() << "no exception";
  } catch (const EBsStorageNewerVersion& E) {
    EXPECT_EQ(E.Message(), u"TSomeClass");
  }
  // The version's bytes are consumed even when it is refused.
  EXPECT_EQ(S.Position(), 3);
  // 40 03 is a two-byte VLI for 3, also refused.
  EXPECT_THROW(ReadVersionNumber(S, 2, u"X"), EBsStorageNewerVersion);
  EXPECT_EQ(S.Position(), 5);

  TBytesStream W;
  WriteVersionNumber(W, 2);
  WriteVersionNumber(W, 300);
  // 300 takes the two-byte VLI form 41 2C.
  EXPECT_EQ(Hex(W.Bytes()), "02 41 2C");
}

struct StringCase {
  std::u16string Text;
  std::string Encoded;
};

class BsStreamString : public ::testing::TestWithParam<StringCase> {};

TEST_P(BsStreamString, CurrentFormatRoundTrip) {
  const StringCase& C = GetParam();
  TBytesStream S;
  // The current format is a 01h version byte, the length in UTF-16 units as a VLI, then the units
  // least significant byte first.
  WriteString(S, C.Text);
  EXPECT_EQ(Hex(S.Bytes()), Hex(C.Encoded));
  S.SetPosition(0);
  EXPECT_EQ(ReadString(S), C.Text);
  EXPECT_EQ(S.Position(), S.Size());
  S.SetPosition(0);
  std::u16string Compat = u"old";
  // With false, ReadStringCompat reads the current format despite format number 0, and it replaces
  // the old value.
  ReadStringCompat(S, false, 0, Compat);
  EXPECT_EQ(Compat, C.Text);
}

// The euro sign and the emoji take three units, the emoji as a surrogate pair; 64 units need the
// two-byte length 40 40.
INSTANTIATE_TEST_SUITE_P(
    Texts, BsStreamString,
    ::testing::Values(StringCase{u"", Bytes({0x01, 0x00})},
                      StringCase{u"AB", Bytes({0x01, 0x02, 0x41, 0x00, 0x42, 0x00})},
                      StringCase{u"\u20AC\U0001F600", Bytes({0x01, 0x03, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE})},
                      StringCase{std::u16string(64, u'x'), Bytes({0x01, 0x40, 0x40}) + [] {
                                   std::string R;
                                   for (int I = 0; I < 64; ++I) R += Bytes({'x', 0});
                                   return R;
                                 }()}));

TEST(BsStreamStringVersion, Version0AcceptedNewerRefused) {
  TBytesStream Old(Bytes({0x00, 0x00}));
  // Version 0 is still accepted: 00 00 is the empty string.
  EXPECT_EQ(ReadString(Old), u"");
  EXPECT_EQ(Old.Position(), 2);

  TBytesStream Newer(Bytes({0x02, 0x00}));
  try {
    // Version 2 is newer than ReadString accepts, and the message names "String".
    ReadString(Newer);
    ADD_FAILURE() << "no exception";
  } catch (const EBsStorageNewerVersion& E) {
    EXPECT_EQ(E.Message(), u"String");
  }
}

struct CompatCase {
  const char* Name;
  uint8_t Format;
  std::string Encoded;
  std::u16string Text;
};

class BsStreamCompat : public ::testing::TestWithParam<CompatCase> {};

TEST_P(BsStreamCompat, ReadsOlderFormats) {
  const CompatCase& C = GetParam();
  // The trailing 77h checks that each format consumes only its own bytes.
  TBytesStream S(C.Encoded + Bytes({0x77}));
  std::u16string Value = u"old";
  ReadStringCompat(S, true, C.Format, Value);
  EXPECT_EQ(Value, C.Text);
  EXPECT_EQ(S.Position(), int64_t(C.Encoded.size()));
}

// Format 0 has an Int32 length and single-byte characters, and a zero or negative length gives the
// empty string after its four bytes. Formats 1 and 2 have a VLI byte count, and format 3 has a VLI
// count of UTF-16 units.
INSTANTIATE_TEST_SUITE_P(
    Formats, BsStreamCompat,
    ::testing::Values(CompatCase{"Int32", 0, Bytes({0x02, 0x00, 0x00, 0x00, 0x41, 0x42}), u"AB"},
                      CompatCase{"Int32Zero", 0, Bytes({0x00, 0x00, 0x00, 0x00}), u""},
                      CompatCase{"Int32Negative", 0, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), u""},
                      CompatCase{"AnsiVLI", 1, Bytes({0x02, 0x41, 0x42}), u"AB"},
                      CompatCase{"AnsiVLIEmpty", 1, Bytes({0x00}), u""},
                      CompatCase{"RawVLI", 2, Bytes({0x02, 0x41, 0x42}), u"AB"},
                      CompatCase{"UnicodeVLI", 3, Bytes({0x02, 0x41, 0x00, 0x42, 0x00}), u"AB"},
                      CompatCase{"UnicodeVLILong", 3, Bytes({0x40, 0x01, 0x41, 0x00}), u"A"}),
    [](const ::testing::TestParamInfo<CompatCase>& I) { return std::string(I.param.Name); });

TEST(BsStreamCompatFormat, UnknownFormatFailsCheck7AndReadsNothing) {
  TBytesStream S(Bytes({0x02, 0x41, 0x42}));
  std::u16string Value = u"old";
  EXPECT_EQ(AssertionText([&] { ReadStringCompat(S, true, 4, Value); }),
            BsAssertText(u"BsStream#7:ReadStringCompat - unknown CompatFormat"));
  // An unknown format still clears Value and reads nothing.
  EXPECT_EQ(Value, u"");
  EXPECT_EQ(S.Position(), 0);
}

TEST(BsStreamAnsi, ConvertsFromTheAnsiCodePage) {
  // E9h and 80h are e acute and the euro sign in code page 1252.
  if (PlatformGetACP() != 1252) GTEST_SKIP() << "ANSI code page is not 1252";
  TBytesStream S(Bytes({0x02, 0xE9, 0x80, 0x02, 0x00, 0x00, 0x00, 0xE9, 0x80, 0x02, 0xE9, 0x80}));
  std::u16string Value;
  // The same two bytes read through formats 1, 0 and 2 all give the same text.
  ReadStringCompat(S, true, 1, Value);
  EXPECT_EQ(Value, u"\u00E9\u20AC");
  ReadStringCompat(S, true, 0, Value);
  EXPECT_EQ(Value, u"\u00E9\u20AC");
  ReadStringCompat(S, true, 2, Value);
  EXPECT_EQ(Value, u"\u00E9\u20AC");
}

TEST(BsStreamRaw, KeepsBytesAndCodePage) {
  TBytesStream S(Bytes({0x02, 0xE9, 0x80, 0x01, 0x41}));
  TBsRawString Raw;
  // The bytes are kept undecoded, together with the code page passed.
  ReadRawStringVLI(S, 65001, Raw);
  EXPECT_EQ(Raw.Bytes, Bytes({0xE9, 0x80}));
  EXPECT_EQ(Raw.CodePage, 65001u);
  ReadRawStringVLI(S, BsCodePageAnsi, Raw);
  EXPECT_EQ(Raw.Bytes, "A");
  // BsCodePageAnsi is stored as the platform's ANSI code page, not as itself.
  EXPECT_EQ(Raw.CodePage, PlatformGetACP());
}

struct ShortCase {
  const char* Name;
  std::string Encoded;
  std::function<void(TStream&)> Read;
};

class BsStreamShort : public ::testing::TestWithParam<ShortCase> {};

TEST_P(BsStreamShort, FailsWithStreamReadError) {
  const ShortCase& C = GetParam();
  TBytesStream S(C.Encoded);
  try {
    // Each reader raises EReadError when the stream ends before the value does, including when a
    // length promises more than remains.
    C.Read(S);
    ADD_FAILURE() << "no exception";
  } catch (const EReadError& E) {
    EXPECT_EQ(E.Message(), u"Stream read error");
  }
}

// VLI2 and VLI4 start with a byte that promises more bytes than follow; StringUnits promises two
// units but has only three bytes of them.
INSTANTIATE_TEST_SUITE_P(
    Items, BsStreamShort,
    ::testing::Values(
        ShortCase{"Byte", "", [](TStream& S) { ReadByte(S); }},
        ShortCase{"Word", Bytes({0x01}), [](TStream& S) { ReadWord(S); }},
        ShortCase{"Int32", Bytes({0x01, 0x02, 0x03}), [](TStream& S) { ReadInt32(S); }},
        ShortCase{"GUID", std::string(15, 'g'),
                  [](TStream& S) {
                    TGUID G;
                    ReadGUID(S, G);
                  }},
        ShortCase{"VLI2", Bytes({0x40}), [](TStream& S) { ReadVLI(S); }},
        ShortCase{"VLI4", Bytes({0xC0, 0x00, 0x00}), [](TStream& S) { ReadVLI(S); }},
        ShortCase{"StringUnits", Bytes({0x01, 0x02, 0x41, 0x00, 0x42}), [](TStream& S) { ReadString(S); }},
        ShortCase{"StringNoLength", Bytes({0x01}), [](TStream& S) { ReadString(S); }},
        ShortCase{"AnsiInt32", Bytes({0x03, 0x00, 0x00, 0x00, 0x41, 0x42}),
                  [](TStream& S) { ReadAnsiStringInt32(S); }},
        ShortCase{"AnsiVLI", Bytes({0x03, 0x41}), [](TStream& S) { ReadAnsiStringVLI(S); }},
        ShortCase{"UnicodeVLI", Bytes({0x01, 0x41}), [](TStream& S) { ReadUnicodeStringVLI(S); }}),
    [](const ::testing::TestParamInfo<ShortCase>& I) { return std::string(I.param.Name); });

TEST(BsStreamWrite, StreamThatTakesNothingFailsWithWriteError) {
  const char Dummy = 0;
  // A read-only memory stream takes no writes, so WriteString raises EWriteError.
  TReadOnlyMemoryStream S(&Dummy, 1);
  try {
    WriteString(S, u"AB");
    ADD_FAILURE() << "no exception";
  } catch (const EWriteError& E) {
    EXPECT_EQ(E.Message(), u"Stream write error");
  }
}

// A damaged length must not make the reader allocate or read gigabytes: a stream that knows
// its size refuses a length beyond its end before reading the text.
TEST(BsStreamLength, RefusedBeforeReadingWhenStreamKnowsItsSize) {
  struct Case {
    const char* Name;
    std::string Encoded;
    int64_t PositionAfter;
    std::function<void(TStream&)> Read;
  };
  const Case Cases[] = {
      {"Current", Bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x00}), 5, [](TStream& S) { ReadString(S); }},
      {"Unicode", Bytes({0x03, 0x41, 0x00, 0x42, 0x00, 0x43}), 1, [](TStream& S) { ReadUnicodeStringVLI(S); }},
      {"AnsiVLI", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x41}), 4, [](TStream& S) { ReadAnsiStringVLI(S); }},
      {"AnsiInt32", Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x41}), 4, [](TStream& S) { ReadAnsiStringInt32(S); }},
  };
  for (const Case& C : Cases) {
    TProbeStream S(C.Encoded, true);
    // A LargestRead of at most 4 shows the text was never requested. The position stops just after
    // the length: 5 after the version byte and four-byte VLI. It is 1 after a one-byte count of
    // three units (six bytes) with five left, and 4 after the four-byte lengths.
    EXPECT_THROW(C.Read(S), EReadError) << C.Name;
    EXPECT_LE(S.LargestRead, 4) << C.Name;
    EXPECT_EQ(S.Pos(), C.PositionAfter) << C.Name;
  }
  // Exactly the bytes that remain are accepted.
  TProbeStream Exact(Bytes({0x01, 0x02, 0x41, 0x00, 0x42, 0x00}), true);
  // A length that matches the remaining bytes exactly is accepted.
  EXPECT_EQ(ReadString(Exact), u"AB");
}

TEST(BsStreamLength, ReadInStepsWhenStreamCannotTellItsSize) {
  // This stream cannot reveal its size, so the reader must read in pieces of at most 10000h bytes
  // and fail once the 300000 bytes run out, long before 3FFFFFFFh units.
  TProbeStream S(Bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF}) + std::string(300000, 'a'), false);
  EXPECT_THROW(ReadString(S), EReadError);
  EXPECT_LE(S.LargestRead, 0x10000);

  // A text longer than one step arrives whole.
  std::u16string Long(100000, u'z');
  TBytesStream W;
  WriteString(W, Long);
  const std::string Encoded = W.Bytes();
  // 100000 units are 200000 bytes, more than one piece, so several reads must be joined.
  TProbeStream R(Encoded, false);
  EXPECT_EQ(ReadString(R), Long);
  EXPECT_EQ(R.Pos(), int64_t(Encoded.size()));
}
