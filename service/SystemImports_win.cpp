#include "SystemImports.h"

#include <windows.h>

#include <string>

namespace {

// GetProcAddress's result as the function type it is.
template <class TFunc>
TFunc AsFunction(FARPROC P) {
  return reinterpret_cast<TFunc>(reinterpret_cast<void (*)()>(P));
}

// One function of a system library, resolved on first use.
template <class TFunc>
class TSystemFunction {
public:
  TSystemFunction(const wchar_t* Library, const char* Name) {
    if (HMODULE M = LoadSystemLibrary(Library)) FFunc = AsFunction<TFunc>(GetProcAddress(M, Name));
    if (FFunc == nullptr) FError = GetLastError();
  }
  TFunc Get() const { return FFunc; }
  DWORD Error() const { return FError != 0 ? FError : ERROR_PROC_NOT_FOUND; }

private:
  TFunc FFunc = nullptr;
  DWORD FError = 0;
};

}  // namespace

void RestrictLibrarySearch() {
  using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
  const auto Set = AsFunction<TSetDefaultDllDirectories>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories"));
  if (Set == nullptr || !Set(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

HMODULE LoadSystemLibrary(const wchar_t* Name) {
  if (HMODULE M = LoadLibraryExW(Name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return M;
  // A system without the search flags refuses them as an invalid parameter: name the file by its
  // full path in the system folder instead, and let its own imports be found beside it.
  if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  wchar_t Folder[MAX_PATH] = {};
  const UINT Len = GetSystemDirectoryW(Folder, MAX_PATH);
  if (Len == 0 || Len >= MAX_PATH) return nullptr;
  const std::wstring Path = std::wstring(Folder) + L"\\" + Name;
  return LoadLibraryExW(Path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// ---- Functions of libraries that are not known libraries --------------------------------------
// Defined here under their own names, so that the linker takes these instead of the import
// libraries' entries, and the executable's import table does not name the library.

extern "C" {

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR FileName, LPDWORD Handle) {
  static const TSystemFunction<decltype(&GetFileVersionInfoSizeW)> F(L"version.dll", "GetFileVersionInfoSizeW");
  if (F.Get() == nullptr) {
    if (Handle) *Handle = 0;
    SetLastError(F.Error());
    return 0;
  }
  return F.Get()(FileName, Handle);
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR FileName, DWORD Handle, DWORD Len, LPVOID Data) {
  static const TSystemFunction<decltype(&GetFileVersionInfoW)> F(L"version.dll", "GetFileVersionInfoW");
  if (F.Get() == nullptr) {
    SetLastError(F.Error());
    return FALSE;
  }
  return F.Get()(FileName, Handle, Len, Data);
}

BOOL WINAPI VerQueryValueW(LPCVOID Block, LPCWSTR SubBlock, LPVOID* Buffer, PUINT Len) {
  static const TSystemFunction<decltype(&VerQueryValueW)> F(L"version.dll", "VerQueryValueW");
  if (F.Get() == nullptr) {
    SetLastError(F.Error());
    return FALSE;
  }
  return F.Get()(Block, SubBlock, Buffer, Len);
}

}  // extern "C"
