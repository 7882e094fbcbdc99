// The platform conversion as the XML decoder uses it: the same expectations hold for the
// Win32 call (Windows build) and for the POSIX implementation (native build).
#include <gtest/gtest.h>

#include <string>

#include "os/Platform.h"

namespace {

// Count is the converter's return value; Error is read only when Count is 0, and Text holds the
// converted units only when a buffer was given and the call succeeded.
struct TDecodeResult {
  int32_t Count;
  uint32_t Error;
  std::u16string Text;
};

// Room 0 passes no buffer, asking only for the needed length; Room must not exceed 64, the size of
// Out.
TDecodeResult Decode(uint32_t CodePage, uint32_t Flags, const std::string& Src, int32_t Room = 64) {
  char16_t Out[64] = {};
  // Cleared first so that an error code left by an earlier call cannot pass for this call's.
  PlatformSetLastError(0);
  TDecodeResult R;
  R.Count = PlatformMultiByteToWideChar(CodePage, Flags, Src.data(), int32_t(Src.size()), Room > 0 ? Out : nullptr,
                                        Room);
  R.Error = R.Count == 0 ? PlatformGetLastError() : 0;
  if (Room > 0 && R.Count > 0) R.Text.assign(Out, size_t(R.Count));
  return R;
}

TEST(PlatformMultiByte, Utf8Strict) {
  const std::string Good = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  TDecodeResult R = Decode(65001, MB_ERR_INVALID_CHARS, Good);
  EXPECT_EQ(R.Text, u"A\u00E9\u20AC\U0001F600");
  // Four characters, the last outside the Basic Multilingual Plane and so a surrogate pair: 5
  // UTF-16 units.
  EXPECT_EQ(Decode(65001, MB_ERR_INVALID_CHARS, Good, 0).Count, 5);
  // Room 3 is below the 5 units needed, so the call returns 0 with the insufficient-buffer error
  // instead of a partial count.
  R = Decode(65001, MB_ERR_INVALID_CHARS, Good, 3);
  EXPECT_EQ(R.Count, 0);
  EXPECT_EQ(R.Error, uint32_t(ERROR_INSUFFICIENT_BUFFER));

  const char* Invalid[] = {"\x80", "a\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x80\x80", "ok\xE2\x82",
                           "\xC3", "\xFF", "\xC3(" };
  for (const char* S : Invalid) {
    R = Decode(65001, MB_ERR_INVALID_CHARS, S);
    EXPECT_EQ(R.Count, 0) << testing::PrintToString(std::string(S));
    EXPECT_EQ(R.Error, uint32_t(ERROR_NO_UNICODE_TRANSLATION)) << testing::PrintToString(std::string(S));
    // The length query without a buffer rejects the same input.
    EXPECT_EQ(Decode(65001, MB_ERR_INVALID_CHARS, S, 0).Error, uint32_t(ERROR_NO_UNICODE_TRANSLATION));
  }
  // Without the flag an invalid byte becomes the replacement character.
  EXPECT_EQ(Decode(65001, 0, "a\xFF" "b").Text, u"a\uFFFD" u"b");
}

TEST(PlatformMultiByte, Windows1252) {
  std::string All;
  for (int B = 1; B < 256; ++B) All += char(B);
  // All starts at byte 1, so offset 0x7E holds byte 0x7F and the 33 bytes run from 0x7F to 0x9F.
  TDecodeResult R = Decode(1252, MB_ERR_INVALID_CHARS, All.substr(0x7E, 33));
  EXPECT_EQ(R.Text,
            u"\u007F\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D"
            u"\u008F\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E"
            u"\u0178");
  R = Decode(1252, MB_ERR_INVALID_CHARS, "\xA0\xE9\xFF");
  EXPECT_EQ(R.Text, u"\u00A0\u00E9\u00FF");
  R = Decode(1252, MB_ERR_INVALID_CHARS, "abc", 2);
  EXPECT_EQ(R.Error, uint32_t(ERROR_INSUFFICIENT_BUFFER));
  // Each byte from 1 to 255 yields one UTF-16 unit: 255.
  EXPECT_EQ(Decode(1252, MB_ERR_INVALID_CHARS, All, 0).Count, 255);
}

TEST(PlatformMultiByte, OtherPages) {
  EXPECT_EQ(Decode(28591, MB_ERR_INVALID_CHARS, "\x80\xE9").Text, u"\u0080\u00E9");
  EXPECT_EQ(Decode(1251, MB_ERR_INVALID_CHARS, "\xC0\xFF").Text, u"\u0410\u044F");
  EXPECT_EQ(Decode(20866, MB_ERR_INVALID_CHARS, "\xC1").Text, u"\u0430");
  EXPECT_EQ(Decode(932, MB_ERR_INVALID_CHARS, "a\x82\xA0").Text, u"a\u3042");
  // The three bytes decode to 'a' and one character, 2 units.
  EXPECT_EQ(Decode(932, MB_ERR_INVALID_CHARS, "a\x82\xA0", 0).Count, 2);
  EXPECT_EQ(Decode(936, MB_ERR_INVALID_CHARS, "\xC4\xE3").Text, u"\u4F60");
}

TEST(PlatformMultiByte, BadArguments) {
  // An empty source is a bad argument, not an empty result.
  EXPECT_EQ(Decode(65001, MB_ERR_INVALID_CHARS, "").Error, uint32_t(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Decode(12345, MB_ERR_INVALID_CHARS, "abc").Error, uint32_t(ERROR_INVALID_PARAMETER));
  char16_t Out[8];
  PlatformSetLastError(0);
  // A null source with a nonzero length.
  EXPECT_EQ(PlatformMultiByteToWideChar(65001, 0, nullptr, 3, Out, 8), 0);
  EXPECT_EQ(PlatformGetLastError(), uint32_t(ERROR_INVALID_PARAMETER));
  // -1: up to and including the terminating NUL.
  EXPECT_EQ(PlatformMultiByteToWideChar(65001, 0, "ab", -1, Out, 8), 3);
  EXPECT_EQ(Out[2], 0);
}

}  // namespace
