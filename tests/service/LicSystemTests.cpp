/*
 * Tests the service's date and version text helpers, each by calling it and comparing what it
 * gives, with no state shared between tests. InitLicFormatSettings supplies slash-separated dates
 * and colon-separated times. LicDateTimeToStr and FormatDateTime print with those settings,
 * EncodeDateTime builds day counts from parts, and ParseMajorMinor and CutMajorMinor judge or trim
 * "major.minor" texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LicSystem.h"
#include "ServiceTestSupport.h"
#include "runtime/Exceptions.h"
#include "runtime/TextUtils.h"


TEST(LicFormatSettings, InvariantWithIsoLikeShortDate) {
  const TFormatSettings S = InitLicFormatSettings();
  EXPECT_EQ(S.DateSeparator, u'/');
  EXPECT_EQ(S.TimeSeparator, u':');
  EXPECT_EQ(S.ShortDateFormat, u"yyyy/MM/dd");
  EXPECT_EQ(S.LongTimeFormat, u"HH:nn:ss");
  // Each call gives a value of its own.
  TFormatSettings Changed = InitLicFormatSettings();
  Changed.ShortDateFormat = u"dd.MM.yyyy";
  EXPECT_EQ(InitLicFormatSettings().ShortDateFormat, u"yyyy/MM/dd");
}

TEST(LicDateTimeToStr, GeneralForm) {
  struct Case {
    TDateTime Value;
    const char16_t* Text;
  };
  // Day 0 is 1899/12/30 and 44329 is 2021/05/13, so adding 0.9999999999 leaves under a millisecond
  // to midnight; the result rounds up to the next day, with no time left to show.
  const Case Cases[] = {
      {0.0, u"1899/12/30"},
      {At(2021, 5, 13), u"2021/05/13"},
      {At(2021, 5, 13, 14, 22, 7), u"2021/05/13 14:22:07"},
      {At(2021, 5, 13, 0, 0, 0, 1), u"2021/05/13 00:00:00"},  // milliseconds alone still show a time
      {At(2021, 5, 13, 23, 59, 59, 999), u"2021/05/13 23:59:59"},
      {At(2021, 5, 13, 9, 5, 3), u"2021/05/13 09:05:03"},
      {At(1, 1, 1), u"0001/01/01"},
      {At(9999, 12, 31, 23, 59, 59), u"9999/12/31 23:59:59"},
      {At(2024, 2, 29, 12), u"2024/02/29 12:00:00"},
      {At(1899, 12, 29, 6), u"1899/12/29 06:00:00"},  // before the epoch the fraction still counts forward
      {0.5, u"1899/12/30 12:00:00"},
      {44329.0 + 0.9999999999, u"2021/05/14"},  // rounds to the next midnight
  };
  for (const Case& C : Cases) EXPECT_EQ(LicDateTimeToStr(C.Value), C.Text) << C.Value;
}

TEST(LicDateTimeToStr, ValuesOutsideTheCalendarRaise) {
  // Each value is NaN, infinite, or lies before 0001/01/01 or after 9999/12/31, the ends that
  // GeneralForm prints.
  for (double V : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300,
                   -700000.0, 2958466.0 + 1})
    EXPECT_THROW(LicDateTimeToStr(V), EConvertError) << V;
}

TEST(FormatDateTime, Specifiers) {
  const TFormatSettings S = InitLicFormatSettings();
  const TDateTime V = At(2007, 3, 4, 5, 6, 7, 8);
  EXPECT_EQ(FormatDateTime(u"d.m.yy h:n:s.z", V, S), u"4.3.07 5:6:7.8");
  EXPECT_EQ(FormatDateTime(u"hh:mm 'at' dd-MM", V, S), u"05:06 at 04-03");  // m after h: minutes
  EXPECT_EQ(FormatDateTime(u"yyyy/mm/dd hh:nn:ss.zzz", V, S), u"2007/03/04 05:06:07.008");
  TFormatSettings Dots = S;
  Dots.DateSeparator = u'.';
  Dots.TimeSeparator = u'-';
  // An empty format gives the short date and the long time, and every "/" and ":" in them prints
  // as the settings' own separators.
  EXPECT_EQ(FormatDateTime(u"", V, Dots), u"2007.03.04 05-06-07");
}

TEST(EncodeDateTime, RejectsInvalidParts) {
  TDateTimeParts P;
  P.Year = 2023;
  P.Month = 2;
  P.Day = 29;
  EXPECT_FALSE(IsValidDateTimeParts(P));
  EXPECT_THROW(EncodeDateTime(P), EConvertError);
  P.Year = 2024;
  // 2024/02/29 is 45351 days after 1899/12/30: 45292 for 2024/01/01, plus 31 and 28.
  EXPECT_DOUBLE_EQ(EncodeDateTime(P), 45351.0);
  P.Hour = 24;
  EXPECT_THROW(EncodeDateTime(P), EConvertError);
}

TEST(ParseMajorMinor, Forms) {
  struct Case {
    const char16_t* Text;
    bool Accepted;
  };
  // Both parts take a sign, as "-1.+2" shows; a trailing blank, a third part or a number too large
  // for its part is refused.
  const Case Cases[] = {
      {u"8.31", true},    {u"7.100", true},   {u"0.0", true},      {u"8.31.0", false}, {u"8", false},
      {u"8.", false},     {u".31", false},    {u"", false},        {u".", false},      {u"a.b", false},
      {u"8.3x", false},   {u"99999999999.1", false},               {u"-1.+2", true},   {u"1.2 ", false},
  };
  for (const Case& C : Cases) EXPECT_EQ(ParseMajorMinor(C.Text), C.Accepted) << Utf16ToUtf8(C.Text);
}

TEST(CutMajorMinor, LeadingDigitsAndOneDot) {
  struct Case {
    const char16_t* Text;
    const char16_t* Cut;
  };
  // Leading digits are kept, and at most one dot with the digits after it; a text that begins with
  // no digit gives empty.
  const Case Cases[] = {
      {u"7.100.3.0", u"7.100"}, {u"7.100", u"7.100"}, {u"7", u"7"},   {u"7.", u"7."},
      {u"v7.1", u""},           {u"", u""},           {u"12.3b4", u"12.3"}, {u"1,2", u"1"},
  };
  for (const Case& C : Cases) EXPECT_EQ(CutMajorMinor(C.Text), C.Cut);
}
