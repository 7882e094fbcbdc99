/*
 * Tests for the vector of fixed-size raw items: growth and shrinking of its block, item insertion
 * and removal, searches with a compare procedure, item access checks, the IPrivateVector
 * interface, Assign and Differs. Int items use a null procedure set, so items are plain bytes.
 * TRes handles use CopyRes and SameRes, and the BsFastVectorRes fixture counts live heap values to
 * catch leaks and double releases. SpareSlotIsZero checks that the slot behind the last item is
 * zero again after each operation. TOtherVector and TBasedItems give Assign and Differs sources
 * that match in layout but differ in class or in base index.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "BsCheckSupport.h"
#include "BsFastVector.h"
#include "BsProcs.h"

namespace {

// Compares two ints read through the item pointers and returns -1, 0 or 1. The object and the two
// trailing arguments are ignored; comparing instead of subtracting keeps the sign right for any
// two ints.
int32_t CompareInts(TBsObject*, const void* A, const void* B, intptr_t, intptr_t) {
  const int X = *static_cast<const int*>(A), Y = *static_cast<const int*>(B);
  return X < Y ? -1 : X > Y ? 1 : 0;
}

// Reset to 0 by a test before a search, so the test can prove how many comparisons the search
// made.
int GCompareCalls = 0;
// Forwards to CompareInts after counting the call.
int32_t CountingCompare(TBsObject* V, const void* A, const void* B, intptr_t S, intptr_t P) {
  ++GCompareCalls;
  return CompareInts(V, A, B, S, P);
}

using TIntVector = TBsInstance<TBsFastVector>;

// Copies every item out with ItemGet, which checks each index. The result is sized to Count first
// so each &R[I] is valid, and each item is assumed to be an int.
std::vector<int> Items(TBsFastVector& V) {
  std::vector<int> R(size_t(V.Count()));
  for (int32_t I = 0; I < V.Count(); ++I) V.ItemGet(I, &R[size_t(I)]);
  return R;
}

// The spare slot behind the last item (the prototype slot of the searches).
bool SpareSlotIsZero(TBsFastVector& V) {
  // With no block there is no spare slot, so there is nothing that could be non-zero.
  if (V.Allocated() == 0) return true;
  // The spare slot starts Count * ItemSize bytes into the block; for 3 int items that is byte 12.
  const uint8_t* Items = static_cast<const uint8_t*>(V.GetItemsAddress(0, 0));
  const uint8_t* Slot = Items + intptr_t(V.Count()) * V.ItemSize();
  for (intptr_t I = 0; I < V.ItemSize(); ++I)
    if (Slot[I] != 0) return false;
  return true;
}

// An item type that owns a resource: a handle to a heap value, null for the empty item. The
// copy procedure releases what the destination held; the number of live values shows leaks
// and double releases.
struct TRes {
  int Value;
};
// Goes up on each new TRes made by CopyRes and down on each delete. TearDown expects it back at 0.
int GLive = 0;
// Counts copy-procedure calls, so a test can tell a copied item from a raw move.
int GCopyCalls = 0;
// When set, CopyRes throws before it touches the destination, so the destination still holds its
// old handle.
bool GCopyThrows = false;

// Copy procedure for handle items. It releases the value the destination held, then clones the
// source value, or leaves the destination null when the source is null.
void CopyRes(TBsObject*, const void* Src, void* Dest, intptr_t) {
  ++GCopyCalls;
  if (GCopyThrows) throw std::runtime_error("copy failed");
  TRes* S = *static_cast<TRes* const*>(Src);
  TRes*& D = *static_cast<TRes**>(Dest);
  // Copying a handle onto itself must return here; otherwise D, which is also S, would be deleted
  // and then read.
  if (S == D) return;
  if (D != nullptr) {
    delete D;
    --GLive;
  }
  D = nullptr;
  if (S != nullptr) {
    D = new TRes(*S);
    ++GLive;
  }
}
// Items are the same when their values match, and a null handle counts as value 0. Two distinct
// handles holding equal values are therefore the same item.
bool SameRes(TBsObject*, const void* A, const void* B, intptr_t) {
  TRes* X = *static_cast<TRes* const*>(A);
  TRes* Y = *static_cast<TRes* const*>(B);
  return (X ? X->Value : 0) == (Y ? Y->Value : 0);
}
// Orders handles by value, with null counted as 0. The small test values keep the difference in
// range.
int32_t CompareRes(TBsObject*, const void* A, const void* B, intptr_t, intptr_t) {
  TRes* X = *static_cast<TRes* const*>(A);
  TRes* Y = *static_cast<TRes* const*>(B);
  return (X ? X->Value : 0) - (Y ? Y->Value : 0);
}

// Builds the procedure set from SameRes and CopyRes; the other arguments are null and -1.
TBsVectorProcs ResProcs() { return BsVectorProcs(&SameRes, &CopyRes, nullptr, nullptr, -1); }

class BsFastVectorRes : public ::testing::Test {
protected:
  // The counters are globals, so each test starts them afresh.
  void SetUp() override {
    GLive = 0;
    GCopyCalls = 0;
    GCopyThrows = false;
  }
  void TearDown() override { EXPECT_EQ(GLive, 0) << "values leaked or released twice"; }
  // Hands the vector the address of a handle to a stack value. CopyRes clones it onto the heap, so
  // the stack value may go out of scope afterwards.
  static void AddValue(TBsFastVector& V, int Value) {
    TRes R{Value};
    TRes* H = &R;
    V.Add(&H);
  }
  // Reads the handle stored at Index; an empty item reads as 0.
  static int ValueAt(TBsFastVector& V, int32_t Index) {
    TRes* H = *static_cast<TRes**>(V.GetItems(Index));
    return H ? H->Value : 0;
  }
};

// A second vector class with the same layout, for Differs across classes.
class TOtherVector : public TBsFastVector {
  BS_CLASS(TOtherVector, TBsFastVector)
public:
  static TBsClassFlags ClassFlags() { return {bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface}; }

protected:
  // Protected, so instances come from TBsInstance or BsCreate, as for the base class.
  TOtherVector(intptr_t ItemSize, const TBsVectorProcs* Procs) : TBsFastVector(ItemSize, Procs) {}
};
BS_CLASS_IMPL(TOtherVector, TBsFastVector)

// An object that offers IPrivateVector with a base index other than 0.
class TBasedItems : public TBsObject, public IPrivateVector {
  BS_CLASS(TBasedItems, TBsObject)
public:
  static TBsClassFlags ClassFlags() { return {bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface}; }
  // Values served through IPrivateVector at indexes 1 to 3.
  int Data[3] = {1, 2, 3};
  // Only IID_IPrivateVector is answered here; every other interface is left to the base class.
  int32_t QueryInterface(const TGUID& IID, void** Obj) override {
    if (IID == IID_IPrivateVector) {
      *Obj = static_cast<IPrivateVector*>(this);
      return BS_S_OK;
    }
    return TBsObject::QueryInterface(IID, Obj);
  }
  void GetItemSize(intptr_t* S) override {
    if (S) *S = sizeof(int);
  }
  // Either pointer may be null, and a null one is skipped; the base index is 1 and the count is 3.
  void GetBounds(int32_t* B, int32_t* C) override {
    if (B) *B = 1;
    if (C) *C = 3;
  }
  // Subtracts the base, so index 1 maps to Data[0].
  void* GetItemsAddress(int32_t Index, int32_t) override { return &Data[Index - 1]; }

protected:
  TBasedItems() = default;
};
BS_CLASS_IMPL(TBasedItems, TBsObject)

// ---- Layout and capacity -------------------------------------------------------------------------

TEST(BsFastVector, NewVectorIsEmpty) {
  // A null procedure set: items are copied and dropped as raw bytes.
  TIntVector V(sizeof(int), nullptr);
  EXPECT_EQ(V.Count(), 0);
  EXPECT_EQ(V.FirstIndex(), 0);
  // LastIndex is Count - 1, so an empty vector gives -1 and Range gives {0, -1}.
  EXPECT_EQ(V.LastIndex(), -1);
  EXPECT_EQ(V.Range().Min, 0);
  EXPECT_EQ(V.Range().Max, -1);
  // No block exists until the first growth.
  EXPECT_EQ(V.Allocated(), 0);
  EXPECT_EQ(V.GetItemsEx(0, 0).Address, nullptr);
  EXPECT_TRUE(V.SortDuplicates());
  EXPECT_EQ(V.SortCompareProc(), nullptr);
  EXPECT_EQ(V.SortParam(), 0);
  EXPECT_EQ(V.Procs().CopyProc, nullptr);
  EXPECT_EQ(V.Procs().StreamItemVersion, -1);
  EXPECT_EQ(V.ClassType(), &TBsFastVector::StaticClass());
}

// The figures show the rule: at least 16 slots, doubling up to 1024, then whole steps of 1024. So
// 17 items need 32 slots and 2049 items need 3072.
TEST(BsFastVector, GrowthFollowsTheCapacityRule) {
  TIntVector V(sizeof(int), nullptr);
  const std::pair<int, int32_t> Figures[] = {{1, 16}, {16, 16}, {17, 32}, {33, 64}, {1024, 1024},
                                             {1025, 2048}, {2048, 2048}, {2049, 3072}};
  int Added = 0;
  for (auto [Count, Capacity] : Figures) {
    while (Added < Count) {
      // Add returns the index of the new item, here the number of items added before it.
      EXPECT_EQ(V.Add(&Added), Added);
      ++Added;
    }
    EXPECT_EQ(V.Allocated(), Capacity) << "after " << Count << " items";
    EXPECT_TRUE(SpareSlotIsZero(V));
  }
  // The item at 2048 has gone through several reallocations and still holds its value.
  EXPECT_EQ(Items(V)[2048], 2048);
}

TEST(BsFastVector, CountChangesGrowAndShrink) {
  TIntVector V(sizeof(int), nullptr);
  // 100 items round up to a capacity of 128, and the new items are zero.
  V.SetCount(100);
  EXPECT_EQ(V.Allocated(), 128);
  EXPECT_EQ(Items(V), std::vector<int>(100, 0));
  V.SetCount(40);  // 40 * 4 is not below 128
  EXPECT_EQ(V.Allocated(), 128);
  V.SetCount(100);
  V.SetCount(24);  // 24 * 4 < 128
  // After the shrink, capacity is what growth from empty to 24 items would give: 32.
  EXPECT_EQ(V.Allocated(), 32);
  V.SetCount(0);
  // A count of 0 frees the block entirely.
  EXPECT_EQ(V.Allocated(), 0);
  EXPECT_EQ(V.GetItemsEx(0, 0).Address, nullptr);
}

TEST(BsFastVector, GrowthAfterShrinkClearsFromTheOldCapacityOn) {
  TIntVector V(sizeof(int), nullptr);
  V.SetCount(100);
  for (int I = 0; I < 100; ++I) {
    const int Value = I + 1;
    V.ItemSet(I, &Value);
  }
  V.SetCount(24);  // capacity 32; slot 32, the new spare slot, keeps the bytes of item 32
  ASSERT_EQ(V.Allocated(), 32);
  // 40 items exceed capacity 32, so the block grows to 64. Slots 24 to 31 keep their old bytes (25
  // to 32), while slot 32 onward is cleared.
  V.SetCount(40);  // capacity 64
  ASSERT_EQ(V.Allocated(), 64);
  std::vector<int> Expected(40, 0);
  // Within the old capacity the removed items show their old bytes; from the old capacity on
  // (the old spare slot included) growth has cleared them.
  for (int I = 0; I < 32; ++I) Expected[size_t(I)] = I + 1;
  EXPECT_EQ(Items(V), Expected);
}

// Without a copy procedure, removal only lowers the count. Regrowing within the capacity brings
// the old values 4 and 5 back.
TEST(BsFastVector, RemovedRawItemsAreNotCleared) {
  TIntVector V(sizeof(int), nullptr);
  for (int I = 1; I <= 5; ++I) V.Add(&I);
  V.SetCount(3);
  V.SetCount(5);
  EXPECT_EQ(Items(V), (std::vector<int>{1, 2, 3, 4, 5}));
  // Clear returns the count it removed, 5 here.
  EXPECT_EQ(V.Clear(), 5);
  EXPECT_EQ(V.Count(), 0);
}

// With CopyRes, items cut off by SetCount are released, taking the live count from 5 to 3. Slots
// regained by growth hold null handles.
TEST_F(BsFastVectorRes, RemovedItemsAreReleasedAndSlotsHoldTheEmptyItem) {
  const TBsVectorProcs P = ResProcs();
  TIntVector V(sizeof(TRes*), &P);
  for (int I = 1; I <= 5; ++I) AddValue(V, I);
  EXPECT_EQ(GLive, 5);
  V.SetCount(3);
  EXPECT_EQ(GLive, 3);
  V.SetCount(5);
  EXPECT_EQ(*static_cast<TRes**>(V.GetItems(3)), nullptr);
  EXPECT_EQ(*static_cast<TRes**>(V.GetItems(4)), nullptr);
}

TEST_F(BsFastVectorRes, DestructorReleasesEveryItem) {
  const TBsVectorProcs P = ResProcs();
  {
    // The vector is owned by the result of BsCreate, so leaving the block destroys it; the live
    // count then shows whether all 40 values were released.
    auto V = BsCreate<TBsFastVector>(sizeof(TRes*), &P);
    for (int I = 0; I < 40; ++I) AddValue(*V, I);
    EXPECT_EQ(GLive, 40);
  }
  EXPECT_EQ(GLive, 0);
}

TEST(BsFastVector, ZeroItemSizeFailsOnFirstGrowth) {
  // Construction accepts item size 0; the check fires only when Add first grows the block.
  TIntVector V(0, nullptr);
  int X = 1;
  EXPECT_BS_CHECK(V.Add(&X), u"BsCommonList#1:BsDynamicAlloc_Realloc - invalid items size");
}

TEST(BsFastVector, ChecksLetPassByTheHookLeaveTheVectorIntact) {
  // Without a raising hook a failed check returns; the operation must then not go on and
  // touch memory it does not have.
  TBsPassingChecks Passing;
  // For both invalid sizes, every operation that would grow is refused: Add and Insert return -1,
  // SetCount changes nothing and Find finds nothing.
  for (intptr_t Size : {intptr_t(0), intptr_t(-4)}) {
    TIntVector V(Size, nullptr);
    int X = 1;
    EXPECT_EQ(V.Add(&X), -1);
    EXPECT_EQ(V.Insert(0, &X), -1);
    V.SetCount(5);
    EXPECT_EQ(V.Count(), 0);
    EXPECT_EQ(V.Allocated(), 0);
    EXPECT_EQ(V.Find(&X), -1);
  }
  TIntVector V(sizeof(int), nullptr);
  int X = 1;
  V.Add(&X);
  // Index 3 is beyond Count 1, and index 1 is out of range for the get and set calls below. Each
  // call is skipped after its check, so the vector still holds {1}.
  V.Insert(3, &X);
  int Y = 0;
  V.ItemGet(1, &Y);
  V.ItemSet(1, &Y);
  EXPECT_EQ(V.GetItems(1), nullptr);
  EXPECT_EQ(V.GetItemsEx(0, 2).Address, nullptr);
  EXPECT_EQ(V.Find(&X), 0);  // no compare procedure: no match, no call
  EXPECT_EQ(Items(V), std::vector<int>{1});
  EXPECT_TRUE(SpareSlotIsZero(V));
  // The checks did fail; they were only let through.
  EXPECT_FALSE(TBsPassingChecks::Messages().empty());
}

// ---- Insert ----------------------------------------------------------------------------------------

TEST(BsFastVector, InsertPositions) {
  TIntVector V(sizeof(int), nullptr);
  int A = 1, B = 2, C = 3, D = 4;
  // Insert returns the index the new item now has.
  EXPECT_EQ(V.Insert(0, &B), 0);
  EXPECT_EQ(V.Insert(0, &A), 0);
  EXPECT_EQ(V.Insert(2, &D), 2);  // at Count: appends
  EXPECT_EQ(V.Insert(2, &C), 2);
  EXPECT_EQ(Items(V), (std::vector<int>{1, 2, 3, 4}));

  // -1 and Count + 1 are both refused, and the items are left as they were.
  for (int32_t Bad : {-1, 5}) {
    EXPECT_BS_CHECK(V.Insert(Bad, &A), u"BsFastVector#13:TBsFastVector.Insert - invalid index");
    EXPECT_EQ(Items(V), (std::vector<int>{1, 2, 3, 4}));
  }
  // Inserting across a growth step keeps every item.
  TIntVector W(sizeof(int), nullptr);
  for (int I = 0; I < 16; ++I) W.Add(&I);
  int Front = -1;
  // 16 items fill the block, so inserting at 0 grows it to 32 while shifting every item one place
  // on.
  W.Insert(0, &Front);
  EXPECT_EQ(W.Allocated(), 32);
  std::vector<int> Expected = {-1};
  for (int I = 0; I < 16; ++I) Expected.push_back(I);
  EXPECT_EQ(Items(W), Expected);
}

// The tail is shifted as raw handles and only the new item goes through CopyRes. One copy call and
// 5 live values prove that no item was cloned or released during the shift.
TEST_F(BsFastVectorRes, InsertCopiesOnlyTheNewItem) {
  const TBsVectorProcs P = ResProcs();
  TIntVector V(sizeof(TRes*), &P);
  for (int I = 1; I <= 4; ++I) AddValue(V, I * 10);
  GCopyCalls = 0;
  TRes R{15};
  TRes* H = &R;
  V.Insert(1, &H);
  EXPECT_EQ(GCopyCalls, 1);
  EXPECT_EQ(GLive, 5);
  const int Expected[] = {10, 15, 20, 30, 40};
  for (int I = 0; I < 5; ++I) EXPECT_EQ(ValueAt(V, I), Expected[I]);
}


// ---- The vector's own items as arguments ------------------------------------------------------------
// The item handed to Add, Insert or AddSorted may be one of the vector's own. A full block grows
// first and the old block is freed; an insertion moves the tail. The item must be copied as it
// was before either (under ASan a read of the old block fails).

TEST(BsFastVector, OwnItemsAsArguments) {
  using TOp = int32_t (*)(TBsFastVector&);
  struct Case {
    const char* Name;
    int Count;  // items 0, 10, 20, ... before the operation; 16 fills the block
    TOp Op;
    int32_t Result;
    std::vector<int> Expected;
  } Cases[] = {
      {"Add, full block", 16, [](TBsFastVector& V) { return V.Add(V.GetItems(5)); },
       16, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 50}},
      {"Add of the last item, full block", 16, [](TBsFastVector& V) { return V.Add(V.GetItems(15)); },
       16, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 150}},
      {"Insert at 0, full block", 16, [](TBsFastVector& V) { return V.Insert(0, V.GetItems(5)); },
       0, {50, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}},
      {"Insert before itself, full block", 16, [](TBsFastVector& V) { return V.Insert(5, V.GetItems(5)); },
       5, {0, 10, 20, 30, 40, 50, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}},
      {"Insert behind it, full block", 16, [](TBsFastVector& V) { return V.Insert(12, V.GetItems(3)); },
       12, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 30, 120, 130, 140, 150}},
      {"Insert at the end, full block", 16, [](TBsFastVector& V) { return V.Insert(16, V.GetItems(0)); },
       16, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 0}},
      {"Insert before it, room left", 8, [](TBsFastVector& V) { return V.Insert(1, V.GetItems(6)); },
       1, {0, 60, 10, 20, 30, 40, 50, 60, 70}},
      {"Insert of the last item at 0, room left", 15, [](TBsFastVector& V) { return V.Insert(0, V.GetItems(14)); },
       0, {140, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140}},
      {"AddSorted, full block", 16, [](TBsFastVector& V) { return V.AddSorted(V.GetItems(5)); },
       6, {0, 10, 20, 30, 40, 50, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}},
      {"AddSorted of the last item, full block", 16, [](TBsFastVector& V) { return V.AddSorted(V.GetItems(15)); },
       16, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 150}},
      {"AddSorted refused, full block",
       16,
       [](TBsFastVector& V) {
         // 50 is already present and duplicates are refused, so AddSorted returns -1 and adds
         // nothing.
         V.SetSortDuplicates(false);
         return V.AddSorted(V.GetItems(5));
       },
       -1, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}},
      {"ItemSet from another item", 16,
       [](TBsFastVector& V) {
         // The source is a slot in the same block as the destination.
         V.ItemSet(2, V.GetItems(9));
         return int32_t(0);
       },
       0, {0, 10, 90, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}},
      {"Find, full block", 16, [](TBsFastVector& V) { return V.Find(V.GetItems(7)); },
       7, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}},
      {"FindEx, full block", 16, [](TBsFastVector& V) { return int32_t(V.FindEx(V.GetItems(7))); },
       int32_t(bsSortFoundExactItem), {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}},
  };
  // Each case starts from items 0, 10, 20, and so on. For Count 8, 15 or 16 the capacity is 16, so
  // a case with Count 16 must grow before it can add.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TIntVector V(sizeof(int), nullptr);
    V.SetSortCompareProc(&CompareInts);
    for (int I = 0; I < C.Count; ++I) {
      const int Value = I * 10;
      V.Add(&Value);
    }
    // ASSERT ends the case if the setup did not produce the block size the case depends on.
    ASSERT_EQ(V.Allocated(), 16);
    EXPECT_EQ(C.Op(V), C.Result);
    EXPECT_EQ(Items(V), C.Expected);
    EXPECT_TRUE(SpareSlotIsZero(V));
  }
}

TEST(BsFastVector, OwnLargeItemsAsArguments) {
  // Items larger than the copy kept on the stack.
  struct TBig {
    int Value;
    char Fill[252];
  };
  // Each item is 256 bytes.
  TIntVector V(sizeof(TBig), nullptr);
  for (int I = 0; I < 16; ++I) {
    TBig B{};
    B.Value = I;
    std::memset(B.Fill, 'a' + I, sizeof(B.Fill));
    V.Add(&B);
  }
  ASSERT_EQ(V.Allocated(), 16);
  // The block is full, so Add grows it and the copy of item 3 lands at index 16.
  EXPECT_EQ(V.Add(V.GetItems(3)), 16);
  // After the insert, the copy of item 3 has moved from 16 to 17 and the old items sit at 1 to 16.
  EXPECT_EQ(V.Insert(0, V.GetItems(10)), 0);  // the item at 10 before the insertion
  auto At = [&V](int32_t I) { return *static_cast<const TBig*>(V.GetItems(I)); };
  EXPECT_EQ(At(0).Value, 10);
  EXPECT_EQ(At(0).Fill[251], 'a' + 10);
  EXPECT_EQ(At(17).Value, 3);
  EXPECT_EQ(At(17).Fill[0], 'a' + 3);
  for (int I = 0; I < 16; ++I) EXPECT_EQ(At(I + 1).Value, I);
}

// ---- Searches --------------------------------------------------------------------------------------

TEST(BsFastVector, SearchesOnAnEmptyVector) {
  // Both searches return before any comparison: Find gives -1 and FindEx gives NoItem with range
  // {-1, 0}.
  TIntVector V(sizeof(int), nullptr);
  V.SetSortCompareProc(&CountingCompare);
  GCompareCalls = 0;
  int X = 5;
  EXPECT_EQ(V.Find(&X), -1);
  TBsRangeInt R{};
  EXPECT_EQ(V.FindEx(&X, &R), bsSortFoundNoItem);
  EXPECT_EQ(R.Min, -1);
  EXPECT_EQ(R.Max, 0);
  EXPECT_EQ(GCompareCalls, 0);

  // AddSorted on an empty vector needs no compare procedure.
  TIntVector W(sizeof(int), nullptr);
  int32_t Dup = 99;
  // On an empty vector the item goes to index 0 and Dup is -1, meaning no equal item was found.
  EXPECT_EQ(W.AddSorted(&X, &Dup), 0);
  EXPECT_EQ(Dup, -1);
  EXPECT_EQ(W.Count(), 1);
}

// The result is the index the item was inserted at, or -1 when it was refused. Dup is the index of
// an equal item already present, or -1. For item 3 with duplicates allowed, the item goes in after
// both 3s, at index 3, and Dup reports index 2.
TEST(BsFastVector, AddSortedWithAndWithoutDuplicates) {
  struct Case {
    bool Duplicates;
    int Item;
    int32_t Result, Duplicate;
    std::vector<int> After;
  } Cases[] = {
      {true, 3, 3, 2, {1, 3, 3, 3, 5}},
      {false, 3, -1, 2, {1, 3, 3, 5}},
      {true, 4, 3, -1, {1, 3, 3, 4, 5}},
      {false, 4, 3, -1, {1, 3, 3, 4, 5}},
      {true, 0, 0, -1, {0, 1, 3, 3, 5}},
      {true, 9, 4, -1, {1, 3, 3, 5, 9}},
      {false, 1, -1, 0, {1, 3, 3, 5}},
      {false, 5, -1, 3, {1, 3, 3, 5}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(::testing::Message() << "item " << C.Item << " duplicates " << C.Duplicates);
    TIntVector V(sizeof(int), nullptr);
    V.SetSortCompareProc(&CompareInts);
    for (int I : {1, 3, 3, 5}) V.Add(&I);
    V.SetSortDuplicates(C.Duplicates);
    int32_t Dup = 99;
    EXPECT_EQ(V.AddSorted(&C.Item, &Dup), C.Result);
    EXPECT_EQ(Dup, C.Duplicate);
    EXPECT_EQ(Items(V), C.After);
    EXPECT_TRUE(SpareSlotIsZero(V));
  }
}

TEST(BsFastVector, EqualKeysKeepTheOrderOfAddition) {
  // Sorted by the high digit only: equal keys stay in the order they were added.
  TIntVector V(sizeof(int), nullptr);
  // The key is the item divided by Param, so 31 has key 3 and 12 has key 1. Each new item goes
  // behind the items with an equal key, which gives 12, 11, 13, 31, 33, 32.
  V.SetSortCompareProc([](TBsObject*, const void* A, const void* B, intptr_t, intptr_t Param) -> int32_t {
    return *static_cast<const int*>(A) / int(Param) - *static_cast<const int*>(B) / int(Param);
  });
  V.SetSortParam(10);
  for (int I : {31, 12, 33, 11, 32, 13}) V.AddSorted(&I);
  EXPECT_EQ(Items(V), (std::vector<int>{12, 11, 13, 31, 33, 32}));
}

// For a miss, FindEx gives the indexes on either side of the place the item would go, for example
// {3, 4} for 35. For a hit it gives the range of equal items, {1, 3} for 20. Find returns an index
// inside that range, 2 here.
TEST(BsFastVector, FindAndFindExLeaveTheVectorAsItWas) {
  TIntVector V(sizeof(int), nullptr);
  V.SetSortCompareProc(&CompareInts);
  for (int I : {10, 20, 20, 20, 50}) V.Add(&I);
  struct Case {
    int Item;
    int32_t Find;
    TBsSortFound Found;
    TBsRangeInt Range;
  } Cases[] = {
      {5, -1, bsSortFoundBeforeFirstItem, {-1, 0}}, {20, 2, bsSortFoundExactRange, {1, 3}},
      {35, -1, bsSortFoundBetweenItems, {3, 4}},    {55, -1, bsSortFoundAfterLastItem, {4, 5}},
      {50, 4, bsSortFoundExactItem, {4, 4}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Item);
    EXPECT_EQ(V.Find(&C.Item), C.Find);
    TBsRangeInt R{};
    EXPECT_EQ(V.FindEx(&C.Item, &R), C.Found);
    EXPECT_EQ(R.Min, C.Range.Min);
    EXPECT_EQ(R.Max, C.Range.Max);
    EXPECT_EQ(V.Count(), 5);
    EXPECT_EQ(Items(V), (std::vector<int>{10, 20, 20, 20, 50}));
    EXPECT_TRUE(SpareSlotIsZero(V));
  }
}

TEST_F(BsFastVectorRes, FailedSearchDropsThePrototype) {
  // No compare procedure: the search fails inside the bracket, which must restore the count and
  // drop the raw prototype copy without releasing it.
  const TBsVectorProcs P = ResProcs();
  TIntVector V(sizeof(TRes*), &P);
  AddValue(V, 1);
  AddValue(V, 2);
  TRes R{7};
  TRes* H = &R;
  // Find and AddSorted fail in the same compare step, so both report the same
  // TBsFastVector.Compare message.
  EXPECT_BS_CHECK(V.Find(&H), u"BsFastVector#25:TBsFastVector.Compare - no compare function");
  EXPECT_BS_CHECK(V.AddSorted(&H), u"BsFastVector#25:TBsFastVector.Compare - no compare function");
  EXPECT_EQ(V.Count(), 2);
  EXPECT_TRUE(SpareSlotIsZero(V));
  // The prototype was held as a raw handle, so no clone was made and none released.
  EXPECT_EQ(GLive, 2);

  // A compare procedure that raises is handled the same way.
  V.SetSortCompareProc([](TBsObject*, const void*, const void*, intptr_t, intptr_t) -> int32_t {
    throw std::runtime_error("compare failed");
  });
  // The exception from the compare procedure passes out of FindEx, but the count is still restored
  // first.
  EXPECT_THROW(V.FindEx(&H), std::runtime_error);
  EXPECT_EQ(V.Count(), 2);
  EXPECT_TRUE(SpareSlotIsZero(V));

  V.SetSortCompareProc(&CompareRes);
  // 7 sorts behind 1 and 2, at index 2. One new live value shows that only the added item was
  // cloned.
  EXPECT_EQ(V.AddSorted(&H), 2);
  EXPECT_EQ(ValueAt(V, 2), 7);
  EXPECT_EQ(GLive, 3);
}

// ---- Item access and checks ------------------------------------------------------------------------

TEST(BsFastVector, ItemAccessAndChecks) {
  TIntVector V(sizeof(int), nullptr);
  for (int I : {7, 8, 9}) V.Add(&I);
  int X = 42;
  V.ItemSet(1, &X);
  int Y = 0;
  V.ItemGet(1, &Y);
  EXPECT_EQ(Y, 42);
  EXPECT_EQ(*static_cast<int*>(V.GetItems(2)), 9);
  EXPECT_TRUE(V.IsIndex(0));
  EXPECT_TRUE(V.IsIndex(2));
  EXPECT_FALSE(V.IsIndex(3));
  EXPECT_FALSE(V.IsIndex(-1));

  TBsFastVectorItemsEx Span = V.GetItemsEx(1, 2);
  EXPECT_EQ(Span.Address, V.GetItems(1));
  EXPECT_EQ(Span.Size, intptr_t(2 * sizeof(int)));
  // Index 99 is accepted too as long as the count is 0.
  EXPECT_EQ(V.GetItemsEx(3, 0).Size, 0);  // Count 0: the index is not tested
  EXPECT_EQ(V.GetItemsEx(99, 0).Size, 0);

  EXPECT_BS_CHECK(V.ItemGet(3, &Y), u"BsFastVector#9:TBsFastVector.ItemGet - index out of range");
  EXPECT_BS_CHECK(V.ItemSet(-1, &Y), u"BsFastVector#10:TBsFastVector.ItemSet - index out of range");
  EXPECT_BS_CHECK(V.GetItems(3), u"BsFastVector#31:TBsFastVector.GetItems - index out of range");
  EXPECT_BS_CHECK(V.GetItemsEx(0, -1), u"BsFastVector#32:TBsFastVector.GetItemsEx - invalid count");
  // Items 2 and 3 would run past the last index, 2.
  EXPECT_BS_CHECK(V.GetItemsEx(2, 2), u"BsFastVector#33:TBsFastVector.GetItemsEx - invalid range");
  EXPECT_BS_CHECK(V.GetItemsEx(-1, 1), u"BsFastVector#33:TBsFastVector.GetItemsEx - invalid range");
  // GetItemsAddress reports through GetItemsEx, so it is range-checked the same way.
  EXPECT_BS_CHECK(V.GetItemsAddress(1, 3), u"BsFastVector#33:TBsFastVector.GetItemsEx - invalid range");
  EXPECT_BS_CHECK(V.Compare(0, 3, &CompareInts, 0), u"BsFastVector#24:TBsFastVector.Compare - index out of range");
  EXPECT_BS_CHECK(V.Compare(0, 1, nullptr, 0), u"BsFastVector#25:TBsFastVector.Compare - no compare function");
  // Compares item 0 (42 after the ItemSet above) with item 1 (9)...
  EXPECT_LT(V.Compare(0, 1, &CompareInts, 0), 0);
}

TEST(BsFastVector, PrivateVectorInterface) {
  TIntVector V(sizeof(int), nullptr);
  for (int I : {7, 8, 9}) V.Add(&I);
  void* P = nullptr;
  ASSERT_TRUE(BsSupports(&V, IID_IPrivateVector, &P));
  auto* Intf = static_cast<IPrivateVector*>(P);
  intptr_t Size = 0;
  int32_t Base = -1, Count = -1;
  Intf->GetItemSize(&Size);
  Intf->GetBounds(&Base, &Count);
  // Null out-pointers are accepted and skipped.
  Intf->GetBounds(nullptr, nullptr);
  Intf->GetItemSize(nullptr);
  EXPECT_EQ(Size, intptr_t(sizeof(int)));
  EXPECT_EQ(Base, 0);
  EXPECT_EQ(Count, 3);
  EXPECT_EQ(*static_cast<int*>(Intf->GetItemsAddress(2, 1)), 9);
  // Not counted: references neither extend nor end its life.
  EXPECT_EQ(Intf->_Release(), -1);
  // A reference count of -1 means the object is not reference-counted.
  EXPECT_EQ(V.RefCount(), -1);
}

// ---- Assign and Differs ----------------------------------------------------------------------------

TEST(BsFastVector, AssignChecksItemSizeAndBaseIndexFirst) {
  TIntVector V(sizeof(int), nullptr);
  int X = 5;
  V.Add(&X);
  TBsInstance<TBsFastVector> Wide(sizeof(int64_t), nullptr);
  // The item size is compared first, so the items are not touched and the change bracket closes
  // again.
  EXPECT_BS_CHECK(V.Assign(&Wide), u"BsFastVector#6:TBsFastVector.Assign - different item sizes");
  TBsInstance<TBasedItems> Based;
  // A source whose base index is not 0 is refused just the same.
  EXPECT_BS_CHECK(V.Assign(&Based), u"BsFastVector#7:TBsFastVector.Assign - FastVector does not support BaseIndex");
  EXPECT_EQ(Items(V), std::vector<int>{5});
  EXPECT_EQ(V.ChangeLocks(), 0);
  EXPECT_BS_CHECK(V.Differs(&Wide), u"BsFastVector#8:TBsFastVector.Differs - different item sizes");
}

TEST(BsFastVector, AssignFromAnObjectThatIsNoVectorChangesNothing) {
  TIntVector V(sizeof(int), nullptr);
  int X = 5;
  V.Add(&X);
  TBsInstance<TBsObject> O;
  // A source with no vector interface leaves the items as they were, and Assign returns empty
  // flags.
  EXPECT_FALSE(BsFlagsAny(V.Assign(&O)));
  EXPECT_EQ(Items(V), std::vector<int>{5});
  EXPECT_BS_CHECK(V.Assign(nullptr), u"BsClasses#6:TBsObject.Assign - cannot assign properties from NIL instance");
  // Assign from null is refused by the base-class check.
  EXPECT_EQ(V.ChangeLocks(), 0);  // the bracket closed on the failure
}

TEST(BsFastVector, AssignRawItems) {
  TIntVector A(sizeof(int), nullptr), B(sizeof(int), nullptr);
  for (int I = 0; I < 20; ++I) A.Add(&I);
  int X = 99;
  B.Add(&X);
  EXPECT_FALSE(BsFlagsAny(B.Assign(&A)));
  EXPECT_EQ(Items(B), Items(A));
  // The copy takes the capacity that growth to 20 items gives: 32.
  EXPECT_EQ(B.Allocated(), 32);
  TIntVector Empty(sizeof(int), nullptr);
  B.Assign(&Empty);
  EXPECT_EQ(B.Count(), 0);
}

// Five goes from 5 items to 3. Two values are released, and three are overwritten by CopyRes, each
// releasing one value and cloning one, so 8 live values become 6.
TEST_F(BsFastVectorRes, AssignReleasesSurplusItemsAndCopiesTheRest) {
  const TBsVectorProcs P = ResProcs();
  TIntVector Three(sizeof(TRes*), &P), Five(sizeof(TRes*), &P);
  for (int I = 1; I <= 3; ++I) AddValue(Three, I);
  for (int I = 11; I <= 15; ++I) AddValue(Five, I);
  EXPECT_EQ(GLive, 8);
  Five.Assign(&Three);
  EXPECT_EQ(Five.Count(), 3);
  EXPECT_EQ(GLive, 6);
  for (int I = 0; I < 3; ++I) EXPECT_EQ(ValueAt(Five, I), I + 1);
  // Each vector owns its own copies.
  EXPECT_NE(*static_cast<TRes**>(Five.GetItems(0)), *static_cast<TRes**>(Three.GetItems(0)));
  // Assigning a vector to itself keeps its items.
  Five.Assign(&Five);
  EXPECT_EQ(GLive, 6);
  EXPECT_EQ(ValueAt(Five, 2), 3);
}

TEST_F(BsFastVectorRes, AssignClosesItsBracketWhenACopyFails) {
  const TBsVectorProcs P = ResProcs();
  TIntVector A(sizeof(TRes*), &P), B(sizeof(TRes*), &P);
  AddValue(A, 1);
  GCopyThrows = true;
  EXPECT_THROW(B.Assign(&A), std::runtime_error);
  GCopyThrows = false;
  // The exception passed through Assign, yet its change bracket was closed.
  EXPECT_EQ(B.ChangeLocks(), 0);
}

TEST(BsFastVector, AssignReportsThePendingChangesOfAnEnclosingBracket) {
  // Assign records no flags of its own; outside a bracket its result is empty, inside one it
  // is whatever is pending.
  TIntVector A(sizeof(int), nullptr), B(sizeof(int), nullptr);
  EXPECT_FALSE(BsFlagsAny(B.Assign(&A)));
  B.BeginChange();
  EXPECT_FALSE(BsFlagsAny(B.Assign(&A)));
  // The bracket opened by Assign has closed again, leaving only the outer lock.
  EXPECT_EQ(B.ChangeLocks(), 1);
  B.EndChange();
}

TEST(BsFastVector, DiffersFlags) {
  // The vectors made here are temporaries, alive until the end of the full expression in which
  // Differs reads them.
  auto Make = [](std::vector<int> Values) {
    auto V = BsCreate<TBsFastVector>(sizeof(int), nullptr);
    for (int I : Values) V->Add(&I);
    return V;
  };
  auto A = Make({1, 2, 3});
  EXPECT_FALSE(BsFlagsAny(A->Differs(Make({1, 2, 3}).get())));
  // A longer vector gives flags 3 and 4, while the same count with a different item (just below)
  // gives flag 4 alone.
  EXPECT_EQ(A->Differs(Make({1, 2, 3, 4}).get()), BsFlagsOf({3, 4}));
  EXPECT_EQ(A->Differs(Make({1, 2, 4}).get()), BsFlagsOf({4}));
  EXPECT_FALSE(BsFlagsAny(Make({})->Differs(Make({}).get())));

  TBsInstance<TOtherVector> Other(sizeof(int), nullptr);
  for (int I : {1, 2, 3}) Other.Add(&I);
  // Same items in another vector class give flag 1 only.
  EXPECT_EQ(A->Differs(&Other), BsFlagsOf({1}));

  TBsInstance<TBasedItems> Based;
  // TBasedItems holds the same values 1, 2, 3 but a different base index and a different class,
  // and gives flags 1, 2 and 4.
  EXPECT_EQ(A->Differs(&Based), BsFlagsOf({1, 2, 4}));

  TBsInstance<TBsObject> O;
  EXPECT_EQ(A->Differs(&O), BsFlagsOf({1}));
}

TEST_F(BsFastVectorRes, DiffersUsesTheIdentityProcedure) {
  const TBsVectorProcs P = ResProcs();
  TIntVector A(sizeof(TRes*), &P), B(sizeof(TRes*), &P);
  for (int I : {1, 2}) {
    AddValue(A, I);
    AddValue(B, I);
  }
  // Different handles, equal values: no difference.
  EXPECT_FALSE(BsFlagsAny(A.Differs(&B)));
  TRes R{9};
  TRes* H = &R;
  // The copy releases the old value 2 in B, so B's item 1 now holds 9 and Differs reports flag 4.
  B.ItemSet(1, &H);
  EXPECT_EQ(A.Differs(&B), BsFlagsOf({4}));
}

}  // namespace
