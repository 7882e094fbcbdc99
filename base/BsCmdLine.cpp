#include "BsCmdLine.h"

#include <algorithm>

#include "os/Platform.h"

namespace {

constinit TBsCommandLine* GBsCommandLine = nullptr;

// Removes every code unit below 21h (blanks and control characters) from both ends.
std::u16string_view TrimControls(std::u16string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] < 0x21) ++B;
  while (E > B && S[E - 1] < 0x21) --E;
  return S.substr(B, E - B);
}

char16_t UpAscii(char16_t C) { return C >= u'a' && C <= u'z' ? char16_t(C - 32) : C; }

// The prefix comparison of SwitchValue: both items cut to their first Param code units (a
// shorter item stays whole), then compared unit by unit with only a to z taken as A to Z; the
// first difference decides, else the difference of the lengths.
int32_t PrefixCompare(TBsObject*, const void* ItemA, const void* ItemB, intptr_t, intptr_t Param) {
  auto Cut = [Param](const void* Item) {
    const TStringArrayItem H = *static_cast<const TStringArrayItem*>(Item);
    std::u16string_view S = H != nullptr ? std::u16string_view(*H) : std::u16string_view();
    return S.substr(0, std::min(S.size(), size_t(Param)));
  };
  const std::u16string_view A = Cut(ItemA), B = Cut(ItemB);
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    const int32_t D = int32_t(UpAscii(A[I])) - int32_t(UpAscii(B[I]));
    if (D != 0) return D;
  }
  return int32_t(A.size()) - int32_t(B.size());
}

bool BeginsWith(std::u16string_view S, std::u16string_view Name) {
  if (S.size() < Name.size()) return false;
  for (size_t I = 0; I < Name.size(); ++I)
    if (UpAscii(S[I]) != UpAscii(Name[I])) return false;
  return true;
}

}  // namespace

std::vector<std::u16string> BsCommandLineParams(std::u16string_view CommandLine) {
  const size_t Nul = CommandLine.find(u'\0');
  if (Nul != std::u16string_view::npos) CommandLine = CommandLine.substr(0, Nul);
  const size_t N = CommandLine.size();
  size_t P = 0;

  auto Next = [&](std::u16string& Out) {
    for (;;) {
      while (P < N && CommandLine[P] <= u' ') ++P;
      if (P + 1 < N && CommandLine[P] == u'"' && CommandLine[P + 1] == u'"')
        P += 2;  // an empty pair of quotes between parameters
      else
        break;
    }
    if (P >= N) return false;
    Out.clear();
    while (P < N && CommandLine[P] > u' ') {
      if (CommandLine[P] == u'"') {
        ++P;
        while (P < N && CommandLine[P] != u'"') Out += CommandLine[P++];
        if (P < N) ++P;
      } else {
        Out += CommandLine[P++];
      }
    }
    return true;
  };

  std::vector<std::u16string> Params;
  std::u16string Param;
  if (!Next(Param)) return Params;  // the program as it was invoked
  while (Next(Param)) Params.push_back(Param);
  return Params;
}

TBsCommandLine::TBsCommandLine(PBsCommandLine AReference) : Reference(AReference) {
  FParams = BsCreate<TBsFastStringVector>(false);
  FParams_IntfRead = std::make_unique<TBsCommandLineItems>(FParams.get(), false);
  FArguments = BsCreate<TBsFastStringVector>(false);
  FArguments_IntfRead = std::make_unique<TBsCommandLineItems>(FArguments.get(), false);
  FSwitches = BsCreate<TBsFastStringVector>(false);
  FSwitches->SetSortDuplicates(false);
  FSwitches_IntfRead = std::make_unique<TBsCommandLineItems>(FSwitches.get(), true);
}

std::unique_ptr<TBsCommandLine> TBsCommandLine::Create(PBsCommandLine Reference) {
  std::unique_ptr<TBsCommandLine> Result(new TBsCommandLine(Reference));
  Result->AfterConstruction();
  return Result;
}

std::unique_ptr<TBsCommandLine> TBsCommandLine::CreateFromParams(PBsCommandLine Reference, int32_t /*Dummy*/) {
  return CreateFromText(Reference, PlatformModuleFileName(), PlatformCommandLine());
}

std::unique_ptr<TBsCommandLine> TBsCommandLine::CreateFromText(PBsCommandLine Reference, std::u16string Executable,
                                                               std::u16string_view CommandLine) {
  std::unique_ptr<TBsCommandLine> Result(new TBsCommandLine(Reference));
  Result->FExecutable = std::move(Executable);
  for (const std::u16string& P : BsCommandLineParams(CommandLine)) Result->FParams->Add(P);
  Result->AfterConstruction();
  return Result;
}

void TBsCommandLine::AfterConstruction() {
  for (int32_t I = 0; I < FParams->Count(); ++I) {
    const std::u16string Param = FParams->Items(I);
    const std::u16string_view Trimmed = TrimControls(Param);
    if (Trimmed.empty()) continue;
    if (Trimmed[0] == u'-' || Trimmed[0] == u'/') {
      // A switch equal to one already present is dropped: the one given first stays.
      const std::u16string_view Name = TrimControls(Trimmed.substr(1));
      if (!Name.empty()) FSwitches->AddSorted(std::u16string(Name));
    } else {
      FArguments->Add(std::u16string(Trimmed));
    }
  }
}

TBsCommandLine::~TBsCommandLine() {
  if (Reference != nullptr) *Reference = nullptr;
  FParams_IntfRead.reset();
  FParams.reset();
  FArguments_IntfRead.reset();
  FArguments.reset();
  FSwitches_IntfRead.reset();
  FSwitches.reset();
}

bool TBsCommandLine::SwitchIs(const std::u16string& Name) const { return FSwitches->IsIndex(FSwitches->Find(Name)); }

bool TBsCommandLine::SwitchValue(const std::u16string& Name, std::u16string& Value) const {
  Value.clear();
  TBsRangeInt Range{};
  TBsSortFound Found;
  {
    // The prefix comparison for this search only; the previous one comes back also when the
    // search raises.
    struct TRestore {
      TBsFastStringVector& V;
      TBsVectorCompareProc Proc;
      intptr_t Param;
      ~TRestore() {
        V.SetSortCompareProc(Proc);
        V.SetSortParam(Param);
      }
    } Restore{*FSwitches, FSwitches->SortCompareProc(), FSwitches->SortParam()};
    FSwitches->SetSortCompareProc(&PrefixCompare);
    FSwitches->SetSortParam(intptr_t(Name.size()));
    Found = FSwitches->FindEx(Name, &Range);
  }

  int32_t Index = -1;
  if (Found == bsSortFoundExactItem || Found == bsSortFoundExactRange) {
    Index = Range.Max;
  } else {
    // The switches are sorted by the locale's comparison; where that order disagrees with the
    // ordinal one on the switches present (punctuation, letters beyond ASCII), the bisection
    // can miss a switch that begins with Name. Look at every switch then; the last one in
    // sorted order wins, as it does when the bisection finds a run.
    for (int32_t I = FSwitches->LastIndex(); I >= 0 && Index < 0; --I)
      if (BeginsWith(FSwitches->Items(I), Name)) Index = I;
  }
  if (Index < 0) return false;
  const std::u16string Switch = FSwitches->Items(Index);
  Value = std::u16string(TrimControls(std::u16string_view(Switch).substr(Name.size())));
  return true;
}

std::u16string TBsCommandLine::SwitchValueDef(const std::u16string& Name, const std::u16string& Default) const {
  std::u16string Result;
  if (!SwitchValue(Name, Result)) Result = Default;
  return Result;
}

std::u16string TBsCommandLine::Document() const {
  return Arguments().IsIndex(0) ? Arguments().Items(0) : std::u16string();
}

TBsCommandLine& BsCommandLine() {
  if (GBsCommandLine == nullptr) GBsCommandLine = TBsCommandLine::CreateFromParams(&GBsCommandLine, 0).release();
  return *GBsCommandLine;
}

void BsCmdLineShutdown() {
  TBsCommandLine* Instance = GBsCommandLine;
  GBsCommandLine = nullptr;
  delete Instance;
}
