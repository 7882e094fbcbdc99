// Always-on consistency checks of the base library. A failed check goes through the
// process-wide assertion hook; the standard hook raises EAssertionFailed with the text
// "<message> (<file name>, line <n>)", the file name being empty and n the negated kind
// (0 for BsAssert, -2 for BsCheck).
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

enum TBsAssertionType : uint8_t {
  bsAssertionTypeAssert = 0,    // BsAssert
  bsAssertionTypeBsAssert = 1,  // reported by no routine
  bsAssertionTypeBsCheck = 2,   // BsCheck
};

// The error address of a failed check: the call site in the caller of BsAssert/BsCheck.
#if defined(__cpp_lib_source_location)
using TBsErrorAddress = std::source_location;
#else
// The standard library's std::source_location needs a compiler builtin that older clang
// releases lack (the fuzzers' clang 14 among them); the same call site from the builtins
// that every supported compiler has.
class TBsErrorAddress {
public:
  static constexpr TBsErrorAddress current(const char* File = __builtin_FILE(),
                                           const char* Function = __builtin_FUNCTION(),
                                           uint_least32_t Line = __builtin_LINE(),
                                           uint_least32_t Column = __builtin_COLUMN()) noexcept {
    TBsErrorAddress Where;
    Where.FFile = File;
    Where.FFunction = Function;
    Where.FLine = Line;
    Where.FColumn = Column;
    return Where;
  }
  constexpr TBsErrorAddress() noexcept = default;
  constexpr uint_least32_t line() const noexcept { return FLine; }
  constexpr uint_least32_t column() const noexcept { return FColumn; }
  constexpr const char* file_name() const noexcept { return FFile; }
  constexpr const char* function_name() const noexcept { return FFunction; }

private:
  const char* FFile = "";
  const char* FFunction = "";
  uint_least32_t FLine = 0;
  uint_least32_t FColumn = 0;
};
#endif

// The assertion hook: message, file name, line number, error address.
using TBsAssertionHook = void (*)(std::u16string_view Message, std::u16string_view FileName, int32_t LineNumber,
                                  const TBsErrorAddress& ErrorAddress);

// The hook in place while the process runs: raises EAssertionFailed with the text that
// "%s (%s, line %d)" makes of the message ("Assertion failed" when it is empty), the file
// name and the line number.
[[noreturn]] void BsStandardAssertionHook(std::u16string_view Message, std::u16string_view FileName, int32_t LineNumber,
                                          const TBsErrorAddress& ErrorAddress);

// The process-wide hook. It holds the standard hook from load (constant initialisation) and
// again from BsLibraryStartup until BsLibraryShutdown empties it. Setting returns the
// previous hook; nullptr empties it.
TBsAssertionHook BsGetAssertionHook();
TBsAssertionHook BsSetAssertionHook(TBsAssertionHook Hook);

// Checks that hold in every build. On a false condition the message goes unchanged, with the
// call site, to BsRaiseAssertion; when the hook returns, so does the check.
void BsAssert(bool Condition, std::u16string_view Msg, const TBsErrorAddress& Where = TBsErrorAddress::current());
// The same, for a caller's request that cannot be met.
void BsCheck(bool Condition, std::u16string_view Msg, const TBsErrorAddress& Where = TBsErrorAddress::current());

// Calls the hook with the message, an empty file name and the line number -ordinal(kind);
// without a hook raises EAssertionFailed with the bare message.
void BsRaiseAssertion(TBsAssertionType AssertionType, std::u16string_view Msg, const TBsErrorAddress& ErrorAddress);

// Descriptions of a failed check and of a raised exception for local handlers. The library
// declares them and keeps two (empty) handler lists; nothing adds or calls a handler.
struct TBsAssertionInfo {
  TBsAssertionType _Type = bsAssertionTypeAssert;
  std::u16string UnitName;
  int32_t UnitID = 0;
  int32_t UnitLine = 0;
  std::u16string ErrorModule;
  TBsErrorAddress ErrorAddress;
  std::u16string ErrorMsg;
  bool InvalidUnitName = false;
  bool InvalidUnitID = false;
};

struct TBsExceptionInfo {
  std::u16string ErrorModule;
  const std::type_info* ErrorClass = nullptr;
  TBsErrorAddress ErrorAddress;
  std::u16string ErrorMsg;
};

using TBsLocalAssertionHandler = void (*)(const TBsAssertionInfo& Info, bool& Processed);
using TBsLocalExceptionHandler = void (*)(const TBsExceptionInfo& Info, bool& Processed);

// The process-wide handler lists (empty; released by the unit's exit).
std::vector<TBsLocalAssertionHandler>& BsLocalAssertionHandlers();
std::vector<TBsLocalExceptionHandler>& BsLocalExceptionHandlers();

// Unit start-up and exit, called by BsLibraryStartup/BsLibraryShutdown: start-up installs the
// standard hook; exit releases the handler lists and empties the hook.
void BsErrorStartup();
void BsErrorShutdown();
