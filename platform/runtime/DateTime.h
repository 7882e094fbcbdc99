// Date-time values and their text forms. A TDateTime counts days since 1899-12-30 00:00; its
// fraction is the time of day. Text forms follow format settings (TFormatSettings), so that a
// caller can fix them independently of the machine's locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using TDateTime = double;

struct TFormatSettings {
  char16_t DateSeparator = u'/';
  char16_t TimeSeparator = u':';
  std::u16string ShortDateFormat;
  std::u16string LongTimeFormat;
};

// Culture-independent settings: DateSeparator "/", TimeSeparator ":", ShortDateFormat
// "MM/dd/yyyy", LongTimeFormat "HH:nn:ss".
TFormatSettings InvariantFormatSettings();

struct TDateTimeParts {
  uint16_t Year = 1899, Month = 12, Day = 30;
  uint16_t Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// EncodeDateTime raises EConvertError for a date outside 0001-01-01..9999-12-31 or a time
// outside 00:00:00.000..23:59:59.999. DecodeDateTime rounds to the millisecond and raises
// EConvertError for a value that is not finite or lies outside that range.
TDateTime EncodeDateTime(const TDateTimeParts& Parts);
TDateTimeParts DecodeDateTime(TDateTime Value);
bool IsValidDateTimeParts(const TDateTimeParts& Parts);

// Formats Value by Format. Specifiers (letter case does not matter): y (yy: two digits, else
// four), m/mm (month; minutes right after an hour specifier), d/dd, h/hh (24-hour clock), n/nn,
// s/ss, z/zzz; "/" gives the date separator and ":" the time separator; text in single or
// double quotes is copied; every other character is copied. An empty Format is the general
// form: the short date format, then, when the time of day is not exactly midnight, one blank
// and the long time format.
std::u16string FormatDateTime(std::u16string_view Format, TDateTime Value, const TFormatSettings& Settings);
// The general form (FormatDateTime with an empty format).
std::u16string DateTimeToStr(TDateTime Value, const TFormatSettings& Settings);
