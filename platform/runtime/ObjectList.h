// A generic list of object references that may own its items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/Exceptions.h"

// An ordered list of T pointers. The owns-items flag is fixed at creation: a list that owns
// frees an item when it is removed (also by Clear) and every remaining item when the list is
// freed; a list that does not own only forgets its references. Add appends at the end.
template <class T>
class TObjectList {
public:
  using const_iterator = typename std::vector<T*>::const_iterator;

  explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  virtual ~TObjectList() { Clear(); }
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;

  bool OwnsObjects() const { return FOwnsObjects; }
  int32_t Count() const { return int32_t(FItems.size()); }

  T* Items(int32_t Index) const {
    CheckIndex(Index);
    return FItems[size_t(Index)];
  }
  T* operator[](int32_t Index) const { return Items(Index); }

  // Appends AItem and returns its index. When the list cannot grow it raises before taking
  // the item, so the caller still owns it then.
  int32_t Add(T* AItem) {
    FItems.push_back(AItem);
    return Count() - 1;
  }

  // Removes the item at Index (freeing it when the list owns its items).
  void Delete(int32_t Index) {
    CheckIndex(Index);
    T* Item = FItems[size_t(Index)];
    FItems.erase(FItems.begin() + Index);
    if (FOwnsObjects) delete Item;
  }

  // Empties the list (freeing the items when the list owns them). The list is empty before the
  // first item is freed, so an item's destructor never sees a half-emptied list.
  void Clear() {
    std::vector<T*> Old;
    Old.swap(FItems);
    if (FOwnsObjects)
      for (T* Item : Old) delete Item;
  }

  // Removes AItem (its first occurrence) without freeing it and returns it; null when the
  // list does not hold it.
  T* Extract(T* AItem) {
    for (size_t I = 0; I < FItems.size(); ++I)
      if (FItems[I] == AItem) {
        FItems.erase(FItems.begin() + std::ptrdiff_t(I));
        return AItem;
      }
    return nullptr;
  }

  // Removes the last item without freeing it and returns it (the caller owns it afterwards when
  // the list owned it); null when the list is empty. Never allocates nor throws, so that a
  // destructor can take a list apart with it.
  T* ExtractLast() noexcept {
    if (FItems.empty()) return nullptr;
    T* Item = FItems.back();
    FItems.pop_back();
    return Item;
  }

  // Hands every item to the caller, who owns them afterwards when the list owned them; the
  // list is then empty.
  std::vector<T*> ExtractAll() {
    std::vector<T*> Old;
    Old.swap(FItems);
    return Old;
  }

  const_iterator begin() const { return FItems.begin(); }
  const_iterator end() const { return FItems.end(); }

private:
  void CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= Count()) throw EArgumentOutOfRangeException(u"Argument out of range");
  }

  std::vector<T*> FItems;
  bool FOwnsObjects;
};
