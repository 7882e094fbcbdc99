/*
 * Builds exception messages. Each Exception keeps its UTF-16 message and a UTF-8 copy that what()
 * returns, and RaiseLastOSError turns an error code into an EOSError carrying the system's text.
 */
#include "runtime/Exceptions.h"

#include "os/Platform.h"
#include "runtime/Format.h"
#include "runtime/TextUtils.h"

Exception::Exception(std::u16string AMessage) : FMessage(std::move(AMessage)), FWhat(Utf16ToUtf8(FMessage)) {}

Exception::~Exception() = default;

void Exception::SetMessage(std::u16string AMessage) {
  FMessage = std::move(AMessage);
  // FWhat is refreshed along with the message, so what() never reports the old text.
  FWhat = Utf16ToUtf8(FMessage);
}

const char* Exception::what() const noexcept { return FWhat.c_str(); }

EOSError::EOSError(std::u16string AMessage, uint32_t AErrorCode) : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}

void RaiseLastOSError() { RaiseLastOSError(PlatformGetLastError()); }

void RaiseLastOSError(uint32_t ErrorCode) {
  if (ErrorCode != 0)
    throw EOSError(Format(u"System Error.  Code: %d.\r\n%s", {int64_t(ErrorCode), PlatformSysErrorMessage(ErrorCode)}),
                   ErrorCode);
  throw EOSError(u"A call to an OS function failed", 0);
}
