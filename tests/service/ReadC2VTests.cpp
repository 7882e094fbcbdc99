#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Ixar_Implementation.h"
#include "ServiceTestSupport.h"
#include "XmlSimpleFile.h"
#include "os/Platform.h"
#include "runtime/Exceptions.h"
#include "runtime/TextUtils.h"

namespace {

std::u16string Lines(std::initializer_list<const char16_t*> L) {
  std::u16string Result;
  for (const char16_t* Line : L) Result += std::u16string(Line) + u"\r\n";
  return Result;
}

const std::u16string ExpectedKey2 = Lines({
    u"<?xml version=\"1.0\" encoding=\"utf-8\"?>",
    u"<keystatus>",
    u"<key id=\"1234567890\" kind=\"2\" location=\"local\">",
    u"<memory size=\"4096\" />",
    u"<product id=\"17\" name=\"Zoru Studio\">",
    u"<feature id=\"1\" name=\"Base\" seats=\"25\" />",
    u"<feature id=\"2\" name=\"Export\" seats=\"5\" />",
    u"</product>",
    u"</key>",
    u"<zoru nettype=\"5\" legacy_usernumber=\"4711\" legacy_keynumber=\"815\" version=\"7.12\" hw_version=\"3.1\" "
    u"production_date=\"2021/05/13 14:22:07\" />",
    u"</keystatus>",
});

const std::u16string ExpectedKey0 = Lines({
    u"<?xml version=\"1.0\" encoding=\"utf-8\"?>",
    u"<keystatus>",
    u"<key id=\"987654321\" kind=\"0\" location=\"local\">",
    u"<product id=\"3\" name=\"Zoru Viewer\" />",
    u"</key>",
    u"<zoru legacy_usernumber=\"65535\" legacy_keynumber=\"0\" version=\"1.0\" hw_version=\"3.12\" "
    u"production_date=\"2021/05/13\" />",
    u"</keystatus>",
});

// Written in code page 1252 with accented letters and the euro sign (byte 80).
const std::u16string ExpectedKey3 = Lines({
    u"<?xml version=\"1.0\" encoding=\"windows-1252\"?>",
    u"<keystatus>",
    u"<key id=\"4242\" kind=\"3\" location=\"remote\">",
    u"<owner name=\"Soci\u00E9t\u00E9 G\u00E9n\u00E9rale d'\u00C9tudes \u20AC\" />",
    u"</key>",
    u"<zoru nettype=\"2\" legacy_usernumber=\"12\" legacy_keynumber=\"34\" version=\"8.3\" hw_version=\"4.0\" "
    u"production_date=\"2023/11/02 09:05:00\" />",
    u"</keystatus>",
});

// A component that answers from fixed values and counts the calls.
class TFixedKeys : public ILicKeyInfo {
public:
  std::string Context = "ctx";
  bool StatusOk = true;
  TLicAnsiText Status{"<a/>", 65001};
  TLicKeyInfo Info;
  uint16_t UserNo = 0, KeyNo = 0;
  std::function<void()> ThrowInStatus;
  std::atomic<int> Calls{0};

  std::string GetKeyKindContext(uint16_t KeyType) override {
    ++Calls;
    return KeyType < 7 ? Context : std::string();
  }
  bool ReadKeyStatus(const std::string&, uint64_t, TLicAnsiText& S, std::u16string*) override {
    ++Calls;
    if (ThrowInStatus) ThrowInStatus();
    S = Status;
    return StatusOk;
  }
  bool ReadLegacyNumbers(const std::string&, uint64_t, uint16_t& U, uint16_t& K) override {
    ++Calls;
    U = UserNo;
    K = KeyNo;
    return true;
  }
  bool ReadKeyDescription(const std::string&, uint64_t, TLicKeyInfo& I) override {
    ++Calls;
    I = Info;
    return true;
  }
};

class ReadC2VTest : public ::testing::Test {
protected:
  std::shared_ptr<TFixedKeys> Keys = std::make_shared<TFixedKeys>();
  void SetUp() override { SetLicKeyInfoComponent(Keys); }
  void TearDown() override { SetLicKeyInfoComponent(nullptr); }

  std::pair<bool, std::u16string> Call(uint16_t Kind = 1, uint64_t ID = 1) {
    TZoruNetLicenseInfo Impl;
    std::u16string C2V = u"left over";
    bool Ok = Impl.ReadC2V(Kind, ID, C2V);
    return {Ok, C2V};
  }
};

}  // namespace

TEST(ReadC2VExampleKeys, AnswersWithTheZoruElement) {
  TKeyComponentScope Scope(ExampleKeysFolder());
  struct Case {
    uint16_t Kind;
    uint64_t ID;
    const std::u16string* Expected;
  };
  const Case Cases[] = {{2, 1234567890, &ExpectedKey2}, {0, 987654321, &ExpectedKey0}, {3, 4242, &ExpectedKey3}};
  for (const Case& C : Cases) {
    TZoruNetLicenseInfo Impl;
    std::u16string C2V;
    EXPECT_TRUE(Impl.ReadC2V(C.Kind, C.ID, C2V)) << Utf16ToUtf8(C2V);
    EXPECT_EQ(C2V, *C.Expected) << C.ID;
  }
}

TEST(ReadC2VExampleKeys, UnservedKindsAndUnknownKeys) {
  TKeyComponentScope Scope(ExampleKeysFolder());
  struct Case {
    uint16_t Kind;
    uint64_t ID;
  };
  const Case Cases[] = {{7, 1234567890}, {65535, 1234567890}, {2, 1}, {3, 1234567890}, {2, 18446744073709551615ull}};
  for (const Case& C : Cases) {
    TZoruNetLicenseInfo Impl;
    std::u16string C2V = u"previous";
    EXPECT_FALSE(Impl.ReadC2V(C.Kind, C.ID, C2V));
    EXPECT_EQ(C2V, u"Error reading info.") << C.Kind << " " << C.ID;
  }
}

TEST_F(ReadC2VTest, UnservedKindAsksNothingMore) {
  for (uint16_t Kind : {7, 65535}) {
    Keys->Calls = 0;
    EXPECT_EQ(Call(Kind), std::make_pair(false, std::u16string(u"Error reading info.")));
    EXPECT_EQ(Keys->Calls, 1);
  }
  Keys->Calls = 0;
  Keys->StatusOk = false;
  EXPECT_EQ(Call(), std::make_pair(false, std::u16string(u"Error reading info.")));
  EXPECT_EQ(Keys->Calls, 2);
}

TEST_F(ReadC2VTest, ErrorsBecomeExceptionTexts) {
  struct Case {
    std::string Status;
    const char16_t* Answer;
  };
  const Case Cases[] = {
      {"<a><b></a>", u"Exception EXmlException:Unpaired xml end tag found"},
      {"<a></a><b/>", u"Exception EXmlException:Multiple xml root elements"},
      {"<a>", u"Exception EXmlException:Unexpected end of file"},
      {"text", u"Exception EXmlException:Xml cannot contain text outside of root element"},
      // No root element: nothing to append to.
      {"", u"Exception EXmlException:Key status document has no root element"},
      {"<?xml version=\"1.0\"?>\r\n<!-- nothing -->", u"Exception EXmlException:Key status document has no root element"},
  };
  for (const Case& C : Cases) {
    Keys->Status.Bytes = C.Status;
    EXPECT_EQ(Call(), std::make_pair(false, std::u16string(C.Answer))) << C.Status;
  }
}

TEST_F(ReadC2VTest, ComponentErrorsAndUnknownCodePages) {
  Keys->ThrowInStatus = [] { throw EReadError(u"Stream read error"); };
  EXPECT_EQ(Call(), std::make_pair(false, std::u16string(u"Exception EReadError:Stream read error")));
  Keys->ThrowInStatus = [] { throw std::runtime_error("broken"); };
  EXPECT_EQ(Call(), std::make_pair(false, std::u16string(u"Exception Exception:broken")));
  Keys->ThrowInStatus = [] { throw std::bad_alloc(); };
  EXPECT_EQ(Call(), std::make_pair(false, std::u16string(u"Exception EOutOfMemory:Out of memory")));
  Keys->ThrowInStatus = nullptr;
  Keys->Status.CodePage = 12345;  // no code page the system knows
  Keys->Status.Bytes = "<a/>";
  auto [Ok, Text] = Call();
  EXPECT_FALSE(Ok);
  EXPECT_EQ(Text.rfind(u"Exception EOSError:", 0), 0u) << Utf16ToUtf8(Text);
}

TEST_F(ReadC2VTest, ZoruAttributesFromTheRecord) {
  struct Case {
    uint8_t KeyType;
    uint16_t NetType, User, Key, VMaj, VMin, HMaj, HMin;
    TDateTime Date;
    const char16_t* Zoru;
  };
  const Case Cases[] = {
      {0, 5, 1, 2, 1, 0, 3, 12, At(2021, 5, 13),
       u"<zoru legacy_usernumber=\"1\" legacy_keynumber=\"2\" version=\"1.0\" hw_version=\"3.12\" production_date=\"2021/05/13\" />"},
      {2, 5, 65535, 0, 65535, 65535, 0, 0, At(2021, 5, 13, 14, 22, 7),
       u"<zoru nettype=\"5\" legacy_usernumber=\"65535\" legacy_keynumber=\"0\" version=\"65535.65535\" hw_version=\"0.0\" "
       u"production_date=\"2021/05/13 14:22:07\" />"},
      {3, 0, 0, 0, 0, 0, 0, 0, 0.0,
       u"<zoru nettype=\"0\" legacy_usernumber=\"0\" legacy_keynumber=\"0\" version=\"0.0\" hw_version=\"0.0\" "
       u"production_date=\"1899/12/30\" />"},
      {6, 9, 0, 0, 0, 0, 0, 0, At(2021, 5, 13, 0, 0, 0, 250),
       u"<zoru legacy_usernumber=\"0\" legacy_keynumber=\"0\" version=\"0.0\" hw_version=\"0.0\" "
       u"production_date=\"2021/05/13 00:00:00\" />"},
  };
  for (const Case& C : Cases) {
    Keys->Info = TLicKeyInfo();
    Keys->Info.KeyType = TLicKeyType(C.KeyType);
    Keys->Info.NetType = C.NetType;
    Keys->Info.VersionMajor = C.VMaj;
    Keys->Info.VersionMinor = C.VMin;
    Keys->Info.HWVersionMajor = C.HMaj;
    Keys->Info.HWVersionMinor = C.HMin;
    Keys->Info.ProductionDate = C.Date;
    Keys->UserNo = C.User;
    Keys->KeyNo = C.Key;
    // The record's kind decides about "nettype", not the kind asked for.
    auto [Ok, Text] = Call(C.KeyType == 2 ? 0 : 2);
    EXPECT_TRUE(Ok);
    EXPECT_EQ(Text, Lines({u"<a>", C.Zoru, u"</a>"})) << int(C.KeyType);
  }
}

TEST_F(ReadC2VTest, DocumentAsTheWriterSavesWhatTheReaderKept) {
  Keys->Info.KeyType = lktNetKind2;
  Keys->Info.NetType = 1;
  // Declaration and root without line breaks, an existing zoru element, text, a comment, a
  // processing instruction, entities and a byte-order mark.
  Keys->Status.Bytes =
      "\xEF\xBB\xBF<?xml version='1.0'?><r a='x &amp; &quot;y&quot;'>  <zoru nettype=\"9\"/><!-- c --><t>1 &lt; 2\r\n"
      "</t><?pi v=\"1\"?></r>\n";
  auto [Ok, Text] = Call();
  EXPECT_TRUE(Ok);
  EXPECT_EQ(Text, Lines({u"<?xml version=\"1.0\"?>", u"<r a=\"x &amp; &quot;y&quot;\"> ", u"<zoru nettype=\"9\" />",
                         u"<t>1 &lt; 2", u"</t>", u"<?pi v=\"1\"?>",
                         u"<zoru nettype=\"1\" legacy_usernumber=\"0\" legacy_keynumber=\"0\" version=\"0.0\" "
                         u"hw_version=\"0.0\" production_date=\"1899/12/30\" />",
                         u"</r>"}));
}

TEST_F(ReadC2VTest, CharacterThatXmlForbidsIsAnsweredAsReplacementCharacter) {
  // The reader takes U+000B from "&#x0b;" in text and attribute values; XML 1.0 allows the
  // character in no form, so the answer holds U+FFFD instead. "&amp;#x0b;" is text and stays.
  Keys->Status.Bytes = "<r a=\"1&#x0b;2\">x&#X0B;&#x0b;y &amp;#x0b;</r>";
  auto [Ok, Text] = Call();
  EXPECT_TRUE(Ok);
  EXPECT_EQ(Text, Lines({u"<r a=\"1\uFFFD2\">x\uFFFD\uFFFDy &amp;#x0b;",
                         u"<zoru legacy_usernumber=\"0\" legacy_keynumber=\"0\" version=\"0.0\" "
                         u"hw_version=\"0.0\" production_date=\"1899/12/30\" />",
                         u"</r>"}))
      << Utf16ToUtf8(Text);
  // The answer is searched in blocks: the same wherever the reference stands.
  for (size_t Pad = 50; Pad <= 140; ++Pad) {
    Keys->Status.Bytes = "<r>" + std::string(Pad, 'a') + "&#x0b;b</r>";
    auto [PadOk, PadText] = Call();
    EXPECT_TRUE(PadOk);
    EXPECT_EQ(PadText, Lines({(u"<r>" + std::u16string(Pad, u'a') + u"\uFFFDb").c_str(),
                              u"<zoru legacy_usernumber=\"0\" legacy_keynumber=\"0\" version=\"0.0\" "
                              u"hw_version=\"0.0\" production_date=\"1899/12/30\" />",
                              u"</r>"}))
        << Pad;
  }
}

TEST_F(ReadC2VTest, Utf8IllFormedByteAtTheFirstBlockEnd) {
  // A lead byte that begins no character, 16 KiB into the text, followed by letters or by the
  // closing tag: the answer holds U+FFFD and every letter after it, as the whole text decodes.
  struct TCase {
    std::string After;
    std::u16string Text;
  };
  const TCase Cases[] = {
      {"\xE9" "Axyz", u"\uFFFDAxyz"},
      {"\xE4", u"\uFFFD"},
      {"\xF0" "A", u"\uFFFDA"},
  };
  for (const TCase& C : Cases) {
    Keys->Status.Bytes = "<r>" + std::string(16379, 'a') + C.After + "</r>";
    auto [Ok, Text] = Call();
    EXPECT_TRUE(Ok) << Utf16ToUtf8(Text.substr(0, 200));
    // Where the block ends, when the text reaches it.
    const std::u16string Near = Text.substr(std::min(Text.size(), size_t(16370)), 40);
    EXPECT_TRUE(Text == Lines({(u"<r>" + std::u16string(16379, u'a') + C.Text).c_str(),
                               u"<zoru legacy_usernumber=\"0\" legacy_keynumber=\"0\" version=\"0.0\" "
                               u"hw_version=\"0.0\" production_date=\"1899/12/30\" />",
                               u"</r>"}))
        << Utf16ToUtf8(Near);
  }
}

namespace {

// The system's decoder on the whole text: what LicStatusToUnicode must give for UTF-8.
std::u16string Utf8AsTheSystemDecodesIt(std::string_view Bytes) {
  if (Bytes.empty()) return {};
  const int32_t Len = PlatformMultiByteToWideChar(65001, 0, Bytes.data(), int32_t(Bytes.size()), nullptr, 0);
  std::u16string Text(size_t(Len), u'\0');
  PlatformMultiByteToWideChar(65001, 0, Bytes.data(), int32_t(Bytes.size()), Text.data(), Len);
  return Text;
}

// Compares LicStatusToUnicode with the whole-text decoding for every document that Each hands
// to its callback, and reports how many differ and the first few by name.
void ExpectEveryDocumentAsTheWholeText(
    const std::function<void(const std::function<void(const std::string&, const std::string&)>&)>& Each) {
  size_t Documents = 0, Differ = 0;
  std::string First;
  Each([&](const std::string& Name, const std::string& Bytes) {
    ++Documents;
    if (LicStatusToUnicode(TLicAnsiText{Bytes, 65001}) == Utf8AsTheSystemDecodesIt(Bytes)) return;
    if (++Differ <= 5) First += "\n  " + Name;
  });
  EXPECT_EQ(Differ, 0u) << Differ << " of " << Documents << " documents differ from the whole-text decoding:" << First;
}

// Bytes that begin a character or fail to: well-formed characters of each length, lead bytes of
// each length alone or cut short, continuation bytes alone, and bytes that begin nothing.
struct TUtf8Piece {
  const char* Name;
  std::string Bytes;
};
const TUtf8Piece Utf8Pieces[] = {
    {"C3 A9", "\xC3\xA9"},
    {"E4 B8 AD", "\xE4\xB8\xAD"},
    {"F0 9F 98 80", "\xF0\x9F\x98\x80"},
    {"C3", "\xC3"},
    {"E4", "\xE4"},
    {"E4 B8", "\xE4\xB8"},
    {"F0", "\xF0"},
    {"F0 9F", "\xF0\x9F"},
    {"F0 9F 98", "\xF0\x9F\x98"},
    {"F4 90 80 80", "\xF4\x90\x80\x80"},
    {"E0 80 AF", "\xE0\x80\xAF"},
    {"ED A0 80", "\xED\xA0\x80"},
    {"C0 AF", "\xC0\xAF"},
    {"80", "\x80"},
    {"BF", "\xBF"},
    {"80 80 80", "\x80\x80\x80"},
    {"F5", "\xF5"},
    {"F8 88 80 80 80", "\xF8\x88\x80\x80\x80"},
    {"FC 84 80 80 80 80", "\xFC\x84\x80\x80\x80\x80"},
    {"FF", "\xFF"},
};

// A run of ASCII digits, which unlike letters leave bit 6 clear: a block of them and
// continuation bytes holds no byte of C0 or above.
std::string Digits(size_t N, size_t From = 0) {
  std::string S(N, '0');
  for (size_t I = 0; I < N; ++I) S[I] = char('0' + (From + I) % 10);
  return S;
}

}  // namespace

// UTF-8 is decoded in blocks; the text must come out as the system decodes it whole, also where
// a block would end inside a character, an ill-formed sequence or a run without ASCII.
TEST(LicStatusToUnicode, Utf8AsTheSystemDecodesTheWholeText) {
  const auto Repeat = [](std::string_view Piece, size_t Size) {
    std::string S;
    while (S.size() < Size) S += Piece;
    return S;
  };
  // What stands around the first block's end (16 KiB into the text) and around later ones.
  const auto AtBlockEnd = [&](std::string_view Piece) {
    std::string S(16 * 1024 - 2, 'a');
    S += Piece;
    return S + Repeat(Piece, 40 * 1024) + "z";
  };
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const TCase Cases[] = {
      {"empty", ""},
      {"ASCII over several blocks", Repeat("<a b=\"1\">0123456789abcdef</a>\n", 70 * 1024)},
      {"a byte-order mark and two-byte characters", "\xEF\xBB\xBF" + Repeat("\xC3\xA9t\xC3\xA9 ", 50 * 1024)},
      {"three-byte characters without ASCII over several blocks", Repeat("\xE4\xB8\xAD", 60 * 1024) + "x"},
      {"four-byte characters at block ends", AtBlockEnd("\xF0\x9F\x98\x80")},
      {"a truncated sequence before ASCII", AtBlockEnd("\xE4\xB8-")},
      {"continuation bytes alone", AtBlockEnd("\x80\xBF")},
      {"continuation bytes among digits, no lead byte, over whole blocks",
       Digits(16 * 1024) + Repeat("\x80\x9F\xBF" "12345", 40 * 1024) + Digits(16)},
      {"overlong forms and encoded surrogates", AtBlockEnd("\xC0\xAF\xE0\x80\xAF\xED\xA0\x80")},
      {"bytes that begin nothing", AtBlockEnd("\xF5\xFF\xFE")},
      {"lead bytes among runs of four ASCII bytes, over several blocks", Repeat("\xE9" "abcd\xF0" "1234", 70 * 1024)},
      {"a truncated sequence at the end", Repeat("ab", 20 * 1024) + "\xF0\x9F\x98"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::u16string Got = LicStatusToUnicode(TLicAnsiText{C.Bytes, 65001});
    const std::u16string Expected = Utf8AsTheSystemDecodesIt(C.Bytes);
    EXPECT_EQ(Got.size(), Expected.size());
    EXPECT_TRUE(Got == Expected);
  }
}

// Each piece, followed by 0 to 4 ASCII bytes and then by digits or by a character, at every
// offset around the 16 KiB marks of a text of digits: wherever a block ends, the text is what the
// whole text decodes to.
TEST(LicStatusToUnicode, Utf8IllFormedBytesAtEveryOffsetAroundTheBlockEnds) {
#ifdef _WIN32
  // The system's decoder, whose view of a text cut short is what a block end puts to the test:
  // the first, second, third and fifth marks.
  const size_t Marks[] = {1, 2, 3, 5};
#else
  // This program's own decoder, which decodes a sequence from its own bytes alone, in a build
  // without optimisation: the first mark.
  const size_t Marks[] = {1};
#endif
  const std::string Tails[] = {Digits(16), "\xE4\xB8\xAD" + Digits(16)};
  ExpectEveryDocumentAsTheWholeText([&](const auto& Check) {
    for (const size_t Mark : Marks)
      for (int Offset = -10; Offset <= 1; ++Offset) {
        const size_t At = Mark * 16 * 1024 + size_t(Offset);
        const std::string Before = Digits(At);
        for (const TUtf8Piece& Piece : Utf8Pieces)
          for (size_t Follow = 0; Follow <= 4; ++Follow)
            for (size_t Tail = 0; Tail < std::size(Tails); ++Tail)
              Check(std::string(Piece.Name) + " + " + std::to_string(Follow) + " ASCII at " + std::to_string(At) +
                        ", tail " + std::to_string(Tail),
                    Before + Piece.Bytes + Digits(Follow, 1) + Tails[Tail]);
      }
  });
}

// Seeded random texts of up to 100 KB: runs of ASCII of random length (more or fewer long ones
// from text to text, down to none that a block could end after), the pieces above and random
// bytes.
TEST(LicStatusToUnicode, Utf8RandomTextsAsTheWholeText) {
  ExpectEveryDocumentAsTheWholeText([](const auto& Check) {
    std::mt19937 Random(20240331);
    for (int Text = 0; Text < 300; ++Text) {
      const size_t Size = Random() % 100000;
      const unsigned LongestRun = 1 + Random() % 12;
      const unsigned AsciiShare = Random() % 100;
      std::string S;
      while (S.size() < Size) {
        const unsigned Kind = Random() % 100;
        if (Kind < AsciiShare) {
          const size_t Run = Random() % (LongestRun + 1);
          for (size_t I = 0; I < Run; ++I) S += char(0x20 + Random() % 0x5F);
        } else if (Kind % 4 != 0) {
          S += Utf8Pieces[Random() % std::size(Utf8Pieces)].Bytes;
        } else {
          S += char(0x80 + Random() % 0x80);
        }
      }
      Check("text " + std::to_string(Text) + " of " + std::to_string(S.size()) + " bytes", S);
    }
  });
}

// The UTF-16 text takes no more room than a unit per byte, whatever the system's decoder makes
// of ill-formed bytes (each a U+FFFD, or several of them one): its room is what the bytes can
// make at the most, so the last U+FFFD never finds it full and doubles it.
TEST(LicStatusToUnicode, Utf8TextTakesAUnitPerByteAtMost) {
  const std::string Ascii(100000, 'x');
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const TCase Cases[] = {
      {"ASCII, then a stray continuation byte", Ascii + "\x80"},
      {"continuation bytes alone", std::string(100000, '\x80')},
      {"ASCII and continuation bytes", Digits(50000) + std::string(50000, '\xBF')},
      {"a lead byte cut short at the end", Ascii + "\xE4\xB8"},
      {"overlong forms and encoded surrogates", Ascii + "\xC0\xAF\xE0\x80\xAF\xED\xA0\x80"},
      {"code points beyond U+10FFFF and bytes that begin nothing", Ascii + "\xF4\x90\x80\x80\xF5\xFF"},
      {"four-byte characters, then a stray byte", "\xF0\x9F\x98\x80" + Ascii + "\xBF"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::u16string Text = LicStatusToUnicode(TLicAnsiText{C.Bytes, 65001});
    EXPECT_TRUE(Text == Utf8AsTheSystemDecodesIt(C.Bytes));
    EXPECT_LE(Text.capacity(), C.Bytes.size());
  }
}

TEST(AddKeyInfoElement, LeavesTheTextOnErrors) {
  std::u16string C2V = u"<a";
  TLicKeyInfo Info;
  EXPECT_THROW(AddKeyInfoElement(C2V, Info, 0, 0), EXmlException);
  C2V = u"<a/>";
  AddKeyInfoElement(C2V, Info, 1, 2);
  AddKeyInfoElement(C2V, Info, 3, 4);
  EXPECT_EQ(C2V, Lines({u"<a>",
                        u"<zoru legacy_usernumber=\"1\" legacy_keynumber=\"2\" version=\"0.0\" hw_version=\"0.0\" "
                        u"production_date=\"1899/12/30\" />",
                        u"<zoru legacy_usernumber=\"3\" legacy_keynumber=\"4\" version=\"0.0\" hw_version=\"0.0\" "
                        u"production_date=\"1899/12/30\" />",
                        u"</a>"}));
}

// Many connection threads at once, each with its own instance, on the file store.
TEST(ReadC2VExampleKeys, ConcurrentCalls) {
  TKeyComponentScope Scope(ExampleKeysFolder());
  const int Wrong = RunConcurrently(16, 40, [](int T, int R) {
    TZoruNetLicenseInfo Impl;
    std::u16string C2V;
    switch ((T + R) % 4) {
      case 0: return Impl.ReadC2V(2, 1234567890, C2V) && C2V == ExpectedKey2;
      case 1: return Impl.ReadC2V(0, 987654321, C2V) && C2V == ExpectedKey0;
      case 2: return Impl.ReadC2V(3, 4242, C2V) && C2V == ExpectedKey3;
      default: return !Impl.ReadC2V(7, 1, C2V) && C2V == u"Error reading info.";
    }
  });
  EXPECT_EQ(Wrong, 0);
}

// The key's reading belongs to its request: whichever way ReadC2V ends, the numbers that a later
// lone ReadLegacyNumbers on the same thread gives come from the .ini as it is then. A status
// text that the system cannot convert (UTF-32, or a code page it does not know) ends the
// request before the numbers and the record are asked for.
TEST(ReadC2VFileKeys, TheKeysReadingEndsWithTheRequest) {
  TTempKeyFolder Dir("reading-ends-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  auto Store = std::make_shared<TLicFileKeyStore>(Dir.Folder());
  SetLicKeyInfoComponent(Store);
  const std::string Ctx = Store->GetKeyKindContext(2);
  struct TCase {
    const char* Name;
    std::string Status;
    const char* CodePage;  // the .ini's CodePage entry, or null for none
    bool Answered;
  };
  const TCase Cases[] = {
      {"answered", "<r/>", nullptr, true},
      {"UTF-32 little-endian status", "<r/>", "12000", false},
      {"UTF-32 big-endian status", "<r/>", "12001", false},
      {"a code page the system does not know", "<r/>", "12345", false},
      {"a status that is not XML", "<r>", nullptr, false},
      {"a status with no root", "", nullptr, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string CodePage = C.CodePage ? std::string("CodePage=") + C.CodePage + "\n" : std::string();
    Dir.Write("2_9.c2v", C.Status);
    Dir.Write("2_9.ini", "[Key]\nUserNumber=11\nKeyNumber=12\n" + CodePage);
    TZoruNetLicenseInfo Impl;
    std::u16string C2V;
    EXPECT_EQ(Impl.ReadC2V(2, 9, C2V), C.Answered) << Utf16ToUtf8(C2V);
    Dir.Write("2_9.ini", "[Key]\nUserNumber=21\nKeyNumber=22\n" + CodePage);
    uint16_t U = 0, K = 0;
    EXPECT_TRUE(Store->ReadLegacyNumbers(Ctx, 9, U, K));
    EXPECT_EQ(U, 21);
    EXPECT_EQ(K, 22);
  }
  SetLicKeyInfoComponent(nullptr);
}
