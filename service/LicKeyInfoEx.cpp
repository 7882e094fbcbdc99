#include "LicKeyInfoEx.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "XMLMultiByteToUnicode.h"
#include "runtime/Exceptions.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

namespace {

// The context that the store hands out for a kind: a fixed prefix and the kind's digit.
constexpr std::string_view ContextPrefix = "zoru-key-files:";

// The kind a context names, or -1 when it is not one of the store's contexts.
int ContextKind(const std::string& Context) {
  if (Context.size() != ContextPrefix.size() + 1 || Context.compare(0, ContextPrefix.size(), ContextPrefix) != 0)
    return -1;
  const char Digit = Context.back();
  if (Digit < '0' || Digit >= char('0' + LicKeyTypeCount)) return -1;
  return Digit - '0';
}

// Reads a whole file of at most MaxSize bytes; nothing when it is missing, unreadable or larger.
// A failed allocation passes on: the file is there, and answering as if it were not would give
// the client a wrong answer instead of none.
std::optional<std::string> ReadSmallFile(const std::u16string& FileName, int64_t MaxSize, std::u16string* Reason) {
  try {
    TFileStream Stream(FileName, fmOpenRead | fmShareDenyWrite);
    const int64_t Size = Stream.Size();
    if (Size < 0 || Size > MaxSize) {
      if (Reason) *Reason = u"File too large: " + FileName;
      return std::nullopt;
    }
    // Read in blocks and appended to a string of the file's size: a string made at that size
    // would first be zero-filled, only to be overwritten.
    std::string Bytes;
    Bytes.reserve(size_t(Size));
    char Block[16 * 1024];
    for (int64_t Left = Size; Left > 0;) {
      const int32_t N = int32_t(std::min<int64_t>(Left, int64_t(sizeof Block)));
      Stream.ReadBuffer(Block, N);
      Bytes.append(Block, size_t(N));
      Left -= N;
    }
    return Bytes;
  } catch (const Exception& E) {
    if (Reason) *Reason = E.Message();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    if (Reason) *Reason = u"Cannot read " + FileName;
  }
  return std::nullopt;
}

bool IsBlank(char16_t C) { return C == u' ' || C == u'\t'; }

std::u16string_view TrimBlanks(std::u16string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

// Decimal digits only, no sign, at most Max.
std::optional<uint32_t> ParseDecimal(std::u16string_view S, uint32_t Max) {
  if (S.empty()) return std::nullopt;
  uint64_t Value = 0;
  for (char16_t C : S) {
    if (C < u'0' || C > u'9') return std::nullopt;
    Value = Value * 10 + unsigned(C - u'0');
    if (Value > Max) return std::nullopt;
  }
  return uint32_t(Value);
}

std::optional<uint16_t> ParseWord(std::u16string_view S) {
  auto V = ParseDecimal(S, 0xFFFF);
  if (!V) return std::nullopt;
  return uint16_t(*V);
}

// Exactly Count decimal digits at Pos.
bool FixedDigits(std::u16string_view S, size_t Pos, size_t Count, uint16_t& Value) {
  if (Pos + Count > S.size()) return false;
  auto V = ParseDecimal(S.substr(Pos, Count), 0xFFFF);
  if (!V) return false;
  Value = uint16_t(*V);
  return true;
}

// "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss" or "yyyy-mm-dd hh:nn:ss.zzz", a valid date and time.
std::optional<TDateTime> ParseProductionDate(std::u16string_view S) {
  if (S.size() != 10 && S.size() != 19 && S.size() != 23) return std::nullopt;
  TDateTimeParts P;
  P.Year = P.Month = P.Day = 0;
  if (!FixedDigits(S, 0, 4, P.Year) || S[4] != u'-' || !FixedDigits(S, 5, 2, P.Month) || S[7] != u'-' ||
      !FixedDigits(S, 8, 2, P.Day))
    return std::nullopt;
  if (S.size() >= 19) {
    if (S[10] != u' ' || !FixedDigits(S, 11, 2, P.Hour) || S[13] != u':' || !FixedDigits(S, 14, 2, P.Minute) ||
        S[16] != u':' || !FixedDigits(S, 17, 2, P.Second))
      return std::nullopt;
  }
  if (S.size() == 23 && (S[19] != u'.' || !FixedDigits(S, 20, 3, P.MSec))) return std::nullopt;
  if (!IsValidDateTimeParts(P)) return std::nullopt;
  return EncodeDateTime(P);
}

// Reads a key's .ini file; nothing when it is missing, unreadable or too large.
std::optional<TLicKeyIniEntries> ReadIni(const std::u16string& FileName) {
  if (FileName.empty()) return std::nullopt;
  auto Bytes = ReadSmallFile(FileName, TLicFileKeyStore::MaxIniFileSize, nullptr);
  if (!Bytes) return std::nullopt;
  return ParseLicKeyIni(*Bytes);
}

// UTF-16 bytes (little-endian for 1200, big-endian for 1201, a leading byte-order mark
// dropped) as UTF-8; nothing when they are not well-formed UTF-16.
std::optional<std::string> Utf16BytesToUtf8(const std::string& Bytes, bool BigEndian) {
  if (Bytes.size() % 2 != 0) return std::nullopt;
  std::u16string Text(Bytes.size() / 2, u'\0');
  const auto* Source = reinterpret_cast<const uint8_t*>(Bytes.data());
  const int32_t Len = int32_t(Bytes.size());
  if (!Text.empty()) {
    const int32_t Units = BigEndian ? Utf16BEToUnicode(0, Source, Len, Text.data(), int32_t(Text.size()))
                                    : Utf16LEToUnicode(0, Source, Len, Text.data(), int32_t(Text.size()));
    if (Units != int32_t(Text.size())) return std::nullopt;
  }
  // The decoder passes unpaired surrogates through; such bytes are no UTF-16 text.
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) ++I;
    else if (C >= 0xD800 && C <= 0xDFFF) return std::nullopt;
  }
  std::u16string_view View(Text);
  if (!View.empty() && View.front() == u'\uFEFF') View.remove_prefix(1);
  return Utf16ToUtf8(View);
}

}  // namespace

TLicKeyIniEntries ParseLicKeyIni(std::string_view Bytes) {
  if (Bytes.substr(0, 3) == "\xEF\xBB\xBF") Bytes.remove_prefix(3);
  const std::u16string Text = Utf8ToUtf16(Bytes);

  // The entries of section [Key]; the first occurrence of a name counts, as for Windows'
  // own profile reading. Names and section names compare without regard to ASCII case.
  std::vector<std::pair<std::u16string, std::u16string>> Entries;
  bool InKey = false;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t End = Text.find_first_of(u"\r\n", Pos);
    if (End == std::u16string::npos) End = Text.size();
    const std::u16string_view Line = TrimBlanks(std::u16string_view(Text).substr(Pos, End - Pos));
    Pos = End + 1;
    if (Line.empty() || Line.front() == u';' || Line.front() == u'#') continue;
    if (Line.front() == u'[') {
      const size_t Close = Line.find(u']');
      InKey = Close != std::u16string_view::npos && SameTextAscii(TrimBlanks(Line.substr(1, Close - 1)), u"Key");
      continue;
    }
    if (!InKey) continue;
    const size_t Eq = Line.find(u'=');
    if (Eq == std::u16string_view::npos) continue;
    const std::u16string Name(TrimBlanks(Line.substr(0, Eq)));
    bool Seen = false;
    for (const auto& E : Entries) Seen = Seen || SameTextAscii(E.first, Name);
    if (!Seen) Entries.emplace_back(Name, std::u16string(TrimBlanks(Line.substr(Eq + 1))));
  }
  auto Get = [&](std::u16string_view Name) -> std::optional<std::u16string_view> {
    for (const auto& E : Entries)
      if (SameTextAscii(E.first, Name)) return std::u16string_view(E.second);
    return std::nullopt;
  };

  TLicKeyIniEntries Result;
  TLicKeyInfo& Info = Result.Info;
  if (auto V = Get(u"KeyType"))
    if (auto N = ParseDecimal(*V, LicKeyTypeCount - 1)) Info.KeyType = TLicKeyType(*N);
  if (auto V = Get(u"Location")) {
    if (SameTextAscii(*V, u"local")) Info.Location = lklLocal;
    if (SameTextAscii(*V, u"remote")) Info.Location = lklRemote;
  }
  const std::pair<const char16_t*, uint16_t TLicKeyInfo::*> Words[] = {
      {u"VersionMajor", &TLicKeyInfo::VersionMajor},     {u"VersionMinor", &TLicKeyInfo::VersionMinor},
      {u"HWVersionMajor", &TLicKeyInfo::HWVersionMajor}, {u"HWVersionMinor", &TLicKeyInfo::HWVersionMinor},
      {u"NetType", &TLicKeyInfo::NetType},               {u"UserNumber", &TLicKeyInfo::UserNumber},
      {u"KeyNumber", &TLicKeyInfo::KeyNumber},
  };
  for (const auto& [Name, Field] : Words)
    if (auto V = Get(Name))
      if (auto N = ParseWord(*V)) Info.*Field = *N;
  if (auto V = Get(u"ProductionDate"))
    if (auto D = ParseProductionDate(*V)) Info.ProductionDate = *D;
  if (auto V = Get(u"NetHostName")) Info.NetHostName = std::u16string(*V);
  if (auto V = Get(u"NetAddress")) Info.NetAddress = std::u16string(*V);
  if (auto V = Get(u"UserName")) Info.UserName = std::u16string(*V);
  if (auto V = Get(u"CodePage"))
    if (auto N = ParseDecimal(*V, 0xFFFF)) Result.CodePage = *N;
  return Result;
}

TLicFileKeyStore::TLicFileKeyStore(std::u16string AFolder) : FFolder(std::move(AFolder)) {}

TLicFileKeyStore::~TLicFileKeyStore() = default;

void TLicFileKeyStore::KeepReading(TIniReading Reading) {
  std::lock_guard<TSlimMutex> G(FReadingsLock);
  auto It = std::find_if(FReadings.begin(), FReadings.end(), [&](const TIniReading& R) { return R.Thread == Reading.Thread; });
  if (It != FReadings.end()) *It = std::move(Reading);
  else FReadings.push_back(std::move(Reading));
}

void TLicFileKeyStore::DropReading() {
  const auto Me = std::this_thread::get_id();
  std::lock_guard<TSlimMutex> G(FReadingsLock);
  FReadings.erase(std::remove_if(FReadings.begin(), FReadings.end(), [&](const TIniReading& R) { return R.Thread == Me; }),
                  FReadings.end());
}

std::optional<TLicKeyIniEntries> TLicFileKeyStore::IniFor(const std::string& Context, uint64_t KeyID, bool Last) {
  {
    const auto Me = std::this_thread::get_id();
    std::lock_guard<TSlimMutex> G(FReadingsLock);
    for (auto It = FReadings.begin(); It != FReadings.end(); ++It)
      if (It->Thread == Me && It->KeyID == KeyID && It->Context == Context) {
        std::optional<TLicKeyIniEntries> Entries = Last ? std::move(It->Entries) : It->Entries;
        if (Last) FReadings.erase(It);
        return Entries;
      }
  }
  return ReadIni(KeyFileName(Context, KeyID, u".ini"));
}

std::string TLicFileKeyStore::GetKeyKindContext(uint16_t KeyType) {
  if (KeyType >= LicKeyTypeCount) return {};
  return std::string(ContextPrefix) + char('0' + KeyType);
}

std::u16string TLicFileKeyStore::KeyFileName(const std::string& Context, uint64_t KeyID,
                                             std::u16string_view Extension) const {
  const int Kind = ContextKind(Context);
  if (Kind < 0) return {};
  std::u16string Folder = FFolder.empty() ? LicDefaultKeyFolder() : FFolder;
  if (Folder.empty()) return {};
  if (Folder.back() != u'\\' && Folder.back() != u'/') {
#ifdef _WIN32
    Folder += u'\\';
#else
    Folder += u'/';
#endif
  }
  return Folder + IntToStr(Kind) + u"_" + UIntToStr(KeyID) + std::u16string(Extension);
}

bool TLicFileKeyStore::ReadKeyStatus(const std::string& Context, uint64_t KeyID, TLicAnsiText& Status,
                                     std::u16string* Reason) {
  Status = TLicAnsiText();
  const std::u16string C2VName = KeyFileName(Context, KeyID, u".c2v");
  if (C2VName.empty()) {
    if (Reason) *Reason = u"Unknown key kind or no key folder";
    return false;
  }
  DropReading();
  auto Bytes = ReadSmallFile(C2VName, MaxStatusFileSize, Reason);
  if (!Bytes) return false;
  TIniReading Reading;
  Reading.Entries = ReadIni(KeyFileName(Context, KeyID, u".ini"));
  uint32_t CodePage = 65001;
  if (Reading.Entries && Reading.Entries->CodePage) CodePage = *Reading.Entries->CodePage;
  // UTF-16 is no 8-bit text, and the system's 8-bit conversion does not take it: such a status
  // document is handed over in UTF-8.
  if (CodePage == 1200 || CodePage == 1201) {
    auto Utf8 = Utf16BytesToUtf8(*Bytes, CodePage == 1201);
    if (!Utf8) {
      if (Reason) *Reason = u"Not UTF-16 text: " + C2VName;
      return false;
    }
    Bytes = std::move(Utf8);
    CodePage = 65001;
  }
  Status.Bytes = std::move(*Bytes);
  Status.CodePage = CodePage;
  Reading.Thread = std::this_thread::get_id();
  Reading.Context = Context;
  Reading.KeyID = KeyID;
  KeepReading(std::move(Reading));
  return true;
}

bool TLicFileKeyStore::ReadLegacyNumbers(const std::string& Context, uint64_t KeyID, uint16_t& UserNo,
                                         uint16_t& KeyNo) {
  UserNo = 0;
  KeyNo = 0;
  auto Ini = IniFor(Context, KeyID, false);
  if (!Ini) return false;
  UserNo = Ini->Info.UserNumber;
  KeyNo = Ini->Info.KeyNumber;
  return true;
}

bool TLicFileKeyStore::ReadKeyDescription(const std::string& Context, uint64_t KeyID, TLicKeyInfo& Info) {
  Info = TLicKeyInfo();
  auto Ini = IniFor(Context, KeyID, true);
  if (!Ini) return false;
  Info = std::move(Ini->Info);
  Info.KeyID = KeyID;
  return true;
}

namespace {

TSlimMutex ComponentLock;
std::shared_ptr<ILicKeyInfo> Component;

}  // namespace

std::shared_ptr<ILicKeyInfo> LicKeyInfoComponent() {
  std::lock_guard<TSlimMutex> Guard(ComponentLock);
  if (!Component) Component = std::make_shared<TLicFileKeyStore>();
  return Component;
}

void SetLicKeyInfoComponent(std::shared_ptr<ILicKeyInfo> AComponent) {
  std::lock_guard<TSlimMutex> Guard(ComponentLock);
  Component = std::move(AComponent);
}
