// The document model: ownership, the lists and views, the checks with their messages, Prepare,
// SetRoot, attributes, IsSame, Clone and CopyContentsFrom.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "XmlDocTestSupport.h"
#include "XmlSimpleFile.h"

namespace {

// A text node that counts its live instances, to show who frees what.
struct TCountedText : TXmlText {
  // Shared by every test that uses it, so each such test resets it to 0 before counting.
  static inline int Live = 0;
  explicit TCountedText(std::u16string S = u"t") : TXmlText(std::move(S)) { ++Live; }
  ~TCountedText() override { --Live; }
};

// Lists attributes as "name=value" in the element's order, so comparisons against it also check
// the order.
std::vector<std::u16string> AttrPairs(const TXmlElement& E) {
  std::vector<std::u16string> R;
  for (const TXmlAttribute* A : E.Attributes()) R.push_back(A->Name() + u"=" + A->Value());
  return R;
}

// Copies a view into a vector, so nodes can be indexed and compared by pointer.
std::vector<TXmlNode*> Nodes(const TListEnumerable<TXmlNode>& V) { return {V.begin(), V.end()}; }

}  // namespace

TEST(XmlModel, NewDocumentIsEmpty) {
  TXmlSimpleFile Doc;
  EXPECT_EQ(Doc.Root(), nullptr);
  EXPECT_EQ(Doc.RootNodes().Count(), 0);
  EXPECT_EQ(Doc.ProcessingInstructions().Count(), 0);
}

// Only 65001 adds an encoding attribute; 1200, 0 and 1252 give the version alone. The declaration
// is a parentless single-line instruction named "xml". It is listed both among the root nodes and
// among the processing instructions, and it never becomes the root.
TEST(XmlModel, PrepareAppendsDeclaration) {
  struct Case {
    int32_t CodePage;
    std::vector<std::u16string> Attrs;
  };
  for (const Case& C : {Case{65001, {u"version=1.0", u"encoding=utf-8"}}, Case{1200, {u"version=1.0"}},
                        Case{0, {u"version=1.0"}}, Case{1252, {u"version=1.0"}}}) {
    SCOPED_TRACE(C.CodePage);
    TXmlSimpleFile Doc;
    Doc.Prepare(C.CodePage);
    ASSERT_EQ(Doc.RootNodes().Count(), 1);
    ASSERT_EQ(Doc.ProcessingInstructions().Count(), 1);
    TXmlElement* Decl = *Doc.ProcessingInstructions().begin();
    EXPECT_EQ(*Doc.RootNodes().begin(), Decl);
    EXPECT_EQ(Decl->NodeType(), exntProcessingInstruction);
    EXPECT_EQ(Decl->ElementStyle(), exesSingleLine);
    EXPECT_EQ(Decl->NodeName(), u"xml");
    EXPECT_EQ(Decl->Parent(), nullptr);
    EXPECT_EQ(AttrPairs(*Decl), C.Attrs);
    EXPECT_EQ(Doc.Root(), nullptr);
  }
}

// Each Prepare appends another declaration after the existing nodes, so the root stays first and
// keeps its place as Root().
TEST(XmlModel, PrepareDoesNotClear) {
  TXmlSimpleFile Doc;
  auto* R = new TXmlElement(u"r");
  Doc.SetRoot(R);
  Doc.Prepare(65001);
  Doc.Prepare(1200);
  auto N = Nodes(Doc.RootNodes());
  ASSERT_EQ(N.size(), 3u);
  EXPECT_EQ(N[0], R);
  EXPECT_EQ(N[1]->NodeType(), exntProcessingInstruction);
  EXPECT_EQ(N[2]->NodeType(), exntProcessingInstruction);
  EXPECT_EQ(Doc.ProcessingInstructions().Count(), 2);
  EXPECT_EQ(Doc.Root(), R);
}

// Once a root is set, any other value passed to SetRoot, nullptr included, throws and leaves the
// root and the root-node list as they were. Passing the current root again is accepted without
// adding it twice.
TEST(XmlModel, SetRoot) {
  TXmlSimpleFile Doc;
  Doc.SetRoot(nullptr);  // no root yet: nothing happens
  EXPECT_EQ(Doc.Root(), nullptr);
  EXPECT_EQ(Doc.RootNodes().Count(), 0);

  auto* R = new TXmlElement(u"root");
  Doc.SetRoot(R);
  EXPECT_EQ(Doc.Root(), R);
  EXPECT_EQ(R->Parent(), nullptr);
  EXPECT_EQ(Doc.RootNodes().Count(), 1);
  EXPECT_EQ(Doc.ProcessingInstructions().Count(), 0);

  Doc.SetRoot(R);  // the same root again: stays in the list once
  EXPECT_EQ(Doc.RootNodes().Count(), 1);

  auto Other = std::make_unique<TXmlElement>(u"other");
  EXPECT_XML_ERROR(Doc.SetRoot(Other.get()), u"Cannot replace existing xml root");
  EXPECT_XML_ERROR(Doc.SetRoot(nullptr), u"Cannot replace existing xml root");
  EXPECT_EQ(Doc.Root(), R);
  EXPECT_EQ(Doc.RootNodes().Count(), 1);
}

// On refusal the document takes no ownership, which is why the element is held by a unique_ptr.
TEST(XmlModel, SetRootRefusesProcessingInstruction) {
  TXmlSimpleFile Doc;
  auto PI = std::make_unique<TXmlElement>(exntProcessingInstruction, exesSingleLine, u"pi");
  EXPECT_XML_ERROR(Doc.SetRoot(PI.get()), u"Root element must be an element");
  EXPECT_EQ(Doc.Root(), nullptr);
  EXPECT_EQ(Doc.RootNodes().Count(), 0);  // the caller keeps (and here frees) the element
}

TEST(XmlModel, ClearFreesEveryNodeAndKeepsViews) {
  TCountedText::Live = 0;
  TXmlSimpleFile Doc;
  Doc.Prepare(65001);
  auto* R = new TXmlElement(u"r");
  Doc.SetRoot(R);
  R->AddChildNode(new TCountedText);
  R->AddChildElement(u"c", exesBlock)->AddChildNode(new TCountedText);
  // The views are kept as references across Clear; they must stay valid and show the document's
  // later contents.
  const auto& Roots = Doc.RootNodes();
  const auto& PIs = Doc.ProcessingInstructions();
  EXPECT_EQ(TCountedText::Live, 2);
  Doc.Clear();
  EXPECT_EQ(TCountedText::Live, 0);
  EXPECT_EQ(Doc.Root(), nullptr);
  EXPECT_EQ(Roots.Count(), 0);
  EXPECT_EQ(PIs.Count(), 0);
  // The document is usable again.
  Doc.SetRoot(new TXmlElement(u"again"));
  EXPECT_EQ(Roots.Count(), 1);
}

// Five texts at five depths: destroying the document must free the whole chain.
TEST(XmlModel, FreeingTheDocumentFreesTheTree) {
  TCountedText::Live = 0;
  {
    TXmlSimpleFile Doc;
    auto* R = new TXmlElement(u"r");
    Doc.SetRoot(R);
    TXmlElement* E = R;
    for (int I = 0; I < 5; ++I) {
      E->AddChildNode(new TCountedText);
      E = E->AddChildElement(u"e", exesSingleLine);
    }
    EXPECT_EQ(TCountedText::Live, 5);
  }
  EXPECT_EQ(TCountedText::Live, 0);
}

// One hundred thousand levels of nesting; the test passes only if the destructor returns without
// overflowing the stack.
TEST(XmlModel, DeepTreeIsFreedWithoutRecursion) {
  // Deep enough that a recursive destructor would exhaust the stack (the reader builds such
  // trees iteratively from input of a few megabytes).
  auto Root = std::make_unique<TXmlElement>(u"r");
  TXmlElement* E = Root.get();
  for (int I = 0; I < 100000; ++I) E = E->AddChildElement(u"e", exesInline);
  E->AddChildNode(new TXmlText(u"leaf"));
  Root.reset();
  SUCCEED();
}

// A list built with false only refers to its nodes: neither Clear nor its destructor frees them,
// so both texts are still alive afterwards. A list built with true frees a node on Delete and the
// rest on destruction. An index out of range and Delete(-1) throw EArgumentOutOfRangeException and
// leave the count unchanged.
TEST(XmlModel, NodeListsOwnOrOnlyRefer) {
  TCountedText::Live = 0;
  auto* A = new TCountedText;
  auto* B = new TCountedText;
  {
    TXmlNodeList Referring(false);
    Referring.Add(A);
    Referring.Add(B);
    Referring.Clear();
    Referring.Add(A);
  }
  EXPECT_EQ(TCountedText::Live, 2);
  {
    TXmlNodeList Owning(true);
    Owning.Add(A);
    Owning.Add(B);
    Owning.Delete(0);
    EXPECT_EQ(TCountedText::Live, 1);
    EXPECT_EQ(Owning[0], B);
    EXPECT_THROW(Owning[1], EArgumentOutOfRangeException);
    EXPECT_THROW(Owning.Delete(-1), EArgumentOutOfRangeException);
    EXPECT_EQ(Owning.Count(), 1);
  }
  EXPECT_EQ(TCountedText::Live, 0);
}

TEST(XmlModel, AddChildNodeAndElement) {
  TXmlElement E(u"e");
  // A null child is refused by returning nullptr, and nothing is added.
  EXPECT_EQ(E.AddChildElement(nullptr), nullptr);
  EXPECT_EQ(E.AddChildNode(nullptr), nullptr);
  EXPECT_EQ(E.ChildNodes().Count(), 0);
  EXPECT_EQ(E.ChildElementsCount(), 0);

  auto* T = new TXmlText(u"x");
  EXPECT_EQ(E.AddChildNode(T), T);
  EXPECT_EQ(T->Parent(), &E);
  EXPECT_EQ(E.ChildNodes().Count(), 1);
  EXPECT_EQ(E.ChildElementsCount(), 0);

  auto* C1 = new TXmlElement(u"c1");
  EXPECT_EQ(E.AddChildNode(C1), C1);
  auto* PI = new TXmlElement(exntProcessingInstruction, exesInline, u"pi");
  // AddChildNode and AddChildElement both set the parent. Every element child, processing
  // instructions included, also appears in ChildElements, in the order it was added among the
  // nodes.
  EXPECT_EQ(E.AddChildElement(PI), PI);
  TXmlElement* C2 = E.AddChildElement(u"c2", exesBlock);
  EXPECT_EQ(C2->NodeType(), exntElement);
  EXPECT_EQ(C2->ElementStyle(), exesBlock);
  EXPECT_EQ(C2->NodeName(), u"c2");
  for (TXmlNode* N : E.ChildNodes()) EXPECT_EQ(N->Parent(), &E);

  EXPECT_EQ(Nodes(E.ChildNodes()), (std::vector<TXmlNode*>{T, C1, PI, C2}));
  std::vector<TXmlElement*> Elements(E.ChildElements().begin(), E.ChildElements().end());
  EXPECT_EQ(Elements, (std::vector<TXmlElement*>{C1, PI, C2}));
  EXPECT_EQ(E.ChildElementsCount(), 3);
  EXPECT_EQ(E.ChildElements().Count(), 3);
}

TEST(XmlModel, ConstructorsAndNodeName) {
  TXmlElement A(u"a");
  EXPECT_EQ(A.NodeType(), exntElement);
  EXPECT_EQ(A.ElementStyle(), exesSingleLine);
  EXPECT_EQ(A.Parent(), nullptr);
  EXPECT_EQ(A.AttributesCount(), 0);
  EXPECT_EQ(A.ChildNodes().Count(), 0);

  // The constructors store the name as given; only writing the property checks it.
  TXmlElement Q(exntElement, exesInline, u"?q");
  EXPECT_EQ(Q.NodeName(), u"?q");
  EXPECT_XML_ERROR(A.SetNodeName(u"?x"), u"NodeName cannot start with ?");
  EXPECT_EQ(A.NodeName(), u"a");
  A.SetNodeName(u"b?");
  EXPECT_EQ(A.NodeName(), u"b?");
  A.SetNodeName(u"");
  EXPECT_EQ(A.NodeName(), u"");

  TXmlText T;
  EXPECT_EQ(T.NodeType(), exntText);
  EXPECT_EQ(T.RawText(), u"");
  T.SetRawText(u"z");
  // The copy constructor of a text node carries its raw text.
  EXPECT_EQ(TXmlText(T).RawText(), u"z");
}

TEST(XmlModel, AttributeMessages) {
  EXPECT_XML_ERROR(TXmlAttribute(u"", u"v"), u"Attribute name cannot be empty");
  // Copying from a null attribute throws its own message rather than crashing. The empty value is
  // accepted; only the name must be non-empty.
  EXPECT_XML_ERROR(TXmlAttribute(nullptr), u"Cannot copy values from null attribute");
  TXmlAttribute Empty(u"n", u"");
  EXPECT_EQ(Empty.Value(), u"");

  TXmlElement E(u"e");
  E.SetAttr(u"a", u"1");
  EXPECT_XML_ERROR(E.SetAttribute(u"", u"v"), u"Attribute name cannot be empty");
  EXPECT_XML_ERROR(E.SetAttr(u"", u"v"), u"Attribute name cannot be empty");
  // The refused calls leave the one attribute already set.
  EXPECT_EQ(E.AttributesCount(), 1);
}

TEST(XmlModel, SetAttributeReplacesByAsciiCaseFoldedName) {
  TXmlElement E(u"e");
  // SetAttribute returns the element, so calls chain. Setting "id" afterwards replaces the value
  // of "ID" in place, keeping its first spelling and its position.
  EXPECT_EQ(E.SetAttribute(u"ID", u"1")->SetAttribute(u"x", u"a"), &E);
  E.SetAttr(u"id", u"2");
  EXPECT_EQ(AttrPairs(E), (std::vector<std::u16string>{u"ID=2", u"x=a"}));

  // Folding covers A to Z only: E with acute accent in both cases gives two attributes.
  E.SetAttr(u"\u00C9", u"upper");
  E.SetAttr(u"\u00E9", u"lower");
  EXPECT_EQ(E.AttributesCount(), 4);

  const TXmlAttributeList& L = E.Attributes();
  // Find folds case the same way as SetAttr and matches whole names only, so "i" does not find
  // "ID".
  EXPECT_EQ(L.Find(u"Id"), L[0]);
  EXPECT_EQ(L.Find(u"X"), L[1]);
  EXPECT_EQ(L.Find(u"\u00E9")->Value(), u"lower");
  EXPECT_EQ(L.Find(u"i"), nullptr);
  // Only A to Z fold: "@" and "[" are not the back-quote and the brace.
  E.SetAttr(u"@[", u"marks");
  EXPECT_EQ(L.Find(u"`{"), nullptr);
  EXPECT_EQ(L.Find(u"@["), L[4]);
}

// Names and values compare case-sensitively. Attribute lists are equal only with the same
// attributes in the same order, and a list equals itself.
TEST(XmlModel, AttributeIsSameAndClone) {
  TXmlAttribute A(u"n", u"v");
  EXPECT_TRUE(A.IsSame(&A));
  EXPECT_FALSE(A.IsSame(nullptr));
  auto C = A.Clone();
  EXPECT_TRUE(A.IsSame(C.get()));
  EXPECT_FALSE(A.IsSame(TXmlAttribute(u"N", u"v").Clone().get()));
  EXPECT_FALSE(A.IsSame(TXmlAttribute(u"n", u"V").Clone().get()));

  TXmlElement E1(u"e"), E2(u"e");
  E1.SetAttr(u"a", u"1");
  E1.SetAttr(u"b", u"2");
  E2.SetAttr(u"b", u"2");
  E2.SetAttr(u"a", u"1");
  EXPECT_TRUE(E1.Attributes().IsSame(&E1.Attributes()));
  EXPECT_FALSE(E1.Attributes().IsSame(nullptr));
  EXPECT_FALSE(E1.Attributes().IsSame(&E2.Attributes()));  // order matters
}

// Every CR and LF is dropped wherever it stands, whatever their order; spaces and tabs stay.
TEST(XmlModel, CleanText) {
  struct Case {
    std::u16string In, Out;
  };
  for (const Case& C : {Case{u"a\r\nb\rc\nd", u"abcd"}, Case{u"\r\n\r\n", u""}, Case{u"\n\r", u""},
                        Case{u" x y ", u" x y "}, Case{u"", u""}, Case{u"\tq\r", u"\tq"}}) {
    EXPECT_EQ(TXmlText(C.In).CleanText(), C.Out);
  }
}

// A text node and an element never compare equal, in either direction, even when the text matches
// the element's name.
TEST(XmlModel, TextIsSame) {
  TXmlText A(u"abc");
  TXmlElement E(u"abc");
  EXPECT_TRUE(A.IsSame(&A));
  EXPECT_FALSE(A.IsSame(nullptr));
  EXPECT_FALSE(A.IsSame(&E));
  EXPECT_FALSE(E.IsSame(&A));
  EXPECT_TRUE(A.IsSame(A.Clone().get()));
  EXPECT_FALSE(A.IsSame(TXmlText(u"ABC").Clone().get()));
}

namespace {

// The root has one attribute and three child nodes, with its single element child at index 1. That
// child holds an attribute, a text and a processing instruction, so copies have depth and mixed
// node types to compare.
std::unique_ptr<TXmlElement> SampleTree() {
  auto R = std::make_unique<TXmlElement>(u"r");
  R->SetAttr(u"a", u"1");
  R->AddChildNode(new TXmlText(u"t1"));
  TXmlElement* C = R->AddChildElement(u"c", exesBlock);
  C->SetAttr(u"k", u"v");
  C->AddChildNode(new TXmlText(u"inner"));
  C->AddChildElement(new TXmlElement(exntProcessingInstruction, exesSingleLine, u"pi"));
  R->AddChildNode(new TXmlText(u"t2"));
  return R;
}

}  // namespace

TEST(XmlModel, ElementCloneIsDeepAndDetached) {
  auto R = SampleTree();
  auto Copy = R->Clone();
  auto* C = dynamic_cast<TXmlElement*>(Copy.get());
  ASSERT_NE(C, nullptr);
  EXPECT_TRUE(R->IsSame(C));
  EXPECT_TRUE(C->IsSame(R.get()));
  EXPECT_EQ(C->Parent(), nullptr);
  // Every node of the copy is new and has the copy's nodes as parents.
  auto Orig = Nodes(R->ChildNodes());
  auto Copied = Nodes(C->ChildNodes());
  ASSERT_EQ(Copied.size(), 3u);
  for (size_t I = 0; I < 3; ++I) {
    EXPECT_NE(Orig[I], Copied[I]);
    EXPECT_EQ(Copied[I]->Parent(), C);
  }
  // The copy's element view points at the copied child, not at the source's.
  EXPECT_EQ(*C->ChildElements().begin(), Copied[1]);

  // A change deep in the copy is seen by IsSame and leaves the source alone.
  auto* CopiedChild = static_cast<TXmlElement*>(Copied[1]);
  CopiedChild->SetAttr(u"k", u"changed");
  EXPECT_FALSE(R->IsSame(C));
  EXPECT_EQ((*R->ChildElements().begin())->Attributes()[0]->Value(), u"v");
}

TEST(XmlModel, ElementIsSame) {
  auto R = SampleTree();
  // The copy constructor must be deep as well, since the later changes to Copy must not reach R.
  auto Copy = std::make_unique<TXmlElement>(*R);  // the copy constructor
  EXPECT_TRUE(R->IsSame(Copy.get()));
  EXPECT_TRUE(R->IsSame(R.get()));
  EXPECT_FALSE(R->IsSame(nullptr));

  Copy->SetElementStyle(exesInline);  // the style is not compared
  EXPECT_TRUE(R->IsSame(Copy.get()));

  Copy->SetAttr(u"a", u"2");
  EXPECT_FALSE(R->IsSame(Copy.get()));
  Copy->SetAttr(u"a", u"1");
  Copy->SetNodeName(u"R");  // names compare case-sensitively
  EXPECT_FALSE(R->IsSame(Copy.get()));

  // Same name and style but another node type: IsSame tells them apart.
  TXmlElement PI(exntProcessingInstruction, exesSingleLine, u"r");
  TXmlElement El(exntElement, exesSingleLine, u"r");
  EXPECT_FALSE(PI.IsSame(&El));  // another node type
}

// IsSame walks the child lists in order and compares node by node, not only the counts. The
// child's style does not count, as C shows with exesInline against exesSingleLine.
TEST(XmlModel, ElementIsSameComparesChildOrder) {
  // Same counts of nodes and elements, but a text moved before the element child.
  TXmlElement A(u"e"), B(u"e");
  A.AddChildElement(u"c", exesSingleLine);
  A.AddChildNode(new TXmlText(u"t"));
  B.AddChildNode(new TXmlText(u"t"));
  B.AddChildElement(u"c", exesSingleLine);
  EXPECT_FALSE(A.IsSame(&B));
  EXPECT_FALSE(B.IsSame(&A));

  TXmlElement C(u"e");
  C.AddChildElement(u"c", exesInline);
  C.AddChildNode(new TXmlText(u"t"));
  EXPECT_TRUE(A.IsSame(&C));

  TXmlElement D(u"e");  // different counts
  D.AddChildElement(u"c", exesInline);
  EXPECT_FALSE(A.IsSame(&D));
}

TEST(XmlModel, CopyContentsFromReplacesContents) {
  auto Src = SampleTree();
  TXmlElement Dst(exntElement, exesInlineBlock, u"dst");
  Dst.SetAttr(u"old", u"x");
  Dst.AddChildNode(new TXmlText(u"old"));
  // Attributes and children are replaced by copies. The destination keeps its own name and style,
  // and the old text is gone. Once renamed to the source's name, the destination compares equal.
  Dst.CopyContentsFrom(*Src);
  EXPECT_EQ(Dst.NodeName(), u"dst");
  EXPECT_EQ(Dst.ElementStyle(), exesInlineBlock);
  EXPECT_EQ(AttrPairs(Dst), (std::vector<std::u16string>{u"a=1"}));
  ASSERT_EQ(Dst.ChildNodes().Count(), 3);
  EXPECT_EQ(Dst.ChildElementsCount(), 1);
  for (TXmlNode* N : Dst.ChildNodes()) EXPECT_EQ(N->Parent(), &Dst);
  Dst.SetNodeName(u"r");
  EXPECT_TRUE(Dst.IsSame(Src.get()));
}

TEST(XmlModel, CopyContentsFromItsOwnTree) {
  // From itself: the contents stay (the copies are made before anything is removed).
  auto R = SampleTree();
  auto Before = std::make_unique<TXmlElement>(*R);
  R->CopyContentsFrom(*R);
  EXPECT_TRUE(R->IsSame(Before.get()));

  // From one of its own children: that child is freed by the replacement, but only after it
  // was copied; no freed node is read.
  TXmlElement* Child = *R->ChildElements().begin();
  // Child is one of R's own nodes: it is copied first and freed when R's old children are removed.
  // R then has the child's attribute k=v and its two nodes, the text and the processing
  // instruction.
  R->CopyContentsFrom(*Child);
  EXPECT_EQ(AttrPairs(*R), (std::vector<std::u16string>{u"k=v"}));
  ASSERT_EQ(R->ChildNodes().Count(), 2);
  EXPECT_EQ(static_cast<TXmlText*>(*R->ChildNodes().begin())->RawText(), u"inner");
  EXPECT_EQ((*R->ChildElements().begin())->NodeType(), exntProcessingInstruction);
}

TEST(XmlModel, RemoveNodesAndAttributes) {
  TCountedText::Live = 0;
  TXmlElement E(u"e");
  E.SetAttr(u"a", u"1");
  E.AddChildNode(new TCountedText);
  E.AddChildElement(u"c", exesInline)->AddChildNode(new TCountedText);
  // RemoveNodes frees every descendant, grandchildren included, and empties the element view, but
  // leaves the attributes for RemoveAttributes.
  E.RemoveNodes();
  EXPECT_EQ(TCountedText::Live, 0);
  EXPECT_EQ(E.ChildNodes().Count(), 0);
  EXPECT_EQ(E.ChildElementsCount(), 0);
  EXPECT_EQ(E.AttributesCount(), 1);
  E.RemoveAttributes();
  EXPECT_EQ(E.AttributesCount(), 0);
}

// The exception is caught as EParserError, so EXmlException must derive from it while ClassName
// still reports EXmlException.
TEST(XmlModel, ExceptionIsAParserError) {
  try {
    TXmlAttribute(u"", u"");
    FAIL();
  } catch (const EParserError& E) {
    EXPECT_EQ(std::u16string(E.ClassName()), u"EXmlException");
  }
}
