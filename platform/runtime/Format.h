// printf-like formatting of UTF-16 text: %s, %d, %u, %x, %X and %%, with an optional
// "-" (left-justify), width and ".precision" (minimum digits for numbers, maximum units for
// strings). A directive without a matching argument, or with an argument of the wrong kind,
// raises EConvertError, as a format mistake must not pass silently.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class TFormatArg {
public:
  enum class TKind { Int, UInt, Str };

  TFormatArg(int V) : FKind(TKind::Int), FInt(V) {}
  TFormatArg(long V) : FKind(TKind::Int), FInt(V) {}
  TFormatArg(long long V) : FKind(TKind::Int), FInt(V) {}
  TFormatArg(unsigned V) : FKind(TKind::UInt), FUInt(V) {}
  TFormatArg(unsigned long V) : FKind(TKind::UInt), FUInt(V) {}
  TFormatArg(unsigned long long V) : FKind(TKind::UInt), FUInt(V) {}
  TFormatArg(unsigned short V) : FKind(TKind::UInt), FUInt(V) {}
  TFormatArg(short V) : FKind(TKind::Int), FInt(V) {}
  TFormatArg(std::u16string_view V) : FKind(TKind::Str), FStr(V) {}
  TFormatArg(const std::u16string& V) : FKind(TKind::Str), FStr(V) {}
  TFormatArg(const char16_t* V) : FKind(TKind::Str), FStr(V ? std::u16string_view(V) : std::u16string_view()) {}

  TKind Kind() const { return FKind; }
  int64_t AsInt() const { return FInt; }
  uint64_t AsUInt() const { return FUInt; }
  std::u16string_view AsStr() const { return FStr; }

private:
  TKind FKind;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  std::u16string_view FStr;
};

std::u16string Format(std::u16string_view Fmt, std::initializer_list<TFormatArg> Args);
