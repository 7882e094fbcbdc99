// Byte streams of the runtime: the abstract TStream, memory streams and the file stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  virtual ~TStream();

  // Read and write as many bytes as the stream gives or takes, up to Count; return that number.
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  // Exactly Count bytes or EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);

  int64_t Position();
  void SetPosition(int64_t Pos);
  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize);

  // Copies Count bytes (all from position 0 when Count is 0) from Source; returns the count.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream over a block of memory that it is given; reading and seeking only.
class TCustomMemoryStream : public TStream {
public:
  int32_t Read(void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return FSize; }
  void* Memory() const { return FMemory; }

protected:
  void SetPointer(void* Ptr, int64_t ASize);
  int64_t FPosition = 0;

private:
  void* FMemory = nullptr;
  int64_t FSize = 0;
};

// A growable memory stream that owns its block.
class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream();
  ~TMemoryStream() override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  void SetSize(int64_t NewSize) override;
  void Clear();
  // The bytes as a string (a copy).
  std::string Bytes() const;

private:
  std::vector<uint8_t> FData;
  void SyncPointer();
};

// A read-only view of memory owned elsewhere; the memory must outlive the stream.
class TReadOnlyMemoryStream : public TCustomMemoryStream {
public:
  TReadOnlyMemoryStream(const void* Ptr, int64_t ASize);
  // Takes no bytes: WriteBuffer therefore fails with "Stream write error".
  int32_t Write(const void* Buffer, int32_t Count) override;
};

// File modes and share modes, combined with "|".
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;

// A stream over a file. A file that cannot be created fails with EFCreateError
// "Cannot create file "%s". %s", one that cannot be opened with EFOpenError
// "Cannot open file "%s". %s", each with the file name and the system's error text.
class TFileStream : public TStream {
public:
  TFileStream(const std::u16string& AFileName, uint16_t Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  const std::u16string& FileName() const { return FFileName; }

private:
  std::u16string FFileName;
  intptr_t FHandle;
};
