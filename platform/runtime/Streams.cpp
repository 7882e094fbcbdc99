/*
 * Implements the byte streams: TStream's exact reads, writes, size and copy rest on the virtual
 * Read, Write and Seek. Memory streams read through the pointer, size and position kept in
 * TCustomMemoryStream; TMemoryStream holds its bytes in a vector and refreshes that view after
 * each change, and TReadOnlyMemoryStream takes no writes.
 */
#include "runtime/Streams.h"

#include <algorithm>
#include <cstring>

#include "runtime/Exceptions.h"

TStream::~TStream() = default;

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  int32_t Done = 0;
  auto* P = static_cast<uint8_t*>(Buffer);
  // Read may give fewer bytes than asked, so the loop keeps asking; a return of 0 (the end
  // reached) or less raises. A Count of 0 or less reads nothing.
  while (Done < Count) {
    int32_t N = Read(P + Done, Count - Done);
    if (N <= 0) throw EReadError(u"Stream read error");
    Done += N;
  }
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  int32_t Done = 0;
  auto* P = static_cast<const uint8_t*>(Buffer);
  while (Done < Count) {
    int32_t N = Write(P + Done, Count - Done);
    if (N <= 0) throw EWriteError(u"Stream write error");
    Done += N;
  }
}

int64_t TStream::Position() { return Seek(0, TSeekOrigin::soCurrent); }

void TStream::SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }

int64_t TStream::Size() {
  int64_t Pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t Result = Seek(0, TSeekOrigin::soEnd);
  Seek(Pos, TSeekOrigin::soBeginning);
  return Result;
}

void TStream::SetSize(int64_t) { throw EStreamError(u"Stream size cannot be changed"); }

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  int64_t Result = Count;
  // The buffer is one byte longer than the smaller of Count and 65536, so a large copy goes in
  // chunks of 65537 bytes: Count 100 reads 100 bytes once, Count 200000 reads 65537, 65537, 65537
  // and 3389.
  std::vector<uint8_t> Buf(size_t(std::min<int64_t>(Count, 65536)) + 1);
  while (Count > 0) {
    int32_t N = int32_t(std::min<int64_t>(Count, int64_t(Buf.size())));
    Source.ReadBuffer(Buf.data(), N);
    WriteBuffer(Buf.data(), N);
    Count -= N;
  }
  return Result;
}

// --- memory streams ---

int32_t TCustomMemoryStream::Read(void* Buffer, int32_t Count) {
  // A position before the start, or at or past the end, both of which Seek allows, reads nothing.
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  int64_t N = std::min<int64_t>(Count, FSize - FPosition);
  std::memcpy(Buffer, static_cast<const uint8_t*>(FMemory) + FPosition, size_t(N));
  FPosition += N;
  return int32_t(N);
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case TSeekOrigin::soBeginning: FPosition = Offset; break;
    case TSeekOrigin::soCurrent: FPosition += Offset; break;
    case TSeekOrigin::soEnd: FPosition = FSize + Offset; break;
  }
  return FPosition;
}

void TCustomMemoryStream::SetPointer(void* Ptr, int64_t ASize) {
  FMemory = Ptr;
  FSize = ASize;
}

TMemoryStream::TMemoryStream() = default;
TMemoryStream::~TMemoryStream() = default;

// Growing the vector may move its bytes, so every change to FData must be followed by this.
void TMemoryStream::SyncPointer() { SetPointer(FData.empty() ? nullptr : FData.data(), int64_t(FData.size())); }

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  // Position 14 on 10 bytes with 4 written: the vector is padded with zeros to 14 bytes, Inside is
  // 0 and all 4 are appended. Position 8 with 4 written: 2 overwrite the tail, 2 are appended and
  // the size becomes 12.
  int64_t End = FPosition + Count;
  if (End > int64_t(FData.size())) {
    if (FData.capacity() < size_t(End)) FData.reserve(std::max<size_t>(size_t(End), FData.capacity() * 2));
    // A gap between the end and the position reads as zeros; the written bytes themselves are
    // appended, not zero-filled first and then overwritten.
    if (FPosition > int64_t(FData.size())) FData.resize(size_t(FPosition));
    const size_t Inside = FData.size() - size_t(FPosition);
    const auto* Bytes = static_cast<const uint8_t*>(Buffer);
    std::memcpy(FData.data() + FPosition, Bytes, Inside);
    FData.insert(FData.end(), Bytes + Inside, Bytes + Count);
  } else {
    std::memcpy(FData.data() + FPosition, Buffer, size_t(Count));
  }
  FPosition = End;
  SyncPointer();
  return Count;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  FData.resize(size_t(std::max<int64_t>(NewSize, 0)));
  SyncPointer();
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
  SyncPointer();
}

std::string TMemoryStream::Bytes() const { return std::string(FData.begin(), FData.end()); }

TReadOnlyMemoryStream::TReadOnlyMemoryStream(const void* Ptr, int64_t ASize) {
  SetPointer(const_cast<void*>(Ptr), ASize);
}

int32_t TReadOnlyMemoryStream::Write(const void*, int32_t) { return 0; }
