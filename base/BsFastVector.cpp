#include "BsFastVector.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BsError.h"
#include "BsProcs.h"
#include "runtime/Exceptions.h"

BS_CLASS_IMPL(TBsFastVector, TBsObject)

namespace {

// Moves Size bytes between possibly overlapping blocks.
void MoveBytes(const void* Source, void* Dest, intptr_t Size) {
  if (Size > 0) std::memmove(Dest, Source, size_t(Size));
}

// An interface reference released on every path.
class TPrivateVectorRef {
public:
  explicit TPrivateVectorRef(TBsObject* Obj) {
    void* P = nullptr;
    if (BsSupports(Obj, IID_IPrivateVector, &P)) FIntf = static_cast<IPrivateVector*>(P);
  }
  ~TPrivateVectorRef() {
    if (FIntf) FIntf->_Release();
  }
  TPrivateVectorRef(const TPrivateVectorRef&) = delete;
  TPrivateVectorRef& operator=(const TPrivateVectorRef&) = delete;
  IPrivateVector* operator->() const { return FIntf; }
  explicit operator bool() const { return FIntf != nullptr; }

private:
  IPrivateVector* FIntf = nullptr;
};

}  // namespace

// The search bracket: the spare slot behind the last item becomes the last index and holds a
// raw copy of the prototype for the duration of a search. The destructor drops the copy
// without the copy procedure and restores the count, also when the search raises, so the
// vector never keeps the prototype as an item.
class TBsFastVector::TSearchBracket {
public:
  TSearchBracket(TBsFastVector& V, const void* Item) : FV(V) {
    std::memcpy(FV.Slot(FV.FCount), Item, size_t(FV.FItemSize));
    ++FV.FCount;
  }
  ~TSearchBracket() {
    --FV.FCount;
    std::memset(FV.Slot(FV.FCount), 0, size_t(FV.FItemSize));
  }
  TSearchBracket(const TSearchBracket&) = delete;
  TSearchBracket& operator=(const TSearchBracket&) = delete;

private:
  TBsFastVector& FV;
};

// The item handed to an operation that grows the block or moves items in it. When the item lies
// in the vector's own block, a raw copy of its bytes, taken before anything changes, stands in
// for it: growth may free the old block, and an insertion moves the item to another slot. The
// copy refers to the same resources as the item (items are moved as raw bytes, never released
// by growth or by the move), so the copy procedure can take its share from it.
class TBsFastVector::TItemSnapshot {
public:
  TItemSnapshot(const TBsFastVector& V, const void* Item) : FItem(Item) {
    if (!V.InBlock(Item)) return;
    uint8_t* Buf = FLocal;
    if (size_t(V.FItemSize) > sizeof(FLocal)) {
      FHeap.reset(new uint8_t[size_t(V.FItemSize)]);
      Buf = FHeap.get();
    }
    std::memcpy(Buf, Item, size_t(V.FItemSize));
    FItem = Buf;
  }
  TItemSnapshot(const TItemSnapshot&) = delete;
  TItemSnapshot& operator=(const TItemSnapshot&) = delete;
  const void* Item() const { return FItem; }

private:
  alignas(std::max_align_t) uint8_t FLocal[64];
  std::unique_ptr<uint8_t[]> FHeap;
  const void* FItem;
};

bool TBsFastVector::InBlock(const void* Item) const {
  if (FItems == nullptr || Item == nullptr || FItemSize <= 0) return false;
  const auto Begin = reinterpret_cast<uintptr_t>(FItems);
  const auto End = Begin + uintptr_t(FAllocated + 1) * uintptr_t(FItemSize);
  const auto P = reinterpret_cast<uintptr_t>(Item);
  return P < End && P + uintptr_t(FItemSize) > Begin;
}

TBsFastVector::TBsFastVector(intptr_t ItemSize, const TBsVectorProcs* Procs) {
  CompareMethod = BsSortCompareMethod(&TBsFastVector::CompareThunk, this);
  if (ItemSize > 0) {
    EmptyItem = std::calloc(1, size_t(ItemSize));
    if (EmptyItem == nullptr) throw EOutOfMemory(u"Out of memory");
  }
  SetProcs(Procs);
  FItemSize = ItemSize;
}

TBsFastVector::~TBsFastVector() {
  SetCount(0);
  std::free(EmptyItem);
  EmptyItem = nullptr;
}

void TBsFastVector::SetProcs(const TBsVectorProcs* Procs) {
  if (Procs != nullptr)
    FProcs = *Procs;
  else
    FProcs = BsVectorProcs(nullptr, nullptr, nullptr, nullptr, -1);
}

void TBsFastVector::Reallocate(int32_t Count) {
  const int32_t C = BsRoundCapacity(Count > FCount ? Count : FCount);
  if (C == FAllocated) return;
  // The old count handed over is the old capacity, so on growth every slot from there on, the
  // old spare slot included, is zero bytes. After a shrink without a copy procedure that spare
  // slot may still hold the bytes of a removed item, which must not reappear as a new item.
  BsDynamicAlloc_Realloc(FItems, FItemSize, FAllocated, C > 0 ? C + 1 : 0);
  // A failed check that an assertion hook let pass leaves the block as it was.
  if ((FItems != nullptr) == (C > 0)) FAllocated = C;
}

void TBsFastVector::CopyItem(const void* Src, void* Dest) {
  if (FProcs.CopyProc != nullptr)
    FProcs.CopyProc(this, Src, Dest, FItemSize);
  else
    MoveBytes(Src, Dest, FItemSize);
}

void TBsFastVector::SetCount(int32_t Value) {
  if (Value < 0) Value = 0;  // a negative count means no items
  if (Value > FCount) {
    if (Value > FAllocated) Reallocate(Value);
    if (Value > FAllocated) return;  // no room: the growth failed its check
    FCount = Value;
  } else if (Value < FCount) {
    if (FProcs.CopyProc != nullptr)
      for (int32_t I = Value; I < FCount; ++I) FProcs.CopyProc(this, EmptyItem, Slot(I), FItemSize);
    FCount = Value;
    if (int64_t(Value) * 4 < FAllocated) Reallocate(Value);
  }
}

int32_t TBsFastVector::Clear() {
  const int32_t Before = FCount;
  SetCount(0);
  return Before;
}

int32_t TBsFastVector::Add(const void* Item) {
  const TItemSnapshot Source(*this, Item);
  if (FCount >= FAllocated) Reallocate(FCount + 1);
  if (FCount >= FAllocated) return FirstIndex() - 1;  // no room: the growth failed its check
  const int32_t I = FCount;
  ++FCount;
  CopyItem(Source.Item(), Slot(I));
  return I;
}

int32_t TBsFastVector::Insert(int32_t Index, const void* Item) {
  const bool Valid = Index >= 0 && Index <= FCount;
  BsAssert(Valid, u"BsFastVector#13:TBsFastVector.Insert - invalid index");
  if (!Valid) return Index;
  const TItemSnapshot Source(*this, Item);
  if (FCount >= FAllocated) Reallocate(FCount + 1);
  if (FCount >= FAllocated) return FirstIndex() - 1;  // no room: the growth failed its check
  const int32_t N = FCount;
  ++FCount;
  if (Index < N) MoveBytes(Slot(Index), Slot(Index + 1), intptr_t(N - Index) * FItemSize);
  if (FProcs.CopyProc != nullptr) {
    // The slot still holds the bytes of the item now at Index + 1: clear it first so that the
    // copy procedure does not release that item.
    std::memset(Slot(Index), 0, size_t(FItemSize));
    FProcs.CopyProc(this, Source.Item(), Slot(Index), FItemSize);
  } else {
    MoveBytes(Source.Item(), Slot(Index), FItemSize);
  }
  return Index;
}

int32_t TBsFastVector::Find(const void* Item) {
  if (FCount == 0) return FirstIndex() - 1;
  TSearchBracket Bracket(*this, Item);
  return BsSort_Find(bsSortTypeAscending, LastIndex(), FirstIndex(), LastIndex() - 1, CompareMethod,
                     &FSortCompareProc, FSortParam, nullptr);
}

TBsSortFound TBsFastVector::FindEx(const void* Item, PBsRangeInt Position) {
  if (FCount == 0) {
    if (Position != nullptr) *Position = BsRangeInt(FirstIndex() - 1, LastIndex() + 1);
    return bsSortFoundNoItem;
  }
  TSearchBracket Bracket(*this, Item);
  return BsSort_FindEx(bsSortTypeAscending, LastIndex(), FirstIndex(), LastIndex() - 1, CompareMethod,
                       &FSortCompareProc, FSortParam, Position);
}

int32_t TBsFastVector::AddSorted(const void* Item, int32_t* DuplicateIndex) {
  int32_t Duplicate = -1;
  int32_t InsertAt = 0;
  if (FCount > 0) {
    {
      TSearchBracket Bracket(*this, Item);
      Duplicate = BsSort_FindInsertIndex(bsSortTypeAscending, LastIndex(), FirstIndex(), LastIndex() - 1,
                                         CompareMethod, &FSortCompareProc, FSortParam, &InsertAt);
    }
    if (!FSortDuplicates && IsIndex(Duplicate)) InsertAt = FirstIndex() - 1;
  }
  if (DuplicateIndex != nullptr) *DuplicateIndex = Duplicate;
  if (InsertAt >= 0) Insert(InsertAt, Item);
  return InsertAt;
}

int32_t TBsFastVector::CompareThunk(void* Instance, int32_t IndexA, int32_t IndexB, const void* CompareProc,
                                    intptr_t Param) {
  // CompareProc is the address of the vector's compare-procedure field.
  return static_cast<TBsFastVector*>(Instance)->Compare(
      IndexA, IndexB, *static_cast<const TBsVectorCompareProc*>(CompareProc), Param);
}

int32_t TBsFastVector::Compare(int32_t IndexA, int32_t IndexB, TBsVectorCompareProc CompareProc, intptr_t Param) {
  const bool Valid = IsIndex(IndexA) && IsIndex(IndexB);
  BsAssert(Valid, u"BsFastVector#24:TBsFastVector.Compare - index out of range");
  BsAssert(CompareProc != nullptr, u"BsFastVector#25:TBsFastVector.Compare - no compare function");
  if (!Valid || CompareProc == nullptr) return 0;
  return CompareProc(this, Slot(IndexA), Slot(IndexB), FItemSize, Param);
}

void TBsFastVector::ItemGet(int32_t Index, void* Item) {
  const bool Valid = IsIndex(Index);
  BsAssert(Valid, u"BsFastVector#9:TBsFastVector.ItemGet - index out of range");
  if (Valid) CopyItem(Slot(Index), Item);
}

void TBsFastVector::ItemSet(int32_t Index, const void* Item) {
  const bool Valid = IsIndex(Index);
  BsAssert(Valid, u"BsFastVector#10:TBsFastVector.ItemSet - index out of range");
  if (Valid) CopyItem(Item, Slot(Index));
}

void* TBsFastVector::GetItems(int32_t Index) {
  const bool Valid = IsIndex(Index);
  BsAssert(Valid, u"BsFastVector#31:TBsFastVector.GetItems - index out of range");
  return Valid ? Slot(Index) : nullptr;
}

TBsFastVectorItemsEx TBsFastVector::GetItemsEx(int32_t Index, int32_t Count) {
  BsAssert(Count >= 0, u"BsFastVector#32:TBsFastVector.GetItemsEx - invalid count");
  const bool Valid = Count <= 0 || (IsIndex(Index) && IsIndex(int32_t(int64_t(Index) + Count - 1)) &&
                                    int64_t(Index) + Count - 1 <= INT32_MAX);
  BsAssert(Valid, u"BsFastVector#33:TBsFastVector.GetItemsEx - invalid range");
  TBsFastVectorItemsEx Result;
  if (Count < 0 || !Valid) {
    Result.Address = nullptr;
    Result.Size = 0;
    return Result;
  }
  // With Count 0 the index is not tested; the address is only computed, never read.
  Result.Address = FItems != nullptr ? static_cast<void*>(Slot(Index)) : nullptr;
  Result.Size = intptr_t(Count) * FItemSize;
  return Result;
}

int32_t TBsFastVector::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IID_IPrivateVector) {
    *Obj = static_cast<IPrivateVector*>(this);
    _AddRef();
    return BS_S_OK;
  }
  return TBsObject::QueryInterface(IID, Obj);
}

void TBsFastVector::GetItemSize(intptr_t* ItemSize) {
  if (ItemSize != nullptr) *ItemSize = FItemSize;
}

void TBsFastVector::GetBounds(int32_t* BaseIndex, int32_t* Count) {
  if (BaseIndex != nullptr) *BaseIndex = 0;
  if (Count != nullptr) *Count = FCount;
}

void* TBsFastVector::GetItemsAddress(int32_t Index, int32_t Count) { return GetItemsEx(Index, Count).Address; }

TBsFlags TBsFastVector::Assign(TBsObject* Source, intptr_t Param) {
  {
    TPrivateVectorRef Src(Source);
    if (Src) {
      intptr_t SrcItemSize = 0;
      int32_t SrcBase = 0;
      Src->GetItemSize(&SrcItemSize);
      Src->GetBounds(&SrcBase, nullptr);
      BsAssert(SrcItemSize == FItemSize, u"BsFastVector#6:TBsFastVector.Assign - different item sizes");
      BsAssert(SrcBase == 0, u"BsFastVector#7:TBsFastVector.Assign - FastVector does not support BaseIndex");
      if (SrcItemSize != FItemSize || SrcBase != 0) return BsNoFlags();
    }
  }

  BeginChange();
  // The bracket always closes, also when the inherited check or a copy procedure raises.
  struct TEndChange {
    TBsFastVector& V;
    bool Done = false;
    ~TEndChange() {
      if (!Done) V.EndChange();
    }
  } Guard{*this};

  TBsObject::Assign(Source, Param);
  TPrivateVectorRef Src(Source);
  if (Src) {
    int32_t SrcBase = 0, SrcCount = 0;
    Src->GetBounds(&SrcBase, &SrcCount);
    SetCount(SrcCount);
    if (FProcs.CopyProc != nullptr) {
      for (int32_t I = 0; I < SrcCount; ++I) FProcs.CopyProc(this, Src->GetItemsAddress(I, 1), Slot(I), FItemSize);
    } else if (SrcCount > 0) {
      MoveBytes(Src->GetItemsAddress(SrcBase, SrcCount), GetItemsEx(0, SrcCount).Address,
                intptr_t(SrcCount) * FItemSize);
    }
  }
  Guard.Done = true;
  return EndChange();
}

TBsFlags TBsFastVector::Differs(TBsObject* From, intptr_t Param) {
  {
    TPrivateVectorRef Other(From);
    if (Other) {
      intptr_t OtherItemSize = 0;
      Other->GetItemSize(&OtherItemSize);
      BsAssert(OtherItemSize == FItemSize, u"BsFastVector#8:TBsFastVector.Differs - different item sizes");
      if (OtherItemSize != FItemSize) return BsNoFlags();
    }
  }

  TBsFlags Result = TBsObject::Differs(From, Param);
  TPrivateVectorRef Other(From);
  if (Other) {
    int32_t OtherBase = 0, OtherCount = 0;
    Other->GetBounds(&OtherBase, &OtherCount);
    if (OtherBase != 0) BsFlagsInclude(Result, 2);
    if (OtherCount != FCount) BsFlagsInclude(Result, 3);
    if (OtherBase != 0 || OtherCount != FCount) {
      BsFlagsInclude(Result, 4);
    } else if (FProcs.IdentityProc != nullptr) {
      for (int32_t I = 0; I < FCount; ++I)
        if (!FProcs.IdentityProc(this, Other->GetItemsAddress(I, 1), Slot(I), FItemSize)) {
          BsFlagsInclude(Result, 4);
          break;
        }
    } else if (FCount > 0) {
      const intptr_t Size = intptr_t(FCount) * FItemSize;
      const void* OtherItems = Other->GetItemsAddress(0, FCount);
      bool Same = Size <= INT32_MAX ? BsCompareMemory(OtherItems, FItems, int32_t(Size))
                                    : std::memcmp(OtherItems, FItems, size_t(Size)) == 0;
      if (!Same) BsFlagsInclude(Result, 4);
    }
  }
  return Result;
}
