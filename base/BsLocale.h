// Language choice among available Windows languages, and the library's language table.
// A language identifier (LANGID) holds the primary language in its low 10 bits and the
// sublanguage in bits 10..15 (0 neutral, 1 default, 2 system default).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

constexpr uint16_t BsPrimaryLangID(uint16_t LangID) { return uint16_t(LangID & 0x03FF); }
constexpr uint16_t BsSubLangID(uint16_t LangID) { return uint16_t(LangID >> 10); }

// Picks the available language that best fits the requested language, the user's and the
// system's default language, and English. Initialize once, then Enum each available language;
// BestLang is the choice (0 when Enum was never called).
struct TBsChooseLang {
  std::vector<uint16_t> Priority;  // wanted languages, most wanted first
  uint16_t BestLang = 0;
  int32_t BestScore = 0;

  void Initialize(uint16_t RequestedLang, bool PrioritizeSystemLangs);
  // Scores one available language; true when it became the new best.
  bool Enum(uint16_t AvailableLang);
};

struct TBsLanguageInfo {
  uint8_t ID;
  std::string_view Code;
  std::u16string_view CultureName;
  uint16_t LangID;
  uint8_t RegionalVariant;
  std::u16string_view LocaleName;
  uint32_t LanguageGroup;
  uint32_t AnsiCodePage;
  std::u16string_view EnglishName;
};

constexpr int BsLanguageCount = 24;
// The languages the library knows, indexed by ID.
extern const TBsLanguageInfo BsLanguageTable[BsLanguageCount];

// Raises EAssertionFailed "Language database is broken - ID" at the first row whose ID is not
// its index.
void BsCheckLanguageTable();
void BsCheckLanguageTable(std::span<const TBsLanguageInfo> Table);

// Unit start-up: checks the language table.
void BsLocaleStartup();
