/*
 * Implements a Windows file stream over a Win32 HANDLE, kept in FHandle as an integer. The
 * constructor creates or opens the file with access and sharing taken from the mode bits and
 * raises on failure; the destructor closes the handle. Read, Write and Seek forward to the file
 * API and report 0 bytes or -1 on failure.
 */
#include <windows.h>

#include "os/Platform.h"
#include "runtime/Exceptions.h"
#include "runtime/Format.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

TFileStream::TFileStream(const std::u16string& AFileName, uint16_t Mode) : FFileName(AFileName) {
  HANDLE H;
  if ((Mode & fmCreate) == fmCreate) {
    H = CreateFileW(AsWide(AFileName), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (H == INVALID_HANDLE_VALUE) {
      // The error is read at once, before building the message makes more calls.
      DWORD E = GetLastError();
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {AFileName, PlatformSysErrorMessage(E)}));
    }
  } else {
    static const DWORD Access[3] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    DWORD Share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // Sharing comes from bits 0xF0: exclusive denies all sharing, deny-write allows only readers,
    // and any other value lets others read and write.
    switch (Mode & 0xF0) {
      case fmShareExclusive: Share = 0; break;
      case fmShareDenyWrite: Share = FILE_SHARE_READ; break;
      default: break;
    }
    H = CreateFileW(AsWide(AFileName), Access[(Mode & 3) % 3], Share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (H == INVALID_HANDLE_VALUE) {
      DWORD E = GetLastError();
      throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {AFileName, PlatformSysErrorMessage(E)}));
    }
  }
  FHandle = reinterpret_cast<intptr_t>(H);
}

TFileStream::~TFileStream() { CloseHandle(reinterpret_cast<HANDLE>(FHandle)); }

int32_t TFileStream::Read(void* Buffer, int32_t Count) {
  DWORD N = 0;
  if (Count <= 0 || !ReadFile(reinterpret_cast<HANDLE>(FHandle), Buffer, DWORD(Count), &N, nullptr)) return 0;
  return int32_t(N);
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
  DWORD N = 0;
  if (Count <= 0 || !WriteFile(reinterpret_cast<HANDLE>(FHandle), Buffer, DWORD(Count), &N, nullptr)) return 0;
  return int32_t(N);
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  LARGE_INTEGER Dist, NewPos;
  Dist.QuadPart = Offset;
  DWORD Method = Origin == TSeekOrigin::soBeginning ? FILE_BEGIN : Origin == TSeekOrigin::soCurrent ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(FHandle), Dist, &NewPos, Method)) return -1;
  return NewPos.QuadPart;
}

void TFileStream::SetSize(int64_t NewSize) {
  // SetEndOfFile cuts or extends the file at the current position, so the position is set first
  // and stays at NewSize afterwards.
  SetPosition(NewSize);
  if (!SetEndOfFile(reinterpret_cast<HANDLE>(FHandle))) throw EStreamError(u"Stream write error");
}
