// System routines of the service: the date-time settings with which it writes dates, and the
// routines behind the driver-information answer that read the key vendor's installed
// software. Routines that touch the system report failure by their result.
#pragma once

#include <string>

#include "runtime/DateTime.h"

// ---- Date-time settings and rendering -------------------------------------------------------

// The invariant format settings with the short date format "yyyy/MM/dd": date separator "/",
// time separator ":", long time format "HH:nn:ss". A new value on every call.
TFormatSettings InitLicFormatSettings();

// The general date-time form with the settings of InitLicFormatSettings: "yyyy/MM/dd", and
// " HH:nn:ss" only when the time of day is not exactly midnight (milliseconds are not
// written). A value outside 0001..9999 raises EConvertError.
std::u16string LicDateTimeToStr(TDateTime Value);

#ifdef _WIN32
// Creates Path (absolute, "\" separated, with or without a trailing delimiter) and every
// missing folder above it. True when the folder exists afterwards.
bool LicForceDirectories(const std::u16string& Path);
#endif

// ---- Driver information ----------------------------------------------------------------------

// The key vendor's fixed places.
inline constexpr char16_t LicVendorSharedSubFolder[] = u"Tervan Shared\\TKEY\\";
inline constexpr char16_t LicVendorLibFileName[] = u"tkeyvlib_93071.dll";
inline constexpr char16_t LicDriverInstallerKey[] = u"SOFTWARE\\Tervan Key Systems\\TKEY\\Driver\\Installer";
inline constexpr char16_t LicDriverPackageVersionValue[] = u"DrvPkgVersion";

// True when Text is "major.minor": the text before its first "." and all the text after it
// each convert as a whole to a 32-bit signed integer (so 8.31 is accepted, 8.31.0, 8, "8."
// and ".31" are not).
bool ParseMajorMinor(const std::u16string& Text);

// The leading run of decimal digits of Text and, when a "." follows it, that dot and the run of
// digits after it: 7.100.3.0 gives 7.100, 7 gives 7, "7." gives "7.", v7 gives nothing.
std::u16string CutMajorMinor(const std::u16string& Text);

// The key vendor's shared folder ("Tervan Shared\TKEY\" in the common program files folder)
// with a trailing delimiter, created when missing; empty when it cannot be named or created.
std::u16string GetVendorSharedFolder();

// The file version of the vendor library in the shared folder cut to major.minor; empty when
// the file or its version is missing. Never raises.
std::u16string ReadVendorLibVersion();

// The registry value "DrvPkgVersion" of the vendor's driver installer when ParseMajorMinor
// accepts it, else empty. Never raises.
std::u16string ReadDriverPackageVersion();
