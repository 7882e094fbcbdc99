// A generic list of object references that may own its items.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "runtime/Exceptions.h"

// An ordered list of T pointers. The owns-items flag is fixed at creation: a list that owns
// frees an item when it is removed (also by Clear) and every remaining item when the list is
// freed; a list that does not own only forgets its references. Add appends at the end.
//
// The list is one machine word: the address of its block on the heap (its count, its room and
// the items), with the owns-items flag in the address's lowest bit. An empty list has no block
// until its first item. An XML element holds three lists and a document holds many elements,
// most of them with few children or none; the list is not freed through a pointer to this
// class, and has no virtual function.
template <class T>
class TObjectList {
public:
  using const_iterator = T* const*;

  explicit TObjectList(bool AOwnsObjects = true) : FBits(AOwnsObjects ? OwnsBit : 0) {}
  ~TObjectList() { Clear(); }
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;

  bool OwnsObjects() const { return (FBits & OwnsBit) != 0; }
  int32_t Count() const { return Block() ? Block()->Count : 0; }

  T* Items(int32_t Index) const {
    CheckIndex(Index);
    return ItemsOf(Block())[Index];
  }
  T* operator[](int32_t Index) const { return Items(Index); }

  // Appends AItem and returns its index. When the list cannot grow it raises before taking
  // the item, so the caller still owns it then. The room grows geometrically.
  int32_t Add(T* AItem) {
    TBlock* B = Block();
    if (!B || B->Count == B->Capacity) {
      if (B && B->Capacity >= MaxCapacity) throw std::bad_alloc();
      B = Resize(B ? int32_t(std::min<int64_t>(int64_t(B->Capacity) * 2, MaxCapacity)) : 1, false);
    }
    ItemsOf(B)[B->Count] = AItem;
    return B->Count++;
  }

  // Removes the item at Index (freeing it when the list owns its items).
  void Delete(int32_t Index) {
    CheckIndex(Index);
    T* Item = ItemsOf(Block())[Index];
    RemoveAt(Index);
    if (OwnsObjects()) delete Item;
  }

  // Empties the list (freeing the items when the list owns them). The list is empty before the
  // first item is freed, so an item's destructor never sees a half-emptied list.
  void Clear() {
    TBlock* Old = Block();
    if (!Old) return;
    SetBlock(nullptr);
    if (OwnsObjects())
      for (int32_t I = 0; I < Old->Count; ++I) delete ItemsOf(Old)[I];
    ::operator delete(Old);
  }

  // Removes AItem (its first occurrence) without freeing it and returns it; null when the
  // list does not hold it.
  T* Extract(T* AItem) {
    for (int32_t I = 0; I < Count(); ++I)
      if (ItemsOf(Block())[I] == AItem) {
        RemoveAt(I);
        return AItem;
      }
    return nullptr;
  }

  // Removes the last item without freeing it and returns it (the caller owns it afterwards when
  // the list owned it); null when the list is empty. Never allocates nor throws, so that a
  // destructor can take a list apart with it.
  T* ExtractLast() noexcept {
    TBlock* B = Block();
    if (!B || B->Count == 0) return nullptr;
    return ItemsOf(B)[--B->Count];
  }

  // Hands every item to the caller, who owns them afterwards when the list owned them; the
  // list is then empty. When the result cannot be allocated the list stays as it was.
  std::vector<T*> ExtractAll() {
    std::vector<T*> Result(begin(), end());
    TBlock* Old = Block();
    SetBlock(nullptr);
    ::operator delete(Old);
    return Result;
  }

  // Gives back the room that growing left beyond the items, when it exceeds AMaxSlack items:
  // for a list that is complete. AKeep places (at most AMaxSlack) stay free beyond the items, so
  // that as many more can be added without copying the list. Never raises: without memory for
  // the smaller block the list stays as it is.
  void TrimExcess(int32_t AMaxSlack = 0, int32_t AKeep = 0) noexcept {
    TBlock* B = Block();
    if (!B || B->Capacity - B->Count <= AMaxSlack) return;
    if (B->Count == 0) {
      SetBlock(nullptr);
      ::operator delete(B);
      return;
    }
    Resize(B->Count + std::min(AKeep, AMaxSlack), true);
  }

  // Makes sure that AFree places are free beyond the items of a list that has a block, moving
  // the items into a block of just that much room when fewer are: for a complete list that is
  // about to be given a few items more. Never raises: without memory for the larger block the
  // list stays as it is (and grows as usual when the items come).
  void KeepFree(int32_t AFree) noexcept {
    TBlock* B = Block();
    if (!B || B->Capacity - B->Count >= AFree || B->Count > MaxCapacity - AFree) return;
    Resize(B->Count + AFree, true);
  }

  const_iterator begin() const { return Block() ? ItemsOf(Block()) : nullptr; }
  const_iterator end() const { return Block() ? ItemsOf(Block()) + Block()->Count : nullptr; }

private:
  // The head of a block; Capacity item pointers follow it.
  struct TBlock {
    int32_t Count;
    int32_t Capacity;
  };
  static constexpr uintptr_t OwnsBit = 1;
  // The most items a block's size can count, in a 32-bit count as in a size_t of bytes.
  static constexpr int32_t MaxCapacity =
      int32_t(std::min<uint64_t>(INT32_MAX, (SIZE_MAX - sizeof(TBlock)) / sizeof(T*)));
  static_assert(sizeof(TBlock) % alignof(T*) == 0, "the items follow the head aligned");

  static T** ItemsOf(TBlock* B) { return reinterpret_cast<T**>(B + 1); }
  static size_t BlockSize(int32_t ACapacity) { return sizeof(TBlock) + sizeof(T*) * size_t(ACapacity); }
  TBlock* Block() const { return reinterpret_cast<TBlock*>(FBits & ~OwnsBit); }
  void SetBlock(TBlock* B) { FBits = reinterpret_cast<uintptr_t>(B) | (FBits & OwnsBit); }

  // Moves the items into a block of ACapacity (at least Count, at most MaxCapacity) and
  // returns it. Raises std::bad_alloc, or with ANoThrow returns the old block, when there is
  // no memory for it.
  TBlock* Resize(int32_t ACapacity, bool ANoThrow) {
    TBlock* Old = Block();
    const size_t Size = BlockSize(ACapacity);
    auto* New = static_cast<TBlock*>(ANoThrow ? ::operator new(Size, std::nothrow) : ::operator new(Size));
    if (!New) return Old;
    New->Count = Old ? Old->Count : 0;
    New->Capacity = ACapacity;
    if (Old) std::memcpy(ItemsOf(New), ItemsOf(Old), sizeof(T*) * size_t(Old->Count));
    SetBlock(New);
    ::operator delete(Old);
    return New;
  }

  void RemoveAt(int32_t Index) {
    TBlock* B = Block();
    std::memmove(ItemsOf(B) + Index, ItemsOf(B) + Index + 1, sizeof(T*) * size_t(B->Count - Index - 1));
    --B->Count;
  }

  void CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= Count()) throw EArgumentOutOfRangeException(u"Argument out of range");
  }

  uintptr_t FBits;
};
