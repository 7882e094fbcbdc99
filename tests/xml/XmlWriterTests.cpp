// The writer: byte-exact output of SaveToStream for the element styles, the pending-break and
// at-start rules, indentation, texts and escaping; SaveToString and SaveToFile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "XmlDocTestSupport.h"
#include "XmlSimpleFile.h"

namespace {

// The declaration that Prepare(65001) makes the writer put first, with encoding utf-8 named in it;
// the cases below put it at the head of their expected output.
const std::string Decl8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The driver-information shape: a declaration, a root and two empty children with one
// attribute each, every element of style exesSingleLine.
void WorkedExample(TXmlSimpleFile& D) {
  // Prepare adds the declaration as a document-level node ahead of the root; the stream-position
  // test below counts two such nodes after this helper.
  D.Prepare(65001);
  auto* R = new TXmlElement(u"driverinfo");
  D.SetRoot(R);
  // AddChildElement returns the new child, so SetAttr chains onto it; each child has no content
  // and is written in the short form "<tkeyds version=\"1.2\" />".
  R->AddChildElement(u"tkeyds", exesSingleLine)->SetAttr(u"version", u"1.2");
  R->AddChildElement(u"vlib", exesSingleLine)->SetAttr(u"version", u"3.4");
}

// Makes an element node of the given style, installs it as the document's root and returns it so a
// case can add children; most expected strings rely on the default name "r".
TXmlElement* Root(TXmlSimpleFile& D, EXmlElementStyle S, const char16_t* Name = u"r") {
  auto* R = new TXmlElement(exntElement, S, Name);
  D.SetRoot(R);
  return R;
}

// Appends a text node as the element's last child; calling it twice leaves two texts side by side,
// which the bracket tests depend on.
void AddText(TXmlElement* E, std::u16string S) { E->AddChildNode(new TXmlText(std::move(S))); }

// One table row: Build fills an empty document, Indent is passed to the writer, and Expected is
// checked once as it stands and once behind a UTF-8 byte-order mark.
struct SaveCase {
  const char* Name;
  std::function<void(TXmlSimpleFile&)> Build;
  int32_t Indent;
  std::string Expected;  // UTF-8, without byte-order mark
};

}  // namespace

// The expected strings fix the writer's rules: lines break with CR LF, each depth is indented by
// Indent blanks (a negative Indent gives none), and nothing follows the last tag.
TEST(XmlWriter, SaveToStreamCases) {
  const std::vector<SaveCase> Cases = {
      {"empty document", [](TXmlSimpleFile&) {}, 0, ""},
      {"worked example, indent 0", WorkedExample, 0,
       Decl8 + "\r\n<driverinfo>\r\n<tkeyds version=\"1.2\" />\r\n<vlib version=\"3.4\" />\r\n</driverinfo>"},
      {"worked example, indent 2", WorkedExample, 2,
       Decl8 + "\r\n<driverinfo>\r\n  <tkeyds version=\"1.2\" />\r\n  <vlib version=\"3.4\" />\r\n</driverinfo>"},
      {"negative indent is none", WorkedExample, -3,
       Decl8 + "\r\n<driverinfo>\r\n<tkeyds version=\"1.2\" />\r\n<vlib version=\"3.4\" />\r\n</driverinfo>"},
      {"declaration without encoding", [](TXmlSimpleFile& D) { D.Prepare(1252); }, 0, "<?xml version=\"1.0\"?>"},
      // The first element of the document is never preceded by a line break.
      {"lone root exesInline", [](TXmlSimpleFile& D) { Root(D, exesInline); }, 0, "<r />"},
      {"lone root exesSingleLine", [](TXmlSimpleFile& D) { Root(D, exesSingleLine); }, 0, "<r />"},
      {"lone root exesInlineBlock", [](TXmlSimpleFile& D) { Root(D, exesInlineBlock); }, 0, "<r />"},
      {"lone root exesBlock", [](TXmlSimpleFile& D) { Root(D, exesBlock); }, 4, "<r />"},
      {"second document-level element",
       [](TXmlSimpleFile& D) {
         Root(D, exesInline)->SetAttr(u"a", u"1");
         // Called after SetRoot, Prepare puts the declaration after the root; the writer then
         // breaks the line before it, and with 1200 the declaration names no encoding.
         D.Prepare(1200);  // after the root
       },
       0, "<r a=\"1\" />\r\n<?xml version=\"1.0\"?>"},
      {"exesInline with two empty exesInline children",
       [](TXmlSimpleFile& D) {
         // exesInline children get their indent blanks but no line break, so with Indent 2 each
         // child is preceded by two blanks on the same line and the closing tag follows at once.
         TXmlElement* R = Root(D, exesInline);
         R->AddChildElement(u"a", exesInline);
         R->AddChildElement(u"b", exesInline);
       },
       2, "<r>  <a />  <b /></r>"},
      {"exesBlock with only a text",
       [](TXmlSimpleFile& D) {
         // The exesBlock element breaks before and after itself and inside both tags, yet its text
         // is written unindented: "\r\ntext\r\n  </b>".
         TXmlElement* R = Root(D, exesSingleLine);
         AddText(R->AddChildElement(u"b", exesBlock), u"text");
       },
       2, "<r>\r\n  <b>\r\ntext\r\n  </b>\r\n</r>"},
      {"exesInlineBlock breaks inside only",
       [](TXmlSimpleFile& D) {
         // exesInlineBlock breaks only after its opening tag and before its closing tag, so <r>
         // and <x /> still follow their indent blanks on the outer line.
         TXmlElement* O = Root(D, exesInline, u"o");
         O->AddChildElement(u"r", exesInlineBlock)->AddChildElement(u"a", exesInline);
         O->AddChildElement(u"x", exesInline);
       },
       2, "<o>  <r>\r\n    <a />\r\n  </r>  <x /></o>"},
      {"exesBlock breaks around and inside",
       [](TXmlSimpleFile& D) {
         // With Indent 1 the exesBlock child sits on its own lines at one blank, its child at two,
         // and <x /> starts a new line only because of the break after </b>.
         TXmlElement* O = Root(D, exesInline, u"o");
         O->AddChildElement(u"b", exesBlock)->AddChildElement(u"a", exesInline);
         O->AddChildElement(u"x", exesInline);
       },
       1, "<o>\r\n <b>\r\n  <a />\r\n </b>\r\n <x /></o>"},
      {"a break requested by the previous element is written before an exesInline one",
       [](TXmlSimpleFile& D) {
         // The exesSingleLine child leaves a break pending after itself, and the exesInline
         // sibling has it written before its own tag.
         TXmlElement* O = Root(D, exesInline, u"o");
         O->AddChildElement(u"a", exesSingleLine);
         O->AddChildElement(u"b", exesInline);
       },
       0, "<o>\r\n<a />\r\n<b /></o>"},
      {"element with one empty text is not empty",
       [](TXmlSimpleFile& D) { AddText(Root(D, exesSingleLine), u""); }, 0, "<r></r>"},
      {"text ending in CR LF: the pair becomes the break before the closing tag",
       [](TXmlSimpleFile& D) {
         // The text's trailing CR LF is used as the break before the indented closing tag, so no
         // second break is added: "abc\r\n  </r>".
         TXmlElement* O = Root(D, exesSingleLine, u"o");
         AddText(O->AddChildElement(u"r", exesSingleLine), u"abc\r\n");
       },
       2, "<o>\r\n  <r>abc\r\n  </r>\r\n</o>"},
      {"text of CR LF alone",
       [](TXmlSimpleFile& D) { AddText(Root(D, exesInline), u"\r\n"); }, 0, "<r>\r\n</r>"},
      {"single CR or LF at the end stays in the text",
       [](TXmlSimpleFile& D) { AddText(Root(D, exesInline), u"a\n"); }, 2, "<r>a\n</r>"},
      {"after exesSingleLine: text beginning with a tab",
       [](TXmlSimpleFile& D) {
         // With a break pending after <a />, a leading tab is written first and the break after
         // it, before the rest of the text.
         TXmlElement* O = Root(D, exesSingleLine, u"o");
         O->AddChildElement(u"a", exesSingleLine);
         AddText(O, u"\tx");
       },
       0, "<o>\r\n<a />\t\r\nx</o>"},
      {"after exesSingleLine: tab and CR LF are merged",
       [](TXmlSimpleFile& D) {
         // Here the text's own CR LF stands in for the pending break, so the output equals that of
         // the previous case.
         TXmlElement* O = Root(D, exesSingleLine, u"o");
         O->AddChildElement(u"a", exesSingleLine);
         AddText(O, u"\t\r\nx");
       },
       0, "<o>\r\n<a />\t\r\nx</o>"},
      {"after exesSingleLine: a single blank keeps the break pending",
       [](TXmlSimpleFile& D) {
         // The blank is written and the break stays pending until <b />, which then gets the break
         // and its two indent blanks.
         TXmlElement* O = Root(D, exesSingleLine, u"o");
         O->AddChildElement(u"a", exesSingleLine);
         AddText(O, u" ");
         O->AddChildElement(u"b", exesSingleLine);
       },
       2, "<o>\r\n  <a /> \r\n  <b />\r\n</o>"},
      {"after exesSingleLine: a single tab then the indented closing tag",
       [](TXmlSimpleFile& D) {
         // Root returns R, and AddChildElement then returns the exesInline child o, which sits at
         // depth 1 behind two blanks; the pending break comes after the tab and before the
         // four-blank-free, two-blank-indented </o>.
         TXmlElement* O = Root(D, exesSingleLine, u"R")->AddChildElement(u"o", exesInline);
         O->AddChildElement(u"a", exesSingleLine);
         AddText(O, u"\t");
       },
       2, "<R>  <o>\r\n    <a />\t\r\n  </o></R>"},
      {"after exesSingleLine: leading CR LF merged with the break",
       [](TXmlSimpleFile& D) {
         // The text's leading CR LF and the pending break merge into one break.
         TXmlElement* O = Root(D, exesSingleLine, u"o");
         O->AddChildElement(u"a", exesSingleLine);
         AddText(O, u"\r\nx");
       },
       0, "<o>\r\n<a />\r\nx</o>"},
      {"after exesSingleLine: text of CR LF alone",
       [](TXmlSimpleFile& D) {
         TXmlElement* O = Root(D, exesSingleLine, u"o");
         O->AddChildElement(u"a", exesSingleLine);
         AddText(O, u"\r\n");
       },
       0, "<o>\r\n<a />\r\n</o>"},
      {"text not indented, no break without a request",
       [](TXmlSimpleFile& D) {
         // Texts are never indented nor trimmed; the four blanks before <i /> are its indent at
         // depth 1, written right after the text.
         TXmlElement* O = Root(D, exesInline, u"o");
         AddText(O, u"  lead and trail  ");
         O->AddChildElement(u"i", exesInline);
       },
       4, "<o>  lead and trail      <i /></o>"},
      {"processing instruction inside an element: children never written",
       [](TXmlSimpleFile& D) {
         TXmlElement* O = Root(D, exesInline, u"o");
         // A processing-instruction node is written as "<?pi a=\"1\"?>": its attributes appear,
         // its child element and text do not.
         auto* PI = new TXmlElement(exntProcessingInstruction, exesInline, u"pi");
         PI->SetAttr(u"a", u"1");
         PI->AddChildElement(u"hidden", exesBlock);
         AddText(PI, u"hidden");
         O->AddChildElement(PI);
         AddText(O, u"t");
       },
       2, "<o>  <?pi a=\"1\"?>t</o>"},
      {"exesSingleLine processing instruction asks for a break after it",
       [](TXmlSimpleFile& D) {
         TXmlElement* O = Root(D, exesInline, u"o");
         // In the expected output this exesSingleLine instruction gets a break both before and
         // after it, with no blanks since Indent is 0.
         O->AddChildElement(new TXmlElement(exntProcessingInstruction, exesSingleLine, u"pi"));
         AddText(O, u"t");
       },
       0, "<o>\r\n<?pi?>\r\nt</o>"},
      {"escaping in texts",
       [](TXmlSimpleFile& D) { AddText(Root(D, exesInline), u"a&b<c>d]]>e\"f'g\u000Bh&lt;"); }, 0,
       "<r>a&amp;b&lt;c>d]]&gt;e\"f'g&#x0b;h&amp;lt;</r>"},
      {"escaping in attribute values",
       [](TXmlSimpleFile& D) { Root(D, exesInline)->SetAttr(u"v", u"a&b<c>d\"e'f\u000Bg\th"); }, 0,
       "<r v=\"a&amp;b&lt;c>d&quot;e'f&#x0b;g\th\" />"},
      {"attribute order, replaced value keeps its place",
       [](TXmlSimpleFile& D) {
         // SetAttr with "id" replaces the value of "ID": the expected output keeps the first
         // spelling and its place before "b".
         TXmlElement* R = Root(D, exesInline);
         R->SetAttr(u"ID", u"1");
         R->SetAttr(u"b", u"2");
         R->SetAttr(u"id", u"3");
       },
       0, "<r ID=\"3\" b=\"2\" />"},
      {"names unchecked, non-ASCII text in UTF-8",
       [](TXmlSimpleFile& D) {
         // The name holds a blank and a non-ASCII letter and is written unchanged, encoded as
         // UTF-8 like the text.
         TXmlElement* R = Root(D, exesInline, u"na\u00EFve name");
         AddText(R, u"\u00E9\u20AC\U0001F600");
       },
       0, "<na\xC3\xAFve name>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</na\xC3\xAFve name>"},
  };
  for (const SaveCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TXmlSimpleFile Doc;
    C.Build(Doc);
    EXPECT_EQ(Visible(SavedBytes(Doc, false, C.Indent)), Visible(C.Expected));
    // With the second argument true the output is expected to be the very same bytes behind EF BB
    // BF, the UTF-8 byte-order mark.
    EXPECT_EQ(SavedBytes(Doc, true, C.Indent), "\xEF\xBB\xBF" + C.Expected);
  }
}

// Unlike SaveToStream, the expected strings here end the last line with CR LF too, while an empty
// document still gives an empty string.
TEST(XmlWriter, SaveToStringEndsEveryLineWithCrLf) {
  struct Case {
    const char* Name;
    std::function<void(TXmlSimpleFile&)> Build;
    std::u16string Expected;
  };
  const std::vector<Case> Cases = {
      {"empty document", [](TXmlSimpleFile&) {}, u""},
      {"worked example", WorkedExample,
       u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<driverinfo>\r\n<tkeyds version=\"1.2\" />\r\n"
       u"<vlib version=\"3.4\" />\r\n</driverinfo>\r\n"},
      {"lone root", [](TXmlSimpleFile& D) { Root(D, exesSingleLine); }, u"<r />\r\n"},
      {"lone CR and LF in text and value become CR LF",
       [](TXmlSimpleFile& D) {
         TXmlElement* R = Root(D, exesInline);
         // Each lone CR or LF, in the attribute value as in the text, comes back as CR LF; "\n\r"
         // counts as two breaks, not one.
         R->SetAttr(u"v", u"1\n2\r3");
         AddText(R, u"a\rb\nc\r\nd\n\re");
       },
       u"<r v=\"1\r\n2\r\n3\">a\r\nb\r\nc\r\nd\r\n\r\ne</r>\r\n"},
      {"non-ASCII survives the UTF-8 round", [](TXmlSimpleFile& D) { AddText(Root(D, exesInline), u"\u00E9\U0001F600"); },
       u"<r>\u00E9\U0001F600</r>\r\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TXmlSimpleFile Doc;
    C.Build(Doc);
    EXPECT_EQ(Utf16ToUtf8(SavedString(Doc)), Utf16ToUtf8(C.Expected));
  }
}

// The writer hands its output on in pieces of some thousand units; what lies across the seam
// between two of them (a CR LF pair, a surrogate pair, a lone surrogate, an escaped unit) must
// come out as from one piece. A text puts each case at every offset around the seams: SaveToStream
// gives the UTF-8 of the whole output (a lone surrogate as U+FFFD), and SaveToString that text
// read back, every line followed by CR LF.
TEST(XmlWriter, OutputAcrossPieceSeamsIsAsInOnePiece) {
  struct Case {
    const char* Name;
    std::u16string Piece;     // set into the text at each offset
    std::u16string Escaped;   // as the writer escapes it
  };
  // Each Piece is at most three units long, so the offsets tried below put every split of it
  // across a seam.
  const std::vector<Case> Cases = {
      {"CR LF", u"\r\n", u"\r\n"},
      {"lone CR", u"\r", u"\r"},
      {"lone LF", u"\n", u"\n"},
      {"surrogate pair", u"\U0001F600", u"\U0001F600"},
      {"lone high surrogate", std::u16string(1, char16_t(0xD83D)), std::u16string(1, char16_t(0xD83D))},
      {"lone low surrogate", std::u16string(1, char16_t(0xDE00)), std::u16string(1, char16_t(0xDE00))},
      {"two high surrogates, then a low one", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
       std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}},
      {"ampersand", u"&", u"&amp;"},
      {"]]>", u"]]>", u"]]&gt;"},
  };
  // Where the output's pieces meet, as offsets in the text (the text follows "<r>"); and the
  // end of the text, right before the closing tag.
  const size_t Seams[] = {16384 - 3, 2 * 16384 - 3};
  // Every case is placed at five offsets around each seam: Seam-3 through Seam+1.
  for (const Case& C : Cases)
    for (const size_t Seam : Seams)
      for (size_t Offset = Seam - 3; Offset <= Seam + 1; ++Offset) {
        SCOPED_TRACE(std::string(C.Name) + " at " + std::to_string(Offset));
        // "y" after the piece keeps it from being the end of the text.
        const std::u16string Before(Offset, u'x'), After = u"y";
        TXmlSimpleFile Doc;
        AddText(Root(Doc, exesInline), Before + C.Piece + After);
        // The expected output in UTF-16; Utf16ToUtf8 turns a lone surrogate into U+FFFD, as the
        // test's lead comment says of the writer.
        const std::u16string Written = u"<r>" + Before + C.Escaped + After + u"</r>";
        ASSERT_EQ(SavedBytes(Doc, false, 0), Utf16ToUtf8(Written));

        // The expected SaveToString result is built from the same output: lone surrogates become
        // U+FFFD through the UTF-8 round, then each CR LF, lone CR or lone LF ends a line with CR
        // LF, the last line too; for example "a\n\rb" gives "a\r\n\r\nb\r\n".
        const std::u16string Text = Utf8ToUtf16(Utf16ToUtf8(Written));
        std::u16string Lines;
        size_t LineStart = 0;
        for (size_t I = 0; I < Text.size(); ++I) {
          if (Text[I] != u'\r' && Text[I] != u'\n') continue;
          Lines += Text.substr(LineStart, I - LineStart) + u"\r\n";
          // A CR followed by LF is one break, so the LF is skipped.
          if (Text[I] == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n') ++I;
          LineStart = I + 1;
        }
        Lines += Text.substr(LineStart) + u"\r\n";
        ASSERT_EQ(SavedString(Doc), Lines);
      }
  // A lone high surrogate as the last unit of a piece, with no low one after the seam.
  TXmlSimpleFile Doc;
  // 16380 units of "x" then the high surrogate: after "<r>" it is unit 16383 of the output, the
  // last unit of the first piece, and "</r>" follows it.
  AddText(Root(Doc, exesInline), std::u16string(16384 - 3 - 1, u'x') + char16_t(0xD83D));
  EXPECT_EQ(SavedBytes(Doc, false, 0), "<r>" + std::string(16384 - 4, 'x') + "\xEF\xBF\xBD</r>");
  EXPECT_EQ(SavedString(Doc), u"<r>" + std::u16string(16384 - 4, u'x') + u"\uFFFD</r>\r\n");
}

// Texts that follow one another make one run of character data in the output, so "]]>" may
// form across them: a ">" that the texts before it have put right after "]]" is escaped as well,
// and one after anything else the writer puts out (a tag, a line break, a blank) is not.
TEST(XmlWriter, BracketsAndGreaterThanAcrossTextsAreEscaped) {
  struct Case {
    const char* Name;
    std::vector<std::u16string> Texts;  // the root's children in order; "<i/>" is an element
    std::string Expected;
  };
  const std::vector<Case> Cases = {
      {"]] then >", {u"]]", u">"}, "<r>]]&gt;</r>"},
      {"] then ] then >", {u"]", u"]", u">"}, "<r>]]&gt;</r>"},
      {"] then ]>", {u"]", u"]>"}, "<r>]]&gt;</r>"},
      {"an empty text between", {u"]]", u"", u">"}, "<r>]]&gt;</r>"},
      {"more brackets, more >", {u"x]]]", u">>y"}, "<r>x]]]&gt;>y</r>"},
      {"one text, as ever", {u"a]]>b]]]>>"}, "<r>a]]&gt;b]]]&gt;></r>"},
      {"a blank between", {u"]]", u" ", u">"}, "<r>]] ></r>"},
      {"a line break between", {u"]]\r\n", u">"}, "<r>]]\r\n></r>"},
      {"an element between", {u"]]", u"<i/>", u">"}, "<r>]]<i />></r>"},
      {"a single ]", {u"]", u">"}, "<r>]></r>"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TXmlSimpleFile Doc;
    TXmlElement* R = Root(Doc, exesInline);
    // The marker "<i/>" becomes an empty exesInline child element; any other entry becomes a text,
    // an empty one included.
    for (const std::u16string& T : C.Texts)
      if (T == u"<i/>")
        R->AddChildElement(u"i", exesInline);
      else
        AddText(R, T);
    EXPECT_EQ(Visible(SavedBytes(Doc, false, 0)), Visible(C.Expected));
  }
}

// A comment between "]]" and ">" leaves two texts side by side in the model; the document saved
// from it must still be well-formed.
TEST(XmlWriter, TextsReadAroundACommentSaveWellFormed) {
  // Read is parsed with LoadFromString and Saved is what SaveToString gives back for it.
  struct Case {
    std::u16string Read;
    std::u16string Saved;
  };
  const std::vector<Case> Cases = {
      {u"<r>]]<!---->></r>", u"<r>]]&gt;</r>\r\n"},
      {u"<r>]<!---->]<!---->></r>", u"<r>]]&gt;</r>\r\n"},
      {u"<r>x]]<!-- c -->>]]<!---->>y</r>", u"<r>x]]&gt;]]&gt;y</r>\r\n"},
      {u"<r>]]<?p?>></r>", u"<r>]]\r\n<?p?>\r\n></r>\r\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Read));
    TXmlSimpleFile Doc;
    Doc.LoadFromString(C.Read);
    EXPECT_EQ(Utf16ToUtf8(SavedString(Doc)), Utf16ToUtf8(C.Saved));
  }
}

// XmlEscapeText escapes ">" only after "]]", while XmlEscapeAttribute leaves ">" alone and escapes
// only the quote character it is given; both escape "&", "<" and U+000B, and escape an existing
// entity again.
TEST(XmlWriter, EscapeFunctions) {
  struct Case {
    std::u16string In, Text, DoubleQuoted, Apostrophed;
  };
  const std::vector<Case> Cases = {
      {u"plain > text", u"plain > text", u"plain > text", u"plain > text"},
      {u"&<>\"'", u"&amp;&lt;>\"'", u"&amp;&lt;>&quot;'", u"&amp;&lt;>\"&apos;"},
      {u"]]>", u"]]&gt;", u"]]>", u"]]>"},
      {u"]]]>>", u"]]]&gt;>", u"]]]>>", u"]]]>>"},
      {u"\u000B\t\r\n", u"&#x0b;\t\r\n", u"&#x0b;\t\r\n", u"&#x0b;\t\r\n"},
      {u"&amp;", u"&amp;amp;", u"&amp;amp;", u"&amp;amp;"},
      {u"", u"", u"", u""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.In));
    EXPECT_EQ(XmlEscapeText(C.In), C.Text);
    EXPECT_EQ(XmlEscapeAttribute(C.In, u'"'), C.DoubleQuoted);
    EXPECT_EQ(XmlEscapeAttribute(C.In, u'\''), C.Apostrophed);
  }
}

// Saving must start at the stream's current position, leave the position at the end of the output
// and leave the document as it was.
TEST(XmlWriter, WritesAtTheStreamPositionAndLeavesTheDocument) {
  TXmlSimpleFile Doc;
  WorkedExample(Doc);
  // A copy of the root is taken before saving so that IsSame can compare the root afterwards.
  auto Before = std::make_unique<TXmlElement>(*Doc.Root());
  TMemoryStream M;
  M.WriteBuffer("XY", 2);
  Doc.SaveToStream(M, true, 0);
  std::string Bytes = M.Bytes();
  // The byte-order mark follows the two bytes already in the stream instead of replacing them.
  EXPECT_EQ(Bytes.substr(0, 5), "XY\xEF\xBB\xBF");
  EXPECT_EQ(M.Position(), int64_t(Bytes.size()));
  EXPECT_TRUE(Doc.Root()->IsSame(Before.get()));
  EXPECT_EQ(Doc.RootNodes().Count(), 2);
}

TEST(XmlWriter, StreamWriteErrorPropagates) {
  TXmlSimpleFile Doc;
  WorkedExample(Doc);
  char Buf[1];
  // Writing to this stream fails, so the save is expected to throw EWriteError with this message.
  TReadOnlyMemoryStream RO(Buf, 1);
  try {
    Doc.SaveToStream(RO, false, 0);
    FAIL() << "no error";
  } catch (const EWriteError& E) {
    EXPECT_EQ(E.Message(), u"Stream write error");
  }
  // An empty document without a mark writes nothing and so cannot fail.
  TXmlSimpleFile Empty;
  Empty.SaveToStream(RO, false, 0);
}

namespace {

// Reads the whole file in binary mode, so CR LF pairs reach the comparison untranslated.
std::string ReadFileBytes(const std::filesystem::path& P) {
  std::ifstream F(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(XmlWriter, SaveToFile) {
  namespace fs = std::filesystem;
  const fs::path Dir = UniqueTempPath("zoru_xml_writer_test");
  fs::create_directories(Dir);
  const fs::path File = Dir / "doc.xml";
  TXmlSimpleFile Doc;
  WorkedExample(Doc);

  {
    std::ofstream Old(File, std::ios::binary);
    Old << std::string(500, 'x');  // an existing file is replaced, not overwritten in part
  }
  // The file is expected to hold exactly what SaveToStream gives for the same arguments, with none
  // of the 500 old bytes left behind.
  Doc.SaveToFile(File.u16string(), true, 2);
  EXPECT_EQ(ReadFileBytes(File), SavedBytes(Doc, true, 2));
  Doc.SaveToFile(File.u16string(), false, 0);
  EXPECT_EQ(ReadFileBytes(File), SavedBytes(Doc, false, 0));

  // The folder in this path does not exist, so the file cannot be created.
  const std::u16string Missing = (Dir / "no such folder" / "doc.xml").u16string();
  try {
    Doc.SaveToFile(Missing, false, 0);
    FAIL() << "no error";
  } catch (const EFCreateError& E) {
    // The message must begin with the quoted path and ". ".
    std::u16string Prefix = u"Cannot create file \"" + Missing + u"\". ";
    EXPECT_EQ(Utf16ToUtf8(E.Message().substr(0, Prefix.size())), Utf16ToUtf8(Prefix));
    EXPECT_GT(E.Message().size(), Prefix.size());  // the system's text follows
  }
  // Removes the folder and the file written in it.
  fs::remove_all(Dir);
}
