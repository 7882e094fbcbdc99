// Start-up and exit work of the small units and of the library as a whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "BsError.h"
#include "BsInit.h"
#include "BsLibrary.h"
#include "BsMath.h"
#include "BsStrings.h"
#include "BsSystem.h"
#include "runtime/Exceptions.h"

namespace {

std::u16string AssertionText(void (*Fn)()) {
  try {
    Fn();
  } catch (const EAssertionFailed& E) {
    return E.Message();
  }
  return u"<none>";
}

}  // namespace

// Only the sign of Compare's result is checked in the table, because the value itself is a
// difference of bytes.
TEST(BsStrings, ASCIICompare) {
  struct Case {
    TASCIIString A, B;
    TBsASCIICompareFlags Flags;
    int Sign;
  } Cases[] = {
      {"abc", "ABC", bsASCIICompareIgnoreCase, 0},
      {"a_", "aB", bsASCIICompareIgnoreCase, +1},  // 5Fh against 42h after folding
      {"abc", "ABC", 0, +1},
      {"", "", 0, 0},
      {"", "a", 0, -1},
      {"ab", "abc", bsASCIICompareIgnoreCase, -1},
      {std::string("ab\0x", 4), "ab", 0, 0},  // an embedded zero ends the text
      {"\x80", "\x7F", 0, +1},                 // bytes compare unsigned
  };
  // SCOPED_TRACE names the pair, so a failing case can be told apart from the others in the
  // output.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.A + " / " + C.B);
    int32_t R = BsASCIIString::Compare(C.A, C.B, C.Flags);
    // Folds R to -1, 0 or +1: for example R = 29 gives (1) - (0) = 1.
    EXPECT_EQ((R > 0) - (R < 0), C.Sign);
  }
  // The result is the difference of the first differing bytes after folding: '_' is 0x5F and 'B'
  // stays 0x42, so the function returns 29.
  EXPECT_EQ(BsASCIIString::Compare("a_", "aB", bsASCIICompareIgnoreCase), 0x5F - 0x42);
}

TEST(BsStrings, ASCIICompareRejectsUnknownOptions) {
  // Each value, including one that mixes other bits, must raise the assertion before any
  // comparison is made.
  for (TBsASCIICompareFlags Flags : {0x02, 0x03, 0x80}) {
    SCOPED_TRACE(int(Flags));
    try {
      BsASCIIString::Compare("a", "a", Flags);
      // Reached only when Compare returned without raising.
      FAIL();
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(E.Message(), u"BsStrings#12:BsASCIIString.Compare - unsupported flag(s) (, line 0)");
    }
  }
}

TEST(BsStrings, SymbolTables) {
  struct Row {
    const std::array<char16_t, 95>* Table;
    int Code;
    int Base;
    char16_t Expected;
  } Rows[] = {
      {&BsSymbolCharsA, 0x20, 0x20, 0x0020}, {&BsSymbolCharsA, 0x22, 0x20, 0x2200}, {&BsSymbolCharsA, 0x41, 0x20, 0x0391},
      {&BsSymbolCharsA, 0x61, 0x20, 0x03B1}, {&BsSymbolCharsA, 0x60, 0x20, 0xFFFF}, {&BsSymbolCharsB, 0xA0, 0xA0, 0x20AC},
      {&BsSymbolCharsB, 0xC0, 0xA0, 0x2135}, {&BsSymbolCharsB, 0xF0, 0xA0, 0xFFFF}, {&BsSymbolCharsB, 0xFE, 0xA0, 0x23AD},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Code);
    // A table of 95 entries covers codes Base to Base + 94, so the index is Code - Base; for
    // example, 0x41 - 0x20 = 0x21.
    EXPECT_EQ(int((*R.Table)[size_t(R.Code - R.Base)]), int(R.Expected));
  }
}

TEST(BsStrings, ConversionBuilder) {
  BsBuildCharConversions();
  auto& C = BsCharConversions();
  // The first conversion is built from three ranges and the second from five.
  ASSERT_EQ(C[0].size(), 3u);
  ASSERT_EQ(C[1].size(), 5u);
  const struct {
    int Conv, Index;
    char16_t Low, High;
    size_t Items;
  } Ranges[] = {{0, 0, 0x0000, 0x001F, 0},  {0, 1, 0x0020, 0x007E, 95}, {0, 2, 0x00A0, 0x00FE, 95},
                {1, 0, 0x0000, 0x001F, 0},  {1, 1, 0xF020, 0xF07E, 95}, {1, 2, 0xF0A0, 0xF0FE, 95},
                {1, 3, 0x0020, 0x007E, 95}, {1, 4, 0x00A0, 0x00FE, 95}};
  for (const auto& R : Ranges) {
    const TBsCharConversionWToW& W = C[size_t(R.Conv)][size_t(R.Index)];
    EXPECT_EQ(W.Low, R.Low);
    EXPECT_EQ(W.High, R.High);
    EXPECT_EQ(W.Items.size(), R.Items);
    // The control range 0x0000 to 0x001F has no items, so the count check applies only to mapped
    // ranges.
    if (R.Items != 0) {
      // One item per code in the range: 0x007E - 0x0020 + 1 = 95.
      EXPECT_EQ(size_t(W.High - W.Low + 1), R.Items);
    }
  }
  // Code 0xF041 lies at offset 0x41 - 0x20 in the second range and maps to the same character as
  // BsSymbolCharsA gives for 0x41.
  EXPECT_EQ(C[1][1].Items[0x41 - 0x20], u'\u0391');
  // Leave the process state as start-up made it.
  BsStringsShutdown();
  // Shutting down empties the conversions again, which the start-up test below relies on whatever
  // order the tests run in.
  EXPECT_TRUE(BsCharConversions()[0].empty());
}

// main's global environment has already called BsLibraryStartup before any test runs.
TEST(BsLibrary, StartupRegistersUnitProcedures) {
  ASSERT_TRUE(BsLibraryStarted());
  const TInitExitProcArray& Init = BsInitProcs();
  const TInitExitProcArray& Exit = BsExitProcs();
  ASSERT_EQ(Init.size(), 2u);
  EXPECT_EQ(Init[0].UnitName, u"BsStrings");
  EXPECT_EQ(Init[0].Proc, &BsBuildCharConversions);
  EXPECT_EQ(Init[1].UnitName, u"BsMath");
  ASSERT_EQ(Exit.size(), 1u);
  EXPECT_EQ(Exit[0].UnitName, u"BsMath");
  // Nothing runs the registered procedures: the conversions stay empty.
  EXPECT_TRUE(BsCharConversions()[0].empty());
  EXPECT_TRUE(BsCharConversions()[1].empty());
  // -1 is the depth a fresh state has, so neither registered procedure has run.
  EXPECT_EQ(BsFPU::Globals().Depth, -1);
  // A second start-up does nothing.
  BsLibraryStartup();
  // A second call must not register the units again; the count stays at 2.
  EXPECT_EQ(BsInitProcs().size(), 2u);
}

TEST(BsLibrary, RegisterUnitProcs) {
  const size_t InitBefore = BsInitProcs().size();
  const size_t ExitBefore = BsExitProcs().size();
  // Neither procedure is given, so nothing is added to either list.
  BsRegisterUnitProcs(nullptr, nullptr, u"None");
  BsRegisterUnitProcs(nullptr, &BsSystemShutdown, u"ExitOnly");
  // A null init procedure is skipped even when an exit procedure is given.
  EXPECT_EQ(BsInitProcs().size(), InitBefore);
  // The added entry stays in the exit list and runs at the library shutdown after all tests.
  ASSERT_EQ(BsExitProcs().size(), ExitBefore + 1);
  EXPECT_EQ(BsExitProcs().back().UnitName, u"ExitOnly");
}

TEST(BsMath, UnbalancedControlWordsFailTheExitCheck) {
  // Depth 0 with one pushed word is the state that FinalizeGlobals reports as unbalanced.
  BsFPU::Globals().Depth = 0;
  BsFPU::Globals().ControlWords.push_back(0x037F);
  EXPECT_EQ(AssertionText(&BsFPU::FinalizeGlobals),
            u"BsMath#4:BsFPU.FinalizeGlobals - unbalanced Begin/EndLocalControlWord calls (, line 0)");
  // Restores the fresh state, so that the library's exit check at the end of the run passes.
  BsFPU::InitializeGlobals();
  EXPECT_EQ(BsFPU::Globals().Depth, -1);
  EXPECT_TRUE(BsFPU::Globals().ControlWords.empty());
  // After the reset, the check finds nothing unbalanced and raises nothing.
  EXPECT_NO_THROW(BsFPU::FinalizeGlobals());
}

namespace {

// Shuts the library down in a child process and reports what it saw on stderr; the exit code
// is 0 when everything was as expected.
[[noreturn]] void ShutDownAndReport(bool Unbalanced) {
  // The same unbalanced state as above makes the BsMath exit procedure raise during shutdown.
  if (Unbalanced) {
    BsFPU::Globals().Depth = 0;
    BsFPU::Globals().ControlWords.push_back(0x037F);
  }
  // Both system strings get content, so their emptying shows that the later exit routines really
  // ran.
  BsSystemStrings().push_back(u"x");
  BsSystemString().assign(1, u'y');
  // The assertion from the exit check is expected to come out of BsLibraryShutdown itself.
  const std::u16string Text = AssertionText(&BsLibraryShutdown);
  const std::u16string Expected =
      Unbalanced ? u"BsMath#4:BsFPU.FinalizeGlobals - unbalanced Begin/EndLocalControlWord calls (, line 0)"
                 : u"<none>";
  bool Ok = Text == Expected;
  // The remaining exit routines ran, and the hook was emptied after them.
  Ok = Ok && !BsLibraryStarted() && BsSystemStrings().empty() && BsSystemString().empty() && BsInitProcs().empty() &&
       BsExitProcs().empty() && BsGetAssertionHook() == nullptr;
  // A second shutdown does nothing.
  Ok = Ok && AssertionText(&BsLibraryShutdown) == u"<none>";
  std::fprintf(stderr, "%s\n", Ok ? "shutdown as expected" : "shutdown went wrong");
  std::fflush(stderr);
  // _Exit ends the child at once, so no static destructor or teardown can touch the state after
  // it; the exit code alone carries the result.
  std::_Exit(Ok ? 0 : 1);
}

}  // namespace

TEST(BsLibraryDeathTest, ExitCheckReportsThroughTheStandardHookAndTheOtherExitsStillRun) {
  // The threadsafe style runs the test program again for this test alone, so the child starts with
  // a library that main freshly started and its shutdown cannot affect the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShutDownAndReport(true), ::testing::ExitedWithCode(0), "shutdown as expected");
}

TEST(BsLibraryDeathTest, BalancedShutdownEmptiesTheHookLast) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShutDownAndReport(false), ::testing::ExitedWithCode(0), "shutdown as expected");
}
