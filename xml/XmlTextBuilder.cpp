#include "XmlTextBuilder.h"

#include <cstring>

TTextBuilderItem::TTextBuilderItem(std::u16string AText) : FText(std::move(AText)), FLength(int32_t(FText.size())) {}

TTextBuilder::~TTextBuilder() { Clear(); }

void TTextBuilder::Add(std::u16string AText) {
  if (AText.empty()) return;
  auto* Item = new TTextBuilderItem(std::move(AText));
  if (FLastItem == nullptr) {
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
  std::u16string Result(size_t(FLength), u'\0');
  char16_t* P = Result.data();
  const TTextBuilderItem* Item = FLastItem;
  do {
    Item = Item->FNextItem;
    std::memcpy(P, Item->FText.data(), size_t(Item->FLength) * sizeof(char16_t));
    P += Item->FLength;
  } while (Item != FLastItem);
  return Result;
}
