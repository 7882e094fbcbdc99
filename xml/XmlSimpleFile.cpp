#include "XmlSimpleFile.h"

#include <algorithm>
#include <typeinfo>
#include <utility>
#include <vector>

#include "XmlCharType.h"
#include "XmlTextBuilder.h"
#include "XmlTextReadBuffer.h"
#include "runtime/TextUtils.h"

namespace {

// XmlUnescape on the text itself (the reader's form: no copy).
void UnescapeInPlace(std::u16string& AText);

char16_t LowerAscii(char16_t C) { return (C >= u'A' && C <= u'Z') ? char16_t(C + 32) : C; }

bool SameNameAscii(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (LowerAscii(A[I]) != LowerAscii(B[I])) return false;
  return true;
}

}  // namespace

// --- nodes ---

TXmlNode::~TXmlNode() = default;

TXmlText::~TXmlText() = default;

bool TXmlText::IsSame(const TXmlNode* AOther) const {
  if (AOther == this) return true;
  auto* Other = dynamic_cast<const TXmlText*>(AOther);
  if (!Other || Other->NodeType() != NodeType()) return false;
  return Other->FText == FText;
}

std::unique_ptr<TXmlNode> TXmlText::Clone() const { return std::make_unique<TXmlText>(*this); }

std::u16string TXmlText::CleanText() const {
  // Every CR and every LF belongs to a line break (CR LF, lone CR, lone LF), and all of them go.
  std::u16string Result;
  Result.reserve(FText.size());
  for (char16_t C : FText)
    if (C != u'\r' && C != u'\n') Result.push_back(C);
  return Result;
}

// --- attributes ---

TXmlAttribute::TXmlAttribute(std::u16string AName, std::u16string AValue) {
  if (AName.empty()) throw EXmlException(u"Attribute name cannot be empty");
  FName = std::move(AName);
  FValue = std::move(AValue);
}

TXmlAttribute::TXmlAttribute(const TXmlAttribute* AnOther) {
  if (!AnOther) throw EXmlException(u"Cannot copy values from null attribute");
  FName = AnOther->FName;
  FValue = AnOther->FValue;
}

bool TXmlAttribute::IsSame(const TXmlAttribute* AOther) const {
  if (AOther == this) return true;
  if (!AOther) return false;
  return FName == AOther->FName && FValue == AOther->FValue;
}

std::unique_ptr<TXmlAttribute> TXmlAttribute::Clone() const { return std::make_unique<TXmlAttribute>(this); }

bool TXmlAttributeList::IsSame(const TXmlAttributeList* AOther) const {
  if (AOther == this) return true;
  if (!AOther || AOther->Count() != Count()) return false;
  for (int32_t I = 0; I < Count(); ++I)
    if (!Items(I)->IsSame(AOther->Items(I))) return false;
  return true;
}

bool TXmlFoldedNameLess::operator()(std::u16string_view A, std::u16string_view B) const {
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    const char16_t X = LowerAscii(A[I]), Y = LowerAscii(B[I]);
    if (X != Y) return X < Y;
  }
  return A.size() < B.size();
}

bool TXmlFoldedNameLess::operator()(const TXmlAttribute* A, const TXmlAttribute* B) const {
  return (*this)(std::u16string_view(A->Name()), std::u16string_view(B->Name()));
}
bool TXmlFoldedNameLess::operator()(const TXmlAttribute* A, std::u16string_view B) const {
  return (*this)(std::u16string_view(A->Name()), B);
}
bool TXmlFoldedNameLess::operator()(std::u16string_view A, const TXmlAttribute* B) const {
  return (*this)(A, std::u16string_view(B->Name()));
}

TXmlAttribute* TXmlAttributeList::ScanFor(std::u16string_view AnAttrName) const {
  for (TXmlAttribute* A : *this)
    if (SameNameAscii(A->Name(), AnAttrName)) return A;
  return nullptr;
}

TXmlAttribute* TXmlAttributeList::Find(std::u16string_view AnAttrName) const {
  if (!FIndex) return ScanFor(AnAttrName);
  const auto It = FIndex->find(AnAttrName);
  return It == FIndex->end() ? nullptr : *It;
}

int32_t TXmlAttributeList::Add(TXmlAttribute* AItem) {
  if (FIndex) {
    // An attribute named like an earlier one is not what Find gives, so the earlier one stays
    // in the index. The index grows before the list, so that a failure leaves both unchanged.
    const auto [It, Inserted] = FIndex->insert(AItem);
    try {
      return TObjectList<TXmlAttribute>::Add(AItem);
    } catch (...) {
      if (Inserted) FIndex->erase(It);
      throw;
    }
  }
  const int32_t Index = TObjectList<TXmlAttribute>::Add(AItem);
  if (Count() > IndexThreshold) {
    try {
      auto NewIndex = std::make_unique<TIndex>();
      for (TXmlAttribute* A : *this) NewIndex->insert(A);
      FIndex = std::move(NewIndex);
    } catch (...) {
      // Without an index the list is still whole and Find scans it.
      FIndex.reset();
    }
  }
  return Index;
}

void TXmlAttributeList::SetValue(std::u16string_view AnAttrName, std::u16string AValue) {
  if (!FIndex) {
    if (TXmlAttribute* A = ScanFor(AnAttrName)) {
      A->SetValue(std::move(AValue));
      return;
    }
    auto New = std::make_unique<TXmlAttribute>(std::u16string(AnAttrName), std::move(AValue));
    Add(New.get());
    New.release();
    return;
  }
  const auto It = FIndex->lower_bound(AnAttrName);
  if (It != FIndex->end() && !FIndex->key_comp()(AnAttrName, *It)) {
    (*It)->SetValue(std::move(AValue));
    return;
  }
  auto New = std::make_unique<TXmlAttribute>(std::u16string(AnAttrName), std::move(AValue));
  const auto Entry = FIndex->emplace_hint(It, New.get());
  try {
    TObjectList<TXmlAttribute>::Add(New.get());
  } catch (...) {
    FIndex->erase(Entry);
    throw;
  }
  New.release();
}

void TXmlAttributeList::Reindex(const TXmlAttribute* ALeaving) {
  const auto It = FIndex->find(ALeaving->Name());
  if (It == FIndex->end() || *It != ALeaving) return;
  // The entry goes over to the next attribute of the name, whose place in the order is the
  // same: moved as it is, without allocating.
  auto Entry = FIndex->extract(It);
  if (TXmlAttribute* Next = ScanFor(ALeaving->Name())) {
    Entry.value() = Next;
    FIndex->insert(std::move(Entry));
  }
}

void TXmlAttributeList::Delete(int32_t Index) {
  TXmlAttribute* Item = Items(Index);
  if (FIndex) {
    // Taken out first, so that the index moves on to the next attribute of its name.
    std::unique_ptr<TXmlAttribute> Taken(TObjectList<TXmlAttribute>::Extract(Item));
    Reindex(Item);
    if (!OwnsObjects()) Taken.release();
  } else {
    TObjectList<TXmlAttribute>::Delete(Index);
  }
}

TXmlAttribute* TXmlAttributeList::Extract(TXmlAttribute* AItem) {
  TXmlAttribute* Taken = TObjectList<TXmlAttribute>::Extract(AItem);
  if (Taken && FIndex) Reindex(Taken);
  return Taken;
}

void TXmlAttributeList::Clear() {
  FIndex.reset();
  TObjectList<TXmlAttribute>::Clear();
}

std::vector<TXmlAttribute*> TXmlAttributeList::ExtractAll() {
  FIndex.reset();
  return TObjectList<TXmlAttribute>::ExtractAll();
}

// --- elements ---

TXmlElement::TXmlElement(std::u16string ANodeName) : TXmlElement(exntElement, exesSingleLine, std::move(ANodeName)) {}

TXmlElement::TXmlElement(EXmlNodeType ANodeType, EXmlElementStyle AElementStyle, std::u16string ANodeName)
    : TXmlNode(ANodeType), FElementStyle(AElementStyle), FNodeName(std::move(ANodeName)) {}

TXmlElement::TXmlElement(const TXmlElement& AnOther)
    : TXmlNode(AnOther.NodeType()), FElementStyle(AnOther.FElementStyle), FNodeName(AnOther.FNodeName) {
  CopyContentsFrom(AnOther);
}

template <class TFree>
void TXmlElement::TakeApartBelow(TXmlElement* ATop, TFree&& AFree) noexcept {
  // No recursion, so that a deeply nested tree (as a reader may build from hostile input) cannot
  // exhaust the stack, and no allocation, so that a tree can be freed when memory has run out.
  // The walk needs no list of its own: it takes the last child node out of the current
  // element's list; an element with children becomes the current one, any other node is handed
  // over. An element whose list is empty is handed over (freed, its own destructor then finds
  // nothing to walk) and the walk goes back up to its parent, which every child keeps a
  // reference to.
  ATop->FChildElements.Clear();
  TXmlElement* Current = ATop;
  for (;;) {
    if (TXmlNode* Last = Current->FChildNodes.ExtractLast()) {
      auto* E = dynamic_cast<TXmlElement*>(Last);
      if (E && E->FChildNodes.Count() > 0) {
        E->FChildElements.Clear();
        Current = E;
      } else {
        AFree(Last);
      }
      continue;
    }
    if (Current == ATop) break;
    TXmlElement* Done = Current;
    Current = Done->FParentRef;
    AFree(Done);
  }
}

TXmlElement::~TXmlElement() {
  // Frees the subtree; a destructor must not throw.
  TakeApartBelow(this, [](TXmlNode* ANode) { delete ANode; });
}

void TXmlElement::AppendChild(TXmlNode* ANode) {
  auto* E = dynamic_cast<TXmlElement*>(ANode);
  // Both lists are grown first, so that a failure leaves neither holding the node.
  FChildNodes.Add(ANode);
  if (E) {
    try {
      FChildElements.Add(E);
    } catch (...) {
      FChildNodes.Extract(ANode);
      throw;
    }
  }
  ANode->FParentRef = this;
}

TXmlElement* TXmlElement::AddChildElement(std::u16string AName, EXmlElementStyle AElementStyle) {
  auto E = std::make_unique<TXmlElement>(exntElement, AElementStyle, std::move(AName));
  AddChildElement(E.get());
  return E.release();
}

TXmlElement* TXmlElement::AddChildElement(TXmlElement* AnElement) {
  if (!AnElement) return nullptr;
  AppendChild(AnElement);
  return AnElement;
}

TXmlNode* TXmlElement::AddChildNode(TXmlNode* ANode) {
  if (!ANode) return nullptr;
  AppendChild(ANode);
  return ANode;
}

TXmlElement* TXmlElement::SetAttribute(std::u16string_view AnAttrName, std::u16string AValue) {
  FAttributes.SetValue(AnAttrName, std::move(AValue));
  return this;
}

namespace {

// A plain element (not of a derived class): copied and compared by the walks below rather
// than by its virtual Clone and IsSame, which would recurse once per level.
bool IsPlainElement(const TXmlNode* ANode) { return ANode && typeid(*ANode) == typeid(TXmlElement); }

}  // namespace

std::unique_ptr<TXmlNode> TXmlElement::ShallowCopyOf(const TXmlNode& ANode, std::vector<TCopyStep>& ASteps) {
  if (!IsPlainElement(&ANode)) return ANode.Clone();
  const auto& Source = static_cast<const TXmlElement&>(ANode);
  auto Copy = std::make_unique<TXmlElement>(Source.NodeType(), Source.FElementStyle, Source.FNodeName);
  for (TXmlAttribute* A : Source.FAttributes) {
    std::unique_ptr<TXmlAttribute> C = A->Clone();
    Copy->FAttributes.Add(C.get());
    C.release();
  }
  ASteps.push_back({&Source, Copy.get()});
  return Copy;
}

void TXmlElement::CopyContentsFrom(const TXmlElement& AnOther) {
  // The whole copy is made first, detached, so that AnOther may be this element or any
  // element of its tree, and a failing copy leaves the element unchanged. Each element is
  // copied with its attributes, and its children are copied when its step is taken from a
  // stack on the heap: the depth of the tree never reaches the thread's stack.
  std::vector<std::unique_ptr<TXmlAttribute>> Attrs;
  Attrs.reserve(size_t(AnOther.FAttributes.Count()));
  for (TXmlAttribute* A : AnOther.FAttributes) Attrs.push_back(A->Clone());
  std::vector<TCopyStep> Steps;
  std::vector<std::unique_ptr<TXmlNode>> Nodes;
  Nodes.reserve(size_t(AnOther.FChildNodes.Count()));
  for (TXmlNode* N : AnOther.FChildNodes) Nodes.push_back(ShallowCopyOf(*N, Steps));
  while (!Steps.empty()) {
    const TCopyStep Step = Steps.back();
    Steps.pop_back();
    for (TXmlNode* N : Step.Source->FChildNodes) {
      std::unique_ptr<TXmlNode> Copy = ShallowCopyOf(*N, Steps);
      Step.Copy->AppendChild(Copy.get());
      Copy.release();
    }
  }

  // AnOther may be part of what is removed here; it is not touched after this point.
  RemoveAttributes();
  RemoveNodes();
  for (auto& A : Attrs) {
    FAttributes.Add(A.get());
    A.release();
  }
  for (auto& N : Nodes) {
    AppendChild(N.get());
    N.release();
  }
}

void TXmlElement::RemoveNodes() {
  FChildElements.Clear();
  FChildNodes.Clear();
}

void TXmlElement::RemoveAttributes() { FAttributes.Clear(); }

bool TXmlElement::IsSame(const TXmlNode* AOther) const {
  // Pairs of plain child elements still to compare wait on a stack on the heap instead of
  // being compared by recursion; every other child node is compared by its own IsSame. All
  // checks must hold, so the order in which the pairs are taken does not change the result.
  std::vector<std::pair<const TXmlElement*, const TXmlNode*>> Pending;
  Pending.emplace_back(this, AOther);
  while (!Pending.empty()) {
    const auto [Mine, Theirs] = Pending.back();
    Pending.pop_back();
    if (Theirs == Mine) continue;
    auto* Other = dynamic_cast<const TXmlElement*>(Theirs);
    if (!Other || Other->NodeType() != Mine->NodeType()) return false;
    if (Other->FChildNodes.Count() != Mine->FChildNodes.Count() ||
        Other->FChildElements.Count() != Mine->FChildElements.Count())
      return false;
    if (Other->FNodeName != Mine->FNodeName) return false;
    if (!Mine->FAttributes.IsSame(&Other->FAttributes)) return false;
    int32_t J = 0;
    for (int32_t I = 0; I < Mine->FChildNodes.Count(); ++I) {
      TXmlNode* MyChild = Mine->FChildNodes[I];
      TXmlNode* TheirChild = Other->FChildNodes[I];
      if (J < Mine->FChildElements.Count() && Mine->FChildElements[J] == MyChild) {
        if (Other->FChildElements[J] != TheirChild) return false;
        ++J;
      }
      if (IsPlainElement(MyChild))
        Pending.emplace_back(static_cast<const TXmlElement*>(MyChild), TheirChild);
      else if (!MyChild->IsSame(TheirChild))
        return false;
    }
  }
  return true;
}

std::unique_ptr<TXmlNode> TXmlElement::Clone() const { return std::make_unique<TXmlElement>(*this); }

void TXmlElement::SetNodeName(std::u16string AValue) {
  if (!AValue.empty() && AValue[0] == u'?') throw EXmlException(u"NodeName cannot start with ?");
  FNodeName = std::move(AValue);
}

// --- documents ---

TXmlSimpleFileBase::TXmlSimpleFileBase() = default;
TXmlSimpleFileBase::~TXmlSimpleFileBase() = default;

void TXmlSimpleFileBase::Clear() {
  FRootRef = nullptr;
  FProcessing.Clear();
  FRootNodes.Clear();
}

void TXmlSimpleFileBase::Prepare(int32_t ACodePage) {
  auto Decl = std::make_unique<TXmlElement>(exntProcessingInstruction, exesSingleLine, u"xml");
  Decl->SetAttribute(u"version", u"1.0");
  if (ACodePage == 65001) Decl->SetAttribute(u"encoding", u"utf-8");
  FProcessing.Add(Decl.get());
  try {
    FRootNodes.Add(Decl.get());
  } catch (...) {
    FProcessing.Extract(Decl.get());
    throw;
  }
  Decl.release();
}

void TXmlSimpleFileBase::SetRoot(TXmlElement* AValue) {
  if (FRootRef) {
    if (AValue != FRootRef) throw EXmlException(u"Cannot replace existing xml root");
    return;
  }
  if (!AValue) return;
  if (AValue->NodeType() != exntElement) throw EXmlException(u"Root element must be an element");
  FRootNodes.Add(AValue);
  FRootRef = AValue;
}

TXmlSimpleFile::TXmlSimpleFile() = default;
TXmlSimpleFile::~TXmlSimpleFile() = default;

// --- writer ---

namespace {

bool BreaksAround(EXmlElementStyle S) { return S == exesSingleLine || S == exesBlock; }
bool BreaksInside(EXmlElementStyle S) { return S == exesInlineBlock || S == exesBlock; }

bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

// Takes the writer's output a chunk at a time, in order. A sink may keep the chunk (moving it
// away) or use it up; the output starts a new chunk either way.
class TXmlOutputSink {
public:
  virtual void Take(std::u16string& AChunk) = 0;

protected:
  ~TXmlOutputSink() = default;
};

// The writer's output: UTF-16 gathered in chunks of a fixed size, each handed to the sink as
// soon as it is full. No buffer the size of the document is ever grown by copying, and the
// chunks are small enough for the heap to reuse them rather than take fresh pages from the
// system for each.
class TXmlOutput {
public:
  static constexpr size_t ChunkUnits = 16384;

  explicit TXmlOutput(TXmlOutputSink& ASink) : FSink(ASink) { FChunk.reserve(ChunkUnits); }

  void Put(char16_t C) {
    if (FChunk.size() == ChunkUnits) Flush();
    FChunk.push_back(C);
  }
  void Append(std::u16string_view S) {
    while (!S.empty()) {
      if (FChunk.size() == ChunkUnits) Flush();
      const size_t N = std::min(ChunkUnits - FChunk.size(), S.size());
      FChunk.append(S.data(), N);
      S.remove_prefix(N);
    }
  }
  void AppendBlanks(size_t ACount) {
    while (ACount > 0) {
      if (FChunk.size() == ChunkUnits) Flush();
      const size_t N = std::min(ChunkUnits - FChunk.size(), ACount);
      FChunk.append(N, u' ');
      ACount -= N;
    }
  }
  // Hands the last chunk, when it holds anything, to the sink.
  void Finish() {
    if (!FChunk.empty()) FSink.Take(FChunk);
  }

private:
  void Flush() {
    FSink.Take(FChunk);
    FChunk.clear();
    FChunk.reserve(ChunkUnits);
  }

  TXmlOutputSink& FSink;
  std::u16string FChunk;
};

// Appends AText escaped as XmlEscapeText does: "&" "&amp;", "<" "&lt;", U+000B "&#x0b;", and a
// ">" right after "]]" "&gt;", so that "]]>" never stands in character data. ABrackets is the
// number of "]" that end the character data written so far (two for two or more) and is left
// so for what follows: texts written one after another make one run of character data, and a
// "]]" at the end of one makes a ">" at the start of the next the end of a CDATA section all
// the same. Within one text this is what the four replacements one after another give ("]]>"
// "]]&gt;"): none of them brings in a unit that a later one looks for. Runs that need no escape
// go in whole.
template <class TOut>
void AppendEscapedText(TOut& AOut, std::u16string_view AText, int& ABrackets) {
  int Brackets = ABrackets;
  size_t RunStart = 0;
  for (size_t I = 0; I < AText.size(); ++I) {
    const char16_t C = AText[I];
    if (C == u']') {
      if (Brackets < 2) ++Brackets;
      continue;
    }
    const bool AfterBrackets = Brackets == 2;
    Brackets = 0;
    std::u16string_view By;
    if (C == u'&')
      By = u"&amp;";
    else if (C == u'<')
      By = u"&lt;";
    else if (C == u'\u000B')
      By = u"&#x0b;";
    else if (C == u'>' && AfterBrackets)
      By = u"&gt;";
    else
      continue;
    AOut.Append(AText.substr(RunStart, I - RunStart));
    AOut.Append(By);
    RunStart = I + 1;
  }
  AOut.Append(AText.substr(RunStart));
  ABrackets = Brackets;
}

// Appends AValue escaped as XmlEscapeAttribute does with the quote AQuoteChar.
template <class TOut>
void AppendEscapedAttribute(TOut& AOut, std::u16string_view AValue, char16_t AQuoteChar) {
  size_t RunStart = 0;
  for (size_t I = 0; I < AValue.size(); ++I) {
    const char16_t C = AValue[I];
    std::u16string_view By;
    if (C == u'&')
      By = u"&amp;";
    else if (C == u'<')
      By = u"&lt;";
    else if (C == u'\'' && AQuoteChar == u'\'')
      By = u"&apos;";
    else if (C == u'"' && AQuoteChar == u'"')
      By = u"&quot;";
    else if (C == u'\u000B')
      By = u"&#x0b;";
    else
      continue;
    AOut.Append(AValue.substr(RunStart, I - RunStart));
    AOut.Append(By);
    RunStart = I + 1;
  }
  AOut.Append(AValue.substr(RunStart));
}

// Appends to a string that the caller reserves; for the two escape functions.
struct TStringAppender {
  std::u16string& S;
  void Append(std::u16string_view V) { S.append(V); }
};

// The state of one save: the output, the indent size and the two flags shared by every element
// and text writer.
struct TXmlWriteState {
  TXmlOutput& Output;
  size_t IndentSize = 0;  // blanks per nesting level
  bool AtStart = true;
  bool PendingBreak = false;
  // The "]" that end the character data written last; anything else written sets it to 0.
  int Brackets = 0;
};

void WriteText(TXmlWriteState& W, const TXmlText& T) {
  std::u16string_view S = T.RawText();
  if (S.empty()) return;
  if (W.PendingBreak) {
    W.Brackets = 0;
    if (S[0] == u'\t' || S[0] == u' ') {
      if (S.size() == 1) {
        // A lone blank or tab: written as it is, the break stays due for the next tag.
        W.Output.Put(S[0]);
        return;
      }
      W.Output.Put(S[0]);
      W.Output.Append(u"\r\n");
      S.remove_prefix(1);
      if (S.starts_with(u"\r\n")) S.remove_prefix(2);
    } else {
      if (S.starts_with(u"\r\n")) S.remove_prefix(2);
      W.Output.Append(u"\r\n");
    }
  }
  if (S.size() >= 2 && S.ends_with(u"\r\n")) {
    S.remove_suffix(2);
    W.PendingBreak = true;
  } else {
    W.PendingBreak = false;
  }
  AppendEscapedText(W.Output, S, W.Brackets);
}

// Writes the opening piece of E at nesting level ADepth (its line break, indent, name,
// attributes and the tag's end) and sets the pending break after it. True when E's children
// follow: false for an empty element and for a processing instruction, whose children are
// never written.
bool WriteOpeningTag(TXmlWriteState& W, const TXmlElement& E, size_t ADepth) {
  const EXmlElementStyle Style = E.ElementStyle();
  if (BreaksAround(Style)) W.PendingBreak = true;
  if (W.PendingBreak && !W.AtStart) W.Output.Append(u"\r\n");
  // The indent is written even when no line break precedes it.
  W.Output.AppendBlanks(ADepth * W.IndentSize);
  W.PendingBreak = false;
  W.AtStart = false;
  W.Brackets = 0;

  const bool IsPI = E.NodeType() == exntProcessingInstruction;
  const bool Empty = IsPI || E.ChildNodes().Count() == 0;
  W.Output.Append(IsPI ? u"<?" : u"<");
  W.Output.Append(E.NodeName());
  for (const TXmlAttribute* A : E.Attributes()) {
    W.Output.Put(u' ');
    W.Output.Append(A->Name());
    W.Output.Append(u"=\"");
    AppendEscapedAttribute(W.Output, A->Value(), u'"');
    W.Output.Put(u'"');
  }
  if (IsPI)
    W.Output.Append(u"?>");
  else if (Empty)
    W.Output.Append(u" />");
  else
    W.Output.Put(u'>');
  W.PendingBreak = Empty ? BreaksAround(Style) : BreaksInside(Style);
  return !Empty;
}

// Writes the closing tag of E, which has children, at nesting level ADepth.
void WriteClosingTag(TXmlWriteState& W, const TXmlElement& E, size_t ADepth) {
  const EXmlElementStyle Style = E.ElementStyle();
  if (BreaksInside(Style)) W.PendingBreak = true;
  // No indent without a line break; otherwise the break keeps what the last child left.
  if (W.PendingBreak) {
    W.Output.Append(u"\r\n");
    W.Output.AppendBlanks(ADepth * W.IndentSize);
  }
  W.Brackets = 0;
  W.Output.Append(u"</");
  W.Output.Append(E.NodeName());
  W.Output.Put(u'>');
  W.PendingBreak = BreaksAround(Style);
}

// Writes an element-class node and its subtree. The walk keeps its open elements on a stack
// on the heap, so that the depth of a document (the reader accepts any) never reaches the
// thread's stack; the output is that of writing each child where its parent's children are
// written, in document order.
void WriteElement(TXmlWriteState& W, const TXmlElement& ARoot) {
  struct TOpen {
    const TXmlElement* Element;
    TListEnumerable<TXmlNode>::const_iterator Next;
  };
  if (!WriteOpeningTag(W, ARoot, 0)) return;
  std::vector<TOpen> Open;
  Open.push_back({&ARoot, ARoot.ChildNodes().begin()});
  while (!Open.empty()) {
    TOpen& Top = Open.back();
    if (Top.Next == Top.Element->ChildNodes().end()) {
      const TXmlElement* Done = Top.Element;
      Open.pop_back();
      WriteClosingTag(W, *Done, Open.size());
      continue;
    }
    const TXmlNode* Child = *Top.Next++;
    if (auto* CE = dynamic_cast<const TXmlElement*>(Child)) {
      // Top is not used after the push, which may move the stack.
      if (WriteOpeningTag(W, *CE, Open.size())) Open.push_back({CE, CE->ChildNodes().begin()});
    } else if (auto* CT = dynamic_cast<const TXmlText*>(Child)) {
      WriteText(W, *CT);
    }
  }
}

// Writes every document-level element-class node of ADoc (any other node, such as a text at
// document level, is not written) and hands the output to ASink.
void WriteDocument(const TXmlSimpleFileBase& ADoc, int32_t AnIndentSize, TXmlOutputSink& ASink) {
  TXmlOutput Output(ASink);
  TXmlWriteState W{Output};
  if (AnIndentSize > 0) W.IndentSize = size_t(AnIndentSize);
  for (const TXmlNode* Node : ADoc.RootNodes())
    if (auto* E = dynamic_cast<const TXmlElement*>(Node)) WriteElement(W, *E);
  Output.Finish();
}

// Encodes the output as UTF-8 and writes it to a stream, chunk by chunk. A surrogate pair
// split between two chunks is encoded whole; a lone surrogate becomes U+FFFD, as Utf16ToUtf8
// makes it.
class TUtf8StreamSink final : public TXmlOutputSink {
public:
  explicit TUtf8StreamSink(TStream& AStream)
      : FStream(AStream), FBytes(std::make_unique_for_overwrite<char[]>(TXmlOutput::ChunkUnits * 3 + 4)) {}

  void Take(std::u16string& AChunk) override {
    // Every unit takes at most three bytes, and a chunk holds at most ChunkUnits units.
    FUsed = 0;
    const char16_t* P = AChunk.data();
    const size_t N = AChunk.size();
    for (size_t I = 0; I < N; ++I) {
      const char16_t C = P[I];
      if (C < 0x80 && FPendingHigh == 0) {
        FBytes[FUsed++] = char(C);
        continue;
      }
      if (FPendingHigh != 0) {
        const char16_t High = FPendingHigh;
        FPendingHigh = 0;
        if (IsLowSurrogate(C)) {
          Encode(0x10000 + ((uint32_t(High) - 0xD800) << 10) + (uint32_t(C) - 0xDC00));
          continue;
        }
        Encode(0xFFFD);
      }
      if (C < 0x80)
        FBytes[FUsed++] = char(C);
      else if (IsHighSurrogate(C))
        FPendingHigh = C;
      else
        Encode(IsLowSurrogate(C) ? 0xFFFD : C);
    }
    Write();
  }

  void Finish() {
    FUsed = 0;
    if (FPendingHigh != 0) Encode(0xFFFD);
    FPendingHigh = 0;
    Write();
  }

private:
  void Encode(uint32_t Cp) {
    char* Out = FBytes.get() + FUsed;
    if (Cp < 0x80) {
      *Out++ = char(Cp);
    } else if (Cp < 0x800) {
      *Out++ = char(0xC0 | (Cp >> 6));
      *Out++ = char(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
      *Out++ = char(0xE0 | (Cp >> 12));
      *Out++ = char(0x80 | ((Cp >> 6) & 0x3F));
      *Out++ = char(0x80 | (Cp & 0x3F));
    } else {
      *Out++ = char(0xF0 | (Cp >> 18));
      *Out++ = char(0x80 | ((Cp >> 12) & 0x3F));
      *Out++ = char(0x80 | ((Cp >> 6) & 0x3F));
      *Out++ = char(0x80 | (Cp & 0x3F));
    }
    FUsed = size_t(Out - FBytes.get());
  }
  void Write() {
    if (FUsed != 0) FStream.WriteBuffer(FBytes.get(), int32_t(FUsed));
  }

  TStream& FStream;
  // The bytes of one chunk, written through a pointer: a growing string checked its room, and
  // first filled with zeros what it then held, for every unit.
  std::unique_ptr<char[]> FBytes;
  size_t FUsed = 0;
  char16_t FPendingHigh = 0;
};

// Keeps the chunks of the output for SaveToString.
class TChunkListSink final : public TXmlOutputSink {
public:
  void Take(std::u16string& AChunk) override {
    Chunks.push_back(std::move(AChunk));
    AChunk = std::u16string();
  }
  std::vector<std::u16string> Chunks;
};

// Walks the joined chunks as SaveToString's text: what going through UTF-8 and back leaves of
// the output (a lone surrogate becomes U+FFFD), cut into lines at each CR LF pair, lone CR and
// lone LF, every line followed by CR LF, the last one included. AEmit gets runs of the result
// in order; the walk is the same whether it counts the result or builds it. With AFreeEach,
// each chunk is freed once it has been walked.
template <class TEmit>
void NormaliseLines(std::vector<std::u16string>& AChunks, bool AFreeEach, TEmit&& AEmit) {
  static constexpr char16_t Replacement = u'\uFFFD';
  bool AfterCR = false;     // the unit before was a CR (its break is already out)
  bool LineOpen = false;    // units have been put out since the last break
  char16_t PendingHigh = 0;  // a high surrogate whose partner may start the next chunk
  for (std::u16string& Chunk : AChunks) {
    const char16_t* P = Chunk.data();
    const size_t N = Chunk.size();
    size_t RunStart = 0;
    for (size_t I = 0; I < N; ++I) {
      const char16_t C = P[I];
      const bool Special = C == u'\r' || C == u'\n' || (C >= 0xD800 && C <= 0xDFFF) || PendingHigh != 0 || AfterCR;
      if (!Special) continue;
      AEmit(std::u16string_view(P + RunStart, I - RunStart));
      if (I > RunStart) LineOpen = true;
      RunStart = I + 1;
      if (PendingHigh != 0) {
        const char16_t High = PendingHigh;
        PendingHigh = 0;
        if (IsLowSurrogate(C)) {
          const char16_t Pair[2] = {High, C};
          AEmit(std::u16string_view(Pair, 2));
          LineOpen = true;
          continue;
        }
        AEmit(std::u16string_view(&Replacement, 1));
        LineOpen = true;
      }
      const bool WasAfterCR = AfterCR;
      AfterCR = false;
      if (C == u'\r') {
        AEmit(u"\r\n");
        AfterCR = true;
        LineOpen = false;
      } else if (C == u'\n') {
        if (!WasAfterCR) AEmit(u"\r\n");
        LineOpen = false;
      } else if (IsHighSurrogate(C)) {
        PendingHigh = C;
      } else if (IsLowSurrogate(C)) {
        AEmit(std::u16string_view(&Replacement, 1));
        LineOpen = true;
      } else {
        // An ordinary unit, looked at only because of the state before it.
        RunStart = I;
      }
    }
    AEmit(std::u16string_view(P + RunStart, N - RunStart));
    if (N > RunStart) LineOpen = true;
    if (AFreeEach) Chunk = std::u16string();
  }
  if (PendingHigh != 0) {
    AEmit(std::u16string_view(&Replacement, 1));
    LineOpen = true;
  }
  if (LineOpen) AEmit(u"\r\n");
}

}  // namespace

std::u16string XmlEscapeText(std::u16string_view AText) {
  std::u16string S;
  S.reserve(AText.size());
  TStringAppender Out{S};
  int Brackets = 0;
  AppendEscapedText(Out, AText, Brackets);
  return S;
}

std::u16string XmlEscapeAttribute(std::u16string_view AValue, char16_t AQuoteChar) {
  std::u16string S;
  S.reserve(AValue.size());
  TStringAppender Out{S};
  AppendEscapedAttribute(Out, AValue, AQuoteChar);
  return S;
}

void TXmlSimpleFile::SaveToStream(TStream& AStream, bool AIncludeBOM, int32_t AnIndentSize) const {
  // The bytes go out as each chunk of the output fills, never held whole.
  if (AIncludeBOM) AStream.WriteBuffer("\xEF\xBB\xBF", 3);
  TUtf8StreamSink Sink(AStream);
  WriteDocument(*this, AnIndentSize, Sink);
  Sink.Finish();
}

void TXmlSimpleFile::SaveToFile(const std::u16string& AFileName, bool AIncludeBOM, int32_t AnIndentSize) const {
  // The file is created denying writes by others while it is written, and closed on any exit.
  TFileStream F(AFileName, fmCreate);
  SaveToStream(F, AIncludeBOM, AnIndentSize);
}

void TXmlSimpleFile::SaveToString(std::u16string& AResult) const {
  // The text that saving to a stream with the byte-order mark and reading it back as UTF-8
  // gives, with every line followed by CR LF; made from the writer's chunks without the
  // round trip. The result is counted first and allocated once, at its size, and each chunk
  // is freed as soon as it has been copied.
  AResult.clear();
  TChunkListSink Sink;
  WriteDocument(*this, 0, Sink);
  size_t Length = 0;
  NormaliseLines(Sink.Chunks, false, [&Length](std::u16string_view Run) { Length += Run.size(); });
  std::u16string Result;
  Result.reserve(Length);
  NormaliseLines(Sink.Chunks, true, [&Result](std::u16string_view Run) { Result.append(Run); });
  Sink.Chunks.clear();
  AResult = std::move(Result);
}

// --- reader ---

TStringReaderStream::TStringReaderStream(std::u16string AString) : FString(std::move(AString)) {
  SetPointer(FString.data(), int64_t(FString.size()) * 2);
}

TStringReaderStream::TStringReaderStream(TBorrow, const std::u16string& AString) {
  SetPointer(const_cast<char16_t*>(AString.data()), int64_t(AString.size()) * 2);
}

int32_t TStringReaderStream::Write(const void*, int32_t) {
  throw EStreamError(u"No Write support for TStringReaderStream");
}

namespace {

// Class tests of the reader's scans: one table load and one AND per unit. The 0 unit after the
// window carries no flag, so every scan stops at the window's end.
constexpr uint8_t cmWhitespace = ctWhitespace;
constexpr uint8_t cmTextContent = ctWhitespace | ctTextChar;
constexpr uint8_t cmAttrValue = ctWhitespace | ctAttrValueChar;

inline bool Is(char16_t C, uint8_t AMask) { return (CharClassTable[C] & AMask) != 0; }

[[noreturn]] void Fail(const char16_t* AMessage) { throw EXmlException(AMessage); }

// Asks the buffer for more text, keeping the units from CharsPos on; true when new units came.
// (After the end of the text ReadText reports the unread units, so its result cannot tell.)
bool Refill(TTextReadBuffer& B) {
  const int32_t Kept = B.CharsLoaded() - B.CharsPos();
  B.ReadText();
  return B.CharsLoaded() - B.CharsPos() > Kept;
}

// Skips a run of whitespace, across refills. Returns the significant-blank flag: the run holds
// no line break and is not empty, or a blank or tab stands before its last line break, or
// exactly one blank or tab follows that break.
bool SkipWhitespace(TTextReadBuffer& B) {
  bool BlankSeen = false;
  bool BreakSeen = false;
  int32_t BlanksAfter = 0;
  bool Result = false;
  for (;;) {
    const char16_t* C = B.Chars();
    int32_t I = B.CharsPos();
    while (Is(C[I], cmWhitespace)) {
      if (C[I] == u'\r' || C[I] == u'\n') {
        BreakSeen = true;
        BlanksAfter = 0;
        Result = BlankSeen;
      } else {
        BlankSeen = true;
        ++BlanksAfter;
      }
      ++I;
    }
    B.SetCharsPos(I);
    if (I == B.CharsLoaded()) {
      if (!Refill(B)) return Result;
      continue;
    }
    if (!BreakSeen || BlanksAfter == 1) Result = BlankSeen;
    return Result;
  }
}

// Reads a name: a name-start unit, then name units, with at most one colon after the first
// unit. The name is kept whole in the window across refills.
std::u16string ReadName(TTextReadBuffer& B) {
  int32_t Start = B.CharsPos();
  if (!Is(B.Chars()[Start], ctNameStartChar)) {
    if (Start == B.CharsLoaded()) Refill(B);
    Start = B.CharsPos();
    if (!Is(B.Chars()[Start], ctNameStartChar)) Fail(u"Invalid character in name");
  }
  int32_t Stop;
  for (;;) {
    const char16_t* C = B.Chars();
    Stop = Start + 1;
    bool ColonTaken = false;
    for (;;) {
      while (Is(C[Stop], ctNameChar)) ++Stop;
      if (C[Stop] == u':' && !ColonTaken) {
        ColonTaken = true;
        ++Stop;
        continue;
      }
      break;
    }
    if (Stop < B.CharsLoaded()) break;
    // The window's end: the name may go on. A name that leaves the window no room to decode
    // into cannot be held whole, so the load stops here rather than overrun the window.
    if (B.CharsLoaded() - Start > TTextReadBuffer::MaxWindowChars - 2) Fail(u"Xml name too long");
    B.SetCharsPos(Start);
    const bool More = Refill(B);
    Start = B.CharsPos();
    if (!More) {
      // The input ends with the name; what follows a name reports the missing rest.
      Stop = B.CharsLoaded();
      break;
    }
  }
  std::u16string Name = B.GetText(Start, Stop - Start);
  B.SetCharsPos(Stop);
  return Name;
}

// Reads the raw units of a text or an attribute value from CharsPos: those that Allowed admits,
// up to AStop, where CharsPos is left; ABlank puts one blank in front. A run that reaches the
// window's end is collected across refills in a builder; when the input ends inside it, that
// is "Unexpected end of file - 2" at the first refill and "Unexpected end of file" later.
template <class TAllowed>
std::u16string ReadRun(TTextReadBuffer& B, TAllowed Allowed, char16_t AStop, bool ABlank) {
  const char16_t* C = B.Chars();
  int32_t Start = B.CharsPos();
  int32_t I = Start;
  while (Allowed(C[I])) ++I;
  if (C[I] != AStop && I < B.CharsLoaded()) Fail(u"Invalid text characters");
  std::u16string First = ABlank ? B.GetTextWithPrefix(u' ', Start, I - Start) : B.GetText(Start, I - Start);
  B.SetCharsPos(I);
  if (C[I] == AStop) return First;

  TTextBuilder Builder;
  Builder.Add(std::move(First));
  const char16_t* EndMessage = u"Unexpected end of file - 2";
  for (;;) {
    if (!Refill(B)) Fail(EndMessage);
    EndMessage = u"Unexpected end of file";
    C = B.Chars();
    Start = B.CharsPos();
    I = Start;
    while (Allowed(C[I])) ++I;
    if (C[I] != AStop && I < B.CharsLoaded()) Fail(u"Invalid text characters");
    Builder.Add(C, Start, I - Start);
    B.SetCharsPos(I);
    if (C[I] == AStop) return Builder.GetAsString();
  }
}

// The raw value of an attribute up to the closing quote AQuote (CharsPos after the opening one),
// which it moves past. Tabs, line breaks, ">" and "&" stay as written.
std::u16string ReadAttributeValue(TTextReadBuffer& B, char16_t AQuote) {
  const char16_t Other = AQuote == u'"' ? u'\'' : u'"';
  auto Allowed = [Other](char16_t C) { return Is(C, cmAttrValue) || C == Other || C == u'>' || C == u'&'; };
  std::u16string Value = ReadRun(B, Allowed, AQuote, false);
  B.SetCharsPos(B.CharsPos() + 1);
  return Value;
}

// The raw text from CharsPos up to the next "<" (where CharsPos stays), preceded by one blank
// when ABlank is set. Whitespace inside and at the end stays.
std::u16string ReadTextContent(TTextReadBuffer& B, bool ABlank) {
  auto Allowed = [](char16_t C) { return Is(C, cmTextContent) || C == u'&' || C == u']'; };
  return ReadRun(B, Allowed, u'<', ABlank);
}

// Skips a comment up to and including "-->" (CharsPos after "<!--"); "--" must be followed by ">".
void SkipComment(TTextReadBuffer& B) {
  for (;;) {
    const char16_t* C = B.Chars();
    int32_t I = B.CharsPos();
    while (C[I] != u'-' && Is(C[I], ctTextChar)) ++I;
    if (B.CharsLoaded() - I < 3) {
      B.SetCharsPos(I);
      B.ReadText();
      if (B.CharsLoaded() - B.CharsPos() < 3) Fail(u"Incomplete comment");
      continue;
    }
    if (C[I] == u'-' && C[I + 1] == u'-') {
      if (C[I + 2] != u'>') Fail(u"Invalid character sequence - comment");
      B.SetCharsPos(I + 3);
      return;
    }
    B.SetCharsPos(I + 1);
  }
}

// Reads the rest of a start tag or processing instruction after its name: the attributes and
// the tag's end. True when the tag closed itself.
bool ParseAttributes(TTextReadBuffer& B, TXmlElement& ANode) {
  const bool IsPI = ANode.NodeType() == exntProcessingInstruction;
  for (;;) {
    SkipWhitespace(B);
    const char16_t* C = B.Chars();
    const int32_t P = B.CharsPos();
    const char16_t U = C[P];
    if (Is(U, ctNameStartChar)) {
      std::u16string Name = ReadName(B);
      if (B.Chars()[B.CharsPos()] != u'=') {
        SkipWhitespace(B);
        if (B.CharsPos() == B.CharsLoaded()) B.ReadText();
        if (B.Chars()[B.CharsPos()] != u'=') Fail(u"Invalid attribute token, expected \"=\"");
      }
      B.SetCharsPos(B.CharsPos() + 1);
      char16_t Quote = B.Chars()[B.CharsPos()];
      if (Quote != u'"' && Quote != u'\'') {
        SkipWhitespace(B);
        if (B.CharsPos() == B.CharsLoaded()) B.ReadText();
        Quote = B.Chars()[B.CharsPos()];
        if (Quote != u'"' && Quote != u'\'') Fail(u"Invalid attribute token, expected \" or '");
      }
      B.SetCharsPos(B.CharsPos() + 1);
      std::u16string Value = ReadAttributeValue(B, Quote);
      UnescapeInPlace(Value);
      ANode.SetAttribute(Name, std::move(Value));
      continue;
    }
    if (U == u'>') {
      B.SetCharsPos(P + 1);
      if (IsPI) Fail(u"Processing instruction without proper ending token \"?>\"");
      return false;
    }
    if ((U == u'/' || U == u'?') && C[P + 1] == u'>') {
      B.SetCharsPos(P + 2);
      if (U == u'/' && IsPI) Fail(u"Processing instruction with ending with bad token \"/>\"");
      if (U == u'?' && !IsPI) Fail(u"Processing instruction ending for wrong node type");
      return true;
    }
    if (U == u'/' || U == u'?') {
      if (P + 1 < B.CharsLoaded()) Fail(u"Expected end of tag char \">\"");
      if (!Refill(B)) Fail(u"Incomplete Xml element");
      continue;
    }
    if (P < B.CharsLoaded()) Fail(u"Invalid name start token");
    if (!Refill(B)) Fail(u"Incomplete Xml element");
  }
}

// Appends a text node to AParent; a node that cannot be appended (no memory left to grow the
// list) is freed, not lost.
void AppendText(TXmlElement& AParent, std::u16string AText) {
  auto T = std::make_unique<TXmlText>(std::move(AText));
  AParent.AddChildNode(T.get());
  T.release();
}

}  // namespace

// Reads a whole document from the buffer into the document's lists (whose private parts it
// fills directly: the root is set without SetRoot's checks, which the reader makes itself).
class TXmlDocumentReader {
public:
  static void ParseDocument(TTextReadBuffer& B, TXmlSimpleFileBase& Doc);
  // Frees every node of Doc but the one that holds AText (a text node's text, an element's or
  // a processing instruction's name, an attribute's name or value), which is handed back
  // detached and without children; null when no node holds it. Allocates nothing.
  static std::unique_ptr<TXmlNode> ClearKeeping(TXmlSimpleFileBase& Doc, const std::u16string& AText) noexcept;
};

namespace {

bool HoldsText(const TXmlNode& ANode, const std::u16string& AText) {
  if (auto* T = dynamic_cast<const TXmlText*>(&ANode)) return &T->RawText() == &AText;
  auto* E = dynamic_cast<const TXmlElement*>(&ANode);
  if (!E) return false;
  if (&E->NodeName() == &AText) return true;
  for (const TXmlAttribute* A : E->Attributes())
    if (&A->Name() == &AText || &A->Value() == &AText) return true;
  return false;
}

}  // namespace

std::unique_ptr<TXmlNode> TXmlDocumentReader::ClearKeeping(TXmlSimpleFileBase& Doc,
                                                           const std::u16string& AText) noexcept {
  // Each node is looked at once before it goes, children before their parents.
  std::unique_ptr<TXmlNode> Kept;
  auto Free = [&](TXmlNode* ANode) {
    if (!Kept && HoldsText(*ANode, AText)) {
      ANode->FParentRef = nullptr;
      Kept.reset(ANode);
    } else {
      delete ANode;
    }
  };
  Doc.FRootRef = nullptr;
  Doc.FProcessing.Clear();
  while (TXmlNode* Top = Doc.FRootNodes.ExtractLast()) {
    if (auto* E = dynamic_cast<TXmlElement*>(Top)) TXmlElement::TakeApartBelow(E, Free);
    Free(Top);
  }
  return Kept;
}

void TXmlDocumentReader::ParseDocument(TTextReadBuffer& B, TXmlSimpleFileBase& Doc) {
  if (Doc.FRootRef) Doc.Clear();
  B.ReadText();
  TXmlElement* Open = nullptr;
  for (;;) {
    const bool Blank = SkipWhitespace(B);
    if (B.CharsPos() == B.CharsLoaded()) {
      if (Refill(B)) continue;
      if (Open) Fail(u"Unexpected end of file");
      return;
    }
    if (B.Chars()[B.CharsPos()] != u'<') {
      if (!Open) Fail(u"Xml cannot contain text outside of root element");
      std::u16string Text = ReadTextContent(B, Blank);
      UnescapeInPlace(Text);
      AppendText(*Open, std::move(Text));
      continue;
    }

    if (Blank && Open) AppendText(*Open, u" ");
    if (B.CharsLoaded() - B.CharsPos() < 6) B.ReadText();  // keeps the "<" and what follows
    const char16_t* C = B.Chars();
    const int32_t P = B.CharsPos();
    std::unique_ptr<TXmlElement> Node;
    switch (C[P + 1]) {
      case u'/': {
        if (!Open) Fail(u"Xml end tag without beginning");
        B.SetCharsPos(P + 2);
        const std::u16string Name = ReadName(B);
        if (!SameNameAscii(Name, Open->NodeName())) Fail(u"Unpaired xml end tag found");
        if (B.Chars()[B.CharsPos()] != u'>') {
          SkipWhitespace(B);
          if (B.CharsPos() == B.CharsLoaded()) B.ReadText();
          if (B.Chars()[B.CharsPos()] != u'>') Fail(u"Expecting end of tag token \">\"");
        }
        B.SetCharsPos(B.CharsPos() + 1);
        Open->TrimChildLists(Open == Doc.FRootRef);
        Open = Open->Parent();
        continue;
      }
      case u'!': {
        int32_t Q = P + 2;
        if (B.CharsLoaded() - Q <= 5) {
          B.SetCharsPos(Q);
          B.ReadText();
          Q = B.CharsPos();
          C = B.Chars();
        }
        if (B.CharsLoaded() - Q <= 5 || C[Q] != u'-' || C[Q + 1] != u'-') Fail(u"Invalid character sequence in Xml");
        B.SetCharsPos(Q + 2);
        SkipComment(B);
        continue;
      }
      case u'?':
        B.SetCharsPos(P + 2);
        Node = std::make_unique<TXmlElement>(exntProcessingInstruction, exesSingleLine, ReadName(B));
        break;
      default:
        B.SetCharsPos(P + 1);
        Node = std::make_unique<TXmlElement>(exntElement, exesSingleLine, ReadName(B));
        break;
    }

    TXmlElement* New = Node.get();
    if (Open) {
      Open->AddChildElement(New);
      Node.release();
    } else {
      const bool IsPI = New->NodeType() == exntProcessingInstruction;
      if (Doc.FRootRef && !IsPI) Fail(u"Multiple xml root elements");
      Doc.FRootNodes.Add(New);
      Node.release();
      if (IsPI)
        Doc.FProcessing.Add(New);
      else
        Doc.FRootRef = New;
    }
    Open = New;
    const bool Closed = ParseAttributes(B, *New);
    New->TrimAttributeList();
    if (Closed) Open = New->Parent();
  }
}

void TXmlSimpleFile::LoadFromFile(const std::u16string& AFileName, int32_t ACodePage) {
  Clear();
  // The buffer is large; it lives on the heap, not on a connection thread's stack.
  auto B = std::make_unique<TTextReadBuffer>(AFileName, ACodePage);
  TXmlDocumentReader::ParseDocument(*B, *this);
}

void TXmlSimpleFile::LoadFromStream(TStream* AStream, bool AOwnsStream, int32_t ACodePage) {
  // An owned stream is held here from the start, so that it is freed on every path, also when
  // the buffer itself cannot be allocated; the buffer only borrows it and goes first.
  std::unique_ptr<TStream> Owned(AOwnsStream ? AStream : nullptr);
  Clear();
  auto B = std::make_unique<TTextReadBuffer>(AStream, false, ACodePage);
  TXmlDocumentReader::ParseDocument(*B, *this);
}

void TXmlSimpleFile::LoadFromString(const std::u16string& AXmlData) {
  // The text is read where it is, never copied. It may be the document's own (a text node's, an
  // attribute's value), which clearing the document before the read would free: the one node
  // that holds it is kept aside, detached, until the load is over.
  const std::unique_ptr<TXmlNode> Holder = TXmlDocumentReader::ClearKeeping(*this, AXmlData);
  TStringReaderStream S(TStringReaderStream::Borrow, AXmlData);
  LoadFromStream(&S, false, 1200);
}

namespace {

// XmlUnescape on AText itself: every reference is longer than the unit it stands for, so the
// result is written over the text as it is read.
void UnescapeInPlace(std::u16string& AText) {
  // The six references are replaced as if one after another, "&amp;" last, so that an escaped
  // reference such as "&amp;lt;" comes out as the text "&lt;". One left-to-right pass gives
  // exactly that result: every reference begins with "&", none is the beginning of another,
  // and no replacement yields a unit that could be part of a reference.
  struct TRef {
    std::u16string_view Text;
    char16_t By;
  };
  static constexpr TRef Refs[] = {{u"&quot;", u'"'}, {u"&apos;", u'\''}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&amp;", u'&'}};
  size_t Read = AText.find(u'&');
  if (Read == std::u16string::npos) return;
  const std::u16string_view All(AText);
  char16_t* Out = AText.data();
  size_t Write = Read;
  while (Read < All.size()) {
    // Here All[Read] is "&".
    const std::u16string_view Rest = All.substr(Read);
    char16_t By = u'&';
    size_t Used = 1;
    for (const TRef& R : Refs)
      if (Rest.starts_with(R.Text)) {
        By = R.By;
        Used = R.Text.size();
        break;
      }
    // "&#x0b;" in any letter case.
    if (Used == 1 && Rest.size() >= 6 && SameNameAscii(Rest.substr(0, 6), u"&#x0b;")) {
      By = u'\u000B';
      Used = 6;
    }
    Out[Write++] = By;
    Read += Used;
    // Move what follows up to the next "&".
    size_t Next = All.find(u'&', Read);
    if (Next == std::u16string_view::npos) Next = All.size();
    std::char_traits<char16_t>::move(Out + Write, Out + Read, Next - Read);
    Write += Next - Read;
    Read = Next;
  }
  AText.resize(Write);
}

}  // namespace

std::u16string XmlUnescape(std::u16string_view AText) {
  std::u16string Result(AText);
  UnescapeInPlace(Result);
  return Result;
}
