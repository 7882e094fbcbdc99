#include "LicSystem.h"

#include "runtime/TextUtils.h"

// ---- Date-time settings and rendering -------------------------------------------------------

TFormatSettings InitLicFormatSettings() {
  TFormatSettings Settings = InvariantFormatSettings();
  Settings.ShortDateFormat = u"yyyy/MM/dd";
  return Settings;
}

std::u16string LicDateTimeToStr(TDateTime Value) { return DateTimeToStr(Value, InitLicFormatSettings()); }

// ---- Driver information ----------------------------------------------------------------------

bool ParseMajorMinor(const std::u16string& Text) {
  const size_t Dot = Text.find(u'.');
  if (Dot == std::u16string::npos) return false;
  int32_t Major = 0, Minor = 0;
  return TryStrToInt(std::u16string_view(Text).substr(0, Dot), Major) &&
         TryStrToInt(std::u16string_view(Text).substr(Dot + 1), Minor);
}

std::u16string CutMajorMinor(const std::u16string& Text) {
  auto IsDigit = [](char16_t C) { return C >= u'0' && C <= u'9'; };
  size_t I = 0;
  while (I < Text.size() && IsDigit(Text[I])) ++I;
  if (I < Text.size() && Text[I] == u'.') {
    ++I;
    while (I < Text.size() && IsDigit(Text[I])) ++I;
  }
  return Text.substr(0, I);
}
