// What a document holds once it is read, and what a load followed by a save holds at its peak,
// as multiples of the text's UTF-8 bytes, for the shapes that cost the model most: many small
// elements, many attributes, elements with attributes, long text. Counted by the allocation
// probe (the bytes asked of operator new; the heap's own headers come on top). Native build
// only: the Windows test program has no probe.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <cstdint>
#include <cstdio>
#include <string>

#include "AllocationProbe.h"
#include "XmlSimpleFile.h"
#include "runtime/Streams.h"

namespace {

constexpr size_t DocumentBytes = 256 << 10;

// Just past a power of two of them: where growing leaves a list nearly half empty.
std::string SmallElements() {
  std::string S = "<r>";
  for (int I = 0; I < (1 << 15) + 100; ++I) S += "<a/>";
  return S + "</r>";
}

std::string ManyAttributes() {
  std::string S = "<r";
  for (unsigned I = 0; S.size() + 20 <= DocumentBytes; ++I) S += " a" + std::to_string(I) + "=\"v\"";
  return S + "/>";
}

std::string FeatureLines() {
  std::string S = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<keystatus>\n";
  for (unsigned I = 0; S.size() + 80 <= DocumentBytes; ++I)
    S += "  <feature id=\"" + std::to_string(I) + "\" name=\"Feature " + std::to_string(I % 1000) +
         "\" expires=\"never\" />\n";
  return S + "</keystatus>\n";
}

std::string LongText() {
  std::string S = "<keystatus>\n  <memory>\n";
  static const char Hex[] = "0123456789abcdef";
  for (unsigned I = 0; S.size() + 100 <= DocumentBytes; ++I) {
    for (unsigned K = 0; K < 64; ++K) S += Hex[(I * 37 + K * 11) % 16];
    S += '\n';
  }
  return S + "  </memory>\n</keystatus>\n";
}

struct TShape {
  const char* Name;
  std::string (*Make)();
  // Bounds, as multiples of the text's bytes: the document held after the load, and the peak
  // of the load and the save that follows it (the document and the saved text included).
  double MaxHeld;
  double MaxPeak;
};

void PrintTo(const TShape& S, std::ostream* Os) { *Os << S.Name; }

class XmlMemory : public testing::TestWithParam<TShape> {};

TEST_P(XmlMemory, ADocumentAndItsLoadAndSaveHoldNoMoreThanTheirBound) {
  const std::string Bytes = GetParam().Make();
  const std::u16string Text(Bytes.begin(), Bytes.end());  // ASCII: one unit a byte
  const double N = double(Bytes.size());

  const int64_t Before = LiveHeapBytes();
  ResetPeakHeapBytes();
  double Held, Peak;
  {
    TXmlSimpleFile Doc;
    Doc.LoadFromString(Text);
    Held = double(LiveHeapBytes() - Before) / N;
    std::u16string Saved;
    Doc.SaveToString(Saved);
    ASSERT_FALSE(Saved.empty());
    Peak = double(PeakHeapBytes() - Before) / N;
  }
  EXPECT_EQ(LiveHeapBytes(), Before);
  std::printf("%-22s held %5.1fx, peak %5.1fx the text's bytes\n", GetParam().Name, Held, Peak);
  EXPECT_LE(Held, GetParam().MaxHeld);
  EXPECT_LE(Peak, GetParam().MaxPeak);
}

const TShape Shapes[] = {
    {"SmallElements", &SmallElements, 27, 34},
    {"ManyAttributes", &ManyAttributes, 11, 15},
    {"FeatureLines", &FeatureLines, 7, 11.5},
    {"LongText", &LongText, 2.2, 6.5},
};

INSTANTIATE_TEST_SUITE_P(Shapes, XmlMemory, testing::ValuesIn(Shapes),
                         [](const testing::TestParamInfo<TShape>& I) { return std::string(I.param.Name); });

// A load asks the heap for the same whatever the document held before: the text is read where
// it is, also when the document holds nodes, or holds the very text given (which it keeps aside
// while it reads, rather than reading from a copy). The shape is the costliest per byte for the
// model, elements left open with a text each, just past a doubling of their lists; the reader's
// window comes beside it.
TEST(XmlMemoryLoad, ALoadAsksForNoMoreIntoADocumentThatHoldsNodes) {
  std::u16string Text = u"<r>";
  for (int I = 0; I < (1 << 15) + 1; ++I) Text += u"<a>x";
  const double N = double(Text.size());  // ASCII: one byte of UTF-8 a unit
  constexpr double WindowBytes = 64 << 10;
  struct TCase {
    const char* Name;
    void (*Fill)(TXmlSimpleFile& Doc, const std::u16string& Text);
    bool FromOwnText;  // the text given is the document's own text node's
  };
  const TCase Cases[] = {
      {"a fresh document", [](TXmlSimpleFile&, const std::u16string&) {}, false},
      {"a document with nodes",
       [](TXmlSimpleFile& Doc, const std::u16string&) { Doc.LoadFromString(u"<?p?><old a='v'><b/>t</old>"); }, false},
      {"a document holding the text",
       [](TXmlSimpleFile& Doc, const std::u16string& Text) {
         Doc.SetRoot(new TXmlElement(u"old"));
         Doc.Root()->AddChildElement(u"b", exesInline)->AddChildNode(new TXmlText(Text));
       },
       true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TXmlSimpleFile Doc;
    C.Fill(Doc, Text);
    const std::u16string& Given =
        C.FromOwnText ? static_cast<const TXmlText*>(*(*Doc.Root()->ChildElements().begin())->ChildNodes().begin())->RawText()
                      : Text;
    const int64_t Before = LiveHeapBytes();
    ResetPeakHeapBytes();
    EXPECT_THROW(Doc.LoadFromString(Given), EXmlException);  // the elements are left open
    const double Peak = double(PeakHeapBytes() - Before);
    std::printf("load into %-28s peak %5.2fx the text's bytes\n", C.Name, Peak / N);
    EXPECT_LE(Peak, 46 * N + WindowBytes);
  }
}

}  // namespace

#endif
