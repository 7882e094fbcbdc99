/*
 * Checks the runtime layer that the base library rests on: Format's directives and its errors, the
 * class names and messages of exceptions, UTF-8 and UTF-16 conversion, streams that read or write
 * all requested bytes or raise, file stream errors, GUID creation with the override of the default
 * languages, and TryStrToInt. Each test stands alone and needs no library start-up. The language
 * override is undone before its test ends, so later tests see the real defaults again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "os/Platform.h"
#include "runtime/Exceptions.h"
#include "runtime/Format.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

TEST(Format, Directives) {
  // The same pattern as the assertion messages: an empty %s stays empty.
  EXPECT_EQ(Format(u"%s (%s, line %d)", {u"msg", u"", -2}), u"msg (, line -2)");
  // %.8X pads to eight hex digits, %4d justifies right and %-4d left, %.3d pads with zeros to
  // three digits, and %% gives one percent sign; hex digits come out uppercase for %x too.
  EXPECT_EQ(Format(u"%.8X|%x|%4d|%-4d|%.3d|%%", {0xBEEFu, 255, 7, 7, 5}), u"0000BEEF|FF|   7|7   |005|%");
  // Both ends of the 64-bit range are formatted exactly.
  EXPECT_EQ(Format(u"%u %d", {uint64_t(18446744073709551615ull), int64_t(INT64_MIN)}),
            u"18446744073709551615 -9223372036854775808");
  // Precision cuts a string to that many characters.
  EXPECT_EQ(Format(u"%.2s", {u"abc"}), u"ab");
}

TEST(Format, MismatchRaises) {
  // A wrong argument type, too few arguments and a lone % each raise EConvertError instead of
  // giving partial text.
  EXPECT_THROW(Format(u"%d", {u"text"}), EConvertError);
  EXPECT_THROW(Format(u"%s %s", {u"one"}), EConvertError);
  EXPECT_THROW(Format(u"%", {}), EConvertError);
}

TEST(Exceptions, ClassNamesAndMessages) {
  try {
    throw EReadError(u"Stream read error");
  } catch (const Exception& E) {
    EXPECT_EQ(std::u16string(E.ClassName()), u"EReadError");
    EXPECT_EQ(E.Message(), u"Stream read error");
    // what() gives the message in narrow characters.
    EXPECT_STREQ(E.what(), "Stream read error");
  }
  EOSError E(u"x", 5);
  EXPECT_EQ(std::u16string(E.ClassName()), u"EOSError");
  EXPECT_EQ(E.ErrorCode(), 5u);
}

TEST(TextUtils, Utf8RoundTrip) {
  std::u16string S = u"A\u00E9\u20AC\U0001F600z";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(S)), S);
  EXPECT_EQ(Utf16ToUtf8(u"\u00E9"), "\xC3\xA9");
  // Broken sequences become U+FFFD, never read past the end.
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");
  // The bytes encode a surrogate, so each of the three is replaced on its own.
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  // A lone surrogate is written as the UTF-8 form of U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Streams, ExactReadAndWriteFail) {
  TMemoryStream M;
  M.WriteBuffer("abc", 3);
  EXPECT_EQ(M.Size(), 3);
  M.SetPosition(0);
  char Buf[4] = {};
  M.ReadBuffer(Buf, 3);
  EXPECT_STREQ(Buf, "abc");
  M.SetPosition(1);
  try {
    // Only two bytes remain after position 1, so the read of three fails as a whole instead of
    // returning part.
    M.ReadBuffer(Buf, 3);
    FAIL();
  } catch (const EReadError& E) {
    EXPECT_EQ(E.Message(), u"Stream read error");
  }
  const char Fixed[] = "xyz";
  TReadOnlyMemoryStream R(Fixed, 3);
  R.ReadBuffer(Buf, 3);
  EXPECT_EQ(std::string(Buf, 3), "xyz");
  try {
    // The read-only stream rejects any write with EWriteError.
    R.WriteBuffer("q", 1);
    FAIL();
  } catch (const EWriteError& E) {
    EXPECT_EQ(E.Message(), u"Stream write error");
  }
}

TEST(Streams, FileCreateAndOpenErrors) {
  std::u16string Missing = u"no-such-dir-zoru/sub/file.bin";
  try {
    TFileStream F(Missing, fmCreate);
    FAIL();
  } catch (const EFCreateError& E) {
    // rfind at position 0 checks that the message starts with this text, which is followed by the
    // system's reason.
    EXPECT_EQ(E.Message().rfind(u"Cannot create file \"" + Missing + u"\". ", 0), 0u);
    EXPECT_GT(E.Message().size(), Missing.size() + 22);
  }
  // Opening a missing file raises EFOpenError, not the create error.
  EXPECT_THROW(TFileStream(Missing, fmOpenRead | fmShareDenyWrite), EFOpenError);

  std::u16string Name = u"zoru-runtime-test.bin";
  {
    TFileStream F(Name, fmCreate);
    F.WriteBuffer("hello", 5);
  }
  {
    TFileStream F(Name, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(F.Size(), 5);
    char Buf[5];
    F.ReadBuffer(Buf, 5);
    EXPECT_EQ(std::string(Buf, 5), "hello");
    // At the end of the file, even one more byte raises EReadError.
    EXPECT_THROW(F.ReadBuffer(Buf, 1), EReadError);
  }
  std::remove("zoru-runtime-test.bin");
}

TEST(Platform, GuidsAndLanguageOverride) {
  TGUID A = PlatformCreateGuid(), B = PlatformCreateGuid();
  EXPECT_NE(A, B);
  // The braced form is 36 characters of hex digits and hyphens plus the two braces.
  EXPECT_EQ(GUIDToString(A).size(), 38u);
  PlatformOverrideDefaultLangIDs(uint16_t(0x0407), uint16_t(0x040C));
  EXPECT_EQ(PlatformGetUserDefaultLangID(), 0x0407);
  EXPECT_EQ(PlatformGetSystemDefaultLangID(), 0x040C);
  // nullopt for both restores the real defaults for the tests that follow.
  PlatformOverrideDefaultLangIDs(std::nullopt, std::nullopt);
}

TEST(TextUtils, TryStrToInt) {
  struct Case {
    const char16_t* Text;
    bool Ok;
    int32_t Value;
  };
  // Leading spaces and a sign are accepted, while trailing text or spaces fail; hex may start with
  // $ or 0x, and 0xFFFFFFFF wraps to -1 where decimal 2147483648 fails.
  const Case Cases[] = {
      {u"50000", true, 50000},      {u"  -12", true, -12},        {u"+7", true, 7},
      {u"2147483647", true, INT32_MAX}, {u"-2147483648", true, INT32_MIN}, {u"2147483648", false, 0},
      {u"$C350", true, 50000},      {u"0xc350", true, 50000},     {u"0xFFFFFFFF", true, -1},
      {u"", false, 0},              {u"-", false, 0},             {u"12a", false, 0},
      {u"word", false, 0},          {u"12 ", false, 0},           {u"0x", false, 0},
  };
  for (const Case& C : Cases) {
    // The value 12345 shows that V is left untouched whenever the conversion fails.
    int32_t V = 12345;
    EXPECT_EQ(TryStrToInt(C.Text, V), C.Ok) << Utf16ToUtf8(C.Text);
    EXPECT_EQ(V, C.Ok ? C.Value : 12345) << Utf16ToUtf8(C.Text);
  }
}
