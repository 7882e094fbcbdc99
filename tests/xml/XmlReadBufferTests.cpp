#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "XmlStreamTestSupport.h"
#include "XmlTextBuilder.h"
#include "XmlTextReadBuffer.h"
#include "os/Platform.h"
#include "runtime/Exceptions.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

namespace {

std::unique_ptr<TTextReadBuffer> MakeBuffer(const std::string& Bytes, int32_t CodePage, int32_t Chunk = 1 << 30) {
  return std::make_unique<TTextReadBuffer>(new TTrickleStream(Bytes, Chunk), true, CodePage);
}

// Reads the whole text like a scanner that keeps the last Keep units of the window at every
// refill (as the reader keeps a name), checking the window's invariants on the way.
std::u16string ReadAll(TTextReadBuffer& B, int32_t Keep = 0) {
  std::u16string Text;
  for (;;) {
    const int32_t Kept = B.CharsLoaded() - B.CharsPos();
    const std::u16string KeptUnits = B.GetText(B.CharsPos(), Kept);
    const int64_t EndBefore = int64_t(B.CharsRead()) + B.CharsLoaded();
    const int32_t PosBefore = B.CharsRead() + B.CharsPos();
    const int32_t N = B.ReadText();
    EXPECT_EQ(B.Chars()[B.CharsLoaded()], 0);
    EXPECT_LE(B.CharsLoaded(), TTextReadBuffer::MaxWindowChars);
    if (int64_t(B.CharsRead()) + B.CharsLoaded() == EndBefore) break;  // nothing more
    EXPECT_EQ(B.CharsPos(), 0);
    EXPECT_EQ(B.CharsRead(), PosBefore);
    EXPECT_EQ(N, B.CharsLoaded() - Kept);
    EXPECT_EQ(B.GetText(0, Kept), KeptUnits);
    Text += B.GetText(Kept, B.CharsLoaded() - Kept);
    B.SetCharsPos(std::max(0, B.CharsLoaded() - Keep));
  }
  return Text;
}

// A text of about N units that mixes one-, two-, three- and four-byte UTF-8 characters, so
// that block and window ends fall inside characters and surrogate pairs.
std::u16string MixedText(size_t N) {
  const std::u16string Pieces[] = {u"plain ascii text ", u"\u00E9t\u00E9 ", u"\u20AC\u4E2D\u6587 ", u"\U0001F600\U00010348",
                                   u"<a b='c'>&amp;</a>\r\n"};
  std::u16string S;
  for (size_t I = 0; S.size() < N; ++I) S += Pieces[(I * 7) % 5];
  return S;
}

TEST(XmlTextReadBuffer, EmptyStream) {
  auto B = MakeBuffer("", 65001);
  EXPECT_EQ(B->CharsLoaded(), 0);
  EXPECT_EQ(B->Chars()[0], 0);
  EXPECT_EQ(B->ReadText(), 0);
  EXPECT_EQ(B->CharsLoaded(), 0);
  EXPECT_EQ(B->Chars()[0], 0);
  EXPECT_EQ(B->ReadText(), 0);
}

struct TRoundTripCase {
  int32_t CodePage;
  int32_t Chunk;
  int32_t Keep;
};

TEST(XmlTextReadBuffer, AcrossBlocksAndWindows) {
  const std::u16string Text = MixedText(70000);
  const std::u16string Latin = u"caf\u00E9 na\u00EFve \u20AC " + std::u16string(40000, u'x') + u"\u00FF end";
  const TRoundTripCase Cases[] = {
      {65001, 1 << 30, 0}, {65001, 1, 0},   {65001, 3, 5},      {65001, 7, 4020},   {65001, 16384, 10},
      {65001, 5000, 4050}, {1200, 1 << 30, 0}, {1200, 1, 3},    {1200, 3, 4030},    {1200, 16383, 0},
      {1201, 1 << 30, 0}, {1201, 5, 4020}, {1200, 1 << 30, 4050}, {1201, 16384, 4050},  {1201, 16385, 100}, {1252, 1 << 30, 0}, {1252, 3, 4050},
  };
  for (const TRoundTripCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "code page " << C.CodePage << ", chunk " << C.Chunk << ", keep " << C.Keep);
    const std::u16string& Expected = C.CodePage == 1252 ? Latin : Text;
    std::string Bytes;
    if (C.CodePage == 65001) Bytes = Utf16ToUtf8(Expected);
    else if (C.CodePage == 1200 || C.CodePage == 1201) Bytes = Utf16Bytes(Expected, C.CodePage == 1201);
    else
      for (char16_t U : Expected) Bytes += U == 0x20AC ? '\x80' : char(U);
    auto B = MakeBuffer(Bytes, C.CodePage, C.Chunk);
    EXPECT_EQ(B->CodePage(), C.CodePage);
    const std::u16string Got = ReadAll(*B, C.Keep);
    EXPECT_EQ(Got.size(), Expected.size());
    EXPECT_TRUE(Got == Expected) << "first difference at unit "
                                 << std::mismatch(Got.begin(), Got.end(), Expected.begin(), Expected.end()).first -
                                        Got.begin();
  }
}

TEST(XmlTextReadBuffer, DoubleByteCharactersCutBySpans) {
  // Windows and refills end at byte counts, which fall inside double-byte characters here. A
  // stream that hands out one byte at a time also brings a lead byte alone: it waits for its
  // trail byte instead of being refused.
  const struct {
    int32_t CodePage;
    const char* Piece;
    const char16_t* Text;
  } Cases[] = {
      {932, "x\x82\xA0\x88\x9Fy", u"x\u3042\u4E9Cy"},
      {936, "\xC4\xE3z\xBA\xC3", u"\u4F60z\u597D"},
  };
  for (const auto& C : Cases) {
    std::string Bytes;
    std::u16string Expected;
    for (int I = 0; I < 7000; ++I) {
      Bytes += C.Piece;
      Expected += C.Text;
    }
    for (int32_t Chunk : {1 << 30, 1, 2, 3, 5, 7, 16383}) {
      for (int32_t Keep : {0, 4030}) {
        SCOPED_TRACE(testing::Message() << "code page " << C.CodePage << ", chunk " << Chunk << ", keep " << Keep);
        auto B = MakeBuffer(Bytes, C.CodePage, Chunk);
        try {
          EXPECT_TRUE(ReadAll(*B, Keep) == Expected);
        } catch (const Exception& E) {
          ADD_FAILURE() << E.what() << " after " << B->CharsRead() + B->CharsLoaded() << " units";
        }
      }
    }
  }
  // An invalid byte is still an error, also when it ends a span, and a lead byte that the
  // stream's last read hands out alone.
  for (int32_t Chunk : {1 << 30, 1, 2}) {
    SCOPED_TRACE(Chunk);
    auto B = MakeBuffer(std::string(5000, 'a') + "\x82", 932, Chunk);
    EXPECT_THROW(ReadAll(*B), EOSError);
    B = MakeBuffer(std::string(20000, 'a') + "\x82\xA0" + "\x82", 932, Chunk);
    EXPECT_THROW(ReadAll(*B), EOSError);
  }
}

TEST(XmlTextReadBuffer, DetectionSeesAFullFirstBlockOfASlowStream) {
  // A UTF-16LE document without a mark, handed out one byte per read: the zero-byte pattern
  // needs four bytes, and the declaration scan needs the whole declaration.
  const std::u16string Doc = u"<?xml version=\"1.0\"?><a>\u00E9</a>";
  auto B = MakeBuffer(Utf16Bytes(Doc, false), cpAutoDetectXml, 1);
  EXPECT_EQ(B->CodePage(), 1200);
  EXPECT_EQ(ReadAll(*B), Doc);
  B = MakeBuffer("<?xml version='1.0' encoding='windows-1251'?><a>\xC0</a>", cpAutoDetectXml, 2);
  EXPECT_EQ(B->CodePage(), 1251);
  EXPECT_EQ(ReadAll(*B), u"<?xml version='1.0' encoding='windows-1251'?><a>\u0410</a>");
}

TEST(XmlTextReadBuffer, AWindowDecodesAtMostItsRoom) {
  auto B = MakeBuffer(std::string(10000, 'a'), 65001);
  EXPECT_EQ(B->ReadText(), 4095);
  EXPECT_EQ(B->CharsLoaded(), 4095);
  B->SetCharsPos(4085);
  EXPECT_EQ(B->ReadText(), 4085);
  EXPECT_EQ(B->CharsRead(), 4085);
  EXPECT_EQ(B->CharsLoaded(), 4095);
  B->SetCharsPos(4095);
  EXPECT_EQ(B->ReadText(), 10000 - 2 * 4085 - 10);
  EXPECT_EQ(B->LinePos(), 2 * 4085 + 10);
  EXPECT_EQ(B->LineNo(), 0);
}

TEST(XmlTextReadBuffer, AFullWindowOfKeptUnitsFailsInAnOrderlyWay) {
  auto B = MakeBuffer(std::string(5000, 'a'), 65001);
  EXPECT_EQ(B->ReadText(), 4095);
  try {
    B->ReadText();
    FAIL() << "no error";
  } catch (const EOSError& E) {
    EXPECT_EQ(E.ErrorCode(), uint32_t(ERROR_INSUFFICIENT_BUFFER));
  }
  EXPECT_EQ(B->CharsLoaded(), 4095);
  EXPECT_EQ(B->Chars()[4095], 0);
}

struct TErrorCase {
  const char* Name;
  std::string Bytes;
  int32_t CodePage;
  const char16_t* Message;  // EEncodingError message; null: no error
  std::u16string Text;      // the text read when there is no error
};

TEST(XmlTextReadBuffer, TailChecks) {
  const TErrorCase Cases[] = {
      {"UTF-16LE of odd length", std::string("a\0b\0c", 5), 1200, nullptr, u"ab"},
      {"UTF-16LE ending with a high surrogate", std::string("a\0\x3D\xD8", 4), 1200,
       u"Incomplete UTF-16 char at the end of the stream", u""},
      {"UTF-16BE ending with a high surrogate", std::string("\0a\xD8\x3D", 4), 1201,
       u"Incomplete UTF-16 char at the end of the stream", u""},
      {"UTF-16LE ending with a lone low surrogate", std::string("a\0\x00\xDC", 4), 1200,
       u"Invalid UTF-16 char sequence", u""},
      {"UTF-16BE ending with a lone low surrogate", std::string("\xDC\x00", 2), 1201,
       u"Invalid UTF-16 char sequence", u""},
      {"UTF-16LE ending with a pair", std::string("\x3D\xD8\x00\xDE", 4), 1200, nullptr, u"\U0001F600"},
      {"UTF-8 ending inside a character", "ok\xE2\x82", 65001, u"Incomplete UTF-8 char at the end of the stream", u""},
      {"UTF-8 ending with a lead byte", "ok\xC3", 65001, u"Incomplete UTF-8 char at the end of the stream", u""},
      {"UTF-8 of continuation bytes only", "\x80\x80", 65001, u"Incomplete UTF-8 char without char header", u""},
      {"UTF-8 with six continuation bytes", "a\xFC\x80\x80\x80\x80\x80\x80", 65001, u"Invalid UTF-8 char sequence", u""},
      {"UTF-8 mark skipped with 65001", "\xEF\xBB\xBFx", 65001, nullptr, u"x"},
      {"UTF-8 mark skipped with 9999", "\xEF\xBB\xBFx", cpAutoDetectText, nullptr, u"x"},
      {"UTF-8 mark skipped with 9998", "\xEF\xBB\xBF<a/>", cpAutoDetectXml, nullptr, u"<a/>"},
      {"UTF-8 mark is text with 1252", "\xEF\xBB\xBFx", 1252, nullptr, u"\u00EF\u00BB\u00BFx"},
      {"UTF-16LE mark skipped with 1200", std::string("\xFF\xFE" "A\0", 4), 1200, nullptr, u"A"},
      {"UTF-16BE mark with 1200 is text", std::string("\xFE\xFF\0A", 4), 1200, nullptr, u"\uFFFE\u4100"},
  };
  for (const TErrorCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto B = MakeBuffer(C.Bytes, C.CodePage);
    if (C.Message == nullptr) {
      EXPECT_EQ(ReadAll(*B), C.Text);
      continue;
    }
    try {
      ReadAll(*B);
      ADD_FAILURE() << "no error";
    } catch (const EEncodingError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(XmlTextReadBuffer, IncompleteTailIsCarriedUntilTheStreamEnds) {
  // E2 82 AC split over two reads: the first refill carries E2 82 into the next call.
  auto B = MakeBuffer("ok\xE2\x82\xAC!", 65001, 3);
  EXPECT_EQ(ReadAll(*B), u"ok\u20AC!");
  // Five continuation bytes after 1111110x complete the tail check; the decoder then refuses
  // the bytes as UTF-8.
  B = MakeBuffer("a\xFC\x80\x80\x80\x80\x80", 65001);
  try {
    ReadAll(*B);
    ADD_FAILURE() << "no error";
  } catch (const EOSError& E) {
    EXPECT_EQ(E.ErrorCode(), uint32_t(ERROR_NO_UNICODE_TRANSLATION));
  }
}

TEST(XmlTextReadBuffer, PairSplitAcrossBlocksIsDecodedWhole) {
  // The pair's four bytes straddle the end of the first 16384-byte block.
  std::u16string Text(8191, u'a');
  Text += u"\U0001F600tail";
  for (bool BigEndian : {false, true}) {
    auto B = MakeBuffer(Utf16Bytes(Text, BigEndian), BigEndian ? 1201 : 1200);
    EXPECT_EQ(ReadAll(*B), Text);
  }
}

TEST(XmlTextReadBuffer, InvalidBytesRaiseTheSystemError) {
  auto B = MakeBuffer("ab\xC0\x80", 65001);
  try {
    B->ReadText();
    FAIL() << "no error";
  } catch (const EOSError& E) {
    EXPECT_EQ(E.ErrorCode(), uint32_t(ERROR_NO_UNICODE_TRANSLATION));
  }
}

TEST(XmlTextReadBuffer, GetTextBounds) {
  auto B = MakeBuffer("hello", 65001);
  B->ReadText();
  EXPECT_EQ(B->GetText(0, 5), u"hello");
  EXPECT_EQ(B->GetText(2, 3), u"llo");
  EXPECT_EQ(B->GetText(5, 0), u"");
  EXPECT_EQ(B->GetTextWithPrefix(u' ', 1, 2), u" el");
  EXPECT_EQ(B->GetTextWithPrefix(u' ', 5, 0), u" ");
  const struct {
    int32_t Pos, Len;
  } Bad[] = {{0, 6}, {5, 1}, {-1, 2}, {2, -1}};
  for (const auto& C : Bad) {
    try {
      B->GetText(C.Pos, C.Len);
      ADD_FAILURE() << C.Pos << "," << C.Len;
    } catch (const EArgumentException& E) {
      EXPECT_EQ(E.Message(), u"Indexes out of bounds");
    }
    EXPECT_THROW(B->GetTextWithPrefix(u'x', C.Pos, C.Len), EArgumentException);
  }
}

TEST(XmlTextReadBuffer, FileConstructor) {
  const std::u16string Name = Utf8ToUtf16(ZORU_BINARY_DIR) + u"/xmlenc-readbuffer.txt";
  {
    TFileStream F(Name, fmCreate);
    F.WriteBuffer("\xEF\xBB\xBF" "file text", 12);
  }
  {
    TTextReadBuffer B(Name, cpAutoDetectText);
    EXPECT_EQ(B.CodePage(), 65001);
    EXPECT_EQ(ReadAll(B), u"file text");
  }
  EXPECT_THROW(TTextReadBuffer(Name + u".missing", 65001), EFOpenError);
}

TEST(XmlTextReadBuffer, MemoryStreamsAreReadFromTheirPosition) {
  // The runtime's memory streams are read where their bytes lie, from the stream's position on:
  // the bytes before it are not text, and the text after it spans several blocks. Detection
  // sees the mark at the position. The stream is left at its end, as a read through it leaves it.
  const std::string Before = "junk\xC0<not text>";
  const std::u16string Text = MixedText(40000);
  const std::string Bytes = Before + "\xEF\xBB\xBF" + Utf16ToUtf8(Text);
  TMemoryStream Owned;
  Owned.WriteBuffer(Bytes.data(), int32_t(Bytes.size()));
  TReadOnlyMemoryStream View(Bytes.data(), int64_t(Bytes.size()));
  for (TCustomMemoryStream* S : {static_cast<TCustomMemoryStream*>(&Owned), static_cast<TCustomMemoryStream*>(&View)}) {
    SCOPED_TRACE(S == &Owned ? "TMemoryStream" : "TReadOnlyMemoryStream");
    S->SetPosition(int64_t(Before.size()));
    TTextReadBuffer B(S, false, cpAutoDetectText);
    EXPECT_EQ(B.CodePage(), 65001);
    EXPECT_TRUE(ReadAll(B) == Text);
    EXPECT_EQ(S->Position(), int64_t(Bytes.size()));
    // At its end, such a stream gives no text.
    TTextReadBuffer AtEnd(S, false, 65001);
    EXPECT_EQ(ReadAll(AtEnd), u"");
  }
}

TEST(XmlTextBuilder, JoinsPiecesInOrder) {
  TTextBuilder T;
  EXPECT_EQ(T.GetAsString(), u"");
  T.Add(u"");
  EXPECT_EQ(T.Length(), 0);
  EXPECT_EQ(T.GetAsString(), u"");
  T.Add(u"ab");
  const char16_t Data[] = u"xyz";
  T.Add(Data, 1, 1);
  T.Add(Data, 0, 0);
  T.Add(u"cd");
  EXPECT_EQ(T.Length(), 5);
  EXPECT_EQ(T.GetAsString(), u"abycd");
  T.Clear();
  EXPECT_EQ(T.Length(), 0);
  EXPECT_EQ(T.GetAsString(), u"");
  T.Add(u"again");
  EXPECT_EQ(T.GetAsString(), u"again");
}

}  // namespace
