// Attribute lists with many attributes: the index by folded name that a list keeps beyond a
// handful of attributes must give exactly what a scan of the list in order gives, through
// every operation that changes the list.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "XmlDocTestSupport.h"
#include "XmlSimpleFile.h"
#include "runtime/TextUtils.h"

namespace {

char16_t Fold(char16_t C) { return C >= u'A' && C <= u'Z' ? char16_t(C + 32) : C; }

bool SameFolded(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (Fold(A[I]) != Fold(B[I])) return false;
  return true;
}

// What Find answers by its definition: the first attribute in list order with that folded name.
const TXmlAttribute* ScanFind(const TXmlAttributeList& L, std::u16string_view Name) {
  for (const TXmlAttribute* A : L)
    if (SameFolded(A->Name(), Name)) return A;
  return nullptr;
}

// Names that collide under ASCII folding, names that only look alike (non-ASCII letters and the
// characters next to the letters), and enough distinct ones to pass the index's threshold.
std::vector<std::u16string> NamePool() {
  std::vector<std::u16string> P = {u"id",     u"ID",     u"Id",     u"a",      u"A",      u"ab",     u"aB",
                                   u"AB",     u"\u00E9", u"\u00C9", u"@[",     u"`{",     u"a-b",    u"A-B",
                                   u"x:y",    u"X:Y",    u"a\u0130", u"a\u0131", u"zz",    u"ZZ"};
  for (int I = 0; I < 30; ++I) P.push_back((I % 2 ? u"N" : u"n") + Utf8ToUtf16(std::to_string(I)));
  return P;
}

void ExpectFindAsScan(const TXmlAttributeList& L, const std::vector<std::u16string>& Pool) {
  for (const std::u16string& N : Pool) {
    SCOPED_TRACE(Utf16ToUtf8(N));
    ASSERT_EQ(L.Find(N), ScanFind(L, N)) << "count " << L.Count();
  }
}

std::vector<std::u16string> Pairs(const TXmlElement& E) {
  std::vector<std::u16string> R;
  for (const TXmlAttribute* A : E.Attributes()) R.push_back(A->Name() + u"=" + A->Value());
  return R;
}

TEST(XmlAttributeIndex, SetAttributeKeepsItsRulesAtEveryCount) {
  // Below, at and above the count at which the index is kept.
  const int32_t T = TXmlAttributeList::IndexThreshold;
  for (int32_t Count : {1, T - 1, T, T + 1, 3 * T, 5000}) {
    SCOPED_TRACE(Count);
    TXmlElement E(u"e");
    std::vector<std::u16string> Expected;
    for (int32_t I = 0; I < Count; ++I) {
      const std::u16string Name = (I % 3 ? u"Attr" : u"aTTR") + Utf8ToUtf16(std::to_string(I));
      E.SetAttr(Name, u"v");
      Expected.push_back(Name + u"=v");
    }
    // A repeated name in another letter case replaces the value, keeps the first name's case
    // and its place; the last one set wins.
    for (int32_t I = 0; I < Count; I += 7) {
      const std::u16string Upper = u"ATTR" + Utf8ToUtf16(std::to_string(I));
      E.SetAttr(Upper, u"first");
      E.SetAttr(u"attr" + Utf8ToUtf16(std::to_string(I)), u"second");
      Expected[size_t(I)] = Expected[size_t(I)].substr(0, Expected[size_t(I)].size() - 1) + u"second";
    }
    // Folding covers A to Z only.
    E.SetAttr(u"\u00C9", u"upper");
    E.SetAttr(u"\u00E9", u"lower");
    Expected.push_back(u"\u00C9=upper");
    Expected.push_back(u"\u00E9=lower");
    // An empty name is refused and changes nothing.
    EXPECT_XML_ERROR(E.SetAttr(u"", u"x"), u"Attribute name cannot be empty");
    EXPECT_EQ(Pairs(E), Expected);

    const TXmlAttributeList& L = E.Attributes();
    EXPECT_EQ(L.Find(u"ATTR0"), L[0]);
    EXPECT_EQ(L.Find(u"attr" + Utf8ToUtf16(std::to_string(Count - 1))), L[Count - 1]);
    EXPECT_EQ(L.Find(u"attr" + Utf8ToUtf16(std::to_string(Count))), nullptr);
    EXPECT_EQ(L.Find(u"attr"), nullptr);
    EXPECT_EQ(L.Find(u"\u00E9")->Value(), u"lower");

    // Copies find alike; after removing all, setting starts afresh.
    const std::unique_ptr<TXmlNode> Copy = E.Clone();
    auto* C = static_cast<TXmlElement*>(Copy.get());
    EXPECT_EQ(Pairs(*C), Expected);
    C->SetAttr(u"ATTR0", u"copy");
    EXPECT_EQ(C->Attributes()[0]->Value(), u"copy");
    EXPECT_EQ(C->Attributes()[0]->Name(), u"aTTR0");
    EXPECT_EQ(E.Attributes()[0]->Value(), u"second");
    TXmlElement Target(u"t");
    Target.SetAttr(u"attr0", u"gone");
    Target.CopyContentsFrom(E);
    EXPECT_EQ(Pairs(Target), Expected);
    Target.RemoveAttributes();
    EXPECT_EQ(Target.Attributes().Find(u"attr0"), nullptr);
    Target.SetAttr(u"attr0", u"new");
    EXPECT_EQ(Pairs(Target), std::vector<std::u16string>{u"attr0=new"});
  }
}

TEST(XmlAttributeIndex, FindAgreesWithAScanThroughEveryChangeOfTheList) {
  // Random changes of a list on its own, where a name may be added twice (the element never
  // does that) and attributes leave from any place: Find must give the first of a name still.
  const std::vector<std::u16string> Pool = NamePool();
  std::mt19937 R(1302);
  for (int Round = 0; Round < 20; ++Round) {
    TXmlAttributeList L;
    for (int Step = 0; Step < 400; ++Step) {
      const unsigned Op = R() % 10;
      if (Op < 5 || L.Count() == 0) {
        auto A = std::make_unique<TXmlAttribute>(Pool[R() % Pool.size()], Utf8ToUtf16(std::to_string(Step)));
        L.Add(A.get());
        A.release();
      } else if (Op < 7) {
        L.Delete(int32_t(R() % unsigned(L.Count())));
      } else if (Op < 9) {
        std::unique_ptr<TXmlAttribute> Taken(L.Extract(L[int32_t(R() % unsigned(L.Count()))]));
        ASSERT_TRUE(Taken);
        EXPECT_EQ(L.Extract(Taken.get()), nullptr);  // no longer in the list
      } else if (R() % 8 == 0) {
        if (R() % 2) {
          L.Clear();
        } else {
          for (TXmlAttribute* A : L.ExtractAll()) delete A;
        }
        EXPECT_EQ(L.Count(), 0);
      }
      ExpectFindAsScan(L, Pool);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(XmlAttributeIndex, ReaderFoldsRepeatedNamesOfAnElementWithManyAttributes) {
  std::u16string Text = u"<e";
  for (int I = 0; I < 200; ++I) Text += u" a" + Utf8ToUtf16(std::to_string(I)) + u"='" + Utf8ToUtf16(std::to_string(I)) + u"'";
  Text += u" A5='late' a199=\"last\" B='b' b='bb'/>";
  TXmlSimpleFile Doc;
  Doc.LoadFromString(Text);
  const TXmlElement& E = *Doc.Root();
  ASSERT_EQ(E.AttributesCount(), 201);
  EXPECT_EQ(E.Attributes()[5]->Name(), u"a5");
  EXPECT_EQ(E.Attributes()[5]->Value(), u"late");
  EXPECT_EQ(E.Attributes()[199]->Value(), u"last");
  EXPECT_EQ(E.Attributes()[200]->Name(), u"B");
  EXPECT_EQ(E.Attributes()[200]->Value(), u"bb");
  EXPECT_EQ(E.Attributes().Find(u"b"), E.Attributes()[200]);
}

}  // namespace
