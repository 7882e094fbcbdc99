// The Win32 side of the version-resource reader: a thin pass-through to the version API.
#include <windows.h>

#include "WinVersInfo.h"
#include "runtime/TextUtils.h"

namespace WinVersInfoApi {

uint32_t GetSize(const std::u16string& FileName, uint32_t& Handle) {
  DWORD H = 0;
  // H receives the value that GetInfo must be given back; ReadFile carries it between the two
  // calls.
  DWORD Size = GetFileVersionInfoSizeW(AsWide(FileName), &H);
  Handle = H;
  return Size;
}

bool GetInfo(const std::u16string& FileName, uint32_t Handle, uint32_t Size, void* Block) {
  return GetFileVersionInfoW(AsWide(FileName), Handle, Size, Block) != FALSE;
}

bool QueryValue(const void* Block, const std::u16string& SubBlock, const void*& Buffer, uint32_t& Length) {
  void* P = nullptr;
  UINT Len = 0;
  // On failure, Buffer and Length keep whatever the caller set them to.
  if (!VerQueryValueW(Block, AsWide(SubBlock), &P, &Len)) return false;
  Buffer = P;
  Length = Len;
  return true;
}

uint32_t ModuleFileName(TBsModuleHandle Module, char16_t (&Buffer)[260]) {
  // Returns the number of characters copied; when the path is truncated the system returns 260,
  // which the caller still accepts.
  return GetModuleFileNameW(static_cast<HMODULE>(Module.Handle), AsWide(Buffer), MAX_PATH);
}

TBsModuleHandle OwnModule() { return TBsModuleHandle(GetModuleHandleW(nullptr)); }

}  // namespace WinVersInfoApi
