/*
 * Holds the LicSystem routines that need no platform split: dates written with the service's
 * settings, checks and cuts of version text, the installer log's name, and the installer's clock.
 * The clock is shared state: SetLicClock swaps it under GClockLock, and LicNow copies it under the
 * same lock, then calls it, or reads local time when none is set.
 */
#include "LicSystem.h"

#include <ctime>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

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
  // The dot is taken even after no digits, so ".5" gives ".5".
  if (I < Text.size() && Text[I] == u'.') {
    ++I;
    while (I < Text.size() && IsDigit(Text[I])) ++I;
  }
  return Text.substr(0, I);
}

// ---- Installer -------------------------------------------------------------------------------

std::u16string InstallLogFileName(const std::u16string& ProgramPath, const std::u16string& Action) {
  const size_t Slash = ProgramPath.find_last_of(u"\\/:");
  std::u16string Name = Slash == std::u16string::npos ? ProgramPath : ProgramPath.substr(Slash + 1);
  Name += u'_';
  Name += Action;
  // The extension is cut only after the action is appended, so a program name with a dot loses the
  // action as well: ZoruLicNetService.exe_INSTALL becomes ZoruLicNetService.
  const size_t Dot = Name.rfind(u'.');
  if (Dot != std::u16string::npos) Name.erase(Dot);
  return Name + u".log";
}

namespace {

std::mutex GClockLock;
TLicClock GClock;

TDateTime LocalNow() {
  TDateTimeParts P;
#ifdef _WIN32
  SYSTEMTIME T;
  GetLocalTime(&T);
  P.Year = T.wYear;
  P.Month = T.wMonth;
  P.Day = T.wDay;
  P.Hour = T.wHour;
  P.Minute = T.wMinute;
  P.Second = T.wSecond;
  P.MSec = T.wMilliseconds;
#else
  std::time_t Now = std::time(nullptr);
  std::tm T{};
  localtime_r(&Now, &T);
  P.Year = uint16_t(T.tm_year + 1900);
  P.Month = uint16_t(T.tm_mon + 1);
  P.Day = uint16_t(T.tm_mday);
  P.Hour = uint16_t(T.tm_hour);
  P.Minute = uint16_t(T.tm_min);
  // A leap second gives tm_sec 60; it is held at 59, the range the Windows branch gets.
  P.Second = uint16_t(T.tm_sec > 59 ? 59 : T.tm_sec);
#endif
  return EncodeDateTime(P);
}

}  // namespace

void SetLicClock(TLicClock Clock) {
  std::lock_guard<std::mutex> Guard(GClockLock);
  GClock = std::move(Clock);
}

TDateTime LicNow() {
  TLicClock Clock;
  {
    std::lock_guard<std::mutex> Guard(GClockLock);
    Clock = GClock;
  }
  // The clock is called after the lock is released, so a slow clock holds up no other caller, and
  // a clock that calls SetLicClock does not deadlock.
  return Clock ? Clock() : LocalNow();
}
