// The Win32 side of LicSystem: shell folders, files, the registry and version resources.
#include <windows.h>
#include <shlobj.h>

#include "LicSystem.h"
#include "registry/Registry.h"
#include "runtime/Exceptions.h"
#include "runtime/TextUtils.h"

namespace {

bool DirectoryExists(const std::u16string& Path) {
  const DWORD Attr = GetFileAttributesW(AsWide(Path));
  return Attr != INVALID_FILE_ATTRIBUTES && (Attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string IncludeTrailingPathDelimiter(std::u16string Path) {
  if (Path.empty() || Path.back() != u'\\') Path += u'\\';
  return Path;
}

}  // namespace

bool LicForceDirectories(const std::u16string& Path) {
  std::u16string Dir = Path;
  while (!Dir.empty() && Dir.back() == u'\\') Dir.pop_back();
  if (Dir.empty()) return false;
  if (DirectoryExists(Dir)) return true;
  // Create each folder from the top down; those that exist already, and prefixes such as a
  // drive or a server name, fail harmlessly. Whether the whole path stands decides.
  for (size_t Pos = Dir.find(u'\\'); Pos != std::u16string::npos; Pos = Dir.find(u'\\', Pos + 1))
    if (Pos > 0 && Dir[Pos - 1] != u':') CreateDirectoryW(AsWide(Dir.substr(0, Pos)), nullptr);
  CreateDirectoryW(AsWide(Dir), nullptr);
  return DirectoryExists(Dir);
}

std::u16string GetVendorSharedFolder() {
  wchar_t Buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, Buffer))) return {};
  const std::u16string Folder = IncludeTrailingPathDelimiter(FromWide(Buffer)) + LicVendorSharedSubFolder;
  return LicForceDirectories(Folder) ? Folder : std::u16string();
}

std::u16string ReadDriverPackageVersion() {
  try {
    TRegistry Reg(KEY_READ);
    Reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!Reg.OpenKeyReadOnly(LicDriverInstallerKey)) return {};
    const std::u16string Text = Reg.ReadString(LicDriverPackageVersionValue);
    Reg.CloseKey();
    return ParseMajorMinor(Text) ? Text : std::u16string();
  } catch (const Exception&) {
    return {};
  } catch (const std::exception&) {
    return {};
  }
}
