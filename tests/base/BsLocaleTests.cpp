#include <gtest/gtest.h>

#include <vector>

#include "BsLocale.h"
#include "LangTestSupport.h"
#include "os/Platform.h"
#include "runtime/Exceptions.h"

namespace {

// Works on a copy with BestLang and BestScore reset, so each language is scored without earlier
// offers. Any score beats 0, so Enum returns true.
int32_t ScoreOf(const TBsChooseLang& Prepared, uint16_t Lang) {
  TBsChooseLang C = Prepared;
  C.BestLang = 0;
  C.BestScore = 0;
  EXPECT_TRUE(C.Enum(Lang));
  return C.BestScore;
}

}  // namespace

TEST(BsLocale, WorkedExample) {
  DefaultLangs Fixed(0x0409, 0x0407);
  TBsChooseLang C;
  C.Initialize(0x0405, true);
  EXPECT_EQ(C.Priority, (std::vector<uint16_t>{0x0405, 0x0409, 0x0407}));
  // With three entries, 0x0409 at index 1 scores (3 - 1) * 10 + 2 = 22; 0x040C matches nothing and
  // scores 1.
  EXPECT_EQ(ScoreOf(C, 0x0409), 22);
  EXPECT_EQ(ScoreOf(C, 0x0405), 32);
  EXPECT_EQ(ScoreOf(C, 0x0407), 12);
  EXPECT_EQ(ScoreOf(C, 0x040C), 1);

  // Offered in turn, the best one wins; later lower scores do not replace it.
  EXPECT_TRUE(C.Enum(0x0409));
  // 32 beats 22, so Enum reports a new best.
  EXPECT_TRUE(C.Enum(0x0405));
  EXPECT_FALSE(C.Enum(0x0407));
  EXPECT_FALSE(C.Enum(0x0405));  // an equal score keeps the first
  EXPECT_EQ(C.BestLang, 0x0405);
  EXPECT_EQ(C.BestScore, 32);

  C.Initialize(0x041B, true);
  EXPECT_EQ(C.Priority, (std::vector<uint16_t>{0x041B, 0x0005, 0x0409, 0x0407}));
  EXPECT_EQ(C.BestLang, 0);
  EXPECT_EQ(C.BestScore, 0);
  // 0x0405 now matches the 0x0005 entry at index 1 of four: (4 - 1) * 10 + 1 = 31.
  EXPECT_EQ(ScoreOf(C, 0x0405), 31);
}

TEST(BsLocale, NeutralRequestTakesADefault) {
  DefaultLangs Fixed(0x0407, 0x040C);
  struct Case {
    uint16_t Requested;
    uint16_t First;
  } Cases[] = {{0x0000, 0x0407}, {0x0400, 0x0407}, {0x0800, 0x040C}};
  for (const Case& Cs : Cases) {
    SCOPED_TRACE(Cs.Requested);
    TBsChooseLang C;
    // A request of 0 or 0x0400 starts the list with the first language given to DefaultLangs, and
    // 0x0800 with the second.
    C.Initialize(Cs.Requested, false);
    ASSERT_FALSE(C.Priority.empty());
    EXPECT_EQ(C.Priority[0], Cs.First);
  }
}

TEST(BsLocale, EnglishPlaceDependsOnPriorityMode) {
  DefaultLangs Fixed(0x0407, 0x040C);
  TBsChooseLang C;
  C.Initialize(0x0410, false);
  // Without priority mode 0x0009 comes right after the request; with it, after both defaults.
  EXPECT_EQ(C.Priority, (std::vector<uint16_t>{0x0410, 0x0009, 0x0407, 0x040C}));
  C.Initialize(0x0410, true);
  EXPECT_EQ(C.Priority, (std::vector<uint16_t>{0x0410, 0x0407, 0x040C, 0x0009}));
}

TEST(BsLocale, SlovakWithCzechUserDefault) {
  DefaultLangs Fixed(0x0405, 0x0407);
  TBsChooseLang C;
  C.Initialize(0x041B, false);
  // Five entries: Czech once after Slovak and once as the user default.
  EXPECT_EQ(C.Priority, (std::vector<uint16_t>{0x041B, 0x0005, 0x0009, 0x0405, 0x0407}));
  // Only the first Czech entry counts: (5 - 1) * 10 + 1.
  EXPECT_EQ(ScoreOf(C, 0x0405), 41);
  // The exact entry adds 2 instead of 1.
  EXPECT_EQ(ScoreOf(C, 0x0005), 42);
}

TEST(BsLocale, SublanguageScoring) {
  DefaultLangs Fixed(0x0407, 0x040C);
  TBsChooseLang C;
  C.Initialize(0x0C07, true);  // German (Austria)
  const int32_t N = int32_t(C.Priority.size());
  EXPECT_EQ(ScoreOf(C, 0x0C07), N * 10 + 2);
  EXPECT_EQ(ScoreOf(C, 0x0407), N * 10 + 1);  // sublanguage 1
  EXPECT_EQ(ScoreOf(C, 0x0007), N * 10 + 1);  // sublanguage 0
  EXPECT_EQ(ScoreOf(C, 0x0807), N * 10);      // sublanguage 2, not the entry
}

TEST(BsLocale, ZeroedRecordScoresEveryLanguageOne) {
  TBsChooseLang C;
  // With an empty Priority list every language scores 1. Only a higher score replaces the best, so
  // the second language is not taken.
  EXPECT_TRUE(C.Enum(0x0411));
  EXPECT_EQ(C.BestLang, 0x0411);
  EXPECT_EQ(C.BestScore, 1);
  EXPECT_FALSE(C.Enum(0x0409));
  EXPECT_EQ(C.BestLang, 0x0411);
}

TEST(BsLocale, LanguageTable) {
  EXPECT_NO_THROW(BsCheckLanguageTable());
  EXPECT_EQ(BsLanguageTable[2].LangID, 0x0409);
  EXPECT_EQ(BsLanguageTable[21].LocaleName, u"sr-Latn-RS");
  EXPECT_EQ(BsLanguageTable[22].Code, "SK");

  // Changing one ID in a copy of the table must make the check fail with the ID message.
  std::vector<TBsLanguageInfo> Broken(std::begin(BsLanguageTable), std::end(BsLanguageTable));
  Broken[5].ID = 6;
  try {
    BsCheckLanguageTable(Broken);
    FAIL() << "no error for a broken table";
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message(), u"Language database is broken - ID");
  }
}
