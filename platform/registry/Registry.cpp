/*
 * Wraps the Win32 registry calls behind one accessor that holds a root key and at most one open
 * key. Key paths that start with a backslash resolve from the root; others resolve from the open
 * key, or from the root while none is open. A new key is opened before the previous one is closed,
 * so a failed open leaves the old key in place. Value reads and writes act on the open key and
 * raise ERegistryException, while opens and deletes return false and leave the code in LastError.
 */
#include "registry/Registry.h"

#include <vector>

#include "runtime/Format.h"
#include "runtime/TextUtils.h"

TRegistry::TRegistry(REGSAM AAccess) : FAccess(AAccess) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY Value) {
  // Setting the same root again keeps the open key; only a real change closes it, since that key
  // was opened below the old root.
  if (Value == FRootKey) return;
  CloseKey();
  FRootKey = Value;
}

// A key that begins with a backslash is taken from the root, otherwise from the open key.
HKEY TRegistry::BaseKey(const std::u16string& Key) const {
  // Example: with "Software\X" open, "\Software\Y" opens from the root and "Sub" opens
  // Software\X\Sub.
  if ((!Key.empty() && Key.front() == u'\\') || FCurrentKey == nullptr) return FRootKey;
  return FCurrentKey;
}

std::u16string TRegistry::Relative(const std::u16string& Key) {
  if (!Key.empty() && Key.front() == u'\\') return Key.substr(1);
  return Key;
}

bool TRegistry::OpenKey(const std::u16string& Key, bool CanCreate) {
  HKEY Base = BaseKey(Key);
  std::u16string Path = Relative(Key);
  HKEY Result = nullptr;
  LONG Rc;
  if (CanCreate) {
    DWORD Disposition = 0;
    Rc = RegCreateKeyExW(Base, AsWide(Path), 0, nullptr, REG_OPTION_NON_VOLATILE, FAccess, nullptr, &Result,
                         &Disposition);
  } else {
    Rc = RegOpenKeyExW(Base, AsWide(Path), 0, FAccess, &Result);
  }
  FLastError = uint32_t(Rc);
  if (Rc != ERROR_SUCCESS) return false;
  // The old key is closed only after the new open succeeds, because it may be the Base the new key
  // was opened from.
  CloseKey();
  FCurrentKey = Result;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::u16string& Key) {
  HKEY Base = BaseKey(Key);
  std::u16string Path = Relative(Key);
  HKEY Result = nullptr;
  LONG Rc = RegOpenKeyExW(Base, AsWide(Path), 0, KEY_READ, &Result);
  FLastError = uint32_t(Rc);
  if (Rc != ERROR_SUCCESS) return false;
  CloseKey();
  FCurrentKey = Result;
  return true;
}

void TRegistry::CloseKey() {
  if (FCurrentKey != nullptr) {
    RegCloseKey(FCurrentKey);
    FCurrentKey = nullptr;
  }
}

// Uses a throwaway read handle, so FCurrentKey and LastError are left as they were.
bool TRegistry::KeyExists(const std::u16string& Key) {
  HKEY Temp = nullptr;
  LONG Rc = RegOpenKeyExW(BaseKey(Key), AsWide(Relative(Key)), 0, KEY_READ, &Temp);
  if (Rc == ERROR_SUCCESS) RegCloseKey(Temp);
  return Rc == ERROR_SUCCESS;
}

bool TRegistry::ValueExists(const std::u16string& Name) {
  if (FCurrentKey == nullptr) return false;
  return RegQueryValueExW(FCurrentKey, AsWide(Name), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool TRegistry::DeleteKey(const std::u16string& Key) {
  // Removes the key together with all its subkeys and values.
  LONG Rc = RegDeleteTreeW(BaseKey(Key), AsWide(Relative(Key)));
  FLastError = uint32_t(Rc);
  return Rc == ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(const std::u16string& Name) {
  if (FCurrentKey == nullptr) return false;
  LONG Rc = RegDeleteValueW(FCurrentKey, AsWide(Name));
  FLastError = uint32_t(Rc);
  return Rc == ERROR_SUCCESS;
}

namespace {

[[noreturn]] void RaiseInvalidType(const std::u16string& Name) {
  throw ERegistryException(Format(u"Invalid data type for '%s'", {Name}));
}

[[noreturn]] void RaiseGetFailed(const std::u16string& Name) {
  throw ERegistryException(Format(u"Failed to get data for '%s'", {Name}));
}

[[noreturn]] void RaiseSetFailed(const std::u16string& Name) {
  throw ERegistryException(Format(u"Failed to set data for '%s'", {Name}));
}

}  // namespace

int32_t TRegistry::ReadInteger(const std::u16string& Name) {
  DWORD Type = 0;
  DWORD Value = 0;
  DWORD Size = sizeof(Value);
  if (FCurrentKey == nullptr) RaiseGetFailed(Name);
  LONG Rc = RegQueryValueExW(FCurrentKey, AsWide(Name), nullptr, &Type, reinterpret_cast<BYTE*>(&Value), &Size);
  // More data than a DWORD holds means a larger value, so it counts as a wrong type rather than a
  // read failure; a missing value falls through to RaiseGetFailed.
  if (Rc == ERROR_MORE_DATA) RaiseInvalidType(Name);
  if (Rc != ERROR_SUCCESS) RaiseGetFailed(Name);
  if (Type != REG_DWORD || Size != sizeof(Value)) RaiseInvalidType(Name);
  return int32_t(Value);
}

void TRegistry::WriteInteger(const std::u16string& Name, int32_t Value) {
  // Negative values are stored as their 32-bit pattern: -1 is written as 0xFFFFFFFF, and
  // ReadInteger returns -1 again.
  DWORD V = DWORD(Value);
  if (FCurrentKey == nullptr ||
      RegSetValueExW(FCurrentKey, AsWide(Name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&V), sizeof(V)) !=
          ERROR_SUCCESS)
    RaiseSetFailed(Name);
}

std::u16string TRegistry::ReadString(const std::u16string& Name) {
  if (FCurrentKey == nullptr) RaiseGetFailed(Name);
  DWORD Type = 0;
  DWORD Size = 0;
  LONG Rc = RegQueryValueExW(FCurrentKey, AsWide(Name), nullptr, &Type, nullptr, &Size);
  if (Rc == ERROR_FILE_NOT_FOUND) return std::u16string();
  if (Rc != ERROR_SUCCESS) RaiseGetFailed(Name);
  if (Type != REG_SZ && Type != REG_EXPAND_SZ) RaiseInvalidType(Name);
  // The value may change between the two queries: ask again while the buffer is too small.
  std::vector<BYTE> Buf;
  for (;;) {
    // The buffer keeps one zeroed wchar_t beyond Size, while Got tells the call only Size; on
    // ERROR_MORE_DATA, Got holds the needed size for the next round.
    Buf.assign(Size + sizeof(wchar_t), 0);
    DWORD Got = Size;
    Rc = RegQueryValueExW(FCurrentKey, AsWide(Name), nullptr, &Type, Buf.data(), &Got);
    if (Rc == ERROR_MORE_DATA) {
      Size = Got;
      continue;
    }
    if (Rc != ERROR_SUCCESS) RaiseGetFailed(Name);
    if (Type != REG_SZ && Type != REG_EXPAND_SZ) RaiseInvalidType(Name);
    Size = Got;
    break;
  }
  // An odd byte count drops its last byte: Size 7 gives three code units.
  std::u16string Result(reinterpret_cast<const char16_t*>(Buf.data()), Size / sizeof(char16_t));
  // The stored text may or may not carry its terminating NUL.
  while (!Result.empty() && Result.back() == u'\0') Result.pop_back();
  return Result;
}

void TRegistry::WriteString(const std::u16string& Name, const std::u16string& Value) {
  // The byte count includes the terminating NUL: "abc" gives 8 bytes.
  DWORD Bytes = DWORD((Value.size() + 1) * sizeof(char16_t));
  if (FCurrentKey == nullptr ||
      RegSetValueExW(FCurrentKey, AsWide(Name), 0, REG_SZ, reinterpret_cast<const BYTE*>(AsWide(Value)), Bytes) !=
          ERROR_SUCCESS)
    RaiseSetFailed(Name);
}
