// Reading the string values of a Windows version resource: TBsVersionInfo holds the
// version-information block of one file and its translation table; BsVersionInfoValue returns
// one standard string of a file, or of the program's own file, in a single call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The twelve standard string values, each standing for the value name that is looked up.
enum TBsVersionInfoString : uint8_t {
  isComments,
  isCompanyName,
  isFileDescription,
  isFileVersion,
  isInternalName,
  isLegalCopyright,
  isLegalTrademarks,
  isOriginalFilename,
  isPrivateBuild,
  isProductName,
  isProductVersion,
  isSpecialBuild,
};
// The value name of a standard string ("FileVersion", ...); empty outside the twelve values.
std::u16string_view BsVersionInfoStringName(TBsVersionInfoString Index);

// One entry of the translation table "\VarFileInfo\Translation": the language and the code
// page of a string table, two little-endian 16-bit words.
struct TBsVersionInfoLang {
  uint16_t LangID;
  uint16_t Charset;
};
static_assert(sizeof(TBsVersionInfoLang) == 4, "a translation entry is 4 bytes");
using PBsVersionInfoLang = const TBsVersionInfoLang*;
using PBsVersionInfoLangs = const TBsVersionInfoLang*;

// A loaded module (an HMODULE on Windows), wrapped so that no pointer becomes one by accident.
struct TBsModuleHandle {
  explicit TBsModuleHandle(void* AHandle) : Handle(AHandle) {}
  void* Handle;
};

class TBsVersionInfo {
public:
  // Reads the version block of the named file. A file without a readable version resource
  // still gives a usable object whose reads return false; Succeeded (when given) tells
  // whether a translation table was found.
  explicit TBsVersionInfo(const std::u16string& Module, bool* Succeeded = nullptr);
  // The same for the file from which a loaded module came.
  explicit TBsVersionInfo(TBsModuleHandle Module, bool* Succeeded = nullptr);
  // The same for the program's own module.
  explicit TBsVersionInfo(bool* Succeeded = nullptr);
  virtual ~TBsVersionInfo();

  TBsVersionInfo(const TBsVersionInfo&) = delete;
  TBsVersionInfo& operator=(const TBsVersionInfo&) = delete;

  // One standard string of the selected translation; false (and Value empty) when it is not
  // there or the index is outside the twelve values.
  bool ReadValue(TBsVersionInfoString Index, std::u16string& Value) const;
  // Any named string of the selected translation.
  bool ReadValue(std::u16string_view Name, std::u16string& Value) const;

  int32_t AvailableLangCount() const { return FAvailableLangCount; }
  // The language of the selected translation; 0 when none is selected.
  uint16_t Lang() const;
  // Selects the translation that best fits the language (TBsChooseLang, system languages
  // first); of equal scores the earlier translation stays. Without translations nothing
  // changes.
  void SetLang(uint16_t Value);

  // The query path of a named string of a translation: "\StringFileInfo\LLLLCCCC\Name", each
  // number as four upper-case hexadecimal digits.
  static std::u16string ValuePath(const TBsVersionInfoLang& Lang, std::u16string_view Name);

private:
  void ReadFile(const std::u16string& FileName, bool* Succeeded);

  std::unique_ptr<uint8_t[]> Block;
  uint32_t BlockSize = 0;
  int32_t FAvailableLangCount = 0;
  PBsVersionInfoLangs FAvailableLangs = nullptr;
  PBsVersionInfoLang FSelectedLang = nullptr;
};

// One standard string of the module named by its file name, or of the program's own file when
// Module is empty. A value that is not available fails the check
// "WinVersInfo#3:BsVersionInfoValue - VersionInfo value not available" (BsCheck).
std::u16string BsVersionInfoValue(TBsVersionInfoString Index, const std::u16string& Module = std::u16string());

// The system's version API as the reader uses it (Win32 in the Windows build; the native build
// finds no version resource in any file).
namespace WinVersInfoApi {
// GetFileVersionInfoSizeW: the size of the file's version information, 0 without one.
uint32_t GetSize(const std::u16string& FileName, uint32_t& Handle);
// GetFileVersionInfoW into Block of Size bytes.
bool GetInfo(const std::u16string& FileName, uint32_t Handle, uint32_t Size, void* Block);
// VerQueryValueW: the location and length of a value of the block.
bool QueryValue(const void* Block, const std::u16string& SubBlock, const void*& Buffer, uint32_t& Length);
// GetModuleFileNameW with a buffer of MAX_PATH (260) characters: the returned length and the
// buffer's text.
uint32_t ModuleFileName(TBsModuleHandle Module, char16_t (&Buffer)[260]);
// The program's own executable module.
TBsModuleHandle OwnModule();
}  // namespace WinVersInfoApi
