/*
 * Loads a file's version-information block once and reads string values from it. ReadFile fills
 * the block and points into its translation table, SetLang moves the selected entry within that
 * table, and ReadValue builds a query path from the selected translation and copies the string it
 * finds. The language pointers point into Block, so they are valid only while the object holds
 * that block. BsVersionInfoValue wraps one such read of a standard value and checks the outcome.
 */
#include "WinVersInfo.h"

#include <new>

#include "BsError.h"
#include "BsLocale.h"
#include "runtime/Exceptions.h"
#include "runtime/Format.h"

namespace {

// Indexed by TBsVersionInfoString, so the order here must match the enum's order.
constexpr std::u16string_view ValueNames[] = {
    u"Comments",     u"CompanyName",      u"FileDescription",  u"FileVersion",
    u"InternalName", u"LegalCopyright",   u"LegalTrademarks",  u"OriginalFilename",
    u"PrivateBuild", u"ProductName",      u"ProductVersion",   u"SpecialBuild",
};

}  // namespace

std::u16string_view BsVersionInfoStringName(TBsVersionInfoString Index) {
  // The size_t cast sends every index from twelve upward to the empty view, which callers take as
  // "no such name".
  return size_t(Index) < std::size(ValueNames) ? ValueNames[Index] : std::u16string_view();
}

TBsVersionInfo::TBsVersionInfo(const std::u16string& Module, bool* Succeeded) { ReadFile(Module, Succeeded); }

TBsVersionInfo::TBsVersionInfo(TBsModuleHandle Module, bool* Succeeded) {
  char16_t Buffer[260] = {};
  const uint32_t Length = WinVersInfoApi::ModuleFileName(Module, Buffer);
  std::u16string FileName;
  if (Length >= 1 && Length <= 260) {
    // Up to the first null character, at most the whole buffer: a path that did not fit is
    // truncated and so finds no block.
    size_t N = 0;
    while (N < 260 && Buffer[N] != 0) ++N;
    FileName.assign(Buffer, N);
  }
  ReadFile(FileName, Succeeded);
}

TBsVersionInfo::TBsVersionInfo(bool* Succeeded) : TBsVersionInfo(WinVersInfoApi::OwnModule(), Succeeded) {}

TBsVersionInfo::~TBsVersionInfo() = default;

void TBsVersionInfo::ReadFile(const std::u16string& FileName, bool* Succeeded) {
  uint32_t Handle = 0;
  // An empty name skips the system call and leaves Size at 0, so the object ends up with no block.
  const uint32_t Size = FileName.empty() ? 0 : WinVersInfoApi::GetSize(FileName, Handle);
  if (Size != 0) {
    // The block is zero-filled, and nothrow new turns an allocation failure into EOutOfMemory.
    Block.reset(new (std::nothrow) uint8_t[Size]());
    if (!Block) throw EOutOfMemory(u"Out of memory");
    BlockSize = Size;
    if (!WinVersInfoApi::GetInfo(FileName, Handle, Size, Block.get())) {
      // A block that could not be read is dropped, so every later read sees no block at all.
      Block.reset();
      BlockSize = 0;
    }
  }

  bool Found = false;
  if (Block) {
    const void* Buffer = nullptr;
    uint32_t Length = 0;
    if (WinVersInfoApi::QueryValue(Block.get(), u"\\VarFileInfo\\Translation", Buffer, Length) && Buffer != nullptr) {
      Found = true;
      FAvailableLangs = static_cast<PBsVersionInfoLangs>(Buffer);
      // Each entry is 4 bytes, so Length >> 2 counts the entries: a 12-byte table gives 3
      // translations.
      FAvailableLangCount = int32_t(Length >> 2);
    }
  }
  // The first translation is selected by default; with none, every ReadValue returns false.
  FSelectedLang = FAvailableLangCount > 0 ? FAvailableLangs : nullptr;
  if (Succeeded != nullptr) *Succeeded = Found;
}

std::u16string TBsVersionInfo::ValuePath(const TBsVersionInfoLang& Lang, std::u16string_view Name) {
  return Format(u"\\StringFileInfo\\%4.4x%4.4x\\%s", {Lang.LangID, Lang.Charset, Name});
}

bool TBsVersionInfo::ReadValue(std::u16string_view Name, std::u16string& Value) const {
  Value.clear();
  if (!Block || FSelectedLang == nullptr) return false;
  const void* Buffer = nullptr;
  uint32_t Length = 0;
  if (!WinVersInfoApi::QueryValue(Block.get(), ValuePath(*FSelectedLang, Name), Buffer, Length) || Buffer == nullptr)
    return false;
  // The text up to its terminating null; the scan never leaves the block, so a string without
  // its null cannot lead the read past the end.
  const auto* Text = static_cast<const char16_t*>(Buffer);
  // BlockSize is rounded down to even so that the end falls on a whole char16_t: for a 1001-byte
  // block the scan stops at byte 1000.
  const auto* BlockEnd = reinterpret_cast<const char16_t*>(Block.get() + (BlockSize & ~uint32_t(1)));
  const auto* End = Text;
  if (Text >= reinterpret_cast<const char16_t*>(Block.get()) && Text < BlockEnd) {
    while (End < BlockEnd && *End != 0) ++End;
  } else {
    // A location outside the block (not expected of the system): read to the null.
    while (*End != 0) ++End;
  }
  Value.assign(Text, size_t(End - Text));
  return true;
}

bool TBsVersionInfo::ReadValue(TBsVersionInfoString Index, std::u16string& Value) const {
  Value.clear();
  const std::u16string_view Name = BsVersionInfoStringName(Index);
  if (Name.empty()) return false;
  return ReadValue(Name, Value);
}

uint16_t TBsVersionInfo::Lang() const { return FSelectedLang != nullptr ? FSelectedLang->LangID : 0; }

void TBsVersionInfo::SetLang(uint16_t Value) {
  TBsChooseLang Choose;
  Choose.Initialize(Value, true);
  // The selection moves to each translation for which Enum answers true, in table order, so the
  // last such answer decides.
  for (int32_t I = 0; I < FAvailableLangCount; ++I)
    if (Choose.Enum(FAvailableLangs[I].LangID)) FSelectedLang = &FAvailableLangs[I];
}

std::u16string BsVersionInfoValue(TBsVersionInfoString Index, const std::u16string& Module) {
  std::u16string Value;
  bool Read;
  {
    // Released before the check can raise.
    std::unique_ptr<TBsVersionInfo> Info =
        Module.empty() ? std::make_unique<TBsVersionInfo>() : std::make_unique<TBsVersionInfo>(Module);
    Read = Info->ReadValue(Index, Value);
  }
  // Read is false both for a missing value and for an index outside the twelve, and either case
  // fails this check.
  BsCheck(Read, u"WinVersInfo#3:BsVersionInfoValue - VersionInfo value not available");
  return Value;
}
