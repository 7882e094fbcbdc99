#include "BsFastVectors.h"

#include "BsStream.h"
#include "os/Platform.h"

BS_CLASS_IMPL(TBsFastStringVector, TBsFastVector)

namespace {

std::u16string_view View(const void* Item) {
  const TStringArrayItem H = *static_cast<const TStringArrayItem*>(Item);
  return H != nullptr ? std::u16string_view(*H) : std::u16string_view();
}

// Makes the handle at Dest hold a copy of Value, releasing what it held.
void AssignHandle(void* Dest, std::u16string_view Value) {
  TStringArrayItem& D = *static_cast<TStringArrayItem*>(Dest);
  if (Value.empty()) {
    delete D;
    D = nullptr;
  } else if (D != nullptr) {
    D->assign(Value);
  } else {
    D = new std::u16string(Value);
  }
}

bool CaseRule(TBsObject* Vector) { return static_cast<TBsFastStringVector*>(Vector)->CaseSensitive(); }

bool StringIdentity(TBsObject* Vector, const void* ItemA, const void* ItemB, intptr_t) {
  return TBsFastStringVector::CompareStrings(CaseRule(Vector), View(ItemA), View(ItemB)) == 0;
}

void StringCopy(TBsObject*, const void* ItemSrc, void* ItemDest, intptr_t) {
  if (ItemSrc == ItemDest) return;
  const TStringArrayItem S = *static_cast<const TStringArrayItem*>(ItemSrc);
  // The source may be the destination's own string.
  if (S != nullptr && S == *static_cast<TStringArrayItem*>(ItemDest)) return;
  AssignHandle(ItemDest, View(ItemSrc));
}

void StringStreamRead(TBsObject*, void* Item, intptr_t, int32_t ItemVersion, TStream& S, intptr_t) {
  std::u16string Value;
  ReadStringCompat(S, ItemVersion < 2, 1, Value);
  AssignHandle(Item, Value);
}

void StringStreamWrite(TBsObject*, const void* Item, intptr_t, int32_t, TStream& S, intptr_t) {
  WriteString(S, View(Item));
}

int32_t StringCompare(TBsObject* Vector, const void* ItemA, const void* ItemB, intptr_t, intptr_t) {
  return TBsFastStringVector::CompareStrings(CaseRule(Vector), View(ItemA), View(ItemB));
}

}  // namespace

TBsFastStringVector::TBsFastStringVector(bool CaseSensitive)
    : TBsFastVector(sizeof(TStringArrayItem), [] {
        static const TBsVectorProcs Procs =
            BsVectorProcs(&StringIdentity, &StringCopy, &StringStreamRead, &StringStreamWrite, StreamItemVersion);
        return &Procs;
      }()),
      FCaseSensitive(CaseSensitive) {
  SetSortCompareProc(&StringCompare);
}

int32_t TBsFastStringVector::CompareStrings(bool CaseSensitive, std::u16string_view A, std::u16string_view B) {
  // An empty item is a null handle, and its view has no data pointer; the system's comparison
  // refuses a null string even with the length 0. An empty literal has an address: handed over
  // with the length 0 it compares as the system compares empty strings (equal to another empty
  // string, and to a text of characters that the locale ignores).
  static constexpr char16_t Empty[] = u"";
  if (A.data() == nullptr) A = std::u16string_view(Empty, 0);
  if (B.data() == nullptr) B = std::u16string_view(Empty, 0);
  return PlatformCompareString(!CaseSensitive, A, B) - 2;
}

namespace {
// The address of a handle that refers to the caller's string without owning it; the base
// class copies through the copy procedure or, in searches, only as raw bytes that it drops.
struct TBorrowed {
  TStringArrayItem Handle;
  explicit TBorrowed(const std::u16string& S) : Handle(const_cast<std::u16string*>(&S)) {}
};
}  // namespace

int32_t TBsFastStringVector::Add(const std::u16string& Item) {
  TBorrowed B(Item);
  return TBsFastVector::Add(&B.Handle);
}

int32_t TBsFastStringVector::AddSorted(const std::u16string& Item, int32_t* DuplicateIndex) {
  TBorrowed B(Item);
  return TBsFastVector::AddSorted(&B.Handle, DuplicateIndex);
}

int32_t TBsFastStringVector::Find(const std::u16string& Item) {
  TBorrowed B(Item);
  return TBsFastVector::Find(&B.Handle);
}

TBsSortFound TBsFastStringVector::FindEx(const std::u16string& Item, PBsRangeInt Position) {
  TBorrowed B(Item);
  return TBsFastVector::FindEx(&B.Handle, Position);
}

std::u16string TBsFastStringVector::Items(int32_t Index) {
  TStringArrayItem H = nullptr;
  ItemGet(Index, &H);
  std::u16string Result = H != nullptr ? std::move(*H) : std::u16string();
  delete H;
  return Result;
}

void TBsFastStringVector::SetItems(int32_t Index, const std::u16string& Value) {
  TBorrowed B(Value);
  ItemSet(Index, &B.Handle);
}

PStringArray TBsFastStringVector::ItemArray() { return static_cast<PStringArray>(GetItemsEx(0, Count()).Address); }

std::vector<std::u16string> TBsFastStringVector::ItemDynArray() {
  std::vector<std::u16string> Result(static_cast<size_t>(Count()));
  for (int32_t I = 0; I < Count(); ++I) Result[size_t(I)] = Items(I);
  return Result;
}

void TBsFastStringVector::SetItemDynArray(const std::vector<std::u16string>& Value) {
  SetCount(int32_t(Value.size()));
  for (int32_t I = 0; I < Count(); ++I) SetItems(I, Value[size_t(I)]);
}

std::u16string TBsFastStringVector::Text() {
  std::u16string Result;
  const PStringArray A = ItemArray();
  for (int32_t I = 0; I < Count(); ++I) {
    if (A[I] != nullptr) Result += *A[I];
    if (I < LastIndex()) Result += u"\r\n";
  }
  return Result;
}

void TBsFastStringVector::SetText(std::u16string_view Value) {
  Clear();
  const size_t Nul = Value.find(u'\0');
  if (Nul != std::u16string_view::npos) Value = Value.substr(0, Nul);
  size_t P = 0;
  while (P < Value.size()) {
    const size_t Start = P;
    while (P < Value.size() && Value[P] != u'\r' && Value[P] != u'\n') ++P;
    Add(std::u16string(Value.substr(Start, P - Start)));
    // CR LF is one line break; a CR or an LF alone is one as well.
    if (P < Value.size() && Value[P] == u'\r') {
      ++P;
      if (P < Value.size() && Value[P] == u'\n') ++P;
    } else if (P < Value.size() && Value[P] == u'\n') {
      ++P;
    }
  }
}
