// Test support of the stream tests: byte strings written as lists of numbers, their hexadecimal
// form for readable failures, a memory stream over given bytes, and the text of the assertion
// error that an action raises.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "runtime/Exceptions.h"
#include "runtime/Streams.h"

inline std::string Bytes(std::initializer_list<int> List) {
  std::string Result;
  for (int B : List) Result.push_back(char(uint8_t(B)));
  return Result;
}

// "2A C2 02"
inline std::string Hex(const std::string& S) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Result;
  for (unsigned char C : S) {
    if (!Result.empty()) Result += ' ';
    Result += Digits[C >> 4];
    Result += Digits[C & 15];
  }
  return Result;
}

// A memory stream holding the given bytes, positioned at 0.
class TBytesStream : public TMemoryStream {
public:
  explicit TBytesStream(const std::string& B = {}) {
    if (!B.empty()) WriteBuffer(B.data(), int32_t(B.size()));
    SetPosition(0);
  }
};

// Runs Fn and returns the message of the EAssertionFailed that it raises.
inline std::u16string AssertionText(const std::function<void()>& Fn) {
  try {
    Fn();
  } catch (const EAssertionFailed& E) {
    return E.Message();
  }
  ADD_FAILURE() << "no EAssertionFailed raised";
  return {};
}
