/*
 * Tests the shared list helpers: capacity rounding, reallocation of item blocks with zero filling,
 * binary search over a sorted index range, sort direction, the vector-procedure builders and the
 * interface query helper. The search tests keep the items in a vector and store the prototype at
 * an index outside the searched range. They pass a compare method that records each (A, B) call,
 * so a test can check both the results and the operand order. Most searches are called both with
 * and without their optional out pointer. Failing preconditions are checked through
 * EXPECT_BS_CHECK against the expected message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BsCheckSupport.h"
#include "BsCommonList.h"

namespace {

// Zero stays zero, and any request up to 16, negative ones included, becomes 16. Larger requests
// round up to the next power of two up to 2048, and past that to the next multiple of 1024: 1000
// gives 1024, 2049 gives 3072 and 3073 gives 4096.
TEST(BsCommonList, RoundCapacity) {
  const std::pair<int32_t, int32_t> Cases[] = {
      {0, 0},       {1, 16},      {16, 16},     {17, 32},     {33, 64},     {1000, 1024},
      {1024, 1024}, {1025, 2048}, {2048, 2048}, {2049, 3072}, {-3, 16},     {INT32_MIN, 16},
      {64, 64},     {65, 128},    {513, 1024},  {3072, 3072}, {3073, 4096},
  };
  for (auto [Wanted, Capacity] : Cases) EXPECT_EQ(BsRoundCapacity(Wanted), Capacity) << "wanted " << Wanted;
}

// The arguments are block, item size, old count and new count. With 4-byte items, going from 0 to
// 3 allocates 12 zeroed bytes, going from 3 to 2 keeps the first 8 bytes, and a new count of 0
// frees the block and sets it to nullptr.
TEST(BsCommonList, ReallocGrowsWithZerosKeepsAndFrees) {
  void* Block = nullptr;
  BsDynamicAlloc_Realloc(Block, 4, 0, 3);
  ASSERT_NE(Block, nullptr);
  const uint8_t Zero[12] = {};
  EXPECT_EQ(std::memcmp(Block, Zero, 12), 0);

  std::memcpy(Block, "abcdefghijkl", 12);
  BsDynamicAlloc_Realloc(Block, 4, 3, 2);
  ASSERT_NE(Block, nullptr);
  EXPECT_EQ(std::memcmp(Block, "abcdefgh", 8), 0);

  // Growing again keeps the old content and zero-fills only what is new.
  BsDynamicAlloc_Realloc(Block, 4, 2, 4);
  EXPECT_EQ(std::memcmp(Block, "abcdefgh", 8), 0);
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(Block) + 8, Zero, 8), 0);

  BsDynamicAlloc_Realloc(Block, 4, 4, 0);
  EXPECT_EQ(Block, nullptr);
}

// Each failed check leaves Block unchanged, so a null block stays null and an owned block is still
// the caller's to free. The old count must agree with the pointer: a null block with a nonzero old
// count fails, and so does a non-null block with an old count of zero.
TEST(BsCommonList, ReallocChecksLeaveTheBlockAlone) {
  void* Block = nullptr;
  EXPECT_BS_CHECK(BsDynamicAlloc_Realloc(Block, 0, 0, 3), u"BsCommonList#1:BsDynamicAlloc_Realloc - invalid items size");
  EXPECT_BS_CHECK(BsDynamicAlloc_Realloc(Block, -4, 0, 3),
                  u"BsCommonList#1:BsDynamicAlloc_Realloc - invalid items size");
  EXPECT_BS_CHECK(BsDynamicAlloc_Realloc(Block, 4, -1, 3),
                  u"BsCommonList#2:BsDynamicAlloc_Realloc - invalid item counts");
  EXPECT_BS_CHECK(BsDynamicAlloc_Realloc(Block, 4, 0, -1),
                  u"BsCommonList#2:BsDynamicAlloc_Realloc - invalid item counts");
  // A null block that claims items.
  EXPECT_BS_CHECK(BsDynamicAlloc_Realloc(Block, 4, 2, 3),
                  u"BsCommonList#3:BsDynamicAlloc_Realloc - memory pointer disagrees to item count");
  EXPECT_EQ(Block, nullptr);

  // A block that claims no items.
  void* Owned = std::malloc(8);
  void* Held = Owned;
  EXPECT_BS_CHECK(BsDynamicAlloc_Realloc(Held, 4, 0, 3),
                  u"BsCommonList#3:BsDynamicAlloc_Realloc - memory pointer disagrees to item count");
  EXPECT_EQ(Held, Owned);
  std::free(Owned);
}

// Items of a searched range with the prototype stored behind them; the compare method records
// the operand order of every call.
struct TIntItems {
  // Item values addressed by index; the prototype is one of them.
  std::vector<int> Items;
  std::vector<std::pair<int32_t, int32_t>> Calls;
  // Last Param and CompareProc handed to Compare, kept to check that they arrive unchanged.
  intptr_t SeenParam = 0;
  const void* SeenProc = nullptr;

  // Compares item values by index and returns -1, 0 or 1; at() makes an index outside Items throw
  // instead of reading past the vector.
  static int32_t Compare(void* Instance, int32_t A, int32_t B, const void* CompareProc, intptr_t Param) {
    auto* Self = static_cast<TIntItems*>(Instance);
    Self->Calls.emplace_back(A, B);
    Self->SeenParam = Param;
    Self->SeenProc = CompareProc;
    const int X = Self->Items.at(size_t(A)), Y = Self->Items.at(size_t(B));
    return X < Y ? -1 : X > Y ? 1 : 0;
  }
  // Pairs the static Compare with this instance, which the search then passes back as Compare's
  // Instance argument.
  TBsSortCompareMethod Method() { return BsSortCompareMethod(&TIntItems::Compare, this); }
};

// Expected results for one table row: Find and FindInsert come from BsSort_Find, Found and Range
// from BsSort_FindEx, and LastEqual and LastEqualInsert from BsSort_FindInsertIndex.
struct SearchCase {
  std::vector<int> Items;
  TBsSortType SortType;
  int Prototype;
  int32_t Find, FindInsert;
  TBsSortFound Found;
  TBsRangeInt Range;
  int32_t LastEqual, LastEqualInsert;
};

// A search that finds nothing returns one before the range start, which is -1 here, and reports
// the two neighbours as Range: 35 in the ascending 10..50 gives {2, 3}. An exact hit widens to the
// whole run of equal items. FindInsertIndex returns the last equal item and the index after it, so
// 20 in AscRun gives 3 and 4.
TEST(BsCommonList, SearchOutcomes) {
  const std::vector<int> Asc = {10, 20, 30, 40, 50};
  const std::vector<int> AscRun = {10, 20, 20, 20, 50};
  const std::vector<int> DescRun = {50, 20, 20, 20, 10};
  const SearchCase Cases[] = {
      {Asc, bsSortTypeAscending, 5, -1, 0, bsSortFoundBeforeFirstItem, {-1, 0}, -1, 0},
      {Asc, bsSortTypeAscending, 55, -1, 5, bsSortFoundAfterLastItem, {4, 5}, -1, 5},
      {Asc, bsSortTypeAscending, 35, -1, 3, bsSortFoundBetweenItems, {2, 3}, -1, 3},
      {Asc, bsSortTypeAscending, 30, 2, 2, bsSortFoundExactItem, {2, 2}, 2, 3},
      {Asc, bsSortTypeAscending, 10, 0, 0, bsSortFoundExactItem, {0, 0}, 0, 1},
      {Asc, bsSortTypeAscending, 50, 4, 4, bsSortFoundExactItem, {4, 4}, 4, 5},
      // The bisection meets the middle one of the run first.
      {AscRun, bsSortTypeAscending, 20, 2, 2, bsSortFoundExactRange, {1, 3}, 3, 4},
      {DescRun, bsSortTypeDescending, 20, 2, 2, bsSortFoundExactRange, {1, 3}, 3, 4},
      {DescRun, bsSortTypeDescending, 35, -1, 1, bsSortFoundBetweenItems, {0, 1}, -1, 1},
      {DescRun, bsSortTypeDescending, 55, -1, 0, bsSortFoundBeforeFirstItem, {-1, 0}, -1, 0},
      {DescRun, bsSortTypeDescending, 5, -1, 5, bsSortFoundAfterLastItem, {4, 5}, -1, 5},
      {{7}, bsSortTypeAscending, 7, 0, 0, bsSortFoundExactItem, {0, 0}, 0, 1},
      {{7, 7}, bsSortTypeAscending, 7, 0, 0, bsSortFoundExactRange, {0, 1}, 1, 2},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(::testing::Message() << "prototype " << C.Prototype << " sort " << int(C.SortType));
    TIntItems V;
    V.Items = C.Items;
    V.Items.push_back(C.Prototype);
    // The prototype sits just past To, outside the searched range 0..To.
    const int32_t Proto = int32_t(C.Items.size());
    const int32_t To = Proto - 1;

    int32_t Ins = -99;
    EXPECT_EQ(BsSort_Find(C.SortType, Proto, 0, To, V.Method(), nullptr, 0, &Ins), C.Find);
    EXPECT_EQ(Ins, C.FindInsert);
    // Without an insert index the result is the same.
    EXPECT_EQ(BsSort_Find(C.SortType, Proto, 0, To, V.Method(), nullptr, 0, nullptr), C.Find);

    TBsRangeInt R{-99, -99};
    EXPECT_EQ(BsSort_FindEx(C.SortType, Proto, 0, To, V.Method(), nullptr, 0, &R), C.Found);
    EXPECT_EQ(R.Min, C.Range.Min);
    EXPECT_EQ(R.Max, C.Range.Max);
    EXPECT_EQ(BsSort_FindEx(C.SortType, Proto, 0, To, V.Method(), nullptr, 0, nullptr), C.Found);

    Ins = -99;
    EXPECT_EQ(BsSort_FindInsertIndex(C.SortType, Proto, 0, To, V.Method(), nullptr, 0, &Ins), C.LastEqual);
    EXPECT_EQ(Ins, C.LastEqualInsert);
    // Without an out index, FindInsertIndex is expected to return the plain bisection result
    // rather than the last equal item: 2 rather than 3 for AscRun.
    EXPECT_EQ(BsSort_FindInsertIndex(C.SortType, Proto, 0, To, V.Method(), nullptr, 0, nullptr), C.Find);
  }
}

// Because the range starts at 2, a miss returns From - 1 = 1 rather than -1, and a prototype
// before the first item reports {1, 2}. The value 25 falls between 20 and 30, at indices 3 and 4.
TEST(BsCommonList, SearchOfASubRangeWithThePrototypeInFront) {
  // The range 2..4 of {99, 98, 10, 20, 30}; the prototype stands at index 0.
  TIntItems V;
  V.Items = {25, 98, 10, 20, 30};
  int32_t Ins = 0;
  EXPECT_EQ(BsSort_Find(bsSortTypeAscending, 0, 2, 4, V.Method(), nullptr, 0, &Ins), 1);
  EXPECT_EQ(Ins, 4);
  TBsRangeInt R{};
  EXPECT_EQ(BsSort_FindEx(bsSortTypeAscending, 0, 2, 4, V.Method(), nullptr, 0, &R), bsSortFoundBetweenItems);
  EXPECT_EQ(R.Min, 3);
  EXPECT_EQ(R.Max, 4);
  V.Items[0] = 5;
  EXPECT_EQ(BsSort_FindEx(bsSortTypeAscending, 0, 2, 4, V.Method(), nullptr, 0, &R), bsSortFoundBeforeFirstItem);
  EXPECT_EQ(R.Min, 1);
  EXPECT_EQ(R.Max, 2);
}

// With From 3 above To 2 the range is empty. No compare runs, each search returns From - 1 = 2
// with insert index From = 3, and FindEx reports bsSortFoundNoItem.
TEST(BsCommonList, EmptyRangeComparesNothing) {
  TIntItems V;
  V.Items = {1, 2, 3, 4};
  int32_t Ins = -99;
  EXPECT_EQ(BsSort_Find(bsSortTypeAscending, 0, 3, 2, V.Method(), nullptr, 0, &Ins), 2);
  EXPECT_EQ(Ins, 3);
  TBsRangeInt R{};
  EXPECT_EQ(BsSort_FindEx(bsSortTypeAscending, 0, 3, 2, V.Method(), nullptr, 0, &R), bsSortFoundNoItem);
  EXPECT_EQ(R.Min, 2);
  EXPECT_EQ(R.Max, 3);
  Ins = -99;
  EXPECT_EQ(BsSort_FindInsertIndex(bsSortTypeAscending, 0, 3, 2, V.Method(), nullptr, 0, &Ins), 2);
  EXPECT_EQ(Ins, 3);
  EXPECT_TRUE(V.Calls.empty());
}

// The CompareProc pointer and Param given to the search reach the callback as they were passed.
TEST(BsCommonList, CompareProcAndParamPassUnchanged) {
  TIntItems V;
  V.Items = {1, 2, 3, 2};
  int Marker = 0;
  BsSort_Find(bsSortTypeAscending, 3, 0, 2, V.Method(), &Marker, 12345, nullptr);
  EXPECT_EQ(V.SeenProc, &Marker);
  EXPECT_EQ(V.SeenParam, 12345);
}

// A compare procedure whose result depends on the order of its operands: the first operand is
// compared with the prefix of the second that has the first operand's length.
struct TPrefixItems {
  std::vector<std::u16string> Items;
  std::vector<std::pair<int32_t, int32_t>> Calls;

  // X is compared against Y cut to X's length, so A against AB gives 0 but AB against A gives 1.
  static int32_t Compare(void* Instance, int32_t A, int32_t B, const void*, intptr_t) {
    auto* Self = static_cast<TPrefixItems*>(Instance);
    Self->Calls.emplace_back(A, B);
    const std::u16string& X = Self->Items.at(size_t(A));
    const std::u16string Y = Self->Items.at(size_t(B)).substr(0, X.size());
    return X.compare(Y) < 0 ? -1 : X.compare(Y) > 0 ? 1 : 0;
  }
};

// Index 5 holds the prototype AB, and the range 0..4 is searched. Bisection compares the prototype
// first and hits ABC, whose first two letters equal AB, so Find returns 2. Widening then puts the
// neighbour first and the prototype second.
TEST(BsCommonList, OrderDependentCompareSeesThePrototypeFirstThenSecond) {
  // Against the prototype AB: A matches only as first operand, ABD only as second.
  TPrefixItems V;
  V.Items = {u"A", u"AB", u"ABC", u"ABD", u"B", u"AB"};
  const TBsSortCompareMethod M = BsSortCompareMethod(&TPrefixItems::Compare, &V);

  EXPECT_EQ(BsSort_Find(bsSortTypeAscending, 5, 0, 4, M, nullptr, 0, nullptr), 2);
  ASSERT_FALSE(V.Calls.empty());
  for (auto [A, B] : V.Calls) EXPECT_EQ(A, 5) << "bisection: the prototype is the first operand";

  V.Calls.clear();
  TBsRangeInt R{};
  EXPECT_EQ(BsSort_FindEx(bsSortTypeAscending, 5, 0, 4, M, nullptr, 0, &R), bsSortFoundExactRange);
  // Widening down takes AB and A (A is a prefix of the prototype); widening up stops at ABD,
  // which would match with the operands exchanged.
  EXPECT_EQ(R.Min, 0);
  EXPECT_EQ(R.Max, 2);
  // The last three calls are the widening: down through 1 and 0, where the range ends, then up at
  // 3, which stops it.
  const std::vector<std::pair<int32_t, int32_t>> Widening(V.Calls.end() - 3, V.Calls.end());
  const std::vector<std::pair<int32_t, int32_t>> Expected = {{1, 5}, {0, 5}, {3, 5}};
  EXPECT_EQ(Widening, Expected);
}

// Each bad precondition fails before any compare call: a missing method, unsorted data, or a
// prototype index inside the searched range.
TEST(BsCommonList, SearchChecks) {
  TIntItems V;
  V.Items = {1, 2, 3, 4};
  EXPECT_BS_CHECK(BsSort_Find(bsSortTypeAscending, 3, 0, 2, TBsSortCompareMethod{}, nullptr, 0, nullptr),
                  u"BsCommonList#18:BsSort_Find - no compare method");
  EXPECT_BS_CHECK(BsSort_Find(bsSortTypeNone, 3, 0, 2, V.Method(), nullptr, 0, nullptr),
                  u"BsCommonList#19:BsSort_Find - not available on unsorted data");
  EXPECT_BS_CHECK(BsSort_Find(bsSortTypeAscending, 2, 0, 2, V.Method(), nullptr, 0, nullptr),
                  u"BsCommonList#20:BsSort_Find - find prototype index");
  // The widened and the insert searches fail through the binary search.
  EXPECT_BS_CHECK(BsSort_FindEx(bsSortTypeNone, 3, 0, 2, V.Method(), nullptr, 0, nullptr),
                  u"BsCommonList#19:BsSort_Find - not available on unsorted data");
  int32_t Ins = 0;
  EXPECT_BS_CHECK(BsSort_FindInsertIndex(bsSortTypeAscending, 0, 0, 2, V.Method(), nullptr, 0, &Ins),
                  u"BsCommonList#20:BsSort_Find - find prototype index");
  EXPECT_TRUE(V.Calls.empty());
}

// Ascending gives 1 and descending gives -1; none, or any value outside the enumeration, gives 0.
TEST(BsCommonList, SortDirection) {
  EXPECT_EQ(BsSortDirection(bsSortTypeAscending), 1);
  EXPECT_EQ(BsSortDirection(bsSortTypeDescending), -1);
  EXPECT_EQ(BsSortDirection(bsSortTypeNone), 0);
  EXPECT_EQ(BsSortDirection(TBsSortType(7)), 0);
}

// Copy and identity procs for int items; the list object and the parameter are ignored.
void CopyInt(TBsObject*, const void* Src, void* Dest, intptr_t) { std::memcpy(Dest, Src, sizeof(int)); }
bool SameInt(TBsObject*, const void* A, const void* B, intptr_t) { return std::memcmp(A, B, sizeof(int)) == 0; }

// The full builder stores all five fields as given. The copy-only form leaves the other procs null
// and sets StreamItemVersion to -1.
TEST(BsCommonList, VectorProcsBuilders) {
  TBsVectorProcs P = BsVectorProcs(&SameInt, &CopyInt, nullptr, nullptr, 3);
  EXPECT_EQ(P.IdentityProc, &SameInt);
  EXPECT_EQ(P.CopyProc, &CopyInt);
  EXPECT_EQ(P.StreamReadProc, nullptr);
  EXPECT_EQ(P.StreamWriteProc, nullptr);
  EXPECT_EQ(P.StreamItemVersion, 3);

  TBsVectorProcs Q = BsVectorProcs(&CopyInt);
  EXPECT_EQ(Q.IdentityProc, nullptr);
  EXPECT_EQ(Q.CopyProc, &CopyInt);
  EXPECT_EQ(Q.StreamReadProc, nullptr);
  EXPECT_EQ(Q.StreamWriteProc, nullptr);
  EXPECT_EQ(Q.StreamItemVersion, -1);
}

// An interface that answers only to IPrivateVector's identifier and counts its references.
class TCountingIntf : public virtual IInterface {
public:
  // Reference count, raised by a successful query and by _AddRef and lowered by _Release.
  int32_t Refs = 0;
  bool Answer = true;
  int32_t QueryInterface(const TGUID& IID, void** Obj) override {
    // Only IID_IPrivateVector succeeds, handing out this and taking one reference; any other
    // identifier fails and still writes a non-null value to Obj.
    if (Answer && IID == IID_IPrivateVector) {
      *Obj = this;
      ++Refs;
      return BS_S_OK;
    }
    *Obj = reinterpret_cast<void*>(uintptr_t(1));  // garbage that BsSupports must not hand out
    return BS_E_NOINTERFACE;
  }
  int32_t _AddRef() override { return ++Refs; }
  int32_t _Release() override { return --Refs; }
};

// For a null object or an unsupported identifier, BsSupports returns false and sets the out
// pointer to nullptr, even when the query wrote something else into it. A successful query keeps
// the one reference it took, so Refs is 1, and a failed query leaves the count alone.
TEST(BsCommonList, Supports) {
  void* Intf = reinterpret_cast<void*>(uintptr_t(1));
  EXPECT_FALSE(BsSupports(nullptr, IID_IPrivateVector, &Intf));
  EXPECT_EQ(Intf, nullptr);

  TCountingIntf Obj;
  EXPECT_TRUE(BsSupports(&Obj, IID_IPrivateVector, &Intf));
  EXPECT_EQ(Intf, static_cast<void*>(&Obj));
  EXPECT_EQ(Obj.Refs, 1);

  EXPECT_FALSE(BsSupports(&Obj, IID_IInterface, &Intf));
  EXPECT_EQ(Intf, nullptr);
  EXPECT_EQ(Obj.Refs, 1);
}

}  // namespace
