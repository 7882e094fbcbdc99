// The ASCII conversion against the system's conversion to code page 20127: the native build's
// table must give what the system gives, code unit by code unit.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "BsTypes.h"

namespace {

TEST(BsTypes, ASCIIBestFitTableMatchesTheSystem) {
  std::u16string All;
  for (uint32_t C = 0; C <= 0xFFFF; ++C) {
    const wchar_t W = wchar_t(C);
    char Out[4] = {};
    const int N = WideCharToMultiByte(20127, 0, &W, 1, Out, int(sizeof(Out)), nullptr, nullptr);
    ASSERT_EQ(N, 1) << "code unit " << std::hex << C;
    EXPECT_EQ(BsASCIIBestFit(char16_t(C)), Out[0]) << "code unit " << std::hex << C;
    All += char16_t(C);
  }
  // A whole text converts unit by unit, as the native build does.
  std::string Expected;
  for (char16_t C : All) Expected += BsASCIIBestFit(C);
  EXPECT_EQ(BsToASCIIString(All), Expected);
}

}  // namespace
