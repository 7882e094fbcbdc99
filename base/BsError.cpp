/*
 * Implements the base library's checks: BsAssert and BsCheck pass a false condition to
 * BsRaiseAssertion, which hands it to the atomic process-wide hook or, when there is no hook,
 * throws EAssertionFailed itself. The hook starts as the standard hook, is installed again by
 * BsErrorStartup, and is emptied by BsErrorShutdown, which also frees the two handler lists.
 */
#include "BsError.h"

#include <atomic>

#include "runtime/Exceptions.h"
#include "runtime/Format.h"

namespace {

// Constant-initialised, so the standard hook is in place before any dynamic initialiser runs.
constinit std::atomic<TBsAssertionHook> GAssertionHook{&BsStandardAssertionHook};

constinit std::vector<TBsLocalAssertionHandler> GLocalAssertionHandlers;
constinit std::vector<TBsLocalExceptionHandler> GLocalExceptionHandlers;

#if !defined(__cpp_lib_source_location)
// The fallback error address, as a default argument the way BsAssert takes it, names the line of
// the call, as std::source_location does.
constexpr uint_least32_t CallLine(const TBsErrorAddress& Where = TBsErrorAddress::current()) { return Where.line(); }
// Fails the build if the fallback's default argument takes the line of its own declaration instead
// of the caller's line.
static_assert(CallLine() == __LINE__);
#endif

}  // namespace

void BsStandardAssertionHook(std::u16string_view Message, std::u16string_view FileName, int32_t LineNumber,
                             const TBsErrorAddress& /*ErrorAddress*/) {
  std::u16string_view Text = Message.empty() ? std::u16string_view(u"Assertion failed") : Message;
  throw EAssertionFailed(Format(u"%s (%s, line %d)", {Text, FileName, LineNumber}));
}

TBsAssertionHook BsGetAssertionHook() { return GAssertionHook.load(); }

TBsAssertionHook BsSetAssertionHook(TBsAssertionHook Hook) { return GAssertionHook.exchange(Hook); }

void BsRaiseAssertion(TBsAssertionType AssertionType, std::u16string_view Msg, const TBsErrorAddress& ErrorAddress) {
  if (TBsAssertionHook Hook = GAssertionHook.load()) {
    // The line-number slot carries the negated kind. A hook that returns makes the failed check
    // return to its caller, which must then guard itself.
    Hook(Msg, std::u16string_view(), -int32_t(AssertionType), ErrorAddress);
    return;
  }
  throw EAssertionFailed(std::u16string(Msg));
}

void BsAssert(bool Condition, std::u16string_view Msg, const TBsErrorAddress& Where) {
  if (Condition) return;
  BsRaiseAssertion(bsAssertionTypeAssert, Msg, Where);
}

void BsCheck(bool Condition, std::u16string_view Msg, const TBsErrorAddress& Where) {
  if (Condition) return;
  BsRaiseAssertion(bsAssertionTypeBsCheck, Msg, Where);
}

std::vector<TBsLocalAssertionHandler>& BsLocalAssertionHandlers() { return GLocalAssertionHandlers; }
std::vector<TBsLocalExceptionHandler>& BsLocalExceptionHandlers() { return GLocalExceptionHandlers; }

void BsErrorStartup() { GAssertionHook.store(&BsStandardAssertionHook); }

void BsErrorShutdown() {
  GLocalAssertionHandlers.clear();
  // shrink_to_fit returns the lists' memory as well as removing their elements.
  GLocalAssertionHandlers.shrink_to_fit();
  GLocalExceptionHandlers.clear();
  GLocalExceptionHandlers.shrink_to_fit();
  // From here on a failed check throws EAssertionFailed with the bare message, without the file
  // and line text.
  GAssertionHook.store(nullptr);
}
