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

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

std::string_view TrimBlanks(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

// Equal but for the case of ASCII letters; other bytes compare as they are.
bool SameAsciiCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = char(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = char(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  return true;
}

// Decimal digits only, no sign, at most Max.
std::optional<uint32_t> ParseDecimal(std::string_view S, uint32_t Max) {
  if (S.empty()) return std::nullopt;
  uint64_t Value = 0;
  for (char C : S) {
    if (C < '0' || C > '9') return std::nullopt;
    Value = Value * 10 + unsigned(C - '0');
    if (Value > Max) return std::nullopt;
  }
  return uint32_t(Value);
}

std::optional<uint16_t> ParseWord(std::string_view S) {
  auto V = ParseDecimal(S, 0xFFFF);
  if (!V) return std::nullopt;
  return uint16_t(*V);
}

// Exactly Count decimal digits at Pos.
bool FixedDigits(std::string_view S, size_t Pos, size_t Count, uint16_t& Value) {
  if (Pos + Count > S.size()) return false;
  auto V = ParseDecimal(S.substr(Pos, Count), 0xFFFF);
  if (!V) return false;
  Value = uint16_t(*V);
  return true;
}

// "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss" or "yyyy-mm-dd hh:nn:ss.zzz", a valid date and time.
std::optional<TDateTime> ParseProductionDate(std::string_view S) {
  if (S.size() != 10 && S.size() != 19 && S.size() != 23) return std::nullopt;
  TDateTimeParts P;
  P.Year = P.Month = P.Day = 0;
  if (!FixedDigits(S, 0, 4, P.Year) || S[4] != '-' || !FixedDigits(S, 5, 2, P.Month) || S[7] != '-' ||
      !FixedDigits(S, 8, 2, P.Day))
    return std::nullopt;
  if (S.size() >= 19) {
    if (S[10] != ' ' || !FixedDigits(S, 11, 2, P.Hour) || S[13] != ':' || !FixedDigits(S, 14, 2, P.Minute) ||
        S[16] != ':' || !FixedDigits(S, 17, 2, P.Second))
      return std::nullopt;
  }
  if (S.size() == 23 && (S[19] != '.' || !FixedDigits(S, 20, 3, P.MSec))) return std::nullopt;
  if (!IsValidDateTimeParts(P)) return std::nullopt;
  return EncodeDateTime(P);
}

// The entries of section [Key] that the store reads; no other name is kept.
enum TIniName : size_t {
  inKeyType,
  inLocation,
  inVersionMajor,
  inVersionMinor,
  inHWVersionMajor,
  inHWVersionMinor,
  inNetType,
  inUserNumber,
  inKeyNumber,
  inProductionDate,
  inNetHostName,
  inNetAddress,
  inUserName,
  inCodePage,
  IniNameCount
};
constexpr std::string_view IniNames[IniNameCount] = {
    "KeyType",        "Location",   "VersionMajor", "VersionMinor", "HWVersionMajor",
    "HWVersionMinor", "NetType",    "UserNumber",   "KeyNumber",    "ProductionDate",
    "NetHostName",    "NetAddress", "UserName",     "CodePage",
};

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

  // The values of section [Key], as views of the bytes; the first occurrence of a name counts,
  // as for Windows' own profile reading. Names and section names compare without regard to
  // ASCII case. The file is read line by line in UTF-8, whose bytes below 0x80 are always the
  // characters they are; only the text values are decoded, each as the whole text would decode
  // there (a sequence cut by a line end or a blank is U+FFFD either way).
  std::optional<std::string_view> Values[IniNameCount];
  bool InKey = false;
  size_t Pos = 0;
  while (Pos < Bytes.size()) {
    size_t End = Bytes.find_first_of("\r\n", Pos);
    if (End == std::string_view::npos) End = Bytes.size();
    const std::string_view Line = TrimBlanks(Bytes.substr(Pos, End - Pos));
    Pos = End + 1;
    if (Line.empty() || Line.front() == ';' || Line.front() == '#') continue;
    if (Line.front() == '[') {
      const size_t Close = Line.find(']');
      InKey = Close != std::string_view::npos && SameAsciiCase(TrimBlanks(Line.substr(1, Close - 1)), "Key");
      continue;
    }
    if (!InKey) continue;
    const size_t Eq = Line.find('=');
    if (Eq == std::string_view::npos) continue;
    const std::string_view Name = TrimBlanks(Line.substr(0, Eq));
    for (size_t I = 0; I < IniNameCount; ++I)
      if (SameAsciiCase(Name, IniNames[I])) {
        if (!Values[I]) Values[I] = TrimBlanks(Line.substr(Eq + 1));
        break;
      }
  }

  TLicKeyIniEntries Result;
  TLicKeyInfo& Info = Result.Info;
  if (auto V = Values[inKeyType])
    if (auto N = ParseDecimal(*V, LicKeyTypeCount - 1)) Info.KeyType = TLicKeyType(*N);
  if (auto V = Values[inLocation]) {
    if (SameAsciiCase(*V, "local")) Info.Location = lklLocal;
    if (SameAsciiCase(*V, "remote")) Info.Location = lklRemote;
  }
  const std::pair<TIniName, uint16_t TLicKeyInfo::*> Words[] = {
      {inVersionMajor, &TLicKeyInfo::VersionMajor},     {inVersionMinor, &TLicKeyInfo::VersionMinor},
      {inHWVersionMajor, &TLicKeyInfo::HWVersionMajor}, {inHWVersionMinor, &TLicKeyInfo::HWVersionMinor},
      {inNetType, &TLicKeyInfo::NetType},               {inUserNumber, &TLicKeyInfo::UserNumber},
      {inKeyNumber, &TLicKeyInfo::KeyNumber},
  };
  for (const auto& [Name, Field] : Words)
    if (auto V = Values[Name])
      if (auto N = ParseWord(*V)) Info.*Field = *N;
  if (auto V = Values[inProductionDate])
    if (auto D = ParseProductionDate(*V)) Info.ProductionDate = *D;
  if (auto V = Values[inNetHostName]) Info.NetHostName = Utf8ToUtf16(*V);
  if (auto V = Values[inNetAddress]) Info.NetAddress = Utf8ToUtf16(*V);
  if (auto V = Values[inUserName]) Info.UserName = Utf8ToUtf16(*V);
  if (auto V = Values[inCodePage])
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

void TLicFileKeyStore::DropReading() noexcept {
  const auto Me = std::this_thread::get_id();
  std::lock_guard<TSlimMutex> G(FReadingsLock);
  FReadings.erase(std::remove_if(FReadings.begin(), FReadings.end(), [&](const TIniReading& R) { return R.Thread == Me; }),
                  FReadings.end());
}

std::vector<TLicFileKeyStore::TIniReading>::iterator TLicFileKeyStore::KeptReading(const std::string& Context,
                                                                                  uint64_t KeyID) {
  const auto Me = std::this_thread::get_id();
  return std::find_if(FReadings.begin(), FReadings.end(), [&](const TIniReading& R) {
    return R.Thread == Me && R.KeyID == KeyID && R.Context == Context;
  });
}

void TLicFileKeyStore::EndKeyRequest() noexcept { DropReading(); }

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
  {
    // Only the numbers are taken from a kept reading; its texts stay for the description.
    std::lock_guard<TSlimMutex> G(FReadingsLock);
    const auto It = KeptReading(Context, KeyID);
    if (It != FReadings.end()) {
      if (!It->Entries) return false;
      UserNo = It->Entries->Info.UserNumber;
      KeyNo = It->Entries->Info.KeyNumber;
      return true;
    }
  }
  const auto Ini = ReadIni(KeyFileName(Context, KeyID, u".ini"));
  if (!Ini) return false;
  UserNo = Ini->Info.UserNumber;
  KeyNo = Ini->Info.KeyNumber;
  return true;
}

bool TLicFileKeyStore::ReadKeyDescription(const std::string& Context, uint64_t KeyID, TLicKeyInfo& Info) {
  Info = TLicKeyInfo();
  std::optional<TLicKeyIniEntries> Ini;
  bool Kept = false;
  {
    // The description is the last call of a key request: a kept reading is handed over and ends.
    std::lock_guard<TSlimMutex> G(FReadingsLock);
    const auto It = KeptReading(Context, KeyID);
    if (It != FReadings.end()) {
      Ini = std::move(It->Entries);
      FReadings.erase(It);
      Kept = true;
    }
  }
  if (!Kept) Ini = ReadIni(KeyFileName(Context, KeyID, u".ini"));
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
