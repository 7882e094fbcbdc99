// Portable behaviour of the version-resource reader.
#include <gtest/gtest.h>

#include "WinVersInfo.h"
#include "runtime/Exceptions.h"

// The path joins the language and the code page as four uppercase hex digits each: 0x0409 and 1200
// (0x04B0) give 040904B0.
TEST(WinVersInfo, ValuePath) {
  EXPECT_EQ(TBsVersionInfo::ValuePath({0x0409, 1200}, u"FileVersion"), u"\\StringFileInfo\\040904B0\\FileVersion");
  EXPECT_EQ(TBsVersionInfo::ValuePath({0x0405, 1250}, u"CompanyName"), u"\\StringFileInfo\\040504E2\\CompanyName");
  // Zero values are padded to four digits each, not dropped.
  EXPECT_EQ(TBsVersionInfo::ValuePath({0x0000, 0x0000}, u"X"), u"\\StringFileInfo\\00000000\\X");
  EXPECT_EQ(TBsVersionInfo::ValuePath({0xFFFF, 0xABCD}, u"X"), u"\\StringFileInfo\\FFFFABCD\\X");
  // The name is appended as it stands, so percent signs are never read as format directives.
  EXPECT_EQ(TBsVersionInfo::ValuePath({0x0409, 1200}, u"100% %s"), u"\\StringFileInfo\\040904B0\\100% %s");
}

TEST(WinVersInfo, ValueNames) {
  const char16_t* Names[] = {u"Comments",       u"CompanyName",     u"FileDescription",  u"FileVersion",
                             u"InternalName",   u"LegalCopyright",  u"LegalTrademarks",  u"OriginalFilename",
                             u"PrivateBuild",   u"ProductName",     u"ProductVersion",   u"SpecialBuild"};
  // Indices 0 to 11 map to the names in the enum's order.
  for (int I = 0; I < 12; ++I) EXPECT_EQ(BsVersionInfoStringName(TBsVersionInfoString(I)), Names[I]);
  // An index past the last name gives an empty string rather than failing.
  EXPECT_TRUE(BsVersionInfoStringName(TBsVersionInfoString(12)).empty());
}

TEST(WinVersInfo, MissingFileGivesAnObjectWithoutBlock) {
  bool Succeeded = true;
  // A file that cannot be read still gives a usable object: Succeeded is set to false, and every
  // query answers as if there were no translations.
  TBsVersionInfo Info(std::u16string(u"no-such-file-zoru.dll"), &Succeeded);
  EXPECT_FALSE(Succeeded);
  EXPECT_EQ(Info.AvailableLangCount(), 0);
  EXPECT_EQ(Info.Lang(), 0);
  std::u16string Value = u"stale";
  // ReadValue clears the output even when it fails, so stale text never survives.
  EXPECT_FALSE(Info.ReadValue(isFileVersion, Value));
  EXPECT_EQ(Value, u"");
  Value = u"stale";
  EXPECT_FALSE(Info.ReadValue(u"FileVersion", Value));
  EXPECT_EQ(Value, u"");
  // SetLang has no translation to choose, so Lang stays 0.
  Info.SetLang(0x0409);
  EXPECT_EQ(Info.Lang(), 0);

  bool Empty = true;
  // An empty file name fails the same way.
  TBsVersionInfo None(std::u16string(), &Empty);
  EXPECT_FALSE(Empty);
}

TEST(WinVersInfo, ValueOfMissingFileFailsCheckThree) {
  try {
    BsVersionInfoValue(isFileVersion, u"no-such-file-zoru.dll");
    FAIL() << "no error";
  } catch (const EAssertionFailed& E) {
    // BsVersionInfoValue raises assertion 3 instead of returning an empty value; the line is
    // reported as -2.
    EXPECT_EQ(E.Message(), u"WinVersInfo#3:BsVersionInfoValue - VersionInfo value not available (, line -2)");
  }
}
