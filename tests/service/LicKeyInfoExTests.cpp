#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "LicKeyInfoEx.h"
#include "ServiceTestSupport.h"
#include "runtime/TextUtils.h"

using namespace std::literals;


TEST(LicKeyIni, AllEntries) {
  const auto E = ParseLicKeyIni(
      "\xEF\xBB\xBF; comment\r\n[Other]\r\nKeyType=5\r\n[Key]\r\nKeyType=3\r\nLocation=Remote\r\nVersionMajor=7\r\n"
      "VersionMinor=12\r\nHWVersionMajor=3\r\nHWVersionMinor=1\r\nNetType=65535\r\nUserNumber=4711\r\n"
      "keynumber = 815 \r\nProductionDate=2021-05-13 14:22:07.250\r\nNetHostName=host\r\nNetAddress=10.0.0.1\r\n"
      "UserName=Soci\xC3\xA9t\xC3\xA9 A = B\r\nCodePage=1252\r\nKeyType=4\r\n");
  EXPECT_EQ(E.Info.KeyType, lktNetKind3);  // the first occurrence in [Key] counts
  EXPECT_EQ(E.Info.Location, lklRemote);
  EXPECT_EQ(E.Info.VersionMajor, 7);
  EXPECT_EQ(E.Info.VersionMinor, 12);
  EXPECT_EQ(E.Info.HWVersionMajor, 3);
  EXPECT_EQ(E.Info.HWVersionMinor, 1);
  EXPECT_EQ(E.Info.NetType, 65535);
  EXPECT_EQ(E.Info.UserNumber, 4711);
  EXPECT_EQ(E.Info.KeyNumber, 815);
  EXPECT_DOUBLE_EQ(E.Info.ProductionDate, At(2021, 5, 13, 14, 22, 7, 250));
  EXPECT_EQ(E.Info.NetHostName, u"host");
  EXPECT_EQ(E.Info.NetAddress, u"10.0.0.1");
  EXPECT_EQ(E.Info.UserName, u"Soci\u00E9t\u00E9 A = B");
  ASSERT_TRUE(E.CodePage.has_value());
  EXPECT_EQ(*E.CodePage, 1252u);
}

// Each malformed or out-of-range entry reads as missing; the others still count.
TEST(LicKeyIni, MalformedEntriesCountAsMissing) {
  struct Case {
    const char* Line;
  };
  const Case Cases[] = {
      {"KeyType=7"},           {"KeyType=-1"},         {"KeyType=2x"},          {"KeyType="},
      {"VersionMajor=65536"},  {"VersionMajor=+1"},    {"VersionMajor=0x10"},   {"VersionMajor=99999999999999999999"},
      {"NetType=1 2"},         {"Location=nowhere"},   {"ProductionDate=2021-02-29"},
      {"ProductionDate=2021-5-13"},                    {"ProductionDate=2021-05-13T10:00:00"},
      {"ProductionDate=2021-05-13 24:00:00"},          {"ProductionDate=2021-05-13 10:00:00.5"},
      {"ProductionDate=0000-01-01"},                   {"CodePage=70000"},      {"CodePage=utf-8"},
  };
  for (const Case& C : Cases) {
    const auto E = ParseLicKeyIni(std::string("[Key]\nUserNumber=9\n") + C.Line + "\n");
    EXPECT_EQ(E.Info.KeyType, lktKind0) << C.Line;
    EXPECT_EQ(E.Info.Location, lklLocal) << C.Line;
    EXPECT_EQ(E.Info.VersionMajor, 0) << C.Line;
    EXPECT_EQ(E.Info.NetType, 0) << C.Line;
    EXPECT_EQ(E.Info.ProductionDate, 0.0) << C.Line;
    EXPECT_FALSE(E.CodePage.has_value()) << C.Line;
    EXPECT_EQ(E.Info.UserNumber, 9) << C.Line;
  }
}

TEST(LicKeyIni, DateForms) {
  EXPECT_DOUBLE_EQ(ParseLicKeyIni("[Key]\nProductionDate=2021-05-13\n").Info.ProductionDate, At(2021, 5, 13));
  EXPECT_DOUBLE_EQ(ParseLicKeyIni("[Key]\nProductionDate=2021-05-13 00:00:00\n").Info.ProductionDate, At(2021, 5, 13));
  EXPECT_DOUBLE_EQ(ParseLicKeyIni("[Key]\rProductionDate=1899-12-30 00:00:00.001\r").Info.ProductionDate,
                   At(1899, 12, 30, 0, 0, 0, 1));
}

TEST(LicKeyIni, NothingOutsideTheKeySectionAndGarbage) {
  const auto E = ParseLicKeyIni("KeyType=2\n[Key\nNetType=4\n\x01\xFF\xFE\0garbage\n[ key ]\nNetType=6"sv);
  EXPECT_EQ(E.Info.KeyType, lktKind0);
  EXPECT_EQ(E.Info.NetType, 6);
  EXPECT_EQ(ParseLicKeyIni("").Info.NetType, 0);
}

// Text values are decoded one by one, each as the whole file would decode there: a byte that
// begins no character, or a sequence that a blank, a line end or the file's end cuts, is U+FFFD,
// and the blank or line end stays what it is.
TEST(LicKeyIni, TextValuesDecodeAsTheWholeFile) {
  struct TCase {
    const char* Name;
    std::string Line;
    std::u16string UserName;
  } Cases[] = {
      {"two-byte, three-byte and four-byte characters", "UserName=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       u"\u00E9\u20AC\U0001F600"},
      {"a lead byte cut by a blank", "UserName=a\xC3 b", u"a\uFFFD b"},
      {"a lead byte cut by the blanks at the end", "UserName=a\xE2\x82 \t", u"a\uFFFD\uFFFD"},
      {"a lead byte cut by the line end", "UserName=\xF0\x9F\x98\nKeyNumber=5", u"\uFFFD\uFFFD\uFFFD"},
      {"a lead byte cut by the file's end", "UserName=x\xE2", u"x\uFFFD"},
      {"continuation bytes alone", "UserName=\x80\xBF", u"\uFFFD\uFFFD"},
      {"bytes never valid", "UserName=\xC0\xAF\xFF", u"\uFFFD\uFFFD\uFFFD"},
      {"an encoded surrogate", "UserName=\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"a name that is no ASCII", "UserN\xC3\xA1me=x\nUserName=y", u"y"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ParseLicKeyIni("[Key]\n" + C.Line).Info.UserName, C.UserName);
    EXPECT_EQ(ParseLicKeyIni("[Key]\r\n" + C.Line + "\r\n").Info.UserName, C.UserName);
  }
  EXPECT_EQ(ParseLicKeyIni("[Key]\nUserName=\xF0\x9F\x98\nKeyNumber=5").Info.KeyNumber, 5);
}

// Names the store does not read are passed over, however many: the entries count wherever they
// stand, the first occurrence of each.
TEST(LicKeyIni, ManyOtherNames) {
  std::string Ini = "[Key]\n";
  for (unsigned I = 0; I < 6000; ++I) {
    const std::string N = std::to_string(I);
    Ini.append("n").append(N).append("=").append(N).append("\n");
  }
  Ini += "usernumber=7\nUserName = first \nKeyNumber=8\n";
  for (unsigned I = 0; I < 2000; ++I) Ini += "UserName=again\nUserNumber=9\n";
  const auto E = ParseLicKeyIni(Ini);
  EXPECT_EQ(E.Info.UserNumber, 7);
  EXPECT_EQ(E.Info.KeyNumber, 8);
  EXPECT_EQ(E.Info.UserName, u"first");
}

TEST(LicFileKeyStore, ContextsForTheSevenKinds) {
  TLicFileKeyStore Store(u"unused");
  for (uint16_t Kind = 0; Kind < 7; ++Kind) EXPECT_FALSE(Store.GetKeyKindContext(Kind).empty()) << Kind;
  for (uint16_t Kind : {7, 8, 255, 256, 0x8002, 65535}) EXPECT_TRUE(Store.GetKeyKindContext(Kind).empty()) << Kind;
  EXPECT_NE(Store.GetKeyKindContext(2), Store.GetKeyKindContext(3));
}

// The file name comes from the validated kind and the decimal identifier only.
TEST(LicFileKeyStore, FileNamesCannotLeaveTheFolder) {
  TLicFileKeyStore Store(u"keys");
  const std::string Two = Store.GetKeyKindContext(2);
#ifdef _WIN32
  const std::u16string Sep = u"\\";
#else
  const std::u16string Sep = u"/";
#endif
  EXPECT_EQ(Store.KeyFileName(Two, 18446744073709551615ull, u".c2v"), u"keys" + Sep + u"2_18446744073709551615.c2v");
  EXPECT_EQ(Store.KeyFileName(Two, 0, u".ini"), u"keys" + Sep + u"2_0.ini");
  for (const std::string& Bad : {std::string(), std::string("..\\..\\x"), Two + "/..", Two.substr(0, Two.size() - 1) + "7",
                                Two.substr(0, Two.size() - 1) + "/", std::string("2")})
    EXPECT_TRUE(Store.KeyFileName(Bad, 1, u".c2v").empty()) << Bad;
  TLicAnsiText Status;
  uint16_t U = 1, K = 1;
  TLicKeyInfo Info;
  Info.NetType = 3;
  EXPECT_FALSE(Store.ReadKeyStatus("../2", 1, Status, nullptr));
  EXPECT_FALSE(Store.ReadLegacyNumbers("../2", 1, U, K));
  EXPECT_EQ(U, 0);
  EXPECT_EQ(K, 0);
  EXPECT_FALSE(Store.ReadKeyDescription("../2", 1, Info));
  EXPECT_EQ(Info.NetType, 0);
}

TEST(LicFileKeyStore, ReadsTheExampleKeys) {
  TLicFileKeyStore Store(ExampleKeysFolder());
  const std::string Two = Store.GetKeyKindContext(2);
  TLicAnsiText Status;
  std::u16string Reason;
  ASSERT_TRUE(Store.ReadKeyStatus(Two, 1234567890, Status, &Reason)) << Utf16ToUtf8(Reason);
  EXPECT_EQ(Status.CodePage, 65001u);
  EXPECT_EQ(Status.Bytes.substr(0, 5), "<?xml");
  uint16_t U = 0, K = 0;
  EXPECT_TRUE(Store.ReadLegacyNumbers(Two, 1234567890, U, K));
  EXPECT_EQ(U, 4711);
  EXPECT_EQ(K, 815);
  TLicKeyInfo Info;
  EXPECT_TRUE(Store.ReadKeyDescription(Two, 1234567890, Info));
  EXPECT_EQ(Info.KeyID, 1234567890u);
  EXPECT_EQ(Info.KeyType, lktNetKind2);
  EXPECT_EQ(Info.NetType, 5);
  EXPECT_EQ(Info.NetHostName, u"licence-host");

  // The same identifier under another kind is another key.
  EXPECT_FALSE(Store.ReadKeyStatus(Store.GetKeyKindContext(3), 1234567890, Status, nullptr));
  const std::string Three = Store.GetKeyKindContext(3);
  ASSERT_TRUE(Store.ReadKeyStatus(Three, 4242, Status, nullptr));
  EXPECT_EQ(Status.CodePage, 1252u);
}

TEST(LicFileKeyStore, MissingAndOversizedFiles) {
  TTempKeyFolder Dir("store");
  TLicFileKeyStore Store(Dir.Folder());
  const std::string Ctx = Store.GetKeyKindContext(1);
  TLicAnsiText Status;
  std::u16string Reason;

  // Status without .ini: readable, in UTF-8; the numbers and the record are cleared.
  Dir.Write("1_5.c2v", "<a/>");
  ASSERT_TRUE(Store.ReadKeyStatus(Ctx, 5, Status, nullptr));
  EXPECT_EQ(Status.Bytes, "<a/>");
  EXPECT_EQ(Status.CodePage, 65001u);
  uint16_t U = 7, K = 7;
  EXPECT_FALSE(Store.ReadLegacyNumbers(Ctx, 5, U, K));
  EXPECT_EQ(U, 0);
  EXPECT_EQ(K, 0);
  TLicKeyInfo Info;
  Info.VersionMajor = 9;
  EXPECT_FALSE(Store.ReadKeyDescription(Ctx, 5, Info));
  EXPECT_EQ(Info.VersionMajor, 0);

  // An empty status file is read as empty text.
  Dir.Write("1_6.c2v", "");
  EXPECT_TRUE(Store.ReadKeyStatus(Ctx, 6, Status, nullptr));
  EXPECT_TRUE(Status.Bytes.empty());

  // .ini without status: no status, but the numbers are there.
  Dir.Remove("1_5.c2v");
  Dir.Write("1_5.ini", "[Key]\nUserNumber=3\nKeyNumber=4\n");
  EXPECT_FALSE(Store.ReadKeyStatus(Ctx, 5, Status, &Reason));
  EXPECT_FALSE(Reason.empty());
  EXPECT_TRUE(Store.ReadLegacyNumbers(Ctx, 5, U, K));
  EXPECT_EQ(U, 3);
  EXPECT_EQ(K, 4);

  // Files over the limits are not read.
  Dir.Write("1_8.c2v", std::string(size_t(TLicFileKeyStore::MaxStatusFileSize) + 1, 'x'));
  EXPECT_FALSE(Store.ReadKeyStatus(Ctx, 8, Status, nullptr));
  Dir.Write("1_8.ini", "[Key]\nUserNumber=3\n" + std::string(size_t(TLicFileKeyStore::MaxIniFileSize), ';'));
  EXPECT_FALSE(Store.ReadLegacyNumbers(Ctx, 8, U, K));
  EXPECT_EQ(U, 0);
  // A .ini of the largest size, of distinct names but for its last lines, is read whole: the
  // entries at its end count, its texts too.
  std::string Names = "[Key]\n";
  const std::string Last = "UserNumber=3\nKeyNumber=4\nUserName=" + std::string(1000, 'u') + "\n";
  for (unsigned I = 0; Names.size() + 12 + Last.size() <= size_t(TLicFileKeyStore::MaxIniFileSize); ++I)
    Names.append("n").append(std::to_string(I)).append("=\n");
  Names.append(size_t(TLicFileKeyStore::MaxIniFileSize) - Names.size() - Last.size(), '\n').append(Last);
  ASSERT_EQ(Names.size(), size_t(TLicFileKeyStore::MaxIniFileSize));
  Dir.Write("1_8.ini", Names);
  EXPECT_TRUE(Store.ReadLegacyNumbers(Ctx, 8, U, K));
  EXPECT_EQ(U, 3);
  EXPECT_EQ(K, 4);
  EXPECT_TRUE(Store.ReadKeyDescription(Ctx, 8, Info));
  EXPECT_EQ(Info.UserName, std::u16string(1000, u'u'));
  // Files up to the limit are read whole, in order (the store reads them in blocks).
  for (const size_t Size : {size_t(TLicFileKeyStore::MaxStatusFileSize), size_t(40007)}) {
    std::string Bytes(Size, '\0');
    for (size_t I = 0; I < Size; ++I) Bytes[I] = char('a' + (I * 7 + I / 16384) % 26);
    Dir.Write("1_9.c2v", Bytes);
    EXPECT_TRUE(Store.ReadKeyStatus(Ctx, 9, Status, nullptr));
    EXPECT_TRUE(Status.Bytes == Bytes) << Size;
  }

  // A folder where the file should be.
  std::filesystem::create_directories(std::filesystem::path(Dir.Folder()) / "1_10.c2v");
  EXPECT_FALSE(Store.ReadKeyStatus(Ctx, 10, Status, nullptr));

  // A store on a folder that does not exist.
  TLicFileKeyStore Nowhere(Dir.Folder() + u"-missing");
  EXPECT_FALSE(Nowhere.ReadKeyStatus(Ctx, 5, Status, nullptr));
}

// A key request reads each file once: the numbers and the record that follow the status on the
// same thread come from the reading that the status call made, so a file replaced in between
// does not mix two versions into one answer. The description call ends that reading.
TEST(LicFileKeyStore, OneReadingOfTheIniPerKeyRequest) {
  TTempKeyFolder Dir("reading");
  TLicFileKeyStore Store(Dir.Folder());
  const std::string Ctx = Store.GetKeyKindContext(2);
  Dir.Write("2_7.c2v", "<a/>");
  Dir.Write("2_7.ini", "[Key]\nUserNumber=1\nKeyNumber=1\nNetType=1\n");
  Dir.Write("2_8.ini", "[Key]\nUserNumber=8\n");
  TLicAnsiText Status;
  uint16_t U = 0, K = 0;
  TLicKeyInfo Info;
  ASSERT_TRUE(Store.ReadKeyStatus(Ctx, 7, Status, nullptr));
  Dir.Write("2_7.ini", "[Key]\nUserNumber=2\nKeyNumber=2\nNetType=2\n");
  // Another key, or another store, is not answered from it.
  EXPECT_TRUE(Store.ReadLegacyNumbers(Ctx, 8, U, K));
  EXPECT_EQ(U, 8);
  TLicFileKeyStore Other(Dir.Folder());
  EXPECT_TRUE(Other.ReadLegacyNumbers(Ctx, 7, U, K));
  EXPECT_EQ(U, 2);
  // The key's own calls are.
  EXPECT_TRUE(Store.ReadLegacyNumbers(Ctx, 7, U, K));
  EXPECT_EQ(U, 1);
  EXPECT_EQ(K, 1);
  EXPECT_TRUE(Store.ReadKeyDescription(Ctx, 7, Info));
  EXPECT_EQ(Info.NetType, 1);
  // Ended: the next calls read the file as it is now.
  EXPECT_TRUE(Store.ReadKeyDescription(Ctx, 7, Info));
  EXPECT_EQ(Info.NetType, 2);
  EXPECT_TRUE(Store.ReadLegacyNumbers(Ctx, 7, U, K));
  EXPECT_EQ(U, 2);

  // A status call that fails leaves nothing behind; the .ini is read.
  ASSERT_TRUE(Store.ReadKeyStatus(Ctx, 7, Status, nullptr));
  Dir.Remove("2_7.c2v");
  EXPECT_FALSE(Store.ReadKeyStatus(Ctx, 7, Status, nullptr));
  Dir.Write("2_7.ini", "[Key]\nUserNumber=3\n");
  EXPECT_TRUE(Store.ReadLegacyNumbers(Ctx, 7, U, K));
  EXPECT_EQ(U, 3);

  // The end of the request ends the reading too.
  Dir.Write("2_7.c2v", "<a/>");
  ASSERT_TRUE(Store.ReadKeyStatus(Ctx, 7, Status, nullptr));
  Dir.Write("2_7.ini", "[Key]\nUserNumber=5\n");
  EXPECT_TRUE(Store.ReadLegacyNumbers(Ctx, 7, U, K));
  EXPECT_EQ(U, 3);
  Store.EndKeyRequest();
  EXPECT_TRUE(Store.ReadLegacyNumbers(Ctx, 7, U, K));
  EXPECT_EQ(U, 5);
  Dir.Write("2_7.ini", "[Key]\nUserNumber=3\n");

  // Another thread reads for itself.
  ASSERT_TRUE(Store.ReadKeyStatus(Ctx, 7, Status, nullptr));
  Dir.Write("2_7.ini", "[Key]\nUserNumber=4\n");
  std::thread([&] {
    uint16_t TU = 0, TK = 0;
    EXPECT_TRUE(Store.ReadLegacyNumbers(Ctx, 7, TU, TK));
    EXPECT_EQ(TU, 4);
  }).join();
  EXPECT_TRUE(Store.ReadLegacyNumbers(Ctx, 7, U, K));
  EXPECT_EQ(U, 3);
}

// A status document in UTF-16 is handed over in UTF-8, which the system's 8-bit conversion
// takes; bytes that are not UTF-16 are no status.
TEST(LicFileKeyStore, Utf16StatusDocumentsAreHandedOverInUtf8) {
  TTempKeyFolder Dir("utf16");
  TLicFileKeyStore Store(Dir.Folder());
  const std::string Ctx = Store.GetKeyKindContext(1);
  struct TCase {
    const char* Name;
    int CodePage;
    std::string Bytes;
    bool Ok;
    std::string Utf8;
  } Cases[] = {
      {"little-endian with byte-order mark", 1200, "\xFF\xFE<\0a\0/\0>\0"s, true, "<a/>"},
      {"big-endian, e acute and a pair", 1201, "\0<\0\xE9\xD8\x3D\xDE\x00\0>"s, true, "<\xC3\xA9\xF0\x9F\x98\x80>"},
      {"empty", 1200, "", true, ""},
      {"odd length", 1200, "<\0a"s, false, ""},
      {"lone low surrogate", 1200, "\x00\xDC<\0"s, false, ""},
      {"high surrogate at the end", 1201, "\0<\xD8\x3D"s, false, ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Dir.Write("1_3.c2v", Case.Bytes);
    Dir.Write("1_3.ini", "[Key]\nCodePage=" + std::to_string(Case.CodePage) + "\n");
    TLicAnsiText Status;
    std::u16string Reason;
    EXPECT_EQ(Store.ReadKeyStatus(Ctx, 3, Status, &Reason), Case.Ok);
    if (Case.Ok) {
      EXPECT_EQ(Status.Bytes, Case.Utf8);
      EXPECT_EQ(Status.CodePage, 65001u);
    } else {
      EXPECT_FALSE(Reason.empty());
    }
  }
}

TEST(LicKeyInfoComponent, DefaultAndReplacement) {
  auto Default = LicKeyInfoComponent();
  ASSERT_NE(Default, nullptr);
  EXPECT_EQ(LicKeyInfoComponent(), Default);
  auto Other = std::make_shared<TLicFileKeyStore>(u"elsewhere");
  SetLicKeyInfoComponent(Other);
  EXPECT_EQ(LicKeyInfoComponent(), Other);
  SetLicKeyInfoComponent(nullptr);
  EXPECT_NE(LicKeyInfoComponent(), Other);
}
