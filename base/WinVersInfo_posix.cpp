// The native build has no version resources: every file reads as one without.
#include "WinVersInfo.h"

#include "os/Platform.h"

namespace WinVersInfoApi {

uint32_t GetSize(const std::u16string& /*FileName*/, uint32_t& Handle) {
  Handle = 0;
  PlatformSetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

bool GetInfo(const std::u16string& /*FileName*/, uint32_t /*Handle*/, uint32_t /*Size*/, void* /*Block*/) {
  return false;
}

bool QueryValue(const void* /*Block*/, const std::u16string& /*SubBlock*/, const void*& Buffer, uint32_t& Length) {
  Buffer = nullptr;
  Length = 0;
  return false;
}

uint32_t ModuleFileName(TBsModuleHandle /*Module*/, char16_t (&Buffer)[260]) {
  const std::u16string Name = PlatformModuleFileName();
  if (Name.empty()) return 0;
  const size_t N = Name.size() < 260 ? Name.size() : 260;
  Name.copy(Buffer, N);
  if (N < 260) Buffer[N] = 0;
  return uint32_t(N);
}

TBsModuleHandle OwnModule() { return TBsModuleHandle(nullptr); }

}  // namespace WinVersInfoApi
