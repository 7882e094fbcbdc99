/*
 * Implements a POSIX file stream over a raw descriptor. The constructor opens or creates the file
 * and raises on failure, and the descriptor stays open until the destructor closes it. Read and
 * Write make a single call each, and Seek and SetSize map onto lseek and ftruncate.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "runtime/Exceptions.h"
#include "runtime/Format.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

TFileStream::TFileStream(const std::u16string& AFileName, uint16_t Mode) : FFileName(AFileName) {
  std::string Path = Utf16ToUtf8(AFileName);
  int Fd;
  if ((Mode & fmCreate) == fmCreate) {
    Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0)
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {AFileName, AsciiToUtf16(std::strerror(errno))}));
  } else {
    static const int Access[3] = {O_RDONLY, O_WRONLY, O_RDWR};
    // The low two mode bits pick the access: 0 read, 1 write, 2 read-write; 3 wraps to read-only
    // through % 3.
    Fd = ::open(Path.c_str(), Access[(Mode & 3) % 3] | O_CLOEXEC);
    if (Fd < 0)
      throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {AFileName, AsciiToUtf16(std::strerror(errno))}));
  }
  FHandle = Fd;
}

TFileStream::~TFileStream() { ::close(int(FHandle)); }

int32_t TFileStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  ssize_t N = ::read(int(FHandle), Buffer, size_t(Count));
  // An error reads as 0 bytes, the same as end of file.
  return N < 0 ? 0 : int32_t(N);
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  ssize_t N = ::write(int(FHandle), Buffer, size_t(Count));
  return N < 0 ? 0 : int32_t(N);
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET : Origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  return int64_t(::lseek(int(FHandle), off_t(Offset), Whence));
}

void TFileStream::SetSize(int64_t NewSize) {
  if (::ftruncate(int(FHandle), off_t(NewSize)) != 0) throw EStreamError(u"Stream write error");
  // ftruncate leaves the offset alone, so a position past the new end is moved back to it.
  if (Position() > NewSize) SetPosition(NewSize);
}
