// The reader: the tree it builds, its whitespace rules, every error message, texts, values,
// comments and names that cross refills of the window, the three load operations and round
// trips through the writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "XmlDocTestSupport.h"
#include "XmlSimpleFile.h"

namespace {

std::u16string DumpNode(const TXmlNode* N);

// Builds the "[name=value,...]" part of a dump in the order Attributes() yields them, with values
// as stored after unescaping. An element without attributes gets an empty string, so "<a/>" dumps
// as "a()" rather than "a[]()".
std::u16string DumpAttrs(const TXmlElement& E) {
  if (E.AttributesCount() == 0) return u"";
  std::u16string R = u"[";
  bool First = true;
  // First keeps the comma between entries only, so one attribute gives "[x=1]" with no trailing
  // separator.
  for (const TXmlAttribute* A : E.Attributes()) {
    if (!First) R += u",";
    First = false;
    R += A->Name() + u"=" + A->Value();
  }
  return R + u"]";
}

// A compact form of a node: name[attr=value,...](children) for an element, ?name[...] for a
// processing instruction (with its children, if any, in parentheses), 'text' for a text.
std::u16string DumpNode(const TXmlNode* N) {
  // Text nodes are tested first because dynamic_cast yields null for any other node. RawText
  // already has its references decoded, so "&amp;" in the input shows as "&" in the dump.
  if (auto* T = dynamic_cast<const TXmlText*>(N)) return u"'" + T->RawText() + u"'";
  // Every node that is not a text is handled as a TXmlElement, which covers both elements and
  // processing instructions.
  auto* E = dynamic_cast<const TXmlElement*>(N);
  std::u16string R = (E->NodeType() == exntProcessingInstruction ? u"?" : u"") + E->NodeName() + DumpAttrs(*E);
  // A processing instruction without children prints bare, as "?pi[x=1]", while an element always
  // gets parentheses, so an empty element dumps as "a()".
  if (E->NodeType() == exntProcessingInstruction && E->ChildNodes().Count() == 0) return R;
  R += u"(";
  bool First = true;
  for (const TXmlNode* C : E->ChildNodes()) {
    if (!First) R += u",";
    First = false;
    R += DumpNode(C);
    // Each child's back link is checked against the element it was listed under, so every dump
    // also verifies that the tree is wired consistently.
    EXPECT_EQ(C->Parent(), E);
  }
  return R + u")";
}

// Joins the top-level nodes with single blanks and requires each to have no parent. Comments leave
// no node in these trees, so "<!-- c --><a/>" dumps as just "a()".
std::u16string Dump(const TXmlSimpleFile& Doc) {
  std::u16string R;
  for (const TXmlNode* N : Doc.RootNodes()) {
    if (!R.empty()) R += u" ";
    R += DumpNode(N);
    EXPECT_EQ(N->Parent(), nullptr);
  }
  return R;
}

// Reserving first avoids regrowth for the long inputs built here. N of 0 gives an empty string,
// which the long-text test uses to build an empty attribute value.
std::u16string Repeat(std::u16string_view S, size_t N) {
  std::u16string R;
  R.reserve(S.size() * N);
  for (size_t I = 0; I < N; ++I) R += S;
  return R;
}

// Strings are compared as UTF-8, so a mismatch prints as narrow text in the failure output.
std::string U8(const std::u16string& S) { return Utf16ToUtf8(S); }

}  // namespace

TEST(XmlReader, Trees) {
  struct Case {
    std::u16string In, Tree;
  };
  // As these expected trees show, a whitespace run made only of CR LF pairs, possibly followed by
  // two blanks, vanishes, and any other whitespace run between tags folds to one blank. A leading
  // run before text behaves the same way ("\t\tx" gives " x", "\r\n  x" gives "x"). Only the five
  // named entities and &#x0b; in any letter case decode. Attribute names that differ only in case
  // are treated as one attribute: the later value wins, and the first spelling and position stay
  // ("ID=2").
  const std::vector<Case> Cases = {
      {u"", u""},
      {u" \r\n\t ", u""},
      {u"<!-- one --><!-- two -->", u""},
      {u"<?pi?>", u"?pi"},
      {u"<a/>", u"a()"},
      {u"<a />", u"a()"},
      {u"<a></a >", u"a()"},
      {u"<Ab></aB>", u"Ab()"},  // end tag compared without ASCII letter case
      // Whitespace between tags.
      {u"<a> </a>", u"a(' ')"},
      {u"<a>\r\n  <b/>\r\n</a>", u"a(b())"},
      {u"<a>\r\n <b/></a>", u"a(' ',b())"},
      {u"<a>\n\t<b/></a>", u"a(' ',b())"},
      {u"<a> \r\n<b/></a>", u"a(' ',b())"},
      {u"<a> \r\n\r\n  <b/></a>", u"a(' ',b())"},  // a blank before the last break
      {u"<a>\r\n\r\n<b/></a>", u"a(b())"},
      {u"<a>\t\tx</a>", u"a(' x')"},
      {u"<a>\r\n  x</a>", u"a('x')"},
      {u"<a>\r\n x y \r\n</a>", u"a(' x y \r\n')"},  // whitespace inside and at the end stays
      {u"<a> <!-- c --> x</a>", u"a(' ',' x')"},
      // References.
      {u"<a>x &lt;y&gt; &amp;lt;</a>", u"a('x <y> &lt;')"},
      {u"<a>&quot;&apos;&amp;amp;</a>", u"a('\"'&amp;')"},
      {u"<a>&#65;&#x41;&nbsp;&QUOT;</a>", u"a('&#65;&#x41;&nbsp;&QUOT;')"},
      {u"<a>&#x0b;&#X0B;&#x0B;&#X0b;</a>", u"a('\u000B\u000B\u000B\u000B')"},
      {u"<a>]]> > ] \"'</a>", u"a(']]> > ] \"'')"},
      // Attributes.
      {u"<a v='say \"hi\"' w=\"it's\"/>", u"a[v=say \"hi\",w=it's]()"},
      {u"<a v = \"1\"\r\n w\t=\t'2' />", u"a[v=1,w=2]()"},
      {u"<a x=\"1\"y=\"2\"/>", u"a[x=1,y=2]()"},
      {u"<a ID=\"1\" k=\"\" id=\"2\"/>", u"a[ID=2,k=]()"},
      {u"<a v=\"&quot;&apos;&lt;&gt;&amp;lt;&#x0B;\"/>", u"a[v=\"'<>&lt;\u000B]()"},
      {u"<a v=\"x\ty\r\nz > &amp; '\"/>", u"a[v=x\ty\r\nz > & ']()"},
      // Names.
      {u"<a:b c:d='1'/>", u"a:b[c:d=1]()"},
      {u"<a:/>", u"a:()"},
      {u"<_x.y-z9 \u00E9\u0300='v'/>", u"_x.y-z9[\u00E9\u0300=v]()"},
      {u"<\u4E00\u00B7/>", u"\u4E00\u00B7()"},
      // Processing instructions and the declaration.
      {u"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<a/>", u"?xml[version=1.0,encoding=windows-1252] a()"},
      {u"<a><?pi x='1' ?></a>", u"a(?pi[x=1])"},
      {u"<a/>  <!-- c --> <?pi x='1'?>\r\n", u"a() ?pi[x=1]"},
      // Comments.
      {u"<!----> ", u""},
      {u"<!-- -->", u""},
      {u"<a><!-- <b> & ]]> \t\r\n - -x- --></a>", u"a()"},
      {u"<a><!--\u0001\uFFFF\U0001F600--></a>", u"a()"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.In));
    TXmlSimpleFile Doc;
    // A failed load is recorded with its message and the remaining cases still run, so one bad
    // case cannot hide the others.
    try {
      Doc.LoadFromString(C.In);
    } catch (const Exception& E) {
      ADD_FAILURE() << U8(E.Message());
      continue;
    }
    EXPECT_EQ(U8(Dump(Doc)), U8(C.Tree));
  }
}

TEST(XmlReader, DocumentLists) {
  TXmlSimpleFile Doc;
  Doc.LoadFromString(u"<?xml version=\"1.0\"?><!-- c --><root a='1'><?inner?><c/>t</root><?after?>");
  ASSERT_NE(Doc.Root(), nullptr);
  EXPECT_EQ(Doc.Root()->NodeName(), u"root");
  EXPECT_EQ(Doc.Root()->NodeType(), exntElement);
  EXPECT_EQ(Doc.Root()->ElementStyle(), exesSingleLine);
  // Three top-level nodes: the declaration, root and "after". The comment leaves no node.
  EXPECT_EQ(Doc.RootNodes().Count(), 3);
  // ASSERT rather than EXPECT, because PIs[1] is indexed just below.
  ASSERT_EQ(Doc.ProcessingInstructions().Count(), 2);
  std::vector<TXmlElement*> PIs(Doc.ProcessingInstructions().begin(), Doc.ProcessingInstructions().end());
  EXPECT_EQ(PIs[0]->NodeName(), u"xml");
  EXPECT_EQ(PIs[1]->NodeName(), u"after");
  for (TXmlElement* P : PIs) {
    EXPECT_EQ(P->NodeType(), exntProcessingInstruction);
    EXPECT_EQ(P->ElementStyle(), exesSingleLine);
  }
  // Inside an element a processing instruction is a child element.
  EXPECT_EQ(Doc.Root()->ChildElementsCount(), 2);
  // The inner processing instruction is the first child element, which is why ChildElementsCount
  // is 2 (it and c) and not 1.
  EXPECT_EQ((*Doc.Root()->ChildElements().begin())->NodeType(), exntProcessingInstruction);
  // Three child nodes: the inner processing instruction, c and the text "t".
  EXPECT_EQ(Doc.Root()->ChildNodes().Count(), 3);
}

TEST(XmlReader, ErrorMessages) {
  // 5000 units is more than one 4095-unit window holds, so a text or value this long is still open
  // when a second refill is needed.
  const std::u16string Long = Repeat(u"x", 5000);
  struct Case {
    std::u16string In;
    const char16_t* Msg;
  };
  // The same early end of input gives different messages depending on the token being read: after
  // a start-tag name or inside a tag it is "Incomplete Xml element", after an end-tag name the
  // "\">\"" message, and after an attribute name the "=" message. Raw U+000B and any surrogate,
  // paired or lone, are refused as text, although the reference &#x0B; is accepted.
  const std::vector<Case> Cases = {
      {u"<a><b>", u"Unexpected end of file"},
      {u"<a>", u"Unexpected end of file"},
      {u"<a>" + Long, u"Unexpected end of file"},                 // text ends at the second refill
      {u"<a v=\"" + Long, u"Unexpected end of file"},             // value ends at the second refill
      {u"<a>text", u"Unexpected end of file - 2"},                // text ends at the first refill
      {u"<a v='x", u"Unexpected end of file - 2"},
      {u"<a v='", u"Unexpected end of file - 2"},
      {u"x<a/>", u"Xml cannot contain text outside of root element"},
      {u"<a/>x", u"Xml cannot contain text outside of root element"},
      {u"<a/>\r\n&amp;", u"Xml cannot contain text outside of root element"},
      {u"</a>", u"Xml end tag without beginning"},
      {u"<a/></a>", u"Xml end tag without beginning"},
      {u"<a></b>", u"Unpaired xml end tag found"},
      {u"<a></ab>", u"Unpaired xml end tag found"},
      {u"<a:b></a>", u"Unpaired xml end tag found"},
      {u"<a></a x>", u"Expecting end of tag token \">\""},
      {u"<a></a/>", u"Expecting end of tag token \">\""},
      {u"<a></a", u"Expecting end of tag token \">\""},  // input ends after an end-tag name
      {u"<!DOCTYPE a><a/>", u"Invalid character sequence in Xml"},
      {u"<a><![CDATA[x]]></a>", u"Invalid character sequence in Xml"},
      {u"<!---->", u"Invalid character sequence in Xml"},  // five units after "<!" at the end
      {u"<!-", u"Invalid character sequence in Xml"},
      {u"<a/><b/>", u"Multiple xml root elements"},
      {u"<?xml version=\"1.0\"?><a/><!-- --><b></b>", u"Multiple xml root elements"},
      {u"<?xml version=\"1.0\">", u"Processing instruction without proper ending token \"?>\""},
      {u"<a><?pi></a>", u"Processing instruction without proper ending token \"?>\""},
      {u"<?pi/>", u"Processing instruction with ending with bad token \"/>\""},
      {u"<a?>", u"Processing instruction ending for wrong node type"},
      {u"<a x='1'?>", u"Processing instruction ending for wrong node type"},
      {u"<a", u"Incomplete Xml element"},  // input ends after a start-tag name
      {u"<a ", u"Incomplete Xml element"},
      {u"<a x='1'", u"Incomplete Xml element"},
      {u"<a /", u"Incomplete Xml element"},
      {u"<?pi", u"Incomplete Xml element"},
      {u"<?pi ?", u"Incomplete Xml element"},
      {u"<a/ >", u"Expected end of tag char \">\""},
      {u"<a?x>", u"Expected end of tag char \">\""},
      {u"<a =\"1\"/>", u"Invalid name start token"},
      {u"<a 1=\"1\"/>", u"Invalid name start token"},
      {u"<a:b:c/>", u"Invalid name start token"},  // the name ends before the second colon
      {u"<a x='1'&/>", u"Invalid name start token"},
      {u"<a x/>", u"Invalid attribute token, expected \"=\""},
      {u"<a x y='1'/>", u"Invalid attribute token, expected \"=\""},
      {u"<a x", u"Invalid attribute token, expected \"=\""},  // input ends after an attribute name
      {u"<a x=1/>", u"Invalid attribute token, expected \" or '"},
      {u"<a x= />", u"Invalid attribute token, expected \" or '"},
      {u"<a x=", u"Invalid attribute token, expected \" or '"},
      {u"<a>\u0001</a>", u"Invalid text characters"},
      {u"<a>\u000B</a>", u"Invalid text characters"},
      {u"<a>\uFFFE</a>", u"Invalid text characters"},
      {u"<a>\uFFFF</a>", u"Invalid text characters"},
      {u"<a>\U0001F600</a>", u"Invalid text characters"},
      {u"<a>x" + std::u16string(1, char16_t(0xDC00)) + u"</a>", u"Invalid text characters"},
      {u"<a>" + std::u16string(1, u'\0') + u"</a>", u"Invalid text characters"},
      {u"<a v='<'/>", u"Invalid text characters"},
      {u"<a v='\u0008'/>", u"Invalid text characters"},
      {u"<a v='\U0001F600'/>", u"Invalid text characters"},
      {u"< a/>", u"Invalid character in name"},
      {u"<", u"Invalid character in name"},
      {u"<a>< </a>", u"Invalid character in name"},
      {u"<1/>", u"Invalid character in name"},
      {u"<:a/>", u"Invalid character in name"},
      {u"<a></ a>", u"Invalid character in name"},
      {u"<?  pi?>", u"Invalid character in name"},
      {u"<!-- abc", u"Incomplete comment"},
      {u"<a><!-- x -", u"Incomplete comment"},
      {u"<!-- a -- b -->", u"Invalid character sequence - comment"},
      {u"<!-- a --->", u"Invalid character sequence - comment"},
  };
  for (const Case& C : Cases) {
    // Only the first 60 units are traced, which keeps the message short for the 5000-unit inputs.
    SCOPED_TRACE(U8(C.In.substr(0, 60)));
    TXmlSimpleFile Doc;
    EXPECT_XML_ERROR(Doc.LoadFromString(C.In), C.Msg);
  }
}

TEST(XmlReader, SurrogatePairBeforeAndAfterARefill) {
  // Before moves the emoji from the start of the text to the end of the first 4095-unit window and
  // past it. The pair must be refused as a whole wherever it lands, including when a refill
  // separates its two units.
  for (size_t Before : {size_t(0), size_t(100), size_t(4090), size_t(4093), size_t(6000)}) {
    SCOPED_TRACE(Before);
    TXmlSimpleFile Doc;
    EXPECT_XML_ERROR(Doc.LoadFromString(u"<a>" + Repeat(u"x", Before) + u"\U0001F600</a>"),
                     u"Invalid text characters");
  }
}

TEST(XmlReader, LongTextsValuesAndCommentsCrossRefills) {
  // 10000 units each, with references and characters of several UTF-8 lengths, read from a
  // string and from UTF-8 bytes (so that byte blocks split characters too).
  const std::u16string Piece = u"a\u00E9\u20AC &amp; ";  // 10 units
  const std::u16string Text = Repeat(Piece, 1000);
  // The expected values: each "&amp;" in Text decodes to "&", while é and € stay single units.
  const std::u16string Unescaped = Repeat(u"a\u00E9\u20AC & ", 1000);
  // The pieces never put two dashes next to each other, even across a join ("-x" then "-c" gives
  // "-x-c"), because the reader refuses "--" inside a comment. The text ends with "-x", so "-->"
  // closes it cleanly.
  const std::u16string Comment = Repeat(u"-c\r\n<&\u20AC!-x", 1000);
  // Repeat of "'" zero times leaves w empty. The 10000 blanks between c and d fold to one blank
  // text node, and the 5000 CR LF pairs between d and e vanish, which gives the five children the
  // check expects.
  const std::u16string In = u"<!--" + Comment + u"--><r v=\"" + Text + u"\" w='" + Repeat(u"'", 0) + u"'>" + Text +
                            u"<c/>" + Repeat(u" ", 10000) + u"<d/>" + Repeat(u"\r\n", 5000) + u"<e/>" + u"</r>";
  // These sizes guarantee that the comment, the value and the text each span more than two
  // windows.
  ASSERT_EQ(Text.size(), 10000u);
  ASSERT_EQ(Comment.size(), 10000u);

  // One check serves the string load and all three byte loads, so every path must build the same
  // tree.
  auto Check = [&](const TXmlSimpleFile& Doc) {
    ASSERT_NE(Doc.Root(), nullptr);
    const TXmlElement& R = *Doc.Root();
    ASSERT_EQ(R.AttributesCount(), 2);
    EXPECT_TRUE(R.Attributes()[0]->Value() == Unescaped);
    EXPECT_EQ(R.Attributes()[1]->Value(), u"");
    std::vector<TXmlNode*> N(R.ChildNodes().begin(), R.ChildNodes().end());
    ASSERT_EQ(N.size(), 5u);  // text, c, blank, d, e
    auto* T = dynamic_cast<TXmlText*>(N[0]);
    ASSERT_NE(T, nullptr);
    EXPECT_TRUE(T->RawText() == Unescaped);
    // The 10000 blanks came back as a single " ", as the folding rule requires.
    EXPECT_EQ(dynamic_cast<TXmlText*>(N[2])->RawText(), u" ");
    EXPECT_EQ(static_cast<TXmlElement*>(N[4])->NodeName(), u"e");
  };
  {
    TXmlSimpleFile Doc;
    Doc.LoadFromString(In);
    Check(Doc);
  }
  // Explicit UTF-8, detection as XML (9998) and detection as text (9999); the byte cases do the
  // same for all three.
  for (int32_t CodePage : {65001, 9998, 9999}) {
    SCOPED_TRACE(CodePage);
    // Detection as XML needs a mark or a declaration to choose UTF-8.
    const std::string Bytes = (CodePage == 9998 ? "\xEF\xBB\xBF" : "") + Utf16ToUtf8(In);
    TXmlSimpleFile Doc;
    // Passing true hands the stream to the document, which deletes it after the load.
    Doc.LoadFromStream(new TReadOnlyMemoryStream(Bytes.data(), int64_t(Bytes.size())), true, CodePage);
    Check(Doc);
  }
}

TEST(XmlReader, TextWithLeadingBlankAcrossRefill) {
  // The significant blank before a text that itself crosses a refill stays its first unit.
  const std::u16string Text = Repeat(u"y", 9000);
  TXmlSimpleFile Doc;
  // The tab folds to one blank, as in the whitespace cases, and that blank has to stay at the
  // front after the window is refilled.
  Doc.LoadFromString(u"<a>\t" + Text + u"</a>");
  auto* T = dynamic_cast<TXmlText*>(*Doc.Root()->ChildNodes().begin());
  ASSERT_NE(T, nullptr);
  // A leading blank plus 9000 units.
  EXPECT_TRUE(T->RawText() == u" " + Text);
}

TEST(XmlReader, LongNames) {
  // A name that crosses a refill is read whole; one that cannot fit in the window fails in an
  // orderly way.
  for (size_t Lead : {size_t(0), size_t(3000), size_t(4090)}) {
    SCOPED_TRACE(Lead);
    // 4000 units fit in the 4095-unit window only if the units before the name are dropped at the
    // refill; Lead shifts where the refill falls, up to almost the window's end.
    const std::u16string Name = Repeat(u"n", 4000);
    const std::u16string AttrName = u"a:" + Repeat(u"b", 3000);
    TXmlSimpleFile Doc;
    // The end tag repeats the name, so the case-insensitive end-tag comparison also runs over a
    // name read across a refill.
    Doc.LoadFromString(u"<r>" + Repeat(u"x", Lead) + u"<" + Name + u" " + AttrName + u"='1'></" + Name + u"></r>");
    const TXmlElement* E = *Doc.Root()->ChildElements().begin();
    EXPECT_TRUE(E->NodeName() == Name);
    EXPECT_TRUE(E->Attributes()[0]->Name() == AttrName);
  }
  // 5000 units cannot fit, and neither can 4095 units once the "<" before them is counted. The
  // 20000-unit attribute name fails the same way, with the reader's own message rather than the
  // buffer's insufficient-buffer error.
  for (const std::u16string& In : {u"<" + Repeat(u"n", 5000) + u"/>", u"<r>x<" + Repeat(u"n", 4095) + u"/></r>",
                                   u"<r a" + Repeat(u"n", 20000) + u"='1'/>"}) {
    SCOPED_TRACE(In.size());
    TXmlSimpleFile Doc;
    EXPECT_XML_ERROR(Doc.LoadFromString(In), u"Xml name too long");
  }
}

TEST(XmlReader, FailedLoadKeepsThePartialTree) {
  TXmlSimpleFile Doc;
  // The nodes attached before the error stay, including the elements still open at the end of
  // input.
  EXPECT_XML_ERROR(Doc.LoadFromString(u"<a x='1'><b>"), u"Unexpected end of file");
  EXPECT_EQ(U8(Dump(Doc)), "a[x=1](b())");
  // This load first clears the previous tree; only what was read before the bad character remains.
  EXPECT_XML_ERROR(Doc.LoadFromString(u"<a><b/>\u0001"), u"Invalid text characters");
  EXPECT_EQ(U8(Dump(Doc)), "a(b())");
}

TEST(XmlReader, DeepNestingIsReadAndFreedWithoutRecursion) {
  // The reader keeps only the open element, and the tree is freed without recursion, so a
  // deeply nested input of a few hundred kilobytes neither exhausts the stack nor fails.
  const size_t Depth = 100000;
  // The input is 100000 unclosed "<a>" tags, 300000 units in all.
  TXmlSimpleFile Doc;
  EXPECT_XML_ERROR(Doc.LoadFromString(Repeat(u"<a>", Depth)), u"Unexpected end of file");
  ASSERT_NE(Doc.Root(), nullptr);
  // The depth is counted by walking first child elements in a loop, so the count itself uses no
  // recursion.
  size_t Levels = 0;
  for (const TXmlElement* E = Doc.Root(); E; E = E->ChildElementsCount() ? *E->ChildElements().begin() : nullptr)
    ++Levels;
  EXPECT_EQ(Levels, Depth);
  // The load must first free the 100000-level tree left by the failed load, then build and keep a
  // fully closed tree of the same depth.
  Doc.LoadFromString(Repeat(u"<a>", Depth) + Repeat(u"</a>", Depth));
  EXPECT_EQ(Doc.Root()->ChildElementsCount(), 1);
  // Freeing this deep tree is part of what the test checks.
  Doc.Clear();
}

TEST(XmlReader, LoadClearsTheDocumentFirst) {
  TXmlSimpleFile Doc;
  Doc.Prepare(65001);
  Doc.SetRoot(new TXmlElement(u"old"));
  // The hand-built root is replaced, not kept beside the new one.
  Doc.LoadFromString(u"<new/>");
  EXPECT_EQ(U8(Dump(Doc)), "new()");
  EXPECT_EQ(Doc.ProcessingInstructions().Count(), 0);
  // An empty input is not an error: it leaves no root and no top-level nodes.
  Doc.LoadFromString(u"");
  EXPECT_EQ(Doc.Root(), nullptr);
  EXPECT_EQ(Doc.RootNodes().Count(), 0);
}

// The text given to LoadFromString may belong to the document itself (a text node's, or an
// attribute's value), which the load frees as it clears the document before reading: the text
// read is still the one given. (The native build's AddressSanitizer sees a text read after
// it was freed.)
TEST(XmlReader, LoadFromStringOfTheDocumentsOwnText) {
  // The text includes a declaration, an attribute and a reference, so a read from freed memory
  // would most likely change the dump.
  const std::u16string Inner = u"<?xml version=\"1.0\"?><inner a=\"1\">text &amp; more</inner>";
  TXmlSimpleFile Doc;
  TXmlElement* Root = new TXmlElement(u"outer");
  Doc.SetRoot(Root);
  Root->SetAttr(u"copy", Inner);
  Root->AddChildNode(new TXmlText(Inner));
  const auto* Text = static_cast<const TXmlText*>(*Root->ChildNodes().begin());
  // The reference points into the text node's own string, and the load deletes that node when it
  // clears the document.
  Doc.LoadFromString(Text->RawText());
  EXPECT_EQ(U8(Dump(Doc)), "?xml[version=1.0] inner[a=1]('text & more')");

  Doc.Root()->SetAttr(u"self", Inner);
  // The same, this time with a value owned by an attribute of the current root.
  Doc.LoadFromString(Doc.Root()->Attributes().Find(u"self")->Value());
  EXPECT_EQ(U8(Dump(Doc)), "?xml[version=1.0] inner[a=1]('text & more')");
}

TEST(XmlReader, LoadFromStringSkipsLeadingMark) {
  TXmlSimpleFile Doc;
  // Only the first U+FEFF is skipped. The one inside the element is kept as text.
  Doc.LoadFromString(u"\uFEFF<a>\uFEFF</a>");
  EXPECT_EQ(U8(Dump(Doc)), U8(u"a('\uFEFF')"));
  // The second mark is outside the root, so it counts as text there and is refused.
  EXPECT_XML_ERROR(Doc.LoadFromString(u"\uFEFF\uFEFF<a/>"), u"Xml cannot contain text outside of root element");
}

namespace {

// A stream over a copy of some bytes that counts the live instances.
struct TCountedStream : TMemoryStream {
  // One counter is shared by all instances, and each test that uses it resets it first.
  static inline int Live = 0;
  explicit TCountedStream(const std::string& Bytes) {
    ++Live;
    WriteBuffer(Bytes.data(), int32_t(Bytes.size()));
    // Rewinding after the write makes the reader start at the first byte.
    SetPosition(0);
  }
  ~TCountedStream() override { --Live; }
};

}  // namespace

TEST(XmlReader, LoadFromStreamOwnership) {
  TCountedStream::Live = 0;
  {
    TXmlSimpleFile Doc;
    Doc.LoadFromStream(new TCountedStream("<a/>"), true, 65001);
    // An owned stream is freed once the load ends.
    EXPECT_EQ(TCountedStream::Live, 0);
    EXPECT_XML_ERROR(Doc.LoadFromStream(new TCountedStream("<a>"), true, 65001), u"Unexpected end of file");
    // It is freed after a failed load as well.
    EXPECT_EQ(TCountedStream::Live, 0);

    // Not owned: read from its current position and left to the caller.
    TCountedStream S("junk<b v='\xC3\xA9'/>");
    // Position 4 skips "junk", which would otherwise be text outside the root.
    S.SetPosition(4);
    Doc.LoadFromStream(&S, false, 65001);
    // The bytes C3 A9 are é in UTF-8. The dump is compared in UTF-8, so the same bytes appear in
    // the expected text.
    EXPECT_EQ(U8(Dump(Doc)), "b[v=\xC3\xA9]()");
    // A stream that is not owned is left alive for the caller.
    EXPECT_EQ(TCountedStream::Live, 1);
  }
  // Only the stack stream S was still alive, and it has now left scope.
  EXPECT_EQ(TCountedStream::Live, 0);
}

TEST(XmlReader, LoadFromMemoryStreamsFromTheirPosition) {
  // The runtime's own memory streams, which the reader reads in place, from their position on.
  const std::string Bytes = "junk\xEF\xBB\xBF<b v='\xC3\xA9'/>";
  TMemoryStream Owned;
  Owned.WriteBuffer(Bytes.data(), int32_t(Bytes.size()));
  TReadOnlyMemoryStream View(Bytes.data(), int64_t(Bytes.size()));
  for (TCustomMemoryStream* S : {static_cast<TCustomMemoryStream*>(&Owned), static_cast<TCustomMemoryStream*>(&View)}) {
    SCOPED_TRACE(S == &Owned ? "TMemoryStream" : "TReadOnlyMemoryStream");
    // Position 4 puts detection right at the UTF-8 mark, so 9998 picks UTF-8 even though "junk"
    // comes before it.
    S->SetPosition(4);
    TXmlSimpleFile Doc;
    Doc.LoadFromStream(S, false, 9998);
    EXPECT_EQ(U8(Dump(Doc)), "b[v=\xC3\xA9]()");
  }
}

TEST(XmlReader, CodePagesAndDetection) {
  struct Case {
    const char* Name;
    std::string Bytes;
    int32_t CodePage;
    std::u16string Tree;
  };
  // With 9998 the declared windows-1252 is used, so byte 80 reads as €. An explicit 1252 overrides
  // the utf-8 declaration, so E9 reads as é, and the declaration still appears as a processing
  // instruction.
  const std::vector<Case> Cases = {
      {"UTF-8 with mark, detected", "\xEF\xBB\xBF<a>\xE2\x82\xAC</a>", 9998, u"a('\u20AC')"},
      {"UTF-16LE without mark, detected", std::string("<\0a\0/\0>\0", 8), 9998, u"a()"},
      {"UTF-16BE with mark", std::string("\xFE\xFF\0<\0a\0/\0>", 10), 1201, u"a()"},
      {"declared windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>", 9998,
       u"?xml[version=1.0,encoding=windows-1252] a('\u20AC')"},
      {"explicit 1252 ignores the declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xE9</a>", 1252,
       u"?xml[version=1.0,encoding=utf-8] a('\u00E9')"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TXmlSimpleFile Doc;
    Doc.LoadFromStream(new TReadOnlyMemoryStream(C.Bytes.data(), int64_t(C.Bytes.size())), true, C.CodePage);
    EXPECT_EQ(U8(Dump(Doc)), U8(C.Tree));
  }
  // Errors of the buffer pass through unchanged.
  TXmlSimpleFile Doc;
  // E2 82 is a cut UTF-8 character, and the buffer's EEncodingError reaches the caller of the
  // load.
  const std::string Cut = "<a>\xE2\x82";
  EXPECT_THROW(Doc.LoadFromStream(new TReadOnlyMemoryStream(Cut.data(), int64_t(Cut.size())), true, 65001),
               EEncodingError);
}

TEST(XmlReader, LoadFromFile) {
  namespace fs = std::filesystem;
  const fs::path Dir = UniqueTempPath("zoru_xml_reader_test");
  fs::create_directories(Dir);
  const fs::path File = Dir / "doc.xml";
  {
    std::ofstream F(File, std::ios::binary);
    // The FF FE mark is followed by "<r>x</r>" in UTF-16LE. The literal's own terminating zero is
    // dropped with sizeof - 1, and building the string with an explicit length keeps the embedded
    // zero bytes that a plain char* constructor would stop at.
    static const char Utf16[] = "\xFF\xFE<\0r\0>\0x\0<\0/\0r\0>\0";
    F << std::string(Utf16, sizeof(Utf16) - 1);
  }
  TXmlSimpleFile Doc;
  // Detection sees the FF FE mark and reads UTF-16LE.
  Doc.LoadFromFile(File.u16string(), 9998);
  EXPECT_EQ(U8(Dump(Doc)), "r('x')");
  // The file is closed after the load (also after a failed one): it can be replaced.
  {
    std::ofstream F(File, std::ios::binary);
    F << "<r>";
  }
  EXPECT_XML_ERROR(Doc.LoadFromFile(File.u16string(), 65001), u"Unexpected end of file");
  fs::remove(File);
  // The removal succeeds after the failed load.
  EXPECT_FALSE(fs::exists(File));

  Doc.LoadFromString(u"<old/>");
  EXPECT_THROW(Doc.LoadFromFile((Dir / "missing.xml").u16string(), 9998), EFOpenError);
  EXPECT_EQ(Doc.Root(), nullptr);  // cleared before the file was opened
  fs::remove_all(Dir);
}

TEST(XmlReader, StringReaderStream) {
  TStringReaderStream S(u"ab");
  // The size is in bytes: two UTF-16 units of two bytes each.
  EXPECT_EQ(S.Size(), 4);
  EXPECT_EQ(S.Position(), 0);
  char16_t Buf[2] = {};
  // The string's UTF-16 units are read as raw bytes.
  S.ReadBuffer(Buf, 4);
  EXPECT_EQ(Buf[0], u'a');
  EXPECT_EQ(Buf[1], u'b');
  try {
    S.Write("x", 1);
    FAIL();
  } catch (const EStreamError& E) {
    EXPECT_EQ(E.Message(), u"No Write support for TStringReaderStream");
  }
}

TEST(XmlReader, Unescape) {
  struct Case {
    std::u16string In, Out;
  };
  // Only the exact lower-case entity names decode; &#x0b; decodes with X and B in either case,
  // while &#11;, &#xb; and &#x0c; stay literal. Decoding is a single pass, so "&amp;lt;" gives
  // "&lt;", and an unterminated "&amp" stays as it is.
  const std::vector<Case> Cases = {
      {u"&quot;&apos;&lt;&gt;&amp;", u"\"'<>&"},
      {u"&amp;lt;&amp;quot;&amp;amp;", u"&lt;&quot;&amp;"},
      {u"&#x0b;&#X0b;&#x0B;&#X0B;", u"\u000B\u000B\u000B\u000B"},
      {u"&Quot;&LT;&AMP;&#x0c;&#11;&#xb;", u"&Quot;&LT;&AMP;&#x0c;&#11;&#xb;"},
      {u"&&lt;;&amp", u"&<;&amp"},
      {u"no references", u"no references"},
      {u"", u""},
  };
  for (const Case& C : Cases) EXPECT_EQ(U8(XmlUnescape(C.In)), U8(C.Out));
}

// The six replacements done one after another, as the reader's unescaping must behave.
static std::u16string UnescapeStepByStep(std::u16string S) {
  // Each call scans S from left to right, replaces matches without overlap and never rescans what
  // it has produced.
  auto ReplaceAll = [&S](std::u16string_view From, char16_t To, bool AnyCase) {
    std::u16string R;
    for (size_t I = 0; I < S.size();) {
      // Fewer units remaining than From holds means no match.
      bool Match = S.size() - I >= From.size();
      for (size_t K = 0; Match && K < From.size(); ++K) {
        char16_t A = S[I + K], B = From[K];
        // Adding 32 maps A to Z to lower case in the input only; From is written in lower case, so
        // "&#X0B;" matches "&#x0b;".
        if (AnyCase && A >= u'A' && A <= u'Z') A = char16_t(A + 32);
        Match = A == B;
      }
      if (Match) {
        R.push_back(To);
        I += From.size();
      } else {
        R.push_back(S[I++]);
      }
    }
    S = R;
  };
  // The order matters: &amp; comes last, so for "&amp;lt;" the first five passes find nothing and
  // the last gives "&lt;", not "<".
  ReplaceAll(u"&quot;", u'"', false);
  ReplaceAll(u"&apos;", u'\'', false);
  ReplaceAll(u"&lt;", u'<', false);
  ReplaceAll(u"&gt;", u'>', false);
  ReplaceAll(u"&#x0b;", u'\u000B', true);
  ReplaceAll(u"&amp;", u'&', false);
  return S;
}

TEST(XmlReader, UnescapeAgreesWithStepByStepReplacement) {
  // Texts glued from pieces of references, so that references overlap, nest and break off.
  const std::u16string_view Pieces[] = {u"&", u"amp;", u"lt;", u"&quot;", u"&#X0B;", u"&#x0b", u";", u"a",
                                        u"&amp;", u"&apos;", u"gt;", u"quot;", u"&lt", u"#x0B;", u"&&"};
  // A fixed seed makes every run build the same 5000 texts.
  uint32_t Seed = 12345;
  for (int N = 0; N < 5000; ++N) {
    std::u16string In;
    // Zero to six pieces, so empty texts are covered too.
    int Count = int(Seed % 7);
    for (int K = 0; K < Count; ++K) {
      // Unsigned arithmetic wraps modulo 2^32. The upper bits are used because the lowest bits of
      // such a generator repeat with short periods.
      Seed = Seed * 1103515245u + 12345u;
      In += Pieces[(Seed >> 16) % std::size(Pieces)];
    }
    // The seed moves on again so that the next text's count differs.
    Seed = Seed * 1103515245u + 12345u;
    // ASSERT stops at the first disagreement and prints the input that caused it.
    ASSERT_EQ(U8(XmlUnescape(In)), U8(UnescapeStepByStep(In))) << U8(In);
  }
}

TEST(XmlReader, RoundTrips) {
  // Documents whose texts do not begin with whitespace read back as they were built.
  auto Build = [](TXmlSimpleFile& D) {
    D.Prepare(65001);
    auto* R = new TXmlElement(u"c2v");
    D.SetRoot(R);
    // Every character that needs escaping appears here, plus U+000B, which the reader refuses raw,
    // so it can only come back through the &#x0B; reference.
    R->SetAttr(u"q", u"a&b<c>d\"e'f\u000Bg\u00E9\u20AC");
    TXmlElement* K = R->AddChildElement(u"key", exesSingleLine);
    // The text does not begin with whitespace, so the folding of leading runs cannot change it.
    K->AddChildNode(new TXmlText(u"text & <more> ]]> \"q\" 'a' \u000B\u00E9"));
    K->AddChildElement(u"inner", exesInline)->SetAttr(u"x", u"1");
    // Whitespace at the end of a text is kept, so "\r\n" must survive the round trip.
    K->AddChildNode(new TXmlText(u"tail\r\n"));
    R->AddChildElement(u"zoru", exesSingleLine)->SetAttr(u"nettype", u"3");
    R->AddChildElement(new TXmlElement(exntProcessingInstruction, exesSingleLine, u"pi"))->SetAttr(u"a", u"b");
  };
  TXmlSimpleFile Doc;
  Build(Doc);
  std::u16string Saved;
  Doc.SaveToString(Saved);
  TXmlSimpleFile Back;
  Back.LoadFromString(Saved);
  ASSERT_NE(Back.Root(), nullptr);
  // On failure both dumps are printed, so the difference can be seen directly.
  EXPECT_TRUE(Back.Root()->IsSame(Doc.Root())) << U8(Dump(Back)) << "\n" << U8(Dump(Doc));
  EXPECT_EQ(U8(Dump(Back)), U8(Dump(Doc)));

  // Through bytes with the mark, detected as XML.
  const std::string Bytes = SavedBytes(Doc, true, 0);
  TXmlSimpleFile FromBytes;
  // The bytes carry a mark, so 9998 detects UTF-8.
  FromBytes.LoadFromStream(new TReadOnlyMemoryStream(Bytes.data(), int64_t(Bytes.size())), true, 9998);
  EXPECT_EQ(U8(Dump(FromBytes)), U8(Dump(Doc)));
}
