/*
 * Tests the command-line parser in two forms: the free splitter BsCommandLineParams, and
 * TBsCommandLine instances built from a text, a fixed executable path and an optional reference
 * variable. Each table-driven test parses the text, converts the UTF-16 results to UTF-8 and
 * compares whole lists. Params are the split tokens after the program name. Switches are the
 * tokens that begin with - or /, trimmed, deduplicated without regard to case and kept sorted.
 * Arguments are the other tokens in their given order, and the first argument is the Document.
 * BsCmdLineShutdown frees the process-wide instance, and the next BsCommandLine call builds it
 * again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BsCheckSupport.h"
#include "BsCmdLine.h"
#include "runtime/TextUtils.h"

namespace {

// Converts each UTF-16 string so EXPECT_EQ can print both sides in UTF-8 when they differ.
std::vector<std::string> Utf8(const std::vector<std::u16string>& V) {
  std::vector<std::string> R;
  for (const auto& S : V) R.push_back(Utf16ToUtf8(S));
  return R;
}

// Walks the items from FirstIndex through LastIndex inclusive, the bounds that
// EmptyInstanceAndViews checks as 0 and Count - 1.
std::vector<std::string> Utf8(const TBsCommandLineItems& Items) {
  std::vector<std::string> R;
  for (int32_t I = Items.FirstIndex(); I <= Items.LastIndex(); ++I) R.push_back(Utf16ToUtf8(Items.Items(I)));
  return R;
}

// No reference variable is passed and the executable path is fixed, so only Text decides the
// result. The first token of Text is taken as the program name and is not a param.
std::unique_ptr<TBsCommandLine> Parse(std::u16string_view Text) {
  return TBsCommandLine::CreateFromText(nullptr, u"C:\\prog.exe", Text);
}

// For each text, the free splitter and an instance's Params must give the same list. Quotes open
// and close a quoted stretch inside one token and are removed, so a"b c"d gives the single param
// ab cd.
TEST(BsCmdLine, Splitting) {
  struct Case {
    std::u16string Text;
    std::vector<std::string> Params;
  } Cases[] = {
      {u"", {}},
      {u"prog", {}},
      {u"   prog   a  ", {"a"}},
      {u"prog a b", {"a", "b"}},
      {u"\"C:\\Program Files\\x.exe\" /a", {"/a"}},
      {u"prog \"a b\" c", {"a b", "c"}},
      {u"prog a\"b c\"d", {"ab cd"}},
      {u"prog a\"\"b", {"ab"}},
      // A pair of quotes between parameters is skipped, also twice in a row.
      {u"prog \"\" a", {"a"}},
      {u"prog a \"\" b \"\"\"\" c", {"a", "b", "c"}},
      {u"prog \"\"", {}},
      // No escape character: a backslash before a quote stays and the quote still opens.
      {u"prog \\\"a b\\\" c", {"\\a b\\", "c"}},
      {u"prog \"open to the end", {"open to the end"}},
      // Every code unit from 1 to 32 separates; NUL ends the text.
      {u"prog\ta\x01" u"b\x1F" u"c", {"a", "b", "c"}},
      {std::u16string(u"prog a\0b", 8), {"a"}},
      {u"prog \"/  name\" \"  word  \"", {"/  name", "  word  "}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    EXPECT_EQ(Utf8(BsCommandLineParams(C.Text)), C.Params);
    EXPECT_EQ(Utf8(Parse(C.Text)->Params()), C.Params);
  }
}

// Switches come back without their - or / prefix and in sorted order, and a prefix followed only
// by blanks yields nothing. Arguments keep their command-line order, so doc1 stays before doc2. A
// value written after a switch, as in -PORT 51000, is a separate argument.
TEST(BsCmdLine, SwitchesAndArguments) {
  struct Case {
    std::u16string Text;
    std::vector<std::string> Switches, Arguments;
  } Cases[] = {
      {u"prog", {}, {}},
      {u"prog -a /A /a", {"a"}, {}},
      {u"prog -A /a", {"A"}, {}},  // the one given first stays
      {u"prog - / \"/  \" \"-\t\"", {}, {}},
      {u"prog \"/  name\"", {"name"}, {}},
      {u"prog \"  word  \"", {}, {"word"}},
      {u"prog doc1 /x doc2 -b", {"b", "x"}, {"doc1", "doc2"}},
      {u"prog -PORT 51000", {"PORT"}, {"51000"}},
      {u"prog /zeta /Alpha /mid", {"Alpha", "mid", "zeta"}, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    auto L = Parse(C.Text);
    EXPECT_EQ(Utf8(L->Switches()), C.Switches);
    EXPECT_EQ(Utf8(L->Arguments()), C.Arguments);
    EXPECT_TRUE(L->Switches().Sorted());
    EXPECT_FALSE(L->Arguments().Sorted());
    // There is a Document exactly when there is at least one argument, and the Document is then
    // the first argument.
    EXPECT_EQ(L->DocumentIs(), !C.Arguments.empty());
    EXPECT_EQ(Utf16ToUtf8(L->Document()), C.Arguments.empty() ? "" : C.Arguments[0]);
  }
}

// SwitchIs matches a whole switch without regard to case. SwitchValue matches a switch that starts
// with Name and returns the rest, trimmed, so "/PORT = 51000 " gives = 51000. When several
// switches start with Name, the cases expect the one that sorts last: among PORT=5, portA and
// PORTb that is PORTb, which gives b. A switch equal to Name gives an empty value, and a shorter
// switch such as /P never matches PORT.
TEST(BsCmdLine, SwitchValues) {
  struct Case {
    std::u16string Text;
    std::u16string Name;
    bool Is;           // SwitchIs(Name)
    bool HasValue;     // SwitchValue(Name)
    std::string Value;  // SwitchValueDef(Name, "dflt")
  } Cases[] = {
      {u"prog /PORT=51000", u"PORT", false, true, "=51000"},
      {u"prog /PORT=51000", u"port", false, true, "=51000"},
      {u"prog /PORT=51000", u"PORT=51000", true, true, ""},
      {u"prog /PORT=1 /PORT=2", u"PORT", false, true, "=2"},
      {u"prog /PORT=2 /PORT=1", u"PORT", false, true, "=2"},
      {u"prog /P", u"PORT", false, false, "dflt"},
      {u"prog /P", u"P", true, true, ""},
      {u"prog /PORT", u"PORT", true, true, ""},
      {u"prog -PORT51000", u"PORT", false, true, "51000"},
      {u"prog -PORT 51000", u"PORT", true, true, ""},
      {u"prog \"/PORT = 51000 \"", u"PORT", false, true, "= 51000"},
      {u"prog \"-  PORT=7\"", u"PORT", false, true, "=7"},
      {u"prog /portA /PORT=5 /PORTb", u"PORT", false, true, "b"},
      {u"prog /zoru_install", u"ZORU_INSTALL", true, true, ""},
      {u"prog /ZORU_INSTALL /PORT=51000", u"ZORU_UNINSTALL", false, false, "dflt"},
      {u"prog /ZORU_INSTALL /PORT=51000", u"PORT", false, true, "=51000"},
      // Underscore before a letter: orders that disagree on punctuation must not hide PORT=1.
      {u"prog /PO_X /PORT=1", u"PORT", false, true, "=1"},
      {u"prog", u"PORT", false, false, "dflt"},
      {u"prog doc", u"", false, false, "dflt"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text) + " / " + Utf16ToUtf8(C.Name));
    auto L = Parse(C.Text);
    EXPECT_EQ(L->SwitchIs(C.Name), C.Is);
    // Value starts non-empty so the test can see that a failed lookup clears it.
    std::u16string Value = u"garbage";
    EXPECT_EQ(L->SwitchValue(C.Name, Value), C.HasValue);
    if (!C.HasValue) {
      EXPECT_EQ(Value, u"");
    }
    EXPECT_EQ(Utf16ToUtf8(L->SwitchValueDef(C.Name, u"dflt")), C.Value);
    // The search's comparison is put back: whole switches still compare by the locale's rule.
    for (int32_t I = 0; I < L->Switches().Count(); ++I) EXPECT_TRUE(L->SwitchIs(L->Switches().Items(I)));
  }
}

// Debug needs a whole switch named debug, in any case; a longer switch or a plain argument does
// not count.
TEST(BsCmdLine, DebugAndNoLogo) {
  EXPECT_TRUE(Parse(u"prog /debug")->Debug());
  EXPECT_TRUE(Parse(u"prog -DEBUG")->Debug());
  EXPECT_FALSE(Parse(u"prog /debugger")->Debug());
  EXPECT_FALSE(Parse(u"prog debug")->Debug());
  EXPECT_TRUE(Parse(u"prog -NoLogo")->NoLogo());
  EXPECT_FALSE(Parse(u"prog /debug")->NoLogo());
}

// An instance from Create() has no executable and no items. Params are indexed from 0, and reading
// past LastIndex raises the vector's range check instead of returning a value.
TEST(BsCmdLine, EmptyInstanceAndViews) {
  auto L = TBsCommandLine::Create();
  EXPECT_EQ(L->Executable(), u"");
  EXPECT_EQ(L->Params().Count(), 0);
  EXPECT_EQ(L->Switches().Count(), 0);
  EXPECT_FALSE(L->DocumentIs());
  EXPECT_EQ(L->Document(), u"");

  auto P = Parse(u"prog a /b");
  EXPECT_EQ(P->Executable(), u"C:\\prog.exe");
  EXPECT_EQ(P->Params().Count(), 2);
  EXPECT_EQ(P->Params().FirstIndex(), 0);
  EXPECT_EQ(P->Params().LastIndex(), 1);
  EXPECT_TRUE(P->Params().IsIndex(1));
  EXPECT_FALSE(P->Params().IsIndex(2));
  EXPECT_EQ(P->Params().Items(1), u"/b");
  EXPECT_BS_CHECK(P->Params().Items(2), u"BsFastVector#9:TBsFastVector.ItemGet - index out of range");
}

// The destructor writes nullptr into the variable given at creation, so the holder's raw pointer
// does not outlive the instance.
TEST(BsCmdLine, ReferenceIsClearedWhenTheInstanceGoes) {
  TBsCommandLine* Var = nullptr;
  auto L = TBsCommandLine::CreateFromText(&Var, u"x", u"prog /a");
  Var = L.get();
  L.reset();
  EXPECT_EQ(Var, nullptr);
}

// BsCommandLine returns the same instance on every call, built from the real process command line.
// The second shutdown frees the rebuilt instance too.
TEST(BsCmdLine, ProcessWideInstance) {
  TBsCommandLine& A = BsCommandLine();
  EXPECT_EQ(&A, &BsCommandLine());
  EXPECT_FALSE(A.Executable().empty());
  const int32_t Params = A.Params().Count();
  // The exit frees the instance; the next call builds a new one from the same process.
  BsCmdLineShutdown();
  TBsCommandLine& B = BsCommandLine();
  EXPECT_EQ(B.Params().Count(), Params);
  BsCmdLineShutdown();
}

}  // namespace
