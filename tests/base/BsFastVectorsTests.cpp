/*
 * Exercises TBsFastStringVector through TBsInstance. It covers string comparison with and without
 * case, splitting and joining text at line breaks, and sorted insertion with or without
 * duplicates. It also covers item access through handles, where an empty item is a null pointer,
 * along with Assign, Differs and the per-item stream procedures. The last group fills a 16-slot
 * block, so an insertion must grow the block while its argument still points into the vector's own
 * storage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BsCheckSupport.h"
#include "BsFastVectors.h"
#include "BsProcs.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

namespace {

using TStrings = TBsInstance<TBsFastStringVector>;

// Converts each item to UTF-8 so a failed comparison prints readable text.
std::vector<std::string> Utf8Items(TBsFastStringVector& V) {
  std::vector<std::string> R;
  for (const auto& S : V.ItemDynArray()) R.push_back(Utf16ToUtf8(S));
  return R;
}

TEST(BsFastVectors, Compare) {
  // In these cases CompareStrings returns exactly -1, 0 or 1. Without case "abc" and "ABC" are
  // equal, and the empty string sorts before any text.
  EXPECT_EQ(TBsFastStringVector::CompareStrings(true, u"a", u"b"), -1);
  EXPECT_EQ(TBsFastStringVector::CompareStrings(true, u"b", u"a"), 1);
  EXPECT_EQ(TBsFastStringVector::CompareStrings(true, u"abc", u"abc"), 0);
  EXPECT_NE(TBsFastStringVector::CompareStrings(true, u"abc", u"ABC"), 0);
  EXPECT_EQ(TBsFastStringVector::CompareStrings(false, u"abc", u"ABC"), 0);
  EXPECT_EQ(TBsFastStringVector::CompareStrings(false, u"", u"a"), -1);
}

TEST(BsFastVectors, TextWrite) {
  struct Case {
    std::u16string Text;
    std::vector<std::string> Items;
  } Cases[] = {
      {u"", {}},
      {u"a\r\nb", {"a", "b"}},
      {u"a\rb", {"a", "b"}},
      {u"a\nb", {"a", "b"}},
      {u"a\r\n\r\nb", {"a", "", "b"}},
      {u"a\n\rb", {"a", "", "b"}},  // LF then CR: two line breaks
      {u"a\r\r\nb", {"a", "", "b"}},
      {u"a\r\n", {"a"}},
      {u"\r\na", {"", "a"}},
      {u"\r\n", {""}},
      {u"\n\n", {"", ""}},
      {std::u16string(u"a\0b\r\nc", 6), {"a"}},
      {std::u16string(u"\0a", 2), {}},
      {u"one line", {"one line"}},
  };
  // Each case starts from a vector holding "stale", so SetText must replace the content, not
  // append to it. CR, LF and CR LF each end one line, and a final break adds no empty item. A NUL
  // ends the text: "a\0b\r\nc" keeps only "a", and a leading NUL leaves no items.
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    TStrings V(false);
    V.Add(u"stale");
    V.SetText(C.Text);
    EXPECT_EQ(Utf8Items(V), C.Items);
  }
}

TEST(BsFastVectors, TextRead) {
  TStrings V(false);
  // An empty vector and a vector with one empty item both read back as empty text, so Text cannot
  // tell the two apart.
  EXPECT_EQ(V.Text(), u"");
  V.Add(u"");
  EXPECT_EQ(V.Text(), u"");
  V.Add(u"b");
  // Items are joined with CR LF, and no break follows the last one.
  EXPECT_EQ(V.Text(), u"\r\nb");
  // CR LF throughout and no break at the end reads back unchanged.
  V.SetText(u"a\r\nb\r\n\r\nc");
  EXPECT_EQ(V.Text(), u"a\r\nb\r\n\r\nc");
  // The lone LF comes back as CR LF, and the final CR is gone because a trailing break adds no
  // item.
  V.SetText(u"a\nb\r");
  EXPECT_EQ(V.Text(), u"a\r\nb");
}

TEST(BsFastVectors, CaseInsensitiveUniqueAddSorted) {
  TStrings V(false);
  V.SetSortDuplicates(false);
  // Dup starts at 99 so the test sees that AddSorted writes it: -1 when the value was new, or the
  // index of the equal item when it was refused. A refused value returns -1 instead of an index.
  int32_t Dup = 99;
  EXPECT_EQ(V.AddSorted(u"abc", &Dup), 0);
  EXPECT_EQ(Dup, -1);
  EXPECT_EQ(V.AddSorted(u"ABC", &Dup), -1);
  EXPECT_EQ(Dup, 0);
  EXPECT_EQ(Utf8Items(V), std::vector<std::string>{"abc"});
  EXPECT_EQ(V.Find(u"ABC"), 0);
  EXPECT_EQ(V.Find(u"abd"), -1);
}

TEST(BsFastVectors, CaseSensitiveOrderAndFind) {
  TStrings V(true);
  EXPECT_TRUE(V.CaseSensitive());
  // With case the result orders by letters ignoring case first and, among equal letters, lowercase
  // before uppercase: a, A, abc, b, B.
  for (const char16_t* S : {u"b", u"A", u"a", u"B", u"abc"}) V.AddSorted(S);
  EXPECT_EQ(Utf8Items(V), (std::vector<std::string>{"a", "A", "abc", "b", "B"}));
  EXPECT_EQ(V.Find(u"ABC"), -1);
  EXPECT_EQ(V.Find(u"abc"), 2);
  TBsRangeInt R{};
  // A missing value gives bsSortFoundBetweenItems with the neighbours' indices: "AB" falls after
  // "A" at 1 and before "abc" at 2.
  EXPECT_EQ(V.FindEx(u"AB", &R), bsSortFoundBetweenItems);
  EXPECT_EQ(R.Min, 1);
  EXPECT_EQ(R.Max, 2);
}

TEST(BsFastVectors, DuplicatesKeepTheirOrder) {
  TStrings V(false);
  // Duplicates are accepted by default, and each new equal item goes behind the existing equal
  // ones. So "x", "X", "x" keep the order they were added in, and FindEx reports the whole range
  // 1..3.
  for (const char16_t* S : {u"x", u"X", u"a", u"x"}) V.AddSorted(S);
  EXPECT_EQ(Utf8Items(V), (std::vector<std::string>{"a", "x", "X", "x"}));
  TBsRangeInt R{};
  EXPECT_EQ(V.FindEx(u"x", &R), bsSortFoundExactRange);
  EXPECT_EQ(R.Min, 1);
  EXPECT_EQ(R.Max, 3);
}

TEST(BsFastVectors, ItemsAndArrays) {
  TStrings V(false);
  // An empty vector has no item array at all.
  EXPECT_EQ(V.ItemArray(), nullptr);
  V.SetItemDynArray({u"x", u"", u"a longer string that is not stored in place"});
  EXPECT_EQ(V.Count(), 3);
  EXPECT_EQ(V.Items(2), u"a longer string that is not stored in place");
  PStringArray A = V.ItemArray();
  ASSERT_NE(A, nullptr);
  ASSERT_NE(A[0], nullptr);
  EXPECT_EQ(*A[0], u"x");
  EXPECT_EQ(A[1], nullptr);  // the empty string
  V.SetItems(1, u"y");
  EXPECT_EQ(V.Items(1), u"y");
  // Setting an item from its own value reads and writes the same slot; the item must come through
  // unchanged.
  V.SetItems(1, V.Items(1));
  EXPECT_EQ(V.Items(1), u"y");
  EXPECT_EQ(V.ItemDynArray(), (std::vector<std::u16string>{u"x", u"y", u"a longer string that is not stored in place"}));
  V.SetItemDynArray({u"only"});
  EXPECT_EQ(V.ItemDynArray(), std::vector<std::u16string>{u"only"});
  // An empty list clears the vector.
  V.SetItemDynArray({});
  EXPECT_EQ(V.Count(), 0);

  // With Count 0 every index is out of range for both getter and setter, and each raises its own
  // numbered check.
  EXPECT_BS_CHECK(V.Items(0), u"BsFastVector#9:TBsFastVector.ItemGet - index out of range");
  EXPECT_BS_CHECK(V.SetItems(0, u"z"), u"BsFastVector#10:TBsFastVector.ItemSet - index out of range");
}

TEST(BsFastVectors, ClassFlagsAndAssign) {
  const TBsClassFlags All = {bsClassFlagNoStreamInterface, bsClassFlagNoAssignInterface,
                             bsClassFlagNoDiffersInterface};
  EXPECT_EQ(OwnClassFlags(&TBsFastStringVector::StaticClass()), All);

  TStrings A(false), B(false);
  A.SetText(u"one\r\ntwo");
  B.Add(u"zero");
  B.Assign(&A);  // complies with the override rule: no check fails
  EXPECT_EQ(B.Text(), u"one\r\ntwo");
  // After Assign the two vectors hold the same items, so Differs returns an empty flag set.
  EXPECT_FALSE(BsFlagsAny(B.Differs(&A)));
  B.SetItems(1, u"TWO");  // equal without case
  EXPECT_FALSE(BsFlagsAny(B.Differs(&A)));
  B.SetItems(1, u"three");
  // A real change reports flag 4 alone.
  EXPECT_EQ(B.Differs(&A), BsFlagsOf({4}));
}

TEST(BsFastVectors, StreamProcedures) {
  TStrings V(false);
  V.Add(u"AB");
  V.Add(u"");
  const TBsVectorProcs& P = V.Procs();
  // Items are streamed at version 2 in the WriteString format: a 01h version byte, the length in
  // UTF-16 units as a VLI, then the units least significant byte first. So "AB" is 01 02 41 00 42
  // 00, and the empty item is 01 00.
  EXPECT_EQ(P.StreamItemVersion, 2);
  ASSERT_NE(P.StreamWriteProc, nullptr);
  ASSERT_NE(P.StreamReadProc, nullptr);

  TMemoryStream S;
  for (int32_t I = 0; I < V.Count(); ++I) P.StreamWriteProc(&V, V.GetItems(I), V.ItemSize(), 2, S, 0);
  const uint8_t Expected[] = {0x01, 0x02, 0x41, 0x00, 0x42, 0x00, 0x01, 0x00};
  ASSERT_EQ(S.Size(), int64_t(sizeof(Expected)));
  EXPECT_EQ(std::memcmp(S.Memory(), Expected, sizeof(Expected)), 0);

  // Reading replaces what the item held: version 2 reads the current format, older versions
  // the byte-counted ANSI format.
  S.SetPosition(0);
  // Reads the first string back into item 1, replacing the empty item.
  P.StreamReadProc(&V, V.GetItems(1), V.ItemSize(), 2, S, 0);
  EXPECT_EQ(V.Items(1), u"AB");
  const uint8_t Old[] = {0x02, 0x43, 0x44};
  TReadOnlyMemoryStream O(Old, sizeof(Old));
  // Version 1 reads a VLI byte count followed by single-byte characters: 02 43 44 gives "CD".
  P.StreamReadProc(&V, V.GetItems(0), V.ItemSize(), 1, O, 0);
  EXPECT_EQ(V.Items(0), u"CD");
}


// ---- Empty items ----------------------------------------------------------------------------------
// An empty item is stored as a null handle, so its view has no data pointer; it must compare as
// the empty string does. The literals below would hide that (their views have an address), so
// every comparison here involves an item stored in a vector or a default-constructed view.

TEST(BsFastVectors, EmptyItemsCompareLikeEmptyStrings) {
  struct Case {
    const char* Name;
    std::u16string A, B;  // an empty A or B is stored as a null handle
    int32_t Expected;
  } Cases[] = {
      {"empty vs empty", u"", u"", 0},  {"empty vs text", u"", u"a", -1}, {"text vs empty", u"a", u"", 1},
      {"empty vs upper", u"", u"A", -1}, {"upper vs empty", u"B", u"", 1},
  };
  // Every case runs both with and without case.
  for (bool CaseSensitive : {true, false}) {
    for (const auto& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (CaseSensitive ? ", with case" : ", without case"));
      TStrings V(CaseSensitive);
      V.Add(C.A);
      V.Add(C.B);
      // Compare runs the sort comparison on the two stored items, and IdentityProc must report
      // equality exactly when the comparison gives 0.
      EXPECT_EQ(V.Compare(0, 1, V.SortCompareProc(), 0), C.Expected);
      EXPECT_EQ(V.Procs().IdentityProc(&V, V.GetItems(0), V.GetItems(1), V.ItemSize()), C.Expected == 0);
      // The same through the comparison itself, with a view that has no address.
      const std::u16string_view A = C.A.empty() ? std::u16string_view() : std::u16string_view(C.A);
      const std::u16string_view B = C.B.empty() ? std::u16string_view() : std::u16string_view(C.B);
      EXPECT_EQ(TBsFastStringVector::CompareStrings(CaseSensitive, A, B), C.Expected);
    }
  }
}

TEST(BsFastVectors, EmptyItemsSortFirstAndAreFound) {
  for (bool CaseSensitive : {true, false}) {
    SCOPED_TRACE(CaseSensitive ? "with case" : "without case");
    TStrings V(CaseSensitive);
    // Although it is added in the middle, the empty item lands first in both modes.
    for (const char16_t* S : {u"b", u"", u"a"}) V.AddSorted(S);
    EXPECT_EQ(Utf8Items(V), (std::vector<std::string>{"", "a", "b"}));
    EXPECT_EQ(V.ItemArray()[0], nullptr);  // stored as a null handle
    EXPECT_EQ(V.Find(u""), 0);
    EXPECT_EQ(V.Find(u"a"), 1);
    EXPECT_EQ(V.Find(u"b"), 2);
    TBsRangeInt R{};
    // A single match gives bsSortFoundExactItem, with Min and Max both at its index.
    EXPECT_EQ(V.FindEx(u"", &R), bsSortFoundExactItem);
    EXPECT_EQ(R.Min, 0);
    EXPECT_EQ(R.Max, 0);
    // A second empty item goes behind the first.
    int32_t Dup = 99;
    // With duplicates accepted the second empty item is still inserted, at 1, while Dup points at
    // the equal item at 0.
    EXPECT_EQ(V.AddSorted(u"", &Dup), 1);
    EXPECT_EQ(Dup, 0);
    EXPECT_EQ(V.FindEx(u"", &R), bsSortFoundExactRange);
    EXPECT_EQ(R.Min, 0);
    EXPECT_EQ(R.Max, 1);
    EXPECT_EQ(Utf8Items(V), (std::vector<std::string>{"", "", "a", "b"}));
  }
}

TEST(BsFastVectors, EmptyItemIsADuplicateWhenDuplicatesAreRefused) {
  for (bool CaseSensitive : {true, false}) {
    SCOPED_TRACE(CaseSensitive ? "with case" : "without case");
    TStrings V(CaseSensitive);
    V.SetSortDuplicates(false);
    int32_t Dup = 99;
    // "a" goes to index 0. The empty item then sorts before it, also at 0, and is new, so Dup
    // becomes -1.
    EXPECT_EQ(V.AddSorted(u"a", &Dup), 0);
    EXPECT_EQ(V.AddSorted(u"", &Dup), 0);
    EXPECT_EQ(Dup, -1);
    EXPECT_EQ(V.AddSorted(u"", &Dup), -1);
    EXPECT_EQ(Dup, 0);
    // With case "A" is new and goes after "a" at 2. Without case it equals "a", which now sits at
    // 1, so it is refused.
    EXPECT_EQ(V.AddSorted(u"A", &Dup), CaseSensitive ? 2 : -1);
    EXPECT_EQ(Dup, CaseSensitive ? -1 : 1);
    EXPECT_EQ(V.Count(), CaseSensitive ? 3 : 2);
    EXPECT_EQ(V.Find(u""), 0);
  }
}

TEST(BsFastVectors, DiffersWithEmptyItems) {
  struct Case {
    const char* Name;
    std::vector<std::u16string> A, B;
    bool Differs;
  } Cases[] = {
      {"same items with an empty one", {u"", u"a"}, {u"", u"a"}, false},
      {"only empty items", {u"", u""}, {u"", u""}, false},
      {"empty against text", {u"", u"a"}, {u"a", u"a"}, true},
      {"text against empty", {u"a", u"b"}, {u"a", u""}, true},
  };
  for (bool CaseSensitive : {true, false}) {
    for (const auto& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (CaseSensitive ? ", with case" : ", without case"));
      TStrings A(CaseSensitive), B(CaseSensitive);
      A.SetItemDynArray(C.A);
      B.SetItemDynArray(C.B);
      // Differs is checked in both directions, since an empty item on either side must still count
      // as differing from text.
      EXPECT_EQ(A.Differs(&B), C.Differs ? BsFlagsOf({4}) : BsNoFlags());
      EXPECT_EQ(B.Differs(&A), C.Differs ? BsFlagsOf({4}) : BsNoFlags());
    }
  }
}

// ---- The vector's own items as arguments ----------------------------------------------------------
// A full block grows on the next insertion and the old block is freed; an item taken from the
// vector itself must be copied as it was before (under ASan a read of the old block fails).

std::vector<std::u16string> Numbered(int N) {
  std::vector<std::u16string> R;
  for (int I = 0; I < N; ++I) R.push_back(u"item " + IntToStr(I));
  return R;
}

TEST(BsFastVectors, OwnItemsAsArguments) {
  using TOp = int32_t (*)(TBsFastStringVector&);
  struct Case {
    const char* Name;
    int Count;  // items before the operation; 16 fills the block
    TOp Op;
    int32_t Result;
    std::vector<int> Expected;  // the numbers of the items afterwards; -1: the empty item
  } Cases[] = {
      // Through the base operations, with the address of an item slot (its handle).
      {"base Add, full block", 16,
       [](TBsFastStringVector& V) { return static_cast<TBsFastVector&>(V).Add(V.GetItems(5)); }, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 5}},
      {"base Add of the empty item, full block", 16,
       [](TBsFastStringVector& V) {
         // Empties slot 15 first so the base Add copies a null handle into the grown block; both
         // slot 15 and the new last item end up empty.
         V.SetItems(15, u"");
         return static_cast<TBsFastVector&>(V).Add(V.GetItems(15));
       },
       16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1, -1}},
      {"Insert at 0, full block", 16, [](TBsFastStringVector& V) { return V.Insert(0, V.GetItems(5)); },
       0, {5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"Insert before itself, full block", 16, [](TBsFastStringVector& V) { return V.Insert(5, V.GetItems(5)); },
       5, {0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"Insert at the end, full block", 16, [](TBsFastStringVector& V) { return V.Insert(16, V.GetItems(15)); },
       16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}},
      {"Insert before it, room left", 8, [](TBsFastStringVector& V) { return V.Insert(1, V.GetItems(6)); },
       1, {0, 6, 1, 2, 3, 4, 5, 6, 7}},
      {"base AddSorted, full block", 16,
       [](TBsFastStringVector& V) { return static_cast<TBsFastVector&>(V).AddSorted(V.GetItems(5)); },
       6, {0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      // Through the string operations, with the item's own string.
      {"Add, full block", 16, [](TBsFastStringVector& V) { return V.Add(*V.ItemArray()[5]); },
       16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 5}},
      {"AddSorted, full block", 16, [](TBsFastStringVector& V) { return V.AddSorted(*V.ItemArray()[5]); },
       6, {0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"SetItems, another item", 16,
       [](TBsFastStringVector& V) {
         // Copies item 5 over item 2. No growth happens, but the argument is a reference into the
         // vector's storage.
         V.SetItems(2, *V.ItemArray()[5]);
         return int32_t(0);
       },
       0, {0, 1, 5, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"SetItems, itself", 16,
       [](TBsFastStringVector& V) {
         // Assigning an item its own string must leave it as it was.
         V.SetItems(5, *V.ItemArray()[5]);
         return int32_t(0);
       },
       0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"Find, full block", 16, [](TBsFastStringVector& V) { return V.Find(*V.ItemArray()[5]); },
       5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"base Find, full block", 16,
       [](TBsFastStringVector& V) { return static_cast<TBsFastVector&>(V).Find(V.GetItems(5)); },
       5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TStrings V(true);
    // "item 10" sorts before "item 2": number the items in their sorted order instead.
    std::vector<std::u16string> Names = Numbered(C.Count);
    // Sorting with CompareStrings puts Names in the order that AddSorted and Find use. So Names[N]
    // is the item at index N, and an AddSorted of item 5 lands behind it at 6.
    std::sort(Names.begin(), Names.end(), [](const std::u16string& A, const std::u16string& B) {
      return TBsFastStringVector::CompareStrings(true, A, B) < 0;
    });
    V.SetItemDynArray(Names);
    // 16 items fill the block exactly, so in the 16-item cases an insertion must allocate a new
    // block; the 8-item case has room left.
    ASSERT_EQ(V.Allocated(), 16);
    EXPECT_EQ(C.Op(V), C.Result);
    std::vector<std::u16string> Expected;
    for (int N : C.Expected) Expected.push_back(N < 0 ? std::u16string() : Names[size_t(N)]);
    // Compares the whole contents, so both the inserted copy and the untouched items are checked.
    EXPECT_EQ(V.ItemDynArray(), Expected);
  }
}

}  // namespace
