/*
 * Converts between broken-down dates and times and day-count doubles, and formats them. Dates go
 * through a day number counted from 0001-01-01; DateDelta shifts it so that 1899-12-30 is day 0 of
 * a TDateTime, and MinDay and MaxDay bound the years 1..9999. Formatting decodes the value once,
 * then walks the format text and appends each field with the separators from the settings.
 */
#include "runtime/DateTime.h"

#include <cmath>

#include "runtime/Exceptions.h"

namespace {

constexpr int64_t MSecsPerDay = 86400000;

// Days from 0001-01-01 of the proleptic Gregorian calendar (day 0) to the given date.
int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
  // March-based years put the leap day last, so January and February count to the previous year.
  // Trace for 0001-01-01: Y becomes 0, Doy = 1532/5 = 306, Doe = 306, and the result is 306 - 306
  // = 0.
  Y -= M <= 2;
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = unsigned(Y - Era * 400);
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + int64_t(Doe) - 306;  // 306: from 0000-03-01 to 0001-01-01
}

void CivilFromDays(int64_t Z, int64_t& Y, unsigned& M, unsigned& D) {
  Z += 306;
  // Subtracting 146096 first makes the division round down for negative day numbers, so days
  // before the first era land in era -1 instead of 0.
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = unsigned(Z - Era * 146097);
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  D = Doy - (153 * Mp + 2) / 5 + 1;
  M = Mp < 10 ? Mp + 3 : Mp - 9;
  Y = int64_t(Yoe) + Era * 400 + (M <= 2);
}

const int64_t DateDelta = DaysFromCivil(1899, 12, 30);
const int64_t MinDay = DaysFromCivil(1, 1, 1) - DateDelta;
const int64_t MaxDay = DaysFromCivil(9999, 12, 31) - DateDelta;

bool IsLeapYear(unsigned Y) { return Y % 4 == 0 && (Y % 100 != 0 || Y % 400 == 0); }

unsigned DaysInMonth(unsigned Y, unsigned M) {
  static const unsigned Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // M must be 1..12.
  return M == 2 && IsLeapYear(Y) ? 29 : Days[M - 1];
}

void AppendNumber(std::u16string& Out, unsigned Value, unsigned MinDigits) {
  std::u16string Digits;
  do {
    Digits.insert(Digits.begin(), char16_t(u'0' + Value % 10));
    Value /= 10;
  } while (Value != 0);
  while (Digits.size() < MinDigits) Digits.insert(Digits.begin(), u'0');
  Out += Digits;
}

char16_t Upper(char16_t C) { return C >= u'a' && C <= u'z' ? char16_t(C - 32) : C; }

void AppendFormat(std::u16string& Out, std::u16string_view Fmt, const TDateTimeParts& P, const TFormatSettings& S) {
  char16_t LastLetter = 0;  // "m" right after an hour specifier means minutes
  size_t I = 0;
  while (I < Fmt.size()) {
    const char16_t C = Fmt[I];
    if (C == u'\'' || C == u'"') {
      size_t End = Fmt.find(C, I + 1);
      // An unclosed quote copies the rest of the format.
      if (End == std::u16string_view::npos) End = Fmt.size();
      Out.append(Fmt.substr(I + 1, End - I - 1));
      I = End + 1;
      continue;
    }
    if (C == u'/') {
      Out += S.DateSeparator;
      ++I;
      continue;
    }
    if (C == u':') {
      Out += S.TimeSeparator;
      ++I;
      continue;
    }
    char16_t U = Upper(C);
    if (U >= u'A' && U <= u'Z') {
      // ':' and '/' don't reset LastLetter, so in "hh:mm" the m's are minutes; LastLetter is then
      // N, so a later "mm" is the month again.
      if (U == u'M' && LastLetter == u'H') U = u'N';
      LastLetter = U;
    }
    size_t Count = 1;
    while (I + Count < Fmt.size() && Upper(Fmt[I + Count]) == Upper(C)) ++Count;
    switch (U) {
      case u'Y':
        // Year 2024 gives "24" for y or yy, and "2024" for three or more letters.
        if (Count <= 2)
          AppendNumber(Out, P.Year % 100, 2);
        else
          AppendNumber(Out, P.Year, 4);
        break;
      case u'M': AppendNumber(Out, P.Month, Count >= 2 ? 2 : 1); break;
      case u'D': AppendNumber(Out, P.Day, Count >= 2 ? 2 : 1); break;
      case u'H': AppendNumber(Out, P.Hour, Count >= 2 ? 2 : 1); break;
      case u'N': AppendNumber(Out, P.Minute, Count >= 2 ? 2 : 1); break;
      case u'S': AppendNumber(Out, P.Second, Count >= 2 ? 2 : 1); break;
      case u'Z': AppendNumber(Out, P.MSec, Count >= 2 ? 3 : 1); break;
      default: Out.append(Count, C); break;
    }
    I += Count;
  }
}

}  // namespace

TFormatSettings InvariantFormatSettings() {
  TFormatSettings S;
  S.DateSeparator = u'/';
  S.TimeSeparator = u':';
  S.ShortDateFormat = u"MM/dd/yyyy";
  S.LongTimeFormat = u"HH:nn:ss";
  return S;
}

bool IsValidDateTimeParts(const TDateTimeParts& P) {
  // The month test comes before DaysInMonth, so that call never indexes with a month outside
  // 1..12.
  return P.Year >= 1 && P.Year <= 9999 && P.Month >= 1 && P.Month <= 12 && P.Day >= 1 &&
         P.Day <= DaysInMonth(P.Year, P.Month) && P.Hour < 24 && P.Minute < 60 && P.Second < 60 && P.MSec < 1000;
}

TDateTime EncodeDateTime(const TDateTimeParts& P) {
  if (!IsValidDateTimeParts(P)) throw EConvertError(u"Invalid argument to date encode");
  const int64_t Days = DaysFromCivil(P.Year, P.Month, P.Day) - DateDelta;
  // The fraction is at most 86399999/86400000, so the time alone never reaches a whole day.
  const double Time = double(((int64_t(P.Hour) * 60 + P.Minute) * 60 + P.Second) * 1000 + P.MSec) / double(MSecsPerDay);
  // Before 1899-12-30 the fraction still counts forward from midnight of the day.
  return Days >= 0 ? double(Days) + Time : double(Days) - Time;
}

TDateTimeParts DecodeDateTime(TDateTime Value) {
  // The one-day margin lets through values whose integral part is in range, such as MinDay - 0.5,
  // and keeps far-out values away from the int64_t conversion; the exact day test follows
  // rounding.
  if (!std::isfinite(Value) || Value < double(MinDay) - 1 || Value > double(MaxDay) + 1)
    throw EConvertError(u"Invalid argument to date decode");
  int64_t Days = int64_t(Value);  // toward zero: the day of a negative value is its integral part
  // Trace: -1.5 gives Days -1 and MSecs 43200000, which decode to 1899-12-29 12:00.
  int64_t MSecs = std::llround(std::fabs(Value - double(Days)) * double(MSecsPerDay));
  // Rounding can reach a full day: 0.9999999999 gives 86400000 ms, which becomes day 1 at
  // 00:00:00.000.
  if (MSecs >= MSecsPerDay) {
    MSecs -= MSecsPerDay;
    Days += Value < 0 ? -1 : 1;
  }
  if (Days < MinDay || Days > MaxDay) throw EConvertError(u"Invalid argument to date decode");
  TDateTimeParts P;
  int64_t Y;
  unsigned M, D;
  CivilFromDays(Days + DateDelta, Y, M, D);
  P.Year = uint16_t(Y);
  P.Month = uint16_t(M);
  P.Day = uint16_t(D);
  P.MSec = uint16_t(MSecs % 1000);
  MSecs /= 1000;
  P.Second = uint16_t(MSecs % 60);
  MSecs /= 60;
  P.Minute = uint16_t(MSecs % 60);
  P.Hour = uint16_t(MSecs / 60);
  return P;
}

std::u16string FormatDateTime(std::u16string_view Format, TDateTime Value, const TFormatSettings& Settings) {
  const TDateTimeParts P = DecodeDateTime(Value);
  std::u16string Out;
  if (Format.empty()) {
    AppendFormat(Out, Settings.ShortDateFormat, P, Settings);
    // The general form leaves out a time of exactly midnight: with the invariant settings, 0.0
    // shows only "12/30/1899", while 0.5 adds " 12:00:00".
    if (P.Hour != 0 || P.Minute != 0 || P.Second != 0 || P.MSec != 0) {
      Out += u' ';
      AppendFormat(Out, Settings.LongTimeFormat, P, Settings);
    }
  } else {
    AppendFormat(Out, Format, P, Settings);
  }
  return Out;
}

std::u16string DateTimeToStr(TDateTime Value, const TFormatSettings& Settings) {
  return FormatDateTime(u"", Value, Settings);
}
