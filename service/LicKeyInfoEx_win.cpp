#include <windows.h>
#include <shlobj.h>

#include "LicKeyInfoEx.h"
#include "runtime/TextUtils.h"

std::u16string LicDefaultKeyFolder() {
  wchar_t Buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, Buffer))) return {};
  std::u16string Folder = FromWide(Buffer);
  if (Folder.empty()) return {};
  if (Folder.back() != u'\\') Folder += u'\\';
  return Folder + u"Zoru\\ZoruLicNetService\\Keys\\";
}
