// The programs that installing and uninstalling start, and the libraries the executable resolves
// at run time: all from the system folder.
#include <gtest/gtest.h>

#include <windows.h>

#include "Ixar_Main.h"
#include "SystemImports.h"
#include "WinExec.h"
#include "runtime/TextUtils.h"

namespace {

std::u16string SystemFolder() {
  wchar_t Buffer[MAX_PATH] = {};
  const UINT Len = GetSystemDirectoryW(Buffer, MAX_PATH);
  EXPECT_GT(Len, 0u);
  return FromWide(Buffer);
}

}  // namespace

TEST(NetCommand, BothProgramsByTheirFullPathsInTheSystemFolder) {
  const std::u16string Folder = SystemFolder();
  ASSERT_EQ(Folder.find(u' '), std::u16string::npos) << "the expected lines assume a system folder without blanks";
  EXPECT_EQ(SystemProgramPath(u"cmd.exe"), Folder + u"\\cmd.exe");
  // The shape of cmd.exe /c "net start <service>", with both paths in full.
  EXPECT_EQ(BuildExecuteCommandLine(NetCommand(u"start", u"ZoruLicNetService").Program,
                                    NetCommand(u"start", u"ZoruLicNetService").Params),
            Folder + u"\\cmd.exe /c \"" + Folder + u"\\net.exe start ZoruLicNetService\"");
  const TNetCommand Stop = NetCommand(u"stop", u"ZoruLicNetService");
  EXPECT_EQ(BuildExecuteCommandLine(Stop.Program, Stop.Params),
            Folder + u"\\cmd.exe /c \"" + Folder + u"\\net.exe stop ZoruLicNetService\"");
}

TEST(SystemImports, LibrariesComeFromTheSystemFolder) {
  for (const wchar_t* Name : {L"version.dll"}) {
    HMODULE M = LoadSystemLibrary(Name);
    ASSERT_NE(M, nullptr) << GetLastError();
    wchar_t Path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(M, Path, MAX_PATH), 0u);
    EXPECT_TRUE(CompareStringOrdinal(Path, int(SystemFolder().size()), AsWide(SystemFolder()), -1, TRUE) == CSTR_EQUAL)
        << Utf16ToUtf8(FromWide(Path));
  }
  SetLastError(0);
  EXPECT_EQ(LoadSystemLibrary(L"no_such_library_here.dll"), nullptr);
  EXPECT_NE(GetLastError(), 0u);
}

TEST(SystemImports, VersionFunctionsResolvedAtRunTime) {
  // This test program links the run-time resolution in place of the import library.
  wchar_t Self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, Self, MAX_PATH), 0u);
  DWORD Handle = 1;
  const DWORD Size = GetFileVersionInfoSizeW(Self, &Handle);
  ASSERT_GT(Size, 0u);
  std::string Data(Size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(Self, 0, Size, Data.data()));
  VS_FIXEDFILEINFO* Fixed = nullptr;
  UINT Len = 0;
  ASSERT_TRUE(VerQueryValueW(Data.data(), L"\\", reinterpret_cast<void**>(&Fixed), &Len));
  EXPECT_EQ(Fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\no\\such\\file.exe", &Handle), 0u);
}
