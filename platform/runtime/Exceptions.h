// The exception classes of the runtime. Every exception carries its class name, so that
// error answers can report "Exception " + class name + ":" + message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
  explicit Exception(std::u16string AMessage);
  ~Exception() override;

  const std::u16string& Message() const noexcept { return FMessage; }
  void SetMessage(std::u16string AMessage);

  // The class's own name, as the runtime reports it ("EXmlException", ...).
  virtual const char16_t* ClassName() const noexcept { return u"Exception"; }

  // UTF-8 form of the message (for std::exception users and test output).
  const char* what() const noexcept override;

private:
  std::u16string FMessage;
  std::string FWhat;
};

// Declares an exception class with its base and the constructors of the base.
#define ZORU_DECLARE_EXCEPTION(Name, Base)                                                   \
  class Name : public Base {                                                                 \
  public:                                                                                    \
    using Base::Base;                                                                        \
    const char16_t* ClassName() const noexcept override { return u"" #Name; }                \
  };

ZORU_DECLARE_EXCEPTION(EAssertionFailed, Exception)
ZORU_DECLARE_EXCEPTION(EParserError, Exception)
ZORU_DECLARE_EXCEPTION(EEncodingError, Exception)
ZORU_DECLARE_EXCEPTION(EArgumentException, Exception)
ZORU_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
ZORU_DECLARE_EXCEPTION(EConvertError, Exception)
ZORU_DECLARE_EXCEPTION(EOutOfMemory, Exception)
ZORU_DECLARE_EXCEPTION(EStreamError, Exception)
ZORU_DECLARE_EXCEPTION(EFilerError, EStreamError)
ZORU_DECLARE_EXCEPTION(EReadError, EFilerError)
ZORU_DECLARE_EXCEPTION(EWriteError, EFilerError)
ZORU_DECLARE_EXCEPTION(EFileStreamError, EStreamError)
ZORU_DECLARE_EXCEPTION(EFCreateError, EFileStreamError)
ZORU_DECLARE_EXCEPTION(EFOpenError, EFileStreamError)
ZORU_DECLARE_EXCEPTION(ERegistryException, Exception)

// An operating-system error with its error code.
class EOSError : public Exception {
public:
  EOSError(std::u16string AMessage, uint32_t AErrorCode = 0);
  uint32_t ErrorCode() const noexcept { return FErrorCode; }
  const char16_t* ClassName() const noexcept override { return u"EOSError"; }

private:
  uint32_t FErrorCode;
};

// Raises EOSError for the given error code (default: the calling thread's last error), with
// the system's text for it: "System Error.  Code: %d.\r\n%s".
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(uint32_t ErrorCode);
