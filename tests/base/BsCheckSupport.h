// Test support of the base library's own tests: the text that a failed check raises through
// the standard assertion hook, and flag sets built from their numbers.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "BsError.h"
#include "BsProcs.h"
#include "BsTypes.h"

#include "runtime/Exceptions.h"
#include "runtime/Format.h"
#include "runtime/TextUtils.h"

// The text of EAssertionFailed for a failed BsAssert with the message Msg.
inline std::u16string BsAssertText(std::u16string_view Msg) {
  return Format(u"%s (%s, line %d)", {Msg, std::u16string_view(), 0});
}

// Runs Action and expects it to fail the check Msg.
#define EXPECT_BS_CHECK(Action, Msg)                                                            \
  do {                                                                                          \
    try {                                                                                       \
      Action;                                                                                   \
      ADD_FAILURE() << "no check failed, expected: " << Utf16ToUtf8(Msg);                       \
    } catch (const EAssertionFailed& E) {                                                       \
      EXPECT_EQ(Utf16ToUtf8(E.Message()), Utf16ToUtf8(BsAssertText(Msg)));                      \
    }                                                                                           \
  } while (0)

// The flag set holding the given flags.
inline TBsFlags BsFlagsOf(std::initializer_list<int> Flags) {
  TBsFlags F = BsNoFlags();
  for (int N : Flags) BsFlagsInclude(F, uint8_t(N));
  return F;
}

// While it lives, failed checks are only recorded and let pass (the hook returns), as a
// process may choose; the previous hook comes back at the end.
class TBsPassingChecks {
public:
  TBsPassingChecks() : FPrevious(BsSetAssertionHook(&Record)) { Messages().clear(); }
  ~TBsPassingChecks() { BsSetAssertionHook(FPrevious); }
  TBsPassingChecks(const TBsPassingChecks&) = delete;
  TBsPassingChecks& operator=(const TBsPassingChecks&) = delete;
  static std::vector<std::u16string>& Messages() {
    static std::vector<std::u16string> M;
    return M;
  }

private:
  static void Record(std::u16string_view Message, std::u16string_view, int32_t, const TBsErrorAddress&) {
    Messages().emplace_back(Message);
  }
  TBsAssertionHook FPrevious;
};
