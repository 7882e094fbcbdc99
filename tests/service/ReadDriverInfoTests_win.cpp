// The driver-information answer against the real Win32 registry, shell folders and version
// resources (under Wine).
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "Ixar_Implementation.h"
#include "LicSystem.h"
#include "ServiceTestSupport.h"
#include "runtime/TextUtils.h"

namespace {

// The vendor installs 32-bit software: its library lies under the 32-bit common program files
// folder and its values in the 32-bit registry view (as "reg add ... /reg:32" writes them). Both
// builds read there; the 64-bit folder and view are the other places.
std::u16string FolderPath(int Csidl) {
  wchar_t Buffer[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, Csidl, nullptr, SHGFP_TYPE_CURRENT, Buffer), S_OK);
  return FromWide(Buffer);
}
#ifdef _WIN64
constexpr int Common32 = CSIDL_PROGRAM_FILES_COMMONX86;
#else
constexpr int Common32 = CSIDL_PROGRAM_FILES_COMMON;
#endif
std::u16string CommonFilesFolder() { return FolderPath(Common32); }

std::u16string VendorFolder() { return CommonFilesFolder() + u"\\Tervan Shared\\TKEY\\"; }
std::u16string VendorLib() { return VendorFolder() + u"tkeyvlib_93071.dll"; }

std::u16string Answer(const char16_t* Tkeyds, const char16_t* Vlib) {
  return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<driverinfo>\r\n<tkeyds version=\"" + std::u16string(Tkeyds) +
         u"\" />\r\n<vlib version=\"" + Vlib + u"\" />\r\n<netservice version=\"" + AsciiToUtf16(ZORU_PROJECT_VERSION) +
         u"\" />\r\n</driverinfo>\r\n";
}

// The driver installer's key: absent, or holding "DrvPkgVersion" of a given type.
class TDriverKey {
public:
  static void Remove(REGSAM View = KEY_WOW64_32KEY) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, AsWide(std::u16string(LicDriverInstallerKey)), View, 0);
  }
  static void Set(DWORD Type, const void* Data, DWORD Size, REGSAM View = KEY_WOW64_32KEY) {
    HKEY Key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, AsWide(std::u16string(LicDriverInstallerKey)), 0, nullptr, 0,
                              KEY_SET_VALUE | View, nullptr, &Key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(Key, L"DrvPkgVersion", 0, Type, static_cast<const BYTE*>(Data), Size), ERROR_SUCCESS);
    RegCloseKey(Key);
  }
  static void SetString(const std::u16string& Value, DWORD Type = REG_SZ, REGSAM View = KEY_WOW64_32KEY) {
    Set(Type, Value.c_str(), DWORD((Value.size() + 1) * sizeof(char16_t)), View);
  }
  static void SetNumber(DWORD Value) { Set(REG_DWORD, &Value, sizeof Value); }
};

class ReadDriverInfoTest : public ::testing::Test {
protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    TDriverKey::Remove(KEY_WOW64_32KEY);
    TDriverKey::Remove(KEY_WOW64_64KEY);
    DeleteFileW(AsWide(VendorLib()));
    DeleteFileW(AsWide(FolderPath(CSIDL_PROGRAM_FILES_COMMON) + u"\\Tervan Shared\\TKEY\\tkeyvlib_93071.dll"));
  }
  static void InstallLib(const char* FixturePath) {
    CreateDirectoryW(AsWide(CommonFilesFolder() + u"\\Tervan Shared"), nullptr);
    CreateDirectoryW(AsWide(VendorFolder()), nullptr);
    ASSERT_TRUE(CopyFileW(AsWide(TreePath(FixturePath)), AsWide(VendorLib()), FALSE)) << GetLastError();
  }
  static std::pair<bool, std::u16string> Call() {
    TZoruNetLicenseInfo Impl;
    std::u16string Info = u"left over";
    const bool Ok = Impl.ReadDriverInfo(Info);
    return {Ok, Info};
  }
};

}  // namespace

TEST_F(ReadDriverInfoTest, WithoutVendorSoftwareTheFolderIsCreated) {
  RemoveDirectoryW(AsWide(VendorFolder()));
  RemoveDirectoryW(AsWide(CommonFilesFolder() + u"\\Tervan Shared"));
  ASSERT_EQ(GetFileAttributesW(AsWide(VendorFolder())), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Call(), std::make_pair(true, Answer(u"", u"")));
  const DWORD Attr = GetFileAttributesW(AsWide(VendorFolder()));
  ASSERT_NE(Attr, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(Attr & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetVendorSharedFolder(), VendorFolder());
}

TEST_F(ReadDriverInfoTest, DriverPackageVersionFromTheRegistry) {
  struct Case {
    const char16_t* Stored;
    DWORD Type;
    const char16_t* Version;
  };
  const Case Cases[] = {
      {u"8.31", REG_SZ, u"8.31"},       {u"8.31.0", REG_SZ, u""}, {u"8", REG_SZ, u""},
      {u"", REG_SZ, u""},               {u"8.x", REG_SZ, u""},    {u"10.0", REG_EXPAND_SZ, u"10.0"},
      {u"<&\"8\">.1", REG_SZ, u""},
  };
  for (const Case& C : Cases) {
    TDriverKey::SetString(C.Stored, C.Type);
    EXPECT_EQ(ReadDriverPackageVersion(), C.Version) << Utf16ToUtf8(C.Stored);
    EXPECT_EQ(Call(), std::make_pair(true, Answer(C.Version, u""))) << Utf16ToUtf8(C.Stored);
  }
  // Stored as a number: no version, and the answer still succeeds.
  TDriverKey::SetNumber(831);
  EXPECT_EQ(Call(), std::make_pair(true, Answer(u"", u"")));
  // A value of another type under the name, and the key without the value.
  TDriverKey::Set(REG_BINARY, "8.31", 4);
  EXPECT_EQ(ReadDriverPackageVersion(), u"");
  TDriverKey::Remove();
  HKEY Key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, AsWide(std::u16string(LicDriverInstallerKey)), 0, nullptr, 0,
                  KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &Key, nullptr);
  RegCloseKey(Key);
  EXPECT_EQ(ReadDriverPackageVersion(), u"");
}

TEST_F(ReadDriverInfoTest, VendorLibraryVersion) {
  InstallLib(ZORU_VLIB_FIXTURE);
  EXPECT_EQ(ReadVendorLibVersion(), u"7.100");
  TDriverKey::SetString(u"8.31");
  EXPECT_EQ(Call(), std::make_pair(true, Answer(u"8.31", u"7.100")));

  // A library without a version resource reads as no version.
  InstallLib(ZORU_VLIB_FIXTURE_NOVERSION);
  EXPECT_EQ(ReadVendorLibVersion(), u"");
  EXPECT_EQ(Call(), std::make_pair(true, Answer(u"8.31", u"")));

  // A folder of the library's name is no library.
  DeleteFileW(AsWide(VendorLib()));
  ASSERT_TRUE(CreateDirectoryW(AsWide(VendorLib()), nullptr));
  EXPECT_EQ(ReadVendorLibVersion(), u"");
  RemoveDirectoryW(AsWide(VendorLib()));
}

#ifdef _WIN64
// The 64-bit build reads the vendor's places of the 32-bit system, not the 64-bit ones: a value
// only in the 64-bit registry view and a library only under the 64-bit common files folder are
// not reported, and the shared folder it names is the 32-bit one.
TEST_F(ReadDriverInfoTest, SixtyFourBitBuildReadsTheThirtyTwoBitPlaces) {
  const std::u16string Folder64 = FolderPath(CSIDL_PROGRAM_FILES_COMMON) + u"\\Tervan Shared\\TKEY\\";
  ASSERT_NE(Folder64, VendorFolder()) << "the prefix has no separate 32-bit common files folder";
  EXPECT_EQ(GetVendorSharedFolder(), VendorFolder());

  TDriverKey::SetString(u"9.1", REG_SZ, KEY_WOW64_64KEY);
  ASSERT_TRUE(LicForceDirectories(Folder64));
  ASSERT_TRUE(CopyFileW(AsWide(TreePath(ZORU_VLIB_FIXTURE)), AsWide(Folder64 + u"tkeyvlib_93071.dll"), FALSE));
  EXPECT_EQ(Call(), std::make_pair(true, Answer(u"", u"")));

  TDriverKey::SetString(u"8.31", REG_SZ, KEY_WOW64_32KEY);
  InstallLib(ZORU_VLIB_FIXTURE);
  EXPECT_EQ(Call(), std::make_pair(true, Answer(u"8.31", u"7.100")));
}
#endif

// Both operations from many threads at once, each call on its own instance.
TEST_F(ReadDriverInfoTest, ConcurrentCallsOfBothOperations) {
  InstallLib(ZORU_VLIB_FIXTURE);
  TDriverKey::SetString(u"8.31");
  TKeyComponentScope Scope(ExampleKeysFolder());
  std::u16string Key2;
  {
    TZoruNetLicenseInfo Impl;
    ASSERT_TRUE(Impl.ReadC2V(2, 1234567890, Key2));
  }
  const std::u16string Driver = Answer(u"8.31", u"7.100");
  const int Wrong = RunConcurrently(16, 25, [&](int T, int R) {
    TZoruNetLicenseInfo Impl;
    std::u16string Text;
    if ((T + R) % 2 == 0) return Impl.ReadDriverInfo(Text) && Text == Driver;
    return Impl.ReadC2V(2, 1234567890, Text) && Text == Key2;
  });
  EXPECT_EQ(Wrong, 0);
}
