// Saving, copying and comparing documents of any depth: the writer, Clone and IsSame walk the
// tree with a stack on the heap. Their results are checked against the recursive forms (kept
// here as the reference) on many shallow documents, and deep documents are handled on a thread
// whose stack is far too small for one call per level.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "XmlDocTestSupport.h"
#include "XmlSimpleFile.h"
#include "runtime/TextUtils.h"

namespace {

// --- the recursive forms, as the reference ---

struct TRefWriteState {
  std::u16string Output;
  std::u16string IndentUnit;
  bool AtStart = true;
  bool PendingBreak = false;
};

bool RefBreaksAround(EXmlElementStyle S) { return S == exesSingleLine || S == exesBlock; }
bool RefBreaksInside(EXmlElementStyle S) { return S == exesInlineBlock || S == exesBlock; }

void RefWriteText(TRefWriteState& W, const TXmlText& T) {
  std::u16string_view S = T.RawText();
  if (S.empty()) return;
  if (W.PendingBreak) {
    if (S[0] == u'\t' || S[0] == u' ') {
      if (S.size() == 1) {
        W.Output.push_back(S[0]);
        return;
      }
      W.Output.push_back(S[0]);
      W.Output.append(u"\r\n");
      S.remove_prefix(1);
      if (S.starts_with(u"\r\n")) S.remove_prefix(2);
    } else {
      if (S.starts_with(u"\r\n")) S.remove_prefix(2);
      W.Output.append(u"\r\n");
    }
  }
  if (S.size() >= 2 && S.ends_with(u"\r\n")) {
    S.remove_suffix(2);
    W.PendingBreak = true;
  } else {
    W.PendingBreak = false;
  }
  W.Output.append(XmlEscapeText(S));
}

void RefWriteElement(TRefWriteState& W, const TXmlElement& E, const std::u16string& Indent) {
  const EXmlElementStyle Style = E.ElementStyle();
  if (RefBreaksAround(Style)) W.PendingBreak = true;
  std::u16string Piece;
  if (W.PendingBreak && !W.AtStart) Piece.append(u"\r\n");
  Piece.append(Indent);
  W.PendingBreak = false;
  W.AtStart = false;
  const bool IsPI = E.NodeType() == exntProcessingInstruction;
  const bool Empty = IsPI || E.ChildNodes().Count() == 0;
  Piece.append(IsPI ? u"<?" : u"<");
  Piece.append(E.NodeName());
  for (const TXmlAttribute* A : E.Attributes())
    Piece += u" " + A->Name() + u"=\"" + XmlEscapeAttribute(A->Value(), u'"') + u"\"";
  Piece.append(IsPI ? u"?>" : Empty ? u" />" : u">");
  W.PendingBreak = Empty ? RefBreaksAround(Style) : RefBreaksInside(Style);
  W.Output.append(Piece);
  if (Empty) return;
  const std::u16string ChildIndent = Indent + W.IndentUnit;
  for (const TXmlNode* Child : E.ChildNodes()) {
    if (auto* CE = dynamic_cast<const TXmlElement*>(Child))
      RefWriteElement(W, *CE, ChildIndent);
    else if (auto* CT = dynamic_cast<const TXmlText*>(Child))
      RefWriteText(W, *CT);
  }
  if (RefBreaksInside(Style)) W.PendingBreak = true;
  if (W.PendingBreak) W.Output += u"\r\n" + Indent;
  W.Output += u"</" + E.NodeName() + u">";
  W.PendingBreak = RefBreaksAround(Style);
}

// The bytes SaveToStream wrote when the writer recursed.
std::string RefSavedBytes(const TXmlSimpleFile& Doc, bool AIncludeBOM, int32_t AnIndentSize) {
  TRefWriteState W;
  if (AnIndentSize > 0) W.IndentUnit.assign(size_t(AnIndentSize), u' ');
  for (const TXmlNode* Node : Doc.RootNodes())
    if (auto* E = dynamic_cast<const TXmlElement*>(Node)) RefWriteElement(W, *E, u"");
  return (AIncludeBOM ? "\xEF\xBB\xBF" : "") + Utf16ToUtf8(W.Output);
}

// The recursive writer's text of one element and its subtree.
std::u16string RefElementText(const TXmlElement& E, int32_t AnIndentSize) {
  TRefWriteState W;
  W.IndentUnit.assign(size_t(AnIndentSize), u' ');
  RefWriteElement(W, E, u"");
  return W.Output;
}

// SaveToString's form of saved text: every line followed by CR LF.
std::u16string AsLines(const std::u16string& Text) {
  std::u16string R;
  size_t LineStart = 0;
  for (size_t I = 0; I < Text.size(); ++I)
    if (Text[I] == u'\r' || Text[I] == u'\n') {
      R += Text.substr(LineStart, I - LineStart) + u"\r\n";
      if (Text[I] == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n') ++I;
      LineStart = I + 1;
    }
  if (LineStart < Text.size()) R += Text.substr(LineStart) + u"\r\n";
  return R;
}

bool RefIsSame(const TXmlNode* Mine, const TXmlNode* Theirs) {
  auto* E = dynamic_cast<const TXmlElement*>(Mine);
  if (!E) return Mine->IsSame(Theirs);
  if (Theirs == Mine) return true;
  auto* O = dynamic_cast<const TXmlElement*>(Theirs);
  if (!O || O->NodeType() != E->NodeType()) return false;
  if (O->ChildNodes().Count() != E->ChildNodes().Count() || O->ChildElementsCount() != E->ChildElementsCount())
    return false;
  if (O->NodeName() != E->NodeName()) return false;
  if (!E->Attributes().IsSame(&O->Attributes())) return false;
  const std::vector<const TXmlNode*> MyNodes(E->ChildNodes().begin(), E->ChildNodes().end());
  const std::vector<const TXmlNode*> TheirNodes(O->ChildNodes().begin(), O->ChildNodes().end());
  const std::vector<const TXmlElement*> MyElements(E->ChildElements().begin(), E->ChildElements().end());
  const std::vector<const TXmlElement*> TheirElements(O->ChildElements().begin(), O->ChildElements().end());
  size_t J = 0;
  for (size_t I = 0; I < MyNodes.size(); ++I) {
    if (J < MyElements.size() && MyElements[J] == MyNodes[I]) {
      if (TheirElements[J] != TheirNodes[I]) return false;
      ++J;
    }
    if (!RefIsSame(MyNodes[I], TheirNodes[I])) return false;
  }
  return true;
}

std::string FileBytes(const std::filesystem::path& AFile) {
  std::ifstream In(AFile, std::ios::binary);
  std::string S(size_t(std::filesystem::file_size(AFile)), '\0');
  In.read(S.data(), std::streamsize(S.size()));
  return S;
}

// --- shallow documents ---

const EXmlElementStyle Styles[] = {exesInline, exesSingleLine, exesInlineBlock, exesBlock};

// Texts that exercise every rule of the text writer: empty, a lone blank or tab, leading and
// trailing CR LF, lone CR and LF, and the escaped characters.
const char16_t* const Texts[] = {u"",         u" ",         u"\t",           u"x",       u"\r\nx",
                                 u"a\r\n",    u"\tx\r\n",   u" \r\ny",        u"\r\n",    u"a\rb\nc",
                                 u"<&]]>\v\"", u"\r\n\r\n", u"\t\r\n\r\nz\r\n"};

// A random tree of elements, processing instructions and texts, at most ADepth levels below E.
void Grow(TXmlElement* E, std::mt19937& R, int ADepth) {
  const int Children = int(R() % 4);
  for (int I = 0; I < Children; ++I) {
    const unsigned Kind = R() % 6;
    if (Kind < 2 || ADepth == 0) {
      E->AddChildNode(new TXmlText(Texts[R() % std::size(Texts)]));
    } else if (Kind == 2) {
      auto* P = new TXmlElement(exntProcessingInstruction, Styles[R() % 4], u"pi");
      P->SetAttr(u"v", u"1");
      if (R() % 2) P->AddChildNode(new TXmlText(u"never written"));
      E->AddChildElement(P);
    } else {
      const char16_t Names[][2] = {u"e", u"f", u"g"};
      TXmlElement* C = E->AddChildElement(Names[R() % 3], Styles[R() % 4]);
      const char16_t AttrNames[][2] = {u"a", u"b"};
      for (unsigned A = R() % 3; A > 0; --A) C->SetAttr(AttrNames[A - 1], R() % 2 ? u"q\"&<'\v" : u"v");
      Grow(C, R, ADepth - 1);
    }
  }
}

std::unique_ptr<TXmlSimpleFile> RandomDocument(std::mt19937& R) {
  auto Doc = std::make_unique<TXmlSimpleFile>();
  if (R() % 2) Doc->Prepare(R() % 2 ? 65001 : 1252);
  if (R() % 8 == 0) return Doc;  // no root
  auto* Root = new TXmlElement(exntElement, Styles[R() % 4], u"r");
  Doc->SetRoot(Root);
  Grow(Root, R, 3);
  if (R() % 4 == 0) Doc->Prepare(65001);  // a document-level node after the root
  return Doc;
}

// The styles and node types of two trees agree (the writer's output does not show every
// style, so a copy is checked for them directly).
bool SameStylesAndTypes(const TXmlElement& A, const TXmlElement& B) {
  if (A.ElementStyle() != B.ElementStyle() || A.NodeType() != B.NodeType()) return false;
  if (A.ChildNodes().Count() != B.ChildNodes().Count()) return false;
  auto I = B.ChildNodes().begin();
  for (const TXmlNode* N : A.ChildNodes()) {
    const TXmlNode* M = *I++;
    if (N->NodeType() != M->NodeType() || M->Parent() != &B) return false;
    auto* NE = dynamic_cast<const TXmlElement*>(N);
    if (NE && !SameStylesAndTypes(*NE, *dynamic_cast<const TXmlElement*>(M))) return false;
  }
  return true;
}

TEST(XmlDeepDocuments, WriterGivesTheRecursiveOutputOnShallowDocuments) {
  const auto File = UniqueTempPath("zoru_xml_deep_writer") += ".xml";
  std::mt19937 R(20240613);
  for (int Case = 0; Case < 400; ++Case) {
    const auto Doc = RandomDocument(R);
    for (int32_t Indent : {0, 1, 2, -1}) {
      SCOPED_TRACE(testing::Message() << "case " << Case << ", indent " << Indent << ": "
                                      << Visible(RefSavedBytes(*Doc, false, Indent)));
      for (bool Bom : {false, true}) EXPECT_EQ(SavedBytes(*Doc, Bom, Indent), RefSavedBytes(*Doc, Bom, Indent));
      if (Case % 20 == 0) {
        Doc->SaveToFile(File.u16string(), Indent == 1, Indent);
        EXPECT_EQ(FileBytes(File), RefSavedBytes(*Doc, Indent == 1, Indent));
      }
    }
    EXPECT_EQ(SavedString(*Doc), AsLines(Utf8ToUtf16(RefSavedBytes(*Doc, false, 0))));
  }
  std::filesystem::remove(File);
}

TEST(XmlDeepDocuments, CloneAndIsSameAgreeWithTheRecursiveFormsOnShallowDocuments) {
  std::mt19937 R(4711);
  int Differing = 0;
  for (int Case = 0; Case < 400; ++Case) {
    const auto Doc = RandomDocument(R);
    const TXmlElement* Root = Doc->Root();
    if (!Root) continue;
    SCOPED_TRACE(testing::Message() << "case " << Case << ": " << Visible(RefSavedBytes(*Doc, false, 0)));
    const std::unique_ptr<TXmlNode> Copy = Root->Clone();
    auto* C = dynamic_cast<TXmlElement*>(Copy.get());
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(C->Parent(), nullptr);
    EXPECT_TRUE(SameStylesAndTypes(*Root, *C));
    EXPECT_TRUE(RefIsSame(Root, C));
    EXPECT_TRUE(Root->IsSame(C));
    EXPECT_TRUE(C->IsSame(Root));
    EXPECT_EQ(RefElementText(*C, 2), RefElementText(*Root, 2));

    // One change somewhere in the copy: IsSame must answer as the recursive form does.
    std::vector<TXmlNode*> Nodes;
    std::vector<TXmlElement*> Open{C};
    while (!Open.empty()) {
      TXmlElement* E = Open.back();
      Open.pop_back();
      for (const TXmlNode* N : E->ChildNodes()) {
        Nodes.push_back(const_cast<TXmlNode*>(N));
        if (auto* NE = dynamic_cast<TXmlElement*>(const_cast<TXmlNode*>(N))) Open.push_back(NE);
      }
    }
    TXmlElement* Target = C;
    if (!Nodes.empty()) {
      TXmlNode* N = Nodes[R() % Nodes.size()];
      if (auto* T = dynamic_cast<TXmlText*>(N)) {
        T->SetRawText(R() % 2 ? T->RawText() : T->RawText() + u"!");
        Target = nullptr;
      } else {
        Target = static_cast<TXmlElement*>(N);
      }
    }
    if (Target) {
      switch (R() % 6) {
        case 0: Target->SetNodeName(Target->NodeName() + u"x"); break;
        case 1: Target->SetAttr(u"new", u"1"); break;
        case 2: Target->SetElementStyle(Styles[R() % 4]); break;  // not compared
        case 3: Target->AddChildNode(new TXmlText(u"t")); break;
        case 4: Target->RemoveAttributes(); break;
        default:
          if (Target->AttributesCount() > 0) Target->SetAttr((*Target->Attributes().begin())->Name(), u"changed");
          break;
      }
    }
    const bool Expected = RefIsSame(Root, C);
    if (!Expected) ++Differing;
    EXPECT_EQ(Root->IsSame(C), Expected);
    EXPECT_EQ(C->IsSame(Root), RefIsSame(C, Root));
  }
  EXPECT_GT(Differing, 100);  // the changes made most copies differ
}

TEST(XmlDeepDocuments, IsSameTellsTextAndElementPositionsApart) {
  // Same counts, same names; only the place of the text among the children differs.
  TXmlElement A(u"r"), B(u"r");
  A.AddChildNode(new TXmlText(u"t"));
  A.AddChildElement(u"e", exesInline)->AddChildElement(u"f", exesInline);
  B.AddChildElement(u"e", exesInline)->AddChildElement(u"f", exesInline);
  B.AddChildNode(new TXmlText(u"t"));
  EXPECT_FALSE(A.IsSame(&B));
  EXPECT_EQ(A.IsSame(&B), RefIsSame(&A, &B));
  // A processing instruction is not an element of the same node type.
  TXmlElement P(exntProcessingInstruction, exesInline, u"r");
  EXPECT_FALSE(TXmlElement(u"r").IsSame(&P));
  EXPECT_FALSE(A.IsSame(nullptr));
  EXPECT_TRUE(A.IsSame(&A));
}

// --- deep documents ---

// Runs AWork on a new thread whose stack reserves AStackBytes, and rethrows what it raised. A
// thread that ends without finishing the work (a stack overflow may end it silently under
// Wine) is a failure.
void RunOnSmallStack(size_t AStackBytes, const std::function<void()>& AWork) {
  struct TJob {
    const std::function<void()>* Work;
    std::exception_ptr Error;
    bool Finished = false;
    static void Run(TJob& J) {
      try {
        (*J.Work)();
        J.Finished = true;
      } catch (...) {
        J.Error = std::current_exception();
      }
    }
  } Job{&AWork, nullptr};
#ifdef _WIN32
  struct TProc {
    static DWORD WINAPI Run(LPVOID P) {
      TJob::Run(*static_cast<TJob*>(P));
      return 0;
    }
  };
  // The size is the reservation, not only the first commit of a default-sized stack.
  HANDLE Thread = CreateThread(nullptr, AStackBytes, &TProc::Run, &Job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(Thread, nullptr);
  WaitForSingleObject(Thread, INFINITE);
  CloseHandle(Thread);
#else
  pthread_attr_t Attr;
  ASSERT_EQ(pthread_attr_init(&Attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&Attr, AStackBytes), 0);
  pthread_t Thread;
  const int Started = pthread_create(
      &Thread, &Attr,
      [](void* P) -> void* {
        TJob::Run(*static_cast<TJob*>(P));
        return nullptr;
      },
      &Job);
  pthread_attr_destroy(&Attr);
  ASSERT_EQ(Started, 0);
  pthread_join(Thread, nullptr);
#endif
  if (Job.Error) std::rethrow_exception(Job.Error);
  if (!Job.Finished) FAIL() << "the thread ended without finishing its work";
}

// Far too small for one call per level of the documents below (the recursive writer took
// some hundred bytes of stack a level), ample for the walks with their stack on the heap.
constexpr size_t SmallStack = 512 * 1024;
constexpr int32_t Deep = 1000000;

// A chain of ADepth nested elements "a" of style AStyle; the innermost has no children.
std::unique_ptr<TXmlSimpleFile> Chain(int32_t ADepth, EXmlElementStyle AStyle) {
  auto Doc = std::make_unique<TXmlSimpleFile>();
  auto* E = new TXmlElement(exntElement, AStyle, u"a");
  Doc->SetRoot(E);
  for (int32_t I = 1; I < ADepth; ++I) E = E->AddChildElement(u"a", AStyle);
  return Doc;
}

void SetChainStyle(TXmlSimpleFile& Doc, EXmlElementStyle AStyle) {
  for (TXmlElement* E = Doc.Root(); E; E = E->ChildElementsCount() ? *E->ChildElements().begin() : nullptr)
    E->SetElementStyle(AStyle);
}

// What the writer gives for such a chain: every tag on a line of its own unless the style is
// exesInline; an opening tag carries its indent always, a closing tag only after a break.
std::string ChainText(int32_t ADepth, EXmlElementStyle AStyle, int32_t AnIndent) {
  const bool Breaks = AStyle != exesInline;
  const size_t Unit = AnIndent > 0 ? size_t(AnIndent) : 0;
  std::string S;
  S.reserve(size_t(ADepth) * 13 + size_t(ADepth) * size_t(ADepth) * Unit);
  for (int32_t D = 0; D < ADepth; ++D) {
    if (D > 0 && Breaks) S.append("\r\n");
    S.append(size_t(D) * Unit, ' ');
    S.append(D + 1 < ADepth ? "<a>" : "<a />");
  }
  for (int32_t D = ADepth - 2; D >= 0; --D) {
    if (Breaks) {
      S.append("\r\n");
      S.append(size_t(D) * Unit, ' ');
    }
    S.append("</a>");
  }
  return S;
}

TEST(XmlDeepDocuments, ChainTextIsWhatTheRecursiveWriterGave) {
  for (EXmlElementStyle Style : Styles)
    for (int32_t Depth = 1; Depth <= 5; ++Depth)
      for (int32_t Indent : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "style " << int(Style) << ", depth " << Depth << ", indent " << Indent);
        EXPECT_EQ(ChainText(Depth, Style, Indent), RefSavedBytes(*Chain(Depth, Style), false, Indent));
      }
}

TEST(XmlDeepDocuments, AMillionLevelsSaveInEveryFormAndStyle) {
  const auto File = UniqueTempPath("zoru_xml_deep_save") += ".xml";
  const auto Doc = Chain(Deep, exesInline);
  for (EXmlElementStyle Style : Styles) {
    SCOPED_TRACE(testing::Message() << "style " << int(Style));
    SetChainStyle(*Doc, Style);
    const std::string Expected = ChainText(Deep, Style, 0);
    std::string Stream;
    std::u16string String;
    RunOnSmallStack(SmallStack, [&] {
      Stream = SavedBytes(*Doc, true, 0);
      Doc->SaveToString(String);
      Doc->SaveToFile(File.u16string(), false, 0);
    });
    EXPECT_TRUE(Stream == "\xEF\xBB\xBF" + Expected);
    EXPECT_TRUE(FileBytes(File) == Expected);
    // Every break of the chain's text is CR LF already; SaveToString adds one at the end.
    EXPECT_TRUE(String == Utf8ToUtf16(Expected) + u"\r\n");
  }
  std::filesystem::remove(File);
}

TEST(XmlDeepDocuments, DeepDocumentsSaveWithIndent) {
  // The indent grows with the depth, so the text grows with its square: this depth already
  // gives 25 million blanks and is far beyond what the small stack allowed a recursive writer.
  const int32_t Depth = 5000;
  const auto Doc = Chain(Depth, exesInline);
  for (EXmlElementStyle Style : {exesInline, exesBlock}) {
    SCOPED_TRACE(testing::Message() << "style " << int(Style));
    SetChainStyle(*Doc, Style);
    std::string Saved;
    RunOnSmallStack(SmallStack, [&] { Saved = SavedBytes(*Doc, false, 1); });
    EXPECT_TRUE(Saved == ChainText(Depth, Style, 1));
  }
}

TEST(XmlDeepDocuments, AMillionLevelsCloneAndCompare) {
  // Texts and attributes along the chain, so that the copy and the comparison carry them.
  const auto Doc = Chain(Deep, exesSingleLine);
  TXmlElement* Innermost = nullptr;
  int32_t Level = 0;
  for (TXmlElement* E = Doc->Root(); E; ++Level) {
    if (Level % 100000 == 0) E->SetAttr(u"level", Utf8ToUtf16(std::to_string(Level)));
    TXmlElement* Next = E->ChildElementsCount() ? *E->ChildElements().begin() : nullptr;
    if (!Next) Innermost = E;
    E = Next;
  }
  Innermost->AddChildNode(new TXmlText(u"bottom"));

  std::unique_ptr<TXmlNode> Copy;
  bool SameAfterCopy = false, SameBackwards = false, SameAfterChange = true, SameAgain = false;
  RunOnSmallStack(SmallStack, [&] {
    Copy = Doc->Root()->Clone();
    SameAfterCopy = Doc->Root()->IsSame(Copy.get());
    SameBackwards = Copy->IsSame(Doc->Root());
  });
  ASSERT_TRUE(Copy);
  EXPECT_TRUE(SameAfterCopy);
  EXPECT_TRUE(SameBackwards);

  // The copy is a separate, complete chain with its parents set.
  auto* C = static_cast<TXmlElement*>(Copy.get());
  EXPECT_EQ(C->Parent(), nullptr);
  int32_t CopyLevels = 0;
  TXmlElement* CopyInnermost = nullptr;
  for (TXmlElement* E = C; E; ++CopyLevels) {
    TXmlElement* Next = E->ChildElementsCount() ? *E->ChildElements().begin() : nullptr;
    if (Next && Next->Parent() != E) ADD_FAILURE() << "parent of level " << CopyLevels + 1;
    if (!Next) CopyInnermost = E;
    E = Next;
  }
  EXPECT_EQ(CopyLevels, Deep);
  ASSERT_NE(CopyInnermost, Innermost);
  ASSERT_EQ(CopyInnermost->ChildNodes().Count(), 1);
  auto* BottomText = static_cast<TXmlText*>(const_cast<TXmlNode*>(*CopyInnermost->ChildNodes().begin()));
  EXPECT_EQ(BottomText->RawText(), u"bottom");

  // A difference at the very bottom is found, in both directions.
  BottomText->SetRawText(u"changed");
  RunOnSmallStack(SmallStack, [&] { SameAfterChange = Doc->Root()->IsSame(C) || C->IsSame(Doc->Root()); });
  EXPECT_FALSE(SameAfterChange);
  BottomText->SetRawText(u"bottom");
  CopyInnermost->SetAttr(u"extra", u"1");
  RunOnSmallStack(SmallStack, [&] { SameAfterChange = Doc->Root()->IsSame(C) || C->IsSame(Doc->Root()); });
  EXPECT_FALSE(SameAfterChange);
  CopyInnermost->RemoveAttributes();
  RunOnSmallStack(SmallStack, [&] { SameAgain = Doc->Root()->IsSame(C); });
  EXPECT_TRUE(SameAgain);

  // CopyContentsFrom with a deep element of its own tree as the source.
  RunOnSmallStack(SmallStack, [&] { C->CopyContentsFrom(**C->ChildElements().begin()); });
  EXPECT_EQ(C->AttributesCount(), 0);
  EXPECT_EQ(C->ChildElementsCount(), 1);
}

TEST(XmlDeepDocuments, WhatTheReaderAcceptsIsSavedAndLoadedBack) {
  // A loaded deep document saves, copies and compares; its saved text loads to the same tree.
  const int32_t Depth = 200000;
  std::u16string Text;
  for (int32_t I = 0; I < Depth; ++I) Text += u"<a x='1'>";
  Text += u"t";
  for (int32_t I = 0; I < Depth; ++I) Text += u"</a>";
  TXmlSimpleFile Doc, Again;
  std::u16string Saved;
  bool Same = false;
  RunOnSmallStack(SmallStack, [&] {
    Doc.LoadFromString(Text);
    Doc.SaveToString(Saved);
    Again.LoadFromString(Saved);
    Same = Again.Root()->IsSame(Doc.Root());
  });
  EXPECT_TRUE(Same);
  EXPECT_EQ(Saved.substr(0, 20), u"<a x=\"1\">\r\n<a x=\"1\">");
}

}  // namespace
