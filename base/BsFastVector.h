// The base library's growable array: one contiguous block of items of a fixed size, described by
// the item size and the item procedures (how items are copied and compared). Append and insert,
// sorted insertion and binary search through a compare procedure, and copying and comparing
// against another vector through IPrivateVector.
//
// Items are raw blocks moved by memmove; an item type that owns resources must be a
// pointer-sized handle with a copy procedure. The block always holds one slot more than the
// capacity: the searches copy the prototype there as raw bytes, so the compare procedure always
// compares two stored items by index.
#pragma once

#include <cstdint>

#include "BsClasses.h"
#include "BsCommonList.h"
#include "BsTypes.h"

// A span of items: the address of the first and the length in bytes.
struct TBsFastVectorItemsEx {
  void* Address;
  intptr_t Size;
};

class TBsFastVector : public TBsObject, public IPrivateVector {
  BS_CLASS(TBsFastVector, TBsObject)

public:
  ~TBsFastVector() override;

  // Appends a copy of Item; the new item's index. Item may be one of the vector's own items:
  // it is copied as it was before the block grew.
  int32_t Add(const void* Item);
  // Inserts a copy of Item at Index (0..Count); returns Index. Item may be one of the vector's
  // own items: it is copied as it was before the block grew and the tail moved.
  int32_t Insert(int32_t Index, const void* Item);
  // Inserts Item behind all equal items; the new index, or -1 when SortDuplicates is false and
  // an equal item is present. DuplicateIndex receives the last equal item's index, or -1. Item
  // may be one of the vector's own items, as for Insert.
  int32_t AddSorted(const void* Item, int32_t* DuplicateIndex = nullptr);
  // The index of an equal item (whichever the bisection meets first), or -1.
  int32_t Find(const void* Item);
  // The widened search: the run of equal items, or the gap where Item belongs.
  TBsSortFound FindEx(const void* Item, PBsRangeInt Position = nullptr);
  // CompareProc on the items stored at IndexA and IndexB.
  int32_t Compare(int32_t IndexA, int32_t IndexB, TBsVectorCompareProc CompareProc, intptr_t Param);

  void ItemGet(int32_t Index, void* Item);
  void ItemSet(int32_t Index, const void* Item);
  bool IsIndex(int32_t Index) const { return Index >= 0 && Index < FCount; }
  // Removes every item; the number of items before.
  int32_t Clear();

  int32_t Count() const { return FCount; }
  // Fewer items release the removed ones through the copy procedure; more items are taken from
  // the spare capacity as they are (zero bytes after growth).
  void SetCount(int32_t Value);
  int32_t FirstIndex() const { return 0; }
  int32_t LastIndex() const { return FCount - 1; }
  TBsRangeInt Range() const { return BsRangeInt(FirstIndex(), LastIndex()); }
  intptr_t ItemSize() const { return FItemSize; }
  const TBsVectorProcs& Procs() const { return FProcs; }
  // The capacity in items (a value of BsRoundCapacity).
  int32_t Allocated() const { return FAllocated; }

  bool SortDuplicates() const { return FSortDuplicates; }
  void SetSortDuplicates(bool Value) { FSortDuplicates = Value; }
  TBsVectorCompareProc SortCompareProc() const { return FSortCompareProc; }
  void SetSortCompareProc(TBsVectorCompareProc Value) { FSortCompareProc = Value; }
  intptr_t SortParam() const { return FSortParam; }
  void SetSortParam(intptr_t Value) { FSortParam = Value; }

  // Direct access to the block for descendants and users that know the item type.
  void* GetItems(int32_t Index);
  TBsFastVectorItemsEx GetItemsEx(int32_t Index, int32_t Count);

  // Copies the items of a vector (IPrivateVector); returns the change flags of EndChange.
  TBsFlags Assign(TBsObject* Source, intptr_t Param = 0) override;
  // Flags: 1 different class, 2 different base index, 3 different count, 4 different content.
  TBsFlags Differs(TBsObject* From, intptr_t Param = 0) override;

  int32_t QueryInterface(const TGUID& IID, void** Obj) override;

  // IPrivateVector
  void GetItemSize(intptr_t* ItemSize) override;
  void GetBounds(int32_t* BaseIndex, int32_t* Count) override;
  void* GetItemsAddress(int32_t Index, int32_t Count) override;

protected:
  // Procs may be null: plain bytes compared byte for byte, no stream procedures.
  TBsFastVector(intptr_t ItemSize, const TBsVectorProcs* Procs);

private:
  class TSearchBracket;
  class TItemSnapshot;

  void SetProcs(const TBsVectorProcs* Procs);
  void Reallocate(int32_t Count);
  uint8_t* Slot(int32_t Index) const { return static_cast<uint8_t*>(FItems) + intptr_t(Index) * FItemSize; }
  // Whether the item at Item overlaps the vector's own block (capacity and spare slot).
  bool InBlock(const void* Item) const;
  void CopyItem(const void* Src, void* Dest);
  static int32_t CompareThunk(void* Instance, int32_t IndexA, int32_t IndexB, const void* CompareProc,
                              intptr_t Param);

  void* EmptyItem = nullptr;
  TBsSortCompareMethod CompareMethod;
  TBsVectorProcs FProcs;
  int32_t FAllocated = 0;
  int32_t FCount = 0;
  intptr_t FItemSize = 0;
  void* FItems = nullptr;
  bool FSortDuplicates = true;
  TBsVectorCompareProc FSortCompareProc = nullptr;
  intptr_t FSortParam = 0;
};
