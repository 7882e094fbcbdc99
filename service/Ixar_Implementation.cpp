#include "Ixar_Implementation.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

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

// UTF-8 in UTF-16, as the system decodes the whole text, in one pass and without a buffer that
// is zero-filled only to be overwritten: the text is decoded in blocks that end where no decoder
// looks past them (Utf8BlockEnd), appended to a string reserved for the units that well-formed
// UTF-8 gives.
std::u16string Utf8StatusToUnicode(std::string_view Bytes) {
  size_t Units = 0;
  for (const char C : Bytes) {
    const auto B = static_cast<unsigned char>(C);
    Units += size_t((B & 0xC0) != 0x80) + size_t(B >= 0xF0);
  }
  std::u16string Result;
  Result.reserve(Units);
  // Room for a block and the few bytes that usually follow its mark up to a run of ASCII; no
  // byte gives more than one unit.
  size_t Capacity = std::min(Utf8BlockBytes + Utf8BlockBytes / 4, Bytes.size());
  auto Block = std::make_unique_for_overwrite<char16_t[]>(Capacity);
  for (size_t Pos = 0; Pos < Bytes.size();) {
    const size_t End = Utf8BlockEnd(Bytes, Pos);
    const size_t Len = End - Pos;
    if (Len > size_t(std::numeric_limits<int32_t>::max())) RaiseLastOSError(ERROR_INSUFFICIENT_BUFFER);
    if (Len > Capacity) {
      Block = std::make_unique_for_overwrite<char16_t[]>(Len);
      Capacity = Len;
    }
    // A block of ASCII is its own units; every other block, also one of continuation bytes
    // without a lead byte, goes to the system's decoder.
    const auto* From = reinterpret_cast<const unsigned char*>(Bytes.data() + Pos);
    unsigned char Any = 0;
    for (size_t I = 0; I < Len; ++I) Any |= From[I];
    size_t N = Len;
    if (Any < 0x80) {
      for (size_t I = 0; I < Len; ++I) Block[I] = char16_t(From[I]);
    } else {
      const int32_t Units =
          PlatformMultiByteToWideChar(65001, 0, Bytes.data() + Pos, int32_t(Len), Block.get(), int32_t(Len));
      if (Units <= 0) RaiseLastOSError();
      N = size_t(Units);
    }
    Result.append(Block.get(), N);
    Pos = End;
  }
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
