// Helpers of the XML library's tests: a stream that hands out few bytes per read, and UTF-16
// byte strings.
#pragma once

#include <algorithm>
#include <string>

#include "runtime/Streams.h"

// A stream over bytes that hands out at most Chunk bytes per read, as a pipe or socket may.
class TTrickleStream : public TStream {
public:
  TTrickleStream(std::string ABytes, int32_t AChunk) : FBytes(std::move(ABytes)), FChunk(AChunk) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    const int32_t N = int32_t(std::min<int64_t>({Count, FChunk, int64_t(FBytes.size()) - FPos}));
    if (N <= 0) return 0;
    std::copy_n(FBytes.data() + FPos, N, static_cast<char*>(Buffer));
    FPos += N;
    return N;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FPos = Origin == TSeekOrigin::soBeginning ? Offset
           : Origin == TSeekOrigin::soCurrent ? FPos + Offset
                                               : int64_t(FBytes.size()) + Offset;
    return FPos;
  }

private:
  std::string FBytes;
  int64_t FPos = 0;
  int32_t FChunk;
};

inline std::string Utf16Bytes(const std::u16string& S, bool BigEndian) {
  std::string B;
  B.reserve(S.size() * 2);
  for (char16_t U : S) {
    const char Lo = char(U & 0xFF), Hi = char(U >> 8);
    B += BigEndian ? Hi : Lo;
    B += BigEndian ? Lo : Hi;
  }
  return B;
}
