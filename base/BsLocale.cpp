/*
 * Chooses one language from those a caller offers, and keeps the library's table of known
 * languages. TBsChooseLang.Initialize builds a priority list once from the requested, user, system
 * and English languages. Each Enum call then scores one offered language against that list and
 * keeps the highest. The table is checked at start-up.
 */
#include "BsLocale.h"

#include "os/Platform.h"
#include "runtime/Exceptions.h"

namespace {

constexpr uint16_t LangEnglish = 0x0009;
constexpr uint16_t LangCzech = 0x0005;
constexpr uint16_t LangSlovak = 0x001B;

// Skips a language whose primary language is already listed, so the list holds each primary
// language once, at its most wanted place.
void AddCandidate(std::vector<uint16_t>& Priority, uint16_t Lang) {
  for (uint16_t P : Priority)
    if (BsPrimaryLangID(P) == BsPrimaryLangID(Lang)) return;
  Priority.push_back(Lang);
}

}  // namespace

void TBsChooseLang::Initialize(uint16_t RequestedLang, bool PrioritizeSystemLangs) {
  Priority.clear();
  BestLang = 0;
  BestScore = 0;

  // A neutral request (primary 0) stands for a default: sublanguage 2 picks the system's default
  // language, any other the user's.
  if (BsPrimaryLangID(RequestedLang) == 0)
    RequestedLang = BsSubLangID(RequestedLang) == 2 ? PlatformGetSystemDefaultLangID() : PlatformGetUserDefaultLangID();

  const uint16_t UserLang = PlatformGetUserDefaultLangID();
  const uint16_t SystemLang = PlatformGetSystemDefaultLangID();
  AddCandidate(Priority, RequestedLang);
  if (PrioritizeSystemLangs) {
    AddCandidate(Priority, UserLang);
    AddCandidate(Priority, SystemLang);
    AddCandidate(Priority, LangEnglish);
  } else {
    AddCandidate(Priority, LangEnglish);
    AddCandidate(Priority, UserLang);
    AddCandidate(Priority, SystemLang);
  }

  // Czech is understood where Slovak is wanted: it follows the first Slovak entry.
  for (size_t I = 0; I < Priority.size(); ++I) {
    if (BsPrimaryLangID(Priority[I]) == LangSlovak) {
      Priority.insert(Priority.begin() + std::ptrdiff_t(I) + 1, LangCzech);
      break;
    }
  }
}

bool TBsChooseLang::Enum(uint16_t AvailableLang) {
  const int32_t N = int32_t(Priority.size());
  // A language that matches no entry scores 1, which still beats the starting BestScore of 0, so
  // the first offer after Initialize becomes best.
  int32_t Score = 1;
  for (int32_t Position = 0; Position < N; ++Position) {
    const uint16_t Entry = Priority[size_t(Position)];
    if (BsPrimaryLangID(Entry) != BsPrimaryLangID(AvailableLang)) continue;
    // Earlier entries weigh more. With three entries, a match at position 1 gives 20, plus 2 for
    // the exact identifier (22) or 1 for an offer with sublanguage 0 or 1 (21).
    Score = (N - Position) * 10;
    if (AvailableLang == Entry)
      Score += 2;
    else if (BsSubLangID(AvailableLang) <= 1)
      Score += 1;
    break;
  }
  // Strictly greater, so among equal scores the earliest offer stays best.
  if (BestScore < Score) {
    BestLang = AvailableLang;
    BestScore = Score;
    return true;
  }
  return false;
}

const TBsLanguageInfo BsLanguageTable[BsLanguageCount] = {
    {0, "CS", u"cs", 0x0005, 0, u"cs-CZ", 2, 1250, u"Czech"},
    {1, "EN", u"en-GB", 0x0009, 0, u"en-GB", 1, 1252, u"English"},
    {2, "US", u"en-US", 0x0409, 1, u"en-US", 1, 1252, u"English (United States)"},
    {3, "CH", u"zh-Hans", 0x0004, 0, u"zh-CN", 10, 936, u"Chinese (Simplified)"},
    {4, "PL", u"pl", 0x0015, 0, u"pl-PL", 2, 1250, u"Polish"},
    {5, "ES", u"es", 0x000A, 0, u"es-ES", 1, 1252, u"Spanish"},
    {6, "BG", u"bg", 0x0002, 0, u"bg-BG", 5, 1251, u"Bulgarian"},
    {7, "DE", u"de", 0x0007, 0, u"de-DE", 1, 1252, u"German"},
    {8, "EL", u"el", 0x0008, 0, u"el-GR", 4, 1253, u"Greek"},
    {9, "FR", u"fr", 0x000C, 0, u"fr-FR", 1, 1252, u"French"},
    {10, "HR", u"hr", 0x001A, 0, u"hr-HR", 2, 1250, u"Croatian"},
    {11, "HU", u"hu", 0x000E, 0, u"hu-HU", 2, 1250, u"Hungarian"},
    {12, "IT", u"it", 0x0010, 0, u"it-IT", 1, 1252, u"Italian"},
    {13, "KO", u"ko", 0x0012, 0, u"ko-KR", 8, 949, u"Korean"},
    {14, "NL", u"nl", 0x0013, 0, u"nl-NL", 1, 1252, u"Dutch"},
    {15, "PT", u"pt-PT", 0x0016, 0, u"pt-PT", 1, 1252, u"Portuguese"},
    {16, "BR", u"pt-BR", 0x0416, 1, u"pt-BR", 1, 1252, u"Portuguese (Brazil)"},
    {17, "RO", u"ro", 0x0018, 0, u"ro-RO", 2, 1250, u"Romanian"},
    {18, "RU", u"ru", 0x0019, 0, u"ru-RU", 5, 1251, u"Russian"},
    {19, "TR", u"tr", 0x001F, 0, u"tr-TR", 6, 1254, u"Turkish"},
    {20, "VI", u"vi", 0x002A, 0, u"vi-VN", 14, 1258, u"Vietnamese"},
    {21, "SR", u"sr-Latn", 0x241A, 0, u"sr-Latn-RS", 2, 1250, u"Serbian (Latin)"},
    {22, "SK", u"sk", 0x001B, 0, u"sk-SK", 2, 1250, u"Slovak"},
    {23, "SV", u"sv", 0x001D, 0, u"sv-SE", 1, 1252, u"Swedish"},
};

void BsCheckLanguageTable(std::span<const TBsLanguageInfo> Table) {
  for (size_t I = 0; I < Table.size(); ++I)
    if (Table[I].ID != I) throw EAssertionFailed(u"Language database is broken - ID");
}

void BsCheckLanguageTable() { BsCheckLanguageTable(std::span<const TBsLanguageInfo>(BsLanguageTable)); }

// Run from BsLibraryStartup after BsClasses, so a broken table fails start-up.
void BsLocaleStartup() { BsCheckLanguageTable(); }
