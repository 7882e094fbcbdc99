// What the base library's vectors share: the capacity rule and the reallocation of item
// blocks, the sort kinds, a binary search over a range of indexes that compares stored items
// only through a compare method, the widening of a hit to the run of equal items, the search
// for an insert position, the record of item procedures, and the interfaces through which one
// vector reads the layout and the items of another.
//
// Every search works on indexes, never on item values: the caller stores the item it looks for
// (the prototype) at an index outside the searched range, and the compare method compares the
// items stored at two indexes.
#pragma once

#include <cstdint>

#include "BsTypes.h"
#include "os/Platform.h"

class TBsObject;
class TStream;

// ---------------------------------------------------------------------------------------------
// Interfaces

// The base interface: query-interface, add-reference, release. Result codes are COM's.
constexpr int32_t BS_S_OK = 0;
constexpr int32_t BS_E_NOINTERFACE = int32_t(0x80004002u);

class IInterface {
public:
  virtual int32_t QueryInterface(const TGUID& IID, void** Obj) = 0;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

protected:
  ~IInterface() = default;
};

// {00000000-0000-0000-C000-000000000046}
inline constexpr TGUID IID_IInterface = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Through this interface one vector reads the layout and the items of another. A null pointer
// argument is skipped.
class IPrivateVector : public virtual IInterface {
public:
  // The item size in bytes.
  virtual void GetItemSize(intptr_t* ItemSize) = 0;
  // The index of the first item and the number of items.
  virtual void GetBounds(int32_t* BaseIndex, int32_t* Count) = 0;
  // The address of the item at Index, the start of Count contiguous items.
  virtual void* GetItemsAddress(int32_t Index, int32_t Count) = 0;

protected:
  ~IPrivateVector() = default;
};

// {B1853AE3-FFEC-4E9E-8F3A-CDDC79126D10}
inline constexpr TGUID IID_IPrivateVector = {0xB1853AE3, 0xFFEC, 0x4E9E, {0x8F, 0x3A, 0xCD, 0xDC, 0x79, 0x12, 0x6D, 0x10}};

// Asks Instance (may be null) for the interface IID. Intf is null first; on success it holds
// the interface, counted through _AddRef, and the caller releases it.
bool BsSupports(IInterface* Instance, const TGUID& IID, void** Intf);

// ---------------------------------------------------------------------------------------------
// Sorting

enum TBsSortType : uint8_t {
  bsSortTypeNone = 0,
  bsSortTypeAscending = 1,
  bsSortTypeDescending = 2,
};

// The outcome of a widened search.
enum TBsSortFound : uint8_t {
  bsSortFoundExactItem = 0,        // exactly one item equals the prototype
  bsSortFoundExactRange = 1,       // two or more adjacent items equal it
  bsSortFoundBetweenItems = 2,     // no item equals it; it belongs between two items
  bsSortFoundBeforeFirstItem = 3,  // no item equals it; it belongs before the first item
  bsSortFoundAfterLastItem = 4,    // no item equals it; it belongs after the last item
  bsSortFoundNoItem = 5,           // the range is empty
};

// A compare function bound to an instance: negative when the item at IndexA sorts before the
// item at IndexB in ascending order, 0 when equal, positive after. CompareProc and Param are
// handed through unchanged.
using TBsSortCompareFunc = int32_t (*)(void* Instance, int32_t IndexA, int32_t IndexB, const void* CompareProc,
                                       intptr_t Param);

struct TBsSortCompareMethod {
  TBsSortCompareFunc Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  int32_t operator()(int32_t IndexA, int32_t IndexB, const void* CompareProc, intptr_t Param) const {
    return Code(Data, IndexA, IndexB, CompareProc, Param);
  }
};

TBsSortCompareMethod BsSortCompareMethod(TBsSortCompareFunc Code, void* Instance);

// 1 for ascending, -1 for descending, 0 otherwise.
int32_t BsSortDirection(TBsSortType SortType);

// Binary search of FromIndex..ToIndex (both included; empty when ToIndex < FromIndex) for the
// prototype stored at PrototypeIndex, which must lie outside the range. The result is the index
// of an equal item (whichever the bisection meets first) or FromIndex - 1. InsertIndex (may be
// null) receives the position where the prototype belongs: an equal item's own index, or the
// index of the first item that sorts after it.
int32_t BsSort_Find(TBsSortType SortType, int32_t PrototypeIndex, int32_t FromIndex, int32_t ToIndex,
                    const TBsSortCompareMethod& CompareMethod, const void* CompareProc, intptr_t Param,
                    int32_t* InsertIndex);

// The binary search widened to the whole run of equal items (Position receives it), or, when
// nothing equals the prototype, the two indexes between which it belongs.
TBsSortFound BsSort_FindEx(TBsSortType SortType, int32_t PrototypeIndex, int32_t FromIndex, int32_t ToIndex,
                           const TBsSortCompareMethod& CompareMethod, const void* CompareProc, intptr_t Param,
                           PBsRangeInt Position);

// With InsertIndex: the index of the last equal item (InsertIndex behind it), or FromIndex - 1
// with InsertIndex where the prototype belongs. Without InsertIndex: BsSort_Find.
int32_t BsSort_FindInsertIndex(TBsSortType SortType, int32_t PrototypeIndex, int32_t FromIndex, int32_t ToIndex,
                               const TBsSortCompareMethod& CompareMethod, const void* CompareProc, intptr_t Param,
                               int32_t* InsertIndex);

// ---------------------------------------------------------------------------------------------
// Item storage

// The capacity for a wanted number of items: 0 for 0; 16 up to 16 (negative counts included);
// then powers of two up to 1024; then multiples of 1024.
int32_t BsRoundCapacity(int32_t Count);

// Resizes Block from OldCount to NewCount items of ItemSize bytes; size 0 frees it and leaves
// null. The content up to the smaller size stays; on growth the new items are zero bytes.
// Checks the arguments before the block is touched.
void BsDynamicAlloc_Realloc(void*& Block, intptr_t ItemSize, int32_t OldCount, int32_t NewCount);

// ---------------------------------------------------------------------------------------------
// Item procedures. Each takes the vector first and the item size in bytes; items are untyped
// blocks of that size, passed by address.

// True when the two items hold the same value.
using TBsVectorIdentityProc = bool (*)(TBsObject* Vector, const void* ItemA, const void* ItemB, intptr_t ItemSize);
// Assigns the source item to the destination item; for item types that own resources it
// releases what the destination held and takes its own share of the source.
using TBsVectorCopyProc = void (*)(TBsObject* Vector, const void* ItemSrc, void* ItemDest, intptr_t ItemSize);
using TBsVectorStreamReadProc = void (*)(TBsObject* Vector, void* Item, intptr_t ItemSize, int32_t ItemVersion,
                                         TStream& S, intptr_t Param);
using TBsVectorStreamWriteProc = void (*)(TBsObject* Vector, const void* Item, intptr_t ItemSize,
                                          int32_t ItemVersion, TStream& S, intptr_t Param);
// Negative, 0 or positive, as for TBsSortCompareMethod.
using TBsVectorCompareProc = int32_t (*)(TBsObject* Vector, const void* ItemA, const void* ItemB, intptr_t ItemSize,
                                         intptr_t Param);

// A vector's item procedures. A null CopyProc means plain bytes, copied by raw moves; a null
// IdentityProc means items compare byte for byte. StreamItemVersion is -1 without stream
// procedures.
struct TBsVectorProcs {
  TBsVectorIdentityProc IdentityProc = nullptr;
  TBsVectorCopyProc CopyProc = nullptr;
  TBsVectorStreamReadProc StreamReadProc = nullptr;
  TBsVectorStreamWriteProc StreamWriteProc = nullptr;
  int32_t StreamItemVersion = -1;
};
using PBsVectorProcs = TBsVectorProcs*;

TBsVectorProcs BsVectorProcs(TBsVectorIdentityProc IdentityProc, TBsVectorCopyProc CopyProc,
                             TBsVectorStreamReadProc StreamReadProc, TBsVectorStreamWriteProc StreamWriteProc,
                             int32_t StreamItemVersion);
TBsVectorProcs BsVectorProcs(TBsVectorCopyProc CopyProc);
