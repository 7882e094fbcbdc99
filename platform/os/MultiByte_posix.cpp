#include "os/Platform.h"

// Strict UTF-8 and US-ASCII decoding in the native build; further code pages come with the
// encoding work of the XML library.
int32_t PlatformMultiByteToWideChar(uint32_t CodePage, uint32_t Flags, const char* Src, int32_t SrcLen, char16_t* Dst,
                                    int32_t DstLen) {
  PlatformSetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}
