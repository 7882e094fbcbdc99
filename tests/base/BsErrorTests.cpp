#include <gtest/gtest.h>

#include <cstring>
#include <source_location>

#include "BsError.h"
#include "BsTypes.h"
#include "runtime/Exceptions.h"
#include "runtime/TextUtils.h"

namespace {

// Runs Fn and returns the message of the EAssertionFailed it raises.
template <typename F>
std::u16string AssertionText(F Fn) {
  try {
    Fn();
  } catch (const EAssertionFailed& E) {
    return E.Message();
  }
  ADD_FAILURE() << "no EAssertionFailed raised";
  return u"<none>";
}

// Sets a hook for one test and puts the previous one back.
class HookScope {
public:
  explicit HookScope(TBsAssertionHook Hook) : FPrevious(BsSetAssertionHook(Hook)) {}
  ~HookScope() { BsSetAssertionHook(FPrevious); }

private:
  TBsAssertionHook FPrevious;
};

struct HookCall {
  int Count = 0;
  std::u16string Message;
  std::u16string FileName;
  int32_t Line = 12345;
  std::source_location Where;
};
HookCall GHookCall;

void RecordingHook(std::u16string_view Message, std::u16string_view FileName, int32_t LineNumber,
                   const TBsErrorAddress& ErrorAddress) {
  ++GHookCall.Count;
  GHookCall.Message = std::u16string(Message);
  GHookCall.FileName = std::u16string(FileName);
  GHookCall.Line = LineNumber;
  GHookCall.Where = ErrorAddress;
}

}  // namespace

TEST(BsError, StandardHookIsInstalledWhileTheLibraryRuns) {
  EXPECT_EQ(BsGetAssertionHook(), &BsStandardAssertionHook);
}

TEST(BsError, FailedChecksGiveTheFormattedText) {
  struct Case {
    const char* Name;
    bool Check;  // BsCheck instead of BsAssert
    std::u16string Msg;
    std::u16string Expected;
  } Cases[] = {
      {"assert", false, u"BsProcs#4", u"BsProcs#4 (, line 0)"},
      {"check", true, u"BsProcs#4", u"BsProcs#4 (, line -2)"},
      {"empty assert", false, u"", u"Assertion failed (, line 0)"},
      {"empty check", true, u"", u"Assertion failed (, line -2)"},
      {"version check", true, u"WinVersInfo#3:BsVersionInfoValue - VersionInfo value not available",
       u"WinVersInfo#3:BsVersionInfoValue - VersionInfo value not available (, line -2)"},
      // A "%" in the message is text, not a directive.
      {"percent", false, u"100% %s %d", u"100% %s %d (, line 0)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(AssertionText([&] {
                if (C.Check)
                  BsCheck(false, C.Msg);
                else
                  BsAssert(false, C.Msg);
              }),
              C.Expected);
  }
}

TEST(BsError, TrueConditionNeverCallsTheHook) {
  HookScope Scope(&RecordingHook);
  GHookCall = HookCall();
  BsAssert(true, u"BsProcs#4");
  BsCheck(true, u"");
  EXPECT_EQ(GHookCall.Count, 0);
}

TEST(BsError, HookReceivesMessageEmptyFileNegatedKindAndCallSite) {
  HookScope Scope(&RecordingHook);
  struct Case {
    TBsAssertionType Type;
    int32_t Line;
  } Cases[] = {{bsAssertionTypeAssert, 0}, {bsAssertionTypeBsAssert, -1}, {bsAssertionTypeBsCheck, -2}};
  for (const Case& C : Cases) {
    GHookCall = HookCall();
    BsRaiseAssertion(C.Type, u"msg", std::source_location::current());
    EXPECT_EQ(GHookCall.Count, 1);
    EXPECT_EQ(GHookCall.Message, u"msg");
    EXPECT_EQ(GHookCall.FileName, u"");
    EXPECT_EQ(GHookCall.Line, C.Line);
  }

  // A hook that returns lets the check pass; the error address is the caller's call site.
  GHookCall = HookCall();
  const uint_least32_t ExpectedLine = std::source_location::current().line() + 1;
  BsAssert(false, u"BsClasses#4");
  EXPECT_EQ(GHookCall.Count, 1);
  EXPECT_EQ(GHookCall.Line, 0);
  EXPECT_EQ(GHookCall.Where.line(), ExpectedLine);
  EXPECT_NE(std::strstr(GHookCall.Where.file_name(), "BsErrorTests.cpp"), nullptr);

  GHookCall = HookCall();
  BsCheck(false, u"x");
  EXPECT_EQ(GHookCall.Count, 1);
  EXPECT_EQ(GHookCall.Line, -2);
}

TEST(BsError, WithoutHookTheBareMessageIsRaised) {
  HookScope Scope(nullptr);
  EXPECT_EQ(AssertionText([] { BsAssert(false, u"BsProcs#4"); }), u"BsProcs#4");
  EXPECT_EQ(AssertionText([] { BsCheck(false, u""); }), u"");
}

TEST(BsError, AssertionErrorClassName) {
  try {
    BsAssert(false, u"x");
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(std::u16string(E.ClassName()), u"EAssertionFailed");
  }
}

TEST(BsError, LocalHandlerListsStayEmpty) {
  EXPECT_TRUE(BsLocalAssertionHandlers().empty());
  EXPECT_TRUE(BsLocalExceptionHandlers().empty());
}

TEST(BsTypes, WordAndByteHalves) {
  EXPECT_EQ(LoWord(0x12345678u), 0x5678u);
  EXPECT_EQ(HiWord(0x12345678u), 0x1234u);
  EXPECT_EQ(LoByte(0x1234u), 0x34u);
  EXPECT_EQ(HiByte(0x1234u), 0x12u);
  EXPECT_EQ(HiWord(0xFFFFFFFFu), 0xFFFFu);
}

TEST(BsTypes, RangeAndItemsSize) {
  TBsRangeInt R = BsRangeInt(-3, 7);
  EXPECT_EQ(R.Min, -3);
  EXPECT_EQ(R.Max, 7);
  EXPECT_EQ(BsItemsSize(-5, 8), 0);
  EXPECT_EQ(BsItemsSize(0, 8), 0);
  EXPECT_EQ(BsItemsSize(3, 8), 24);
  EXPECT_EQ(BsItemsSize(2147483647, 4), int64_t(2147483647) * 4);
  EXPECT_GT(BsItemsSize(2147483647, 4), int64_t(UINT32_MAX));
}

TEST(BsTypes, FlagLayout) {
  // Flag 9 is bit 1 of byte 1; flag 255 the top bit of byte 31.
  TBsFlags F = BsNoFlags();
  F.Bytes[1] = 0x02;
  TBsFlags G = BsNoFlags();
  EXPECT_NE(F, G);
  G.Bytes[1] = 0x02;
  EXPECT_EQ(F, G);
}

TEST(BsTypes, ASCIIStringConversion) {
  // The system's conversion to code page 20127: a similar ASCII character where the system
  // knows one, '?' otherwise; one character for each code unit.
  struct Case {
    std::u16string Text;
    std::string ASCII;
  } Cases[] = {
      {u"TBsObject", "TBsObject"},
      {u"", ""},
      {u"\u00E9t\u00E9", "ete"},           // accented letters lose the accent
      {u"\u00C4\u00DF", "A?"},             // sharp s has no single-character form
      {u"\u2013x", "-x"},                   // en dash
      {u"a\u00E9b", "aeb"},
      {u"\u0141\u00F8\u0153\u00C6", "LooA"},  // letters without a decomposition too
      {u"\u201Cq\u201D \u2018s\u2019", "\"q\" 's'"},
      {u"\u00A0\u00AB\u00BB\u2026", " <>."},
      {u"\uFF21\uFF5A\uFF10\uFF01\uFF5E\uFF1F", "Az0!~?"},  // full-width forms
      {u"\u20AC\u0416\u4E2D\u00B5", "????"},  // no similar character
      {u"e\u0301", "e?"},                    // a combining mark on its own
      {u"\U0001F600", "??"},                 // each half of a surrogate pair
      {u"\xD800x", "?x"},                    // a lone surrogate
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"\x7F\x80\x9F", "\x7F??"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    EXPECT_EQ(BsToASCIIString(C.Text), C.ASCII);
  }
  EXPECT_EQ(BsFromASCIIString("abc"), u"abc");
}
