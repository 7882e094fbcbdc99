// Collects pieces of text and joins them once at the end.
#pragma once

#include <cstdint>
#include <string>

class TTextBuilderItem {
public:
  explicit TTextBuilderItem(std::u16string AText);
  int32_t Length() const { return FLength; }

private:
  friend class TTextBuilder;
  std::u16string FText;
  int32_t FLength;
  TTextBuilderItem* FNextItem = nullptr;
};

class TTextBuilder {
public:
  TTextBuilder() = default;
  ~TTextBuilder();
  TTextBuilder(const TTextBuilder&) = delete;
  TTextBuilder& operator=(const TTextBuilder&) = delete;

  // Appends a piece; an empty piece is ignored.
  void Add(std::u16string AText);
  // Appends the ALength units from index AStart of AData.
  void Add(const char16_t* AData, int32_t AStart, int32_t ALength);
  void Clear();
  // All pieces in the order added, as one string.
  std::u16string GetAsString() const;
  int32_t Length() const { return FLength; }

private:
  int32_t FLength = 0;
  // The most recently added item; its successor is the first. The builder owns the items.
  TTextBuilderItem* FLastItem = nullptr;
};
