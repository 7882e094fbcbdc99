/*
 * Formats text from a format string and a list of typed arguments, taking the next argument for
 * each % specifier of the form %[-][width][.precision]type. s takes text, while d, u and x take
 * integers. A bad specifier, a type mismatch or too few arguments raises EConvertError, and extra
 * arguments are ignored.
 */
#include "runtime/Format.h"

#include "runtime/Exceptions.h"

namespace {

std::u16string Digits(uint64_t Value, unsigned Base, bool Upper) {
  const char* Set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string Result;
  do {
    // Inserts each digit at the front, so the most significant digit ends up first; Value 0 still
    // yields "0".
    Result.insert(Result.begin(), char16_t(Set[Value % Base]));
    Value /= Base;
  } while (Value != 0);
  return Result;
}

[[noreturn]] void FormatError(std::u16string_view Fmt) {
  throw EConvertError(u"Format '" + std::u16string(Fmt) + u"' invalid or incompatible with argument");
}

}  // namespace

std::u16string Format(std::u16string_view Fmt, std::initializer_list<TFormatArg> Args) {
  std::u16string Out;
  auto Arg = Args.begin();
  size_t I = 0;
  while (I < Fmt.size()) {
    char16_t C = Fmt[I++];
    if (C != u'%') {
      Out += C;
      continue;
    }
    if (I >= Fmt.size()) FormatError(Fmt);
    if (Fmt[I] == u'%') {
      Out += u'%';
      ++I;
      continue;
    }
    bool Left = false;
    if (Fmt[I] == u'-') {
      Left = true;
      ++I;
    }
    size_t Width = 0;
    while (I < Fmt.size() && Fmt[I] >= u'0' && Fmt[I] <= u'9') Width = Width * 10 + (Fmt[I++] - u'0');
    bool HasPrec = false;
    size_t Prec = 0;
    if (I < Fmt.size() && Fmt[I] == u'.') {
      HasPrec = true;
      ++I;
      while (I < Fmt.size() && Fmt[I] >= u'0' && Fmt[I] <= u'9') Prec = Prec * 10 + (Fmt[I++] - u'0');
    }
    if (I >= Fmt.size() || Arg == Args.end()) FormatError(Fmt);
    char16_t Type = Fmt[I++];
    std::u16string Piece;
    switch (Type) {
      case u's':
      case u'S':
        if (Arg->Kind() != TFormatArg::TKind::Str) FormatError(Fmt);
        Piece = std::u16string(Arg->AsStr());
        // Precision cuts text: "%.3s" of "abcdef" gives "abc".
        if (HasPrec && Piece.size() > Prec) Piece.resize(Prec);
        break;
      case u'd':
      case u'D':
      case u'u':
      case u'U':
      case u'x':
      case u'X': {
        bool Negative = false;
        uint64_t Magnitude;
        if (Arg->Kind() == TFormatArg::TKind::Str) FormatError(Fmt);
        if (Arg->Kind() == TFormatArg::TKind::Int) {
          int64_t V = Arg->AsInt();
          if ((Type == u'd' || Type == u'D') && V < 0) {
            Negative = true;
            // Negating in unsigned arithmetic also handles INT64_MIN, which has no positive
            // int64_t.
            Magnitude = uint64_t(0) - uint64_t(V);
          } else if (V < 0 && Type != u'd' && Type != u'D') {
            // %u and %x of a negative 32-bit value show its 32-bit pattern.
            Magnitude = (V >= INT32_MIN) ? uint64_t(uint32_t(V)) : uint64_t(V);
          } else {
            Magnitude = uint64_t(V);
          }
        } else {
          Magnitude = Arg->AsUInt();
        }
        bool Hex = (Type == u'x' || Type == u'X');
        // Both x and X give upper-case hex digits.
        Piece = Digits(Magnitude, Hex ? 16 : 10, Type == u'X' || Type == u'x');
        // For numbers, precision is a minimum digit count, padded before the sign is added: "%.4d"
        // of -42 gives "-0042".
        if (HasPrec && Piece.size() < Prec) Piece.insert(0, Prec - Piece.size(), u'0');
        if (Negative) Piece.insert(Piece.begin(), u'-');
        break;
      }
      default:
        FormatError(Fmt);
    }
    ++Arg;
    // Width pads with blanks, on the right when '-' is given: "%-5d" of 42 gives "42   " and "%5d"
    // gives "   42".
    if (Piece.size() < Width) {
      if (Left)
        Piece.append(Width - Piece.size(), u' ');
      else
        Piece.insert(0, Width - Piece.size(), u' ');
    }
    Out += Piece;
  }
  return Out;
}
