#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <mutex>

#include "LicKeyInfoEx.h"
#include "runtime/TextUtils.h"

namespace {

std::u16string LookUpKeyFolder() {
  wchar_t Buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, Buffer))) return {};
  std::u16string Folder = FromWide(Buffer);
  if (Folder.empty()) return {};
  if (Folder.back() != u'\\') Folder += u'\\';
  return Folder + u"Zoru\\ZoruLicNetService\\Keys\\";
}

}  // namespace

// The common application-data folder is the machine's and does not move while the service
// runs: once the system has named it, it is kept, and key requests no longer ask the shell.
std::u16string LicDefaultKeyFolder() {
  static std::atomic<const std::u16string*> Known{nullptr};
  if (const std::u16string* K = Known.load(std::memory_order_acquire)) return *K;
  std::u16string Folder = LookUpKeyFolder();
  if (!Folder.empty()) {
    static std::once_flag Once;
    static std::u16string Kept;
    std::call_once(Once, [&] {
      Kept = Folder;
      Known.store(&Kept, std::memory_order_release);
    });
  }
  return Folder;
}
