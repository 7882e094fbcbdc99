#include "Ixar_Implementation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "LicSystem.h"
#include "WinVersInfo.h"
#include "XmlSimpleFile.h"
#include "os/Platform.h"
#include "web/soap/InvokeRegistry.h"
#include "runtime/Exceptions.h"
#include "runtime/Format.h"
#include "runtime/TextUtils.h"

namespace {

// "Exception " + class name + ":" + message, the answer for a raised error. Allocation
// failures of the C++ runtime are the platform's out-of-memory error; other standard
// exceptions are reported under the root class's name.
std::u16string ExceptionText(const Exception& E) { return u"Exception " + std::u16string(E.ClassName()) + u":" + E.Message(); }
std::u16string ExceptionText(const std::bad_alloc&) { return ExceptionText(EOutOfMemory(u"Out of memory")); }
std::u16string ExceptionText(const std::exception& E) { return ExceptionText(Exception(Utf8ToUtf16(E.what()))); }

// The status text is decoded in blocks of at least this size (but the last).
constexpr size_t Utf8BlockBytes = 16 * 1024;

// A block ends after this many ASCII bytes in a row. A UTF-8 decoder that meets a lead byte reads
// at most the bytes that its sequence can hold after it, and from them, and from whether the text
// ends among them, decides what it gives and where the next character starts. Windows' decoder
// and Wine's read three at most; Wine turns a lead byte whose sequence the end of its input cuts
// into one U+FFFD together with every byte left, ASCII ones included, so a block must not end
// within three bytes of a lead byte. A decoder of UTF-8's original six-byte form reads five.
// After five ASCII bytes no sequence is open, whatever came before them, and every decoder starts
// afresh with the next byte: a block that ends there decodes as the whole text does there.
constexpr size_t Utf8AsciiRunAtCut = 5;

bool IsAsciiByte(char C) { return static_cast<unsigned char>(C) < 0x80; }

// Where the block that starts at Pos ends: after the first run of Utf8AsciiRunAtCut ASCII bytes
// that ends Utf8BlockBytes or more after Pos, or at the end of the text. Only the bytes from a
// few before that mark to the block's end are looked at, each once.
size_t Utf8BlockEnd(std::string_view Bytes, size_t Pos) {
  if (Bytes.size() - Pos <= Utf8BlockBytes) return Bytes.size();
  const size_t Mark = Pos + Utf8BlockBytes;
  size_t Run = 0;  // the ASCII bytes that end the block so far
  while (Run < Utf8AsciiRunAtCut && IsAsciiByte(Bytes[Mark - 1 - Run])) ++Run;
  if (Run == Utf8AsciiRunAtCut) return Mark;
  for (size_t J = Mark; J < Bytes.size(); ++J) {
    Run = IsAsciiByte(Bytes[J]) ? Run + 1 : 0;
    if (Run == Utf8AsciiRunAtCut) return J + 1;
  }
  return Bytes.size();
}

// The length of the well-formed UTF-8 character that begins at P, of the N bytes there: 2 to 4,
// or 0 when none begins there (a byte that begins nothing, a lead byte cut short or followed by
// a byte it does not take, an overlong form, a surrogate, a code point beyond U+10FFFF).
size_t WellFormedLength(const unsigned char* P, size_t N) {
  const unsigned char B = P[0];
  const auto In = [&](size_t K, unsigned char Lo, unsigned char Hi) { return K < N && P[K] >= Lo && P[K] <= Hi; };
  if (B >= 0xC2 && B <= 0xDF) return In(1, 0x80, 0xBF) ? 2 : 0;
  if (B >= 0xE0 && B <= 0xEF)
    return In(1, B == 0xE0 ? 0xA0 : 0x80, B == 0xED ? 0x9F : 0xBF) && In(2, 0x80, 0xBF) ? 3 : 0;
  if (B >= 0xF0 && B <= 0xF4)
    return In(1, B == 0xF0 ? 0x90 : 0x80, B == 0xF4 ? 0x8F : 0xBF) && In(2, 0x80, 0xBF) && In(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// The most UTF-16 units that a decoder makes of the bytes: one for each well-formed character
// of up to three bytes, two for one of four, and one for each other byte. A decoder makes one
// U+FFFD of each byte that is not part of a well-formed character, or one of several such bytes
// together (as the system's decoder does of a lead byte and the continuation bytes it takes),
// never more. Exact for well-formed text, so that the text is reserved once at its size and the
// last U+FFFD of an ill-formed one never makes it grow.
size_t Utf8UnitsAtMost(std::string_view Bytes) {
  const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
  const size_t N = Bytes.size();
  size_t Units = 0;
  for (size_t I = 0; I < N;) {
    uint64_t Word;
    if (I + 8 <= N && (std::memcpy(&Word, P + I, 8), (Word & 0x8080808080808080u) == 0)) {
      Units += 8;
      I += 8;
      continue;
    }
    if (P[I] < 0x80) {
      ++Units;
      ++I;
      continue;
    }
    const size_t Len = WellFormedLength(P + I, N - I);
    Units += Len == 4 ? 2 : 1;
    I += Len == 0 ? 1 : Len;
  }
  return Units;
}

// Widens Len ASCII bytes to units at To; false, with an unspecified part of To written, when a
// byte is not ASCII.
bool WidenAscii(const unsigned char* From, size_t Len, char16_t* To) {
  size_t I = 0;
#ifdef __SSE2__
  for (; I + 16 <= Len; I += 16) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + I));
    if (_mm_movemask_epi8(V) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + I), _mm_unpacklo_epi8(V, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + I + 8), _mm_unpackhi_epi8(V, _mm_setzero_si128()));
  }
#endif
  unsigned char Any = 0;
  for (; I < Len; ++I) {
    Any |= From[I];
    To[I] = char16_t(From[I]);
  }
  return Any < 0x80;
}

// UTF-8 in UTF-16, as the system decodes the whole text, in one pass: the text is decoded in
// blocks that end where no decoder looks past them (Utf8BlockEnd), each straight into the
// string, which is sized once for the most units the bytes can make (Utf8UnitsAtMost) and cut
// to the units made.
std::u16string Utf8StatusToUnicode(std::string_view Bytes) {
  const size_t Room = Utf8UnitsAtMost(Bytes);
  std::u16string Result(Room, u'\0');
  size_t Made = 0;
  for (size_t Pos = 0; Pos < Bytes.size();) {
    const size_t End = Utf8BlockEnd(Bytes, Pos);
    const size_t Len = End - Pos;
    // A block of ASCII is its own units; every other block, also one of continuation bytes
    // without a lead byte, goes to the system's decoder, which makes no more units of it than
    // are left: those that its bytes can make at the most, and those of the blocks after it.
    const auto* From = reinterpret_cast<const unsigned char*>(Bytes.data() + Pos);
    if (Len <= Room - Made && WidenAscii(From, Len, Result.data() + Made)) {
      Made += Len;
    } else {
      const size_t Left = Room - Made;
      if (Len > size_t(std::numeric_limits<int32_t>::max())) RaiseLastOSError(ERROR_INSUFFICIENT_BUFFER);
      const int32_t Units = PlatformMultiByteToWideChar(
          65001, 0, Bytes.data() + Pos, int32_t(Len), Result.data() + Made,
          int32_t(std::min(Left, size_t(std::numeric_limits<int32_t>::max()))));
      if (Units <= 0) RaiseLastOSError();
      Made += size_t(Units);
    }
    Pos = End;
  }
  Result.resize(Made);
  return Result;
}

}  // namespace

std::u16string LicStatusToUnicode(const TLicAnsiText& Status) {
  if (Status.Bytes.empty()) return {};
  if (Status.CodePage == 65001) return Utf8StatusToUnicode(Status.Bytes);
  // Only the code page's own decoder knows where its characters end (some keep a state from
  // one to the next): the text is decoded whole, its length asked first.
  if (Status.Bytes.size() > size_t(std::numeric_limits<int32_t>::max())) RaiseLastOSError(ERROR_INSUFFICIENT_BUFFER);
  const int32_t SrcLen = int32_t(Status.Bytes.size());
  const int32_t Len = PlatformMultiByteToWideChar(Status.CodePage, 0, Status.Bytes.data(), SrcLen, nullptr, 0);
  if (Len <= 0) RaiseLastOSError();
  std::u16string Result(size_t(Len), u'\0');
  if (PlatformMultiByteToWideChar(Status.CodePage, 0, Status.Bytes.data(), SrcLen, Result.data(), Len) != Len)
    RaiseLastOSError();
  return Result;
}

namespace {

// Runs an operation's body; a raised error replaces Out with its exception text and makes the
// result false.
template <class TBody>
bool Guarded(std::u16string& Out, TBody Body) {
  try {
    return Body();
  } catch (const Exception& E) {
    Out = ExceptionText(E);
  } catch (const std::bad_alloc& E) {
    Out = ExceptionText(E);
  } catch (const std::exception& E) {
    Out = ExceptionText(E);
  }
  return false;
}

std::u16string VersionText(uint16_t Major, uint16_t Minor) { return Format(u"%d.%d", {int(Major), int(Minor)}); }

// The XML library writes U+000B, which its reader takes from the reference "&#x0b;", back as that
// reference. XML 1.0 allows the character in no form, so standard parsers reject such a document;
// the answer carries U+FFFD in its place. A "&" of the text itself is always written as "&amp;",
// so each "&#x0b;" in the written document stands for U+000B.
void ReplaceForbiddenReferences(std::u16string& Xml) {
  constexpr std::u16string_view Ref = u"&#x0b;";
  // Most documents hold few "&": blocks without one are passed over, each tested whole.
  constexpr size_t Block = 64;
  size_t From = 0;
  for (; From + Block <= Xml.size(); From += Block) {
    unsigned Hit = 0;
    for (size_t I = From; I < From + Block; ++I) Hit |= unsigned(Xml[I] == u'&');
    if (Hit != 0) break;
  }
  size_t Out = Xml.find(Ref, From);
  if (Out == std::u16string::npos) return;
  for (size_t In = Out; In < Xml.size();) {
    if (Xml.compare(In, Ref.size(), Ref) == 0) {
      Xml[Out++] = u'\uFFFD';
      In += Ref.size();
    } else {
      Xml[Out++] = Xml[In++];
    }
  }
  Xml.resize(Out);
}

}  // namespace

void AddKeyInfoElement(std::u16string& C2V, const TLicKeyInfo& KeyInfo, uint16_t UserNo, uint16_t KeyNo) {
  TXmlSimpleFile Doc;
  Doc.LoadFromString(C2V);
  if (Doc.Root() == nullptr) throw EXmlException(u"Key status document has no root element");
  // The document holds all it needs of the text.
  std::u16string().swap(C2V);
  TXmlElement* Zoru = Doc.Root()->AddChildElement(u"zoru", exesSingleLine);
  if (KeyInfo.KeyType == lktNetKind2 || KeyInfo.KeyType == lktNetKind3)
    Zoru->SetAttr(u"nettype", UIntToStr(KeyInfo.NetType));
  Zoru->SetAttr(u"legacy_usernumber", UIntToStr(UserNo));
  Zoru->SetAttr(u"legacy_keynumber", UIntToStr(KeyNo));
  Zoru->SetAttr(u"version", VersionText(KeyInfo.VersionMajor, KeyInfo.VersionMinor));
  Zoru->SetAttr(u"hw_version", VersionText(KeyInfo.HWVersionMajor, KeyInfo.HWVersionMinor));
  Zoru->SetAttr(u"production_date", DateTimeToStr(KeyInfo.ProductionDate, InitLicFormatSettings()));
  C2V.clear();
  Doc.SaveToString(C2V);
  ReplaceForbiddenReferences(C2V);
}

bool TZoruNetLicenseInfo::ReadC2V(uint16_t KeyType, uint64_t KeyID, std::u16string& C2V) {
  C2V.clear();
  return Guarded(C2V, [&] {
    TLicKeyInfo KeyInfo;
    uint16_t UserNo = 0, KeyNo = 0;
    const std::shared_ptr<ILicKeyInfo> Keys = LicKeyInfoComponent();
    // The key request ends with this call, whichever way it leaves.
    struct TRequestEnd {
      ILicKeyInfo& Keys;
      ~TRequestEnd() { Keys.EndKeyRequest(); }
    } RequestEnd{*Keys};
    const std::string Context = Keys->GetKeyKindContext(KeyType);
    if (Context.empty()) {
      C2V = LicErrorReadingInfo;
      return false;
    }
    {
      TLicAnsiText Status;
      if (!Keys->ReadKeyStatus(Context, KeyID, Status, nullptr)) {
        C2V = LicErrorReadingInfo;
        return false;
      }
      C2V = LicStatusToUnicode(Status);
    }  // the status bytes go once their text is held
    Keys->ReadLegacyNumbers(Context, KeyID, UserNo, KeyNo);
    Keys->ReadKeyDescription(Context, KeyID, KeyInfo);
    AddKeyInfoElement(C2V, KeyInfo, UserNo, KeyNo);
    return true;
  });
}

bool TZoruNetLicenseInfo::ReadDriverInfo(std::u16string& Info) {
  Info.clear();
  return Guarded(Info, [&] {
    const std::u16string VendorLib = ReadVendorLibVersion();
    const std::u16string DriverPackage = ReadDriverPackageVersion();
    const std::u16string Own = BsVersionInfoValue(isFileVersion, u"");

    TXmlSimpleFile Doc;
    Doc.Prepare(65001);
    auto Root = std::make_unique<TXmlElement>(u"driverinfo");
    Doc.SetRoot(Root.get());
    TXmlElement* RootRef = Root.release();
    RootRef->AddChildElement(u"tkeyds", exesSingleLine)->SetAttr(u"version", DriverPackage);
    RootRef->AddChildElement(u"vlib", exesSingleLine)->SetAttr(u"version", VendorLib);
    RootRef->AddChildElement(u"netservice", exesSingleLine)->SetAttr(u"version", Own);
    Doc.SaveToString(Info);
    return true;
  });
}

void Ixar_ImplementationStartup() {
  static std::atomic<bool> Done{false};
  if (Done.exchange(true)) return;
  InvRegistry().RegisterInvokableClass<TZoruNetLicenseInfo, IZoruNetLicenseInfo>();
}
