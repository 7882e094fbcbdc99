#include <windows.h>
#include <shlobj.h>

#include "LicKeyInfoEx.h"
#include "LicSystem.h"

// The key folder lies in the common application-data folder, which the shell is asked for until
// it names it; then key requests no longer ask the shell.
std::u16string LicDefaultKeyFolder() {
  std::u16string Folder = LicKeptShellFolder(CSIDL_COMMON_APPDATA);
  if (Folder.empty()) return {};
  if (Folder.back() != u'\\') Folder += u'\\';
  return Folder + u"Zoru\\ZoruLicNetService\\Keys\\";
}
