// A registry accessor: one root key and at most one open key at a time, closed by the
// destructor. Values of the wrong type are ERegistryException.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

#include "runtime/Exceptions.h"

class TRegistry {
public:
  // Access is the access mask used by OpenKey (KEY_ALL_ACCESS by default, as for a full
  // read-write accessor); OpenKeyReadOnly always asks for KEY_READ.
  explicit TRegistry(REGSAM AAccess = KEY_ALL_ACCESS);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return FRootKey; }
  // Changing the root closes the open key.
  void SetRootKey(HKEY Value);
  HKEY CurrentKey() const { return FCurrentKey; }
  REGSAM Access() const { return FAccess; }
  void SetAccess(REGSAM Value) { FAccess = Value; }

  // Opens Key below the root with the accessor's access; with CanCreate the key and every
  // missing key above it are created. False when that fails (the reason is left in LastError).
  bool OpenKey(const std::u16string& Key, bool CanCreate);
  // Opens Key below the root for reading only.
  bool OpenKeyReadOnly(const std::u16string& Key);
  void CloseKey();
  bool KeyExists(const std::u16string& Key);
  bool ValueExists(const std::u16string& Name);
  bool DeleteKey(const std::u16string& Key);
  bool DeleteValue(const std::u16string& Name);
  uint32_t LastError() const { return FLastError; }

  // REG_DWORD only: a missing value or one of another type raises ERegistryException.
  int32_t ReadInteger(const std::u16string& Name);
  void WriteInteger(const std::u16string& Name, int32_t Value);
  // REG_SZ or REG_EXPAND_SZ: a missing value reads as an empty text, a value of another type
  // raises ERegistryException.
  std::u16string ReadString(const std::u16string& Name);
  void WriteString(const std::u16string& Name, const std::u16string& Value);

private:
  HKEY FRootKey = HKEY_CURRENT_USER;
  HKEY FCurrentKey = nullptr;
  REGSAM FAccess;
  uint32_t FLastError = 0;

  HKEY BaseKey(const std::u16string& Key) const;
  static std::u16string Relative(const std::u16string& Key);
};
