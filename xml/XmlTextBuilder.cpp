/*
 * Keeps the pieces in a ring of singly linked items in which the last points back to the first, so
 * appending takes constant time and GetAsString joins everything in one allocation sized by the
 * running total.
 */
#include "XmlTextBuilder.h"

TTextBuilderItem::TTextBuilderItem(std::u16string AText) : FText(std::move(AText)), FLength(int32_t(FText.size())) {}

TTextBuilder::~TTextBuilder() { Clear(); }

void TTextBuilder::Add(std::u16string AText) {
  if (AText.empty()) return;
  auto* Item = new TTextBuilderItem(std::move(AText));
  if (FLastItem == nullptr) {
    // A lone item links to itself, so it is both the first and the last.
    Item->FNextItem = Item;
  } else {
    Item->FNextItem = FLastItem->FNextItem;
    FLastItem->FNextItem = Item;
  }
  FLastItem = Item;
  FLength += Item->FLength;
}

void TTextBuilder::Add(const char16_t* AData, int32_t AStart, int32_t ALength) {
  if (ALength <= 0) return;
  Add(std::u16string(AData + AStart, size_t(ALength)));
}

void TTextBuilder::Clear() {
  if (FLastItem != nullptr) {
    TTextBuilderItem* Item = FLastItem->FNextItem;
    // Breaking the ring here turns the walk into one that ends at null.
    FLastItem->FNextItem = nullptr;
    while (Item != nullptr) {
      TTextBuilderItem* Next = Item->FNextItem;
      delete Item;
      Item = Next;
    }
  }
  FLastItem = nullptr;
  FLength = 0;
}

std::u16string TTextBuilder::GetAsString() const {
  if (FLastItem == nullptr || FLength == 0) return std::u16string();
  // Allocated once at the counted length and filled by the pieces, with nothing written twice.
  std::u16string Result;
  Result.reserve(size_t(FLength));
  const TTextBuilderItem* Item = FLastItem;
  // Starts at the last item's successor, which is the first, and ends after appending the last.
  do {
    Item = Item->FNextItem;
    Result.append(Item->FText);
  } while (Item != FLastItem);
  return Result;
}
