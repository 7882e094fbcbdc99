/*
 * Implements the shared vector helpers: an interface query that leaves null on failure, an
 * index-based binary search whose direction comes from the sort type, its widening to a run of
 * equal items or to a gap, an insert-position search built on both, capacity rounding, and a
 * checked reallocation that zeroes grown space. The searches never see item values: every
 * comparison goes through the compare method on two indexes, and each search checks its
 * preconditions through BsAssert.
 */
#include "BsCommonList.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "BsError.h"
#include "runtime/Exceptions.h"

namespace {

bool InRange(int32_t Value, int32_t Min, int32_t Max) { return Min <= Value && Value <= Max; }

}  // namespace

bool BsSupports(IInterface* Instance, const TGUID& IID, void** Intf) {
  *Intf = nullptr;
  // A success code with a null result still counts as failure, and Intf is cleared again so that a
  // failing QueryInterface leaves nothing behind.
  if (Instance != nullptr && Instance->QueryInterface(IID, Intf) >= 0 && *Intf != nullptr) return true;
  *Intf = nullptr;
  return false;
}

TBsSortCompareMethod BsSortCompareMethod(TBsSortCompareFunc Code, void* Instance) {
  TBsSortCompareMethod M;
  M.Code = Code;
  M.Data = Instance;
  return M;
}

int32_t BsSortDirection(TBsSortType SortType) {
  switch (SortType) {
    case bsSortTypeAscending: return 1;
    case bsSortTypeDescending: return -1;
    default: return 0;
  }
}

int32_t BsSort_Find(TBsSortType SortType, int32_t PrototypeIndex, int32_t FromIndex, int32_t ToIndex,
                    const TBsSortCompareMethod& CompareMethod, const void* CompareProc, intptr_t Param,
                    int32_t* InsertIndex) {
  BsAssert(CompareMethod.Assigned(), u"BsCommonList#18:BsSort_Find - no compare method");
  BsAssert(SortType != bsSortTypeNone, u"BsCommonList#19:BsSort_Find - not available on unsorted data");
  BsAssert(!InRange(PrototypeIndex, FromIndex, ToIndex), u"BsCommonList#20:BsSort_Find - find prototype index");
  // A hook that lets a failed check pass gets the "not found" answer without a comparison.
  if (!CompareMethod.Assigned() || SortType == bsSortTypeNone || InRange(PrototypeIndex, FromIndex, ToIndex)) {
    if (InsertIndex != nullptr) *InsertIndex = FromIndex;
    return FromIndex - 1;
  }
  const int32_t Direction = BsSortDirection(SortType);

  int32_t Lo = FromIndex;
  int32_t Hi = ToIndex;
  while (Lo < Hi) {
    // Computed in 64 bits so that ranges near the ends of the 32-bit range cannot overflow;
    // the division truncates toward zero.
    int32_t Mid = int32_t((int64_t(Lo) + int64_t(Hi)) / 2);
    // Multiplying by Direction flips the sign for descending data, so one ascending bisection
    // serves both orders.
    int32_t R = Direction * CompareMethod(PrototypeIndex, Mid, CompareProc, Param);
    if (R == 0) {
      Lo = Mid;
      Hi = Mid;
    } else if (R < 0) {
      Hi = Mid - 1;
    } else {
      Lo = Mid + 1;
    }
  }

  // The bisection can end with Hi below Lo, so Lo is compared once more to learn whether the
  // prototype belongs at Lo or after it. Example: items 10, 20 and 30 at 0..2 with prototype 25:
  // Mid 1 gives R > 0, so Lo becomes 2 and the loop stops; 30 then gives R < 0, so InsertIndex is
  // 2 and the result is -1. Prototype 35 ends with R > 0 and InsertIndex 3.
  int32_t R;
  if (InRange(Lo, FromIndex, ToIndex))
    R = Direction * CompareMethod(PrototypeIndex, Lo, CompareProc, Param);
  else
    R = -1;  // only for an empty range

  if (InsertIndex != nullptr) *InsertIndex = R > 0 ? Lo + 1 : Lo;
  return R == 0 ? Lo : FromIndex - 1;
}

TBsSortFound BsSort_FindEx(TBsSortType SortType, int32_t PrototypeIndex, int32_t FromIndex, int32_t ToIndex,
                           const TBsSortCompareMethod& CompareMethod, const void* CompareProc, intptr_t Param,
                           PBsRangeInt Position) {
  int32_t Ins = 0;
  const int32_t Idx =
      BsSort_Find(SortType, PrototypeIndex, FromIndex, ToIndex, CompareMethod, CompareProc, Param, &Ins);
  const int32_t Direction = BsSortDirection(SortType);

  TBsRangeInt Range;
  TBsSortFound Found;
  if (InRange(Idx, FromIndex, ToIndex)) {
    // The neighbour is the first operand and the prototype the second while widening.
    Range = BsRangeInt(Idx, Idx);
    while (Range.Min > FromIndex && Direction * CompareMethod(Range.Min - 1, PrototypeIndex, CompareProc, Param) == 0)
      --Range.Min;
    while (Range.Max < ToIndex && Direction * CompareMethod(Range.Max + 1, PrototypeIndex, CompareProc, Param) == 0)
      ++Range.Max;
    Found = Range.Min == Range.Max ? bsSortFoundExactItem : bsSortFoundExactRange;
  } else {
    // When nothing is found, Range is the pair of indexes around the insert position, and
    // whichever end falls outside FromIndex..ToIndex decides the outcome. Example: items at 0..2
    // and InsertIndex 3 give Range 2..3; only After holds, so the result is
    // bsSortFoundAfterLastItem. An empty range has InsertIndex FromIndex, so both flags are set.
    Range = BsRangeInt(Ins - 1, Ins);
    const bool Before = Range.Min < FromIndex;
    const bool After = Range.Max > ToIndex;
    if (Before)
      Found = After ? bsSortFoundNoItem : bsSortFoundBeforeFirstItem;
    else
      Found = After ? bsSortFoundAfterLastItem : bsSortFoundBetweenItems;
  }
  if (Position != nullptr) *Position = Range;
  return Found;
}

int32_t BsSort_FindInsertIndex(TBsSortType SortType, int32_t PrototypeIndex, int32_t FromIndex, int32_t ToIndex,
                               const TBsSortCompareMethod& CompareMethod, const void* CompareProc, intptr_t Param,
                               int32_t* InsertIndex) {
  if (InsertIndex == nullptr)
    return BsSort_Find(SortType, PrototypeIndex, FromIndex, ToIndex, CompareMethod, CompareProc, Param, nullptr);
  TBsRangeInt Range;
  switch (BsSort_FindEx(SortType, PrototypeIndex, FromIndex, ToIndex, CompareMethod, CompareProc, Param, &Range)) {
    case bsSortFoundExactItem:
    case bsSortFoundExactRange:
      *InsertIndex = Range.Max + 1;
      return Range.Max;
    default:
      *InsertIndex = Range.Max;
      return FromIndex - 1;
  }
}

int32_t BsRoundCapacity(int32_t Count) {
  if (Count == 0) return 0;
  if (Count <= 16) return 16;
  if (Count <= 1024) {
    // From 17 to 1024 the capacity doubles from 32 until it reaches Count: 100 gives 128.
    int32_t C = 32;
    while (Count > C) C *= 2;
    return C;
  }
  // In 64 bits: the multiple of 1024 at or above the largest counts still fits the result.
  int64_t C = (int64_t(Count) + 1023) / 1024 * 1024;
  // Above 1024, Count rounds up to a multiple of 1024: 1025 gives 2048. A rounded value beyond
  // INT32_MAX is clamped to the largest multiple of 1024 that fits.
  return C > INT32_MAX ? int32_t(INT32_MAX / 1024 * 1024) : int32_t(C);
}

void BsDynamicAlloc_Realloc(void*& Block, intptr_t ItemSize, int32_t OldCount, int32_t NewCount) {
  BsAssert(ItemSize > 0, u"BsCommonList#1:BsDynamicAlloc_Realloc - invalid items size");
  BsAssert(OldCount >= 0 && NewCount >= 0, u"BsCommonList#2:BsDynamicAlloc_Realloc - invalid item counts");
  BsAssert((Block != nullptr) == (OldCount > 0),
           u"BsCommonList#3:BsDynamicAlloc_Realloc - memory pointer disagrees to item count");
  // A hook that lets a failed check pass must not lead to a wild reallocation.
  if (ItemSize <= 0 || OldCount < 0 || NewCount < 0 || (Block != nullptr) != (OldCount > 0)) return;

  // The byte size must fit a pointer-sized integer (it always does on 64-bit targets).
  const uint64_t NewSize = uint64_t(NewCount) * uint64_t(ItemSize);
  // The division check catches a product that wrapped in 64 bits; the PTRDIFF_MAX bound keeps byte
  // offsets within pointer arithmetic.
  if (NewSize / uint64_t(ItemSize) != uint64_t(NewCount) || NewSize > uint64_t(PTRDIFF_MAX))
    throw EOutOfMemory(u"Out of memory");

  if (NewSize == 0) {
    std::free(Block);
    Block = nullptr;
    return;
  }
  // std::realloc leaves the old block untouched when it fails, so Block still holds valid memory
  // when EOutOfMemory is thrown.
  void* P = std::realloc(Block, size_t(NewSize));
  if (P == nullptr) throw EOutOfMemory(u"Out of memory");
  Block = P;
  // Only growth is zeroed, because realloc leaves the added bytes undetermined; a shrink has no
  // added bytes to fill.
  if (NewCount > OldCount) {
    const size_t OldSize = size_t(OldCount) * size_t(ItemSize);
    std::memset(static_cast<uint8_t*>(Block) + OldSize, 0, size_t(NewSize) - OldSize);
  }
}

TBsVectorProcs BsVectorProcs(TBsVectorIdentityProc IdentityProc, TBsVectorCopyProc CopyProc,
                             TBsVectorStreamReadProc StreamReadProc, TBsVectorStreamWriteProc StreamWriteProc,
                             int32_t StreamItemVersion) {
  TBsVectorProcs P;
  P.IdentityProc = IdentityProc;
  P.CopyProc = CopyProc;
  P.StreamReadProc = StreamReadProc;
  P.StreamWriteProc = StreamWriteProc;
  P.StreamItemVersion = StreamItemVersion;
  return P;
}

TBsVectorProcs BsVectorProcs(TBsVectorCopyProc CopyProc) {
  // Builds the record with only the copy procedure: no identity or stream procedures, and stream
  // version -1.
  return BsVectorProcs(nullptr, CopyProc, nullptr, nullptr, -1);
}
