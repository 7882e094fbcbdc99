// The version-resource reader over the real version API, on fixture DLLs built with windres
// and on the test program itself.
#include <gtest/gtest.h>

#include <windows.h>

#include "WinVersInfo.h"
#include "LangTestSupport.h"
#include "os/Platform.h"
#include "runtime/Exceptions.h"
#include "runtime/TextUtils.h"

namespace {

std::u16string ProgramDir() {
  std::u16string Exe = PlatformModuleFileName();
  // Keeps the trailing separator; with no separator at all, npos + 1 wraps to 0 and the result is
  // empty.
  return Exe.substr(0, Exe.find_last_of(u"\\/") + 1);
}

// The fixture DLLs are expected next to the test executable.
std::u16string Fixture(const char16_t* Name) { return ProgramDir() + u"zoru_fixture_" + Name + u".dll"; }

std::u16string Value(const TBsVersionInfo& Info, TBsVersionInfoString Index) {
  std::u16string V;
  // A failed read is recorded, but the test goes on with the empty value.
  EXPECT_TRUE(Info.ReadValue(Index, V)) << "value " << int(Index);
  return V;
}

std::u16string AssertionText(const std::u16string& Module) {
  try {
    BsVersionInfoValue(isFileVersion, Module);
  } catch (const EAssertionFailed& E) {
    return E.Message();
  }
  return u"<none>";
}

}  // namespace

TEST(WinVersInfoWin, OwnFileVersion) {
  // Without a module name, the test program's own file is read; ZORU_PROJECT_VERSION comes from
  // the build.
  EXPECT_EQ(BsVersionInfoValue(isFileVersion), Utf8ToUtf16(ZORU_PROJECT_VERSION));
  // An empty module name also means the program's own file.
  EXPECT_EQ(BsVersionInfoValue(isProductVersion, u""), Utf8ToUtf16(ZORU_PROJECT_VERSION));
  EXPECT_EQ(BsVersionInfoValue(isCompanyName), u"Zoru");
  EXPECT_EQ(BsVersionInfoValue(isOriginalFilename), u"tests_base.exe");
  // The same file named explicitly.
  EXPECT_EQ(BsVersionInfoValue(isFileVersion, PlatformModuleFileName()), Utf8ToUtf16(ZORU_PROJECT_VERSION));

  bool Succeeded = false;
  TBsVersionInfo Own(&Succeeded);
  EXPECT_TRUE(Succeeded);
  EXPECT_EQ(Own.AvailableLangCount(), 1);
  // The program carries only one translation, so it is selected.
  EXPECT_EQ(Own.Lang(), 0x0409);
}

TEST(WinVersInfoWin, SeveralTranslations) {
  bool Succeeded = false;
  TBsVersionInfo Info(Fixture(u"versions_multi"), &Succeeded);
  ASSERT_TRUE(Succeeded);
  EXPECT_EQ(Info.AvailableLangCount(), 2);
  // The first translation until Lang is written.
  EXPECT_EQ(Info.Lang(), 0x0409);
  EXPECT_EQ(Value(Info, isFileVersion), u"2.5.0.7 English");
  EXPECT_EQ(Value(Info, isComments), u"");
  std::u16string V;
  EXPECT_TRUE(Info.ReadValue(u"Zoru Custom", V));
  EXPECT_EQ(V, u"custom value");
  V = u"stale";
  // A value that the selected translation lacks gives false and an empty string.
  EXPECT_FALSE(Info.ReadValue(isLegalTrademarks, V));
  EXPECT_EQ(V, u"");
  // Index 12 has no name, so the read fails.
  EXPECT_FALSE(Info.ReadValue(TBsVersionInfoString(12), V));

  {
    // The defaults are fixed only for the call; the chosen language stays once the guard restores
    // the defaults.
    DefaultLangs Fixed(0x0409, 0x0409);
    Info.SetLang(0x0405);
  }
  EXPECT_EQ(Info.Lang(), 0x0405);
  EXPECT_EQ(Value(Info, isFileVersion), u"2.5.0.7 Czech");
  EXPECT_EQ(Value(Info, isFileDescription), u"Fixture se dvema preklady");
  // The Czech table lacks PrivateBuild, so after the switch the value is no longer found.
  EXPECT_FALSE(Info.ReadValue(isPrivateBuild, V));  // only the English table has it

  {
    // Slovak brings Czech in right after it.
    DefaultLangs Fixed(0x0407, 0x0407);
    Info.SetLang(0x0409);
    // With German defaults, a translation that is present is still chosen exactly.
    EXPECT_EQ(Info.Lang(), 0x0409);
    Info.SetLang(0x041B);
    // There is no Slovak table, so Czech is chosen instead.
    EXPECT_EQ(Info.Lang(), 0x0405);
  }
}

TEST(WinVersInfoWin, NoMatchingLanguageSelectsTheFirst) {
  // Neither German nor French is among the fixture's Italian and Dutch translations.
  DefaultLangs Fixed(0x0407, 0x040C);
  TBsVersionInfo Info(Fixture(u"versions_foreign"));
  ASSERT_EQ(Info.AvailableLangCount(), 2);
  Info.SetLang(0x0413);
  // A present language is chosen exactly, even when it is not the first.
  EXPECT_EQ(Info.Lang(), 0x0413);
  EXPECT_EQ(Value(Info, isFileVersion), u"3.0 Nederlands");
  // Japanese: every translation scores 1, so the first is selected.
  Info.SetLang(0x0411);
  EXPECT_EQ(Info.Lang(), 0x0410);
  EXPECT_EQ(Value(Info, isFileVersion), u"3.0 Italiano");
}

TEST(WinVersInfoWin, NoTranslationTable) {
  bool Succeeded = true;
  // A resource without a translation table counts as no block at all: the construction fails, and
  // reads and SetLang do nothing.
  TBsVersionInfo Info(Fixture(u"versions_notrans"), &Succeeded);
  EXPECT_FALSE(Succeeded);
  EXPECT_EQ(Info.AvailableLangCount(), 0);
  EXPECT_EQ(Info.Lang(), 0);
  std::u16string V;
  EXPECT_FALSE(Info.ReadValue(isFileVersion, V));
  Info.SetLang(0x0409);
  EXPECT_EQ(Info.Lang(), 0);
  // The free function raises the same assertion as for a missing file.
  EXPECT_EQ(AssertionText(Fixture(u"versions_notrans")),
            u"WinVersInfo#3:BsVersionInfoValue - VersionInfo value not available (, line -2)");
}

TEST(WinVersInfoWin, NoVersionResource) {
  bool Succeeded = true;
  TBsVersionInfo Info(Fixture(u"noversion"), &Succeeded);
  EXPECT_FALSE(Succeeded);
  std::u16string V;
  EXPECT_FALSE(Info.ReadValue(isFileVersion, V));
  // A DLL without any version resource fails the same way.
  EXPECT_EQ(AssertionText(Fixture(u"noversion")),
            u"WinVersInfo#3:BsVersionInfoValue - VersionInfo value not available (, line -2)");
}

TEST(WinVersInfoWin, MissingValueOfExistingResource) {
  // The resource exists, so the English value of the first translation comes back.
  EXPECT_EQ(BsVersionInfoValue(isFileVersion, Fixture(u"versions_multi")), u"2.5.0.7 English");
  try {
    // The value is missing even though the resource exists, and that still raises assertion 3.
    BsVersionInfoValue(isSpecialBuild, Fixture(u"versions_multi"));
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message(), u"WinVersInfo#3:BsVersionInfoValue - VersionInfo value not available (, line -2)");
  }
}

TEST(WinVersInfoWin, FromModuleHandle) {
  HMODULE H = LoadLibraryW(AsWide(Fixture(u"versions_multi")));
  ASSERT_NE(H, nullptr);
  bool Succeeded = false;
  {
    // The object is built from the handle and is destroyed in its own scope before the module is
    // freed.
    TBsVersionInfo Info(TBsModuleHandle(H), &Succeeded);
    EXPECT_TRUE(Succeeded);
    EXPECT_EQ(Value(Info, isFileVersion), u"2.5.0.7 English");
  }
  FreeLibrary(H);
}

TEST(WinVersInfoWin, ModulePathTooLongFindsNoBlock) {
  // A copy of a fixture in a folder whose full path exceeds the 260-character buffer.
  std::u16string Dir = u"\\\\?\\" + ProgramDir() + u"zoru_long_path";
  std::u16string Path = Dir;
  std::vector<std::u16string> Dirs;
  CreateDirectoryW(AsWide(Path), nullptr);
  Dirs.push_back(Path);
  // Each step adds 41 characters, and the loop stops once the path reaches 300.
  while (Path.size() < 300) {
    Path += u"\\" + std::u16string(40, u'd');
    CreateDirectoryW(AsWide(Path), nullptr);
    Dirs.push_back(Path);
  }
  const std::u16string Copy = Path + u"\\zoru_fixture_copy.dll";
  ASSERT_TRUE(CopyFileW(AsWide(Fixture(u"versions_multi")), AsWide(Copy), FALSE));
  HMODULE H = LoadLibraryW(AsWide(Copy));
  // Some systems refuse to load from such a path; then the test cleans up and is skipped.
  if (H == nullptr) {
    DeleteFileW(AsWide(Copy));
    // Directories are removed deepest first, because each must be empty before it can go.
    for (auto It = Dirs.rbegin(); It != Dirs.rend(); ++It) RemoveDirectoryW(AsWide(*It));
    GTEST_SKIP() << "the system does not load a module from a path this long";
  }
  bool Succeeded = true;
  {
    TBsVersionInfo Info(TBsModuleHandle(H), &Succeeded);
    // The module's file name does not fit the buffer, so no block is found.
    EXPECT_FALSE(Succeeded);
    std::u16string V;
    EXPECT_FALSE(Info.ReadValue(isFileVersion, V));
  }
  FreeLibrary(H);
  DeleteFileW(AsWide(Copy));
  for (auto It = Dirs.rbegin(); It != Dirs.rend(); ++It) RemoveDirectoryW(AsWide(*It));
}
