// The fast vector specialised for strings: each item is one string owned by the vector, and a
// case rule chosen at construction decides how items compare, and so how the vector sorts and
// finds. Items compare in the user's locale (with or without case), as the system's string
// comparison orders them.
//
// An item is a pointer-sized handle (TStringArrayItem): an owned heap string, null for the
// empty string. Every write into an item slot goes through the copy procedure; slots beyond
// the last item hold the empty string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "BsFastVector.h"
#include "BsTypes.h"

class TBsFastStringVector : public TBsFastVector {
  BS_CLASS(TBsFastStringVector, TBsFastVector)

public:
  // The class streams, assigns and compares nothing of its own.
  static TBsClassFlags ClassFlags() {
    return {bsClassFlagNoStreamInterface, bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface};
  }

  // The version of the items' stream format.
  static constexpr int32_t StreamItemVersion = 2;

  // The comparison of two strings under a case rule: -1, 0 or 1, and -2 when the system's
  // comparison fails.
  static int32_t CompareStrings(bool CaseSensitive, std::u16string_view A, std::u16string_view B);

  int32_t Add(const std::u16string& Item);
  int32_t AddSorted(const std::u16string& Item, int32_t* DuplicateIndex = nullptr);
  // Searches expect the items sorted by the comparison (normally by adding with AddSorted).
  int32_t Find(const std::u16string& Item);
  TBsSortFound FindEx(const std::u16string& Item, PBsRangeInt Position = nullptr);

  std::u16string Items(int32_t Index);
  void SetItems(int32_t Index, const std::u16string& Value);

  // The block of string handles, indexed from 0; valid until the size or the capacity changes.
  // Null for a vector that never held an item.
  PStringArray ItemArray();
  std::vector<std::u16string> ItemDynArray();
  void SetItemDynArray(const std::vector<std::u16string>& Value);

  // The items joined by CR LF (no line break after the last).
  std::u16string Text();
  // The items become the lines of Value, read up to its first NUL; CR LF, CR and LF each end a
  // line; a line break at the very end adds no empty item.
  void SetText(std::u16string_view Value);

  bool CaseSensitive() const { return FCaseSensitive; }

protected:
  explicit TBsFastStringVector(bool CaseSensitive);

private:
  bool FCaseSensitive;
};
