// What a handled request holds, counted by the allocation probe: a ReadC2V request of a large
// key against the key's status document, and SOAP envelopes of the worst shapes against their
// body. Each request is served whole on an in-memory connection, through the service's own web
// module, the real implementation and a file key store. Its peak is what the heap held beyond
// what it held before the request, up to the moment its answer is handed to the connection;
// what it holds while the answer is sent is what the heap holds at that moment.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "AllocationProbe.h"
#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "LicKeyInfoEx.h"
#include "RequestMemorySupport.h"
#include "StatusDocuments.h"
#include "WebTestSupport.h"
#include "service/ServiceTestSupport.h"
#include "web/http/HttpConnection.h"
#include "web/soap/InvokeRegistry.h"
#include "web/webbroker/WebRequestHandler.h"

namespace {

class RequestMemory : public TRealServiceTest {};


constexpr char KeyIni[] = "[Key]\nKeyType=2\nNetType=5\nUserNumber=4711\nKeyNumber=815\nVersionMajor=7\n"
                          "VersionMinor=12\nProductionDate=2021-05-13 14:22:07\n";
// What a connection holds while it sends an answer, beside the answer: its input buffer and a
// little bookkeeping.
constexpr int64_t HeldBesideTheAnswer = int64_t(HttpInputBufferSize) + 16 * 1024;

TEST_F(RequestMemory, ReadC2VHoldsABoundedMultipleOfItsDocument) {
  TTempKeyFolder Keys("request-memory-" + std::to_string(getpid()));
  TKeyComponentScope Scope(Keys.Folder());
  const std::string Request = SoapPost(SoapRequestEnvelope("ReadC2V", {{"KeyType", "2"}, {"KeyID", "77"}}));
  struct TCase {
    TStatusShape Shape;
    double PeakBound;    // times the document
    double AnswerBound;  // times the document
  };
  // A document of small elements holds the most once read: each line of 59 bytes is an element
  // and three attributes of some 390 bytes, 6.6 times the line, held while the answer (twice the
  // document, in UTF-16) is written beside the writer's pieces of it. A document of line breaks
  // makes a long answer (each of its bytes six bytes of it; the longest per byte are in
  // ReadC2VAnswerIsABoundedMultipleOfItsDocument), and the answer is held whole while it is
  // joined to its head.
  const TCase Cases[] = {
      {TStatusShape::Text, 8, 1.2}, {TStatusShape::Elements, 11.5, 1.2}, {TStatusShape::Breaks, 12.5, 6.01}};
  for (const TCase& C : Cases) {
    for (const size_t Size : {size_t(256) * 1024, size_t(1024) * 1024}) {
      SCOPED_TRACE(std::string(StatusShapeName(C.Shape)) + ", " + std::to_string(Size) + " bytes");
      Keys.Write("2_77.c2v", StatusDocument(C.Shape, Size));
      Keys.Write("2_77.ini", KeyIni);
      const TServed R = ServeAgain(Request);
      ASSERT_EQ(R.Answer.Status, 200) << R.Answer.Body.substr(0, 300);
      ASSERT_EQ(ElementText(R.Answer.Body, "return"), "true") << ElementText(R.Answer.Body, "C2V").substr(0, 300);
      const double Doc = double(Size);
      std::printf("[ memory   ] ReadC2V, %s, %zu KiB: peak %.2f x the document, answer %.2f x, held while sent "
                  "%.2f x\n",
                  StatusShapeName(C.Shape), Size / 1024, double(R.Peak) / Doc, double(R.AnswerSize) / Doc,
                  double(R.HeldWhileSent) / Doc);
      EXPECT_LE(double(R.Peak), C.PeakBound * Doc);
      EXPECT_LE(double(R.AnswerSize), C.AnswerBound * Doc);
      EXPECT_LE(R.HeldWhileSent, int64_t(R.AnswerSize) + HeldBesideTheAnswer);
    }
  }
}

// What a ReadC2V answer carries per byte of the status document, for the worst shape of each
// construct a document can hold. The document is read, written again by the XML writer (which
// escapes and breaks lines of its own), and carried as the text of the answer's C2V element,
// whose writer escapes it once more. The worst construct is a quotation mark in a value quoted
// with apostrophes: "&quot;" in the document written, "&amp;quot;" in the envelope, 10 bytes.
// Beside the per-byte figure, an answer holds a constant part: the HTTP head, the envelope, the
// appended "zoru" element (at its longest here) and the line breaks around it.
constexpr double AnswerBytesPerDocumentByte = 10;
constexpr size_t AnswerConstantBytes = 1024;

constexpr char LongestZoruIni[] = "[Key]\nKeyType=2\nNetType=65535\nUserNumber=65535\nKeyNumber=65535\n"
                                  "VersionMajor=65535\nVersionMinor=65535\nHWVersionMajor=65535\n"
                                  "HWVersionMinor=65535\nProductionDate=2099-12-31 23:59:59\n";

// Open, Fill repeated, Close: a document of at most Size bytes.
std::string Repeated(const std::string& Open, const std::string& Fill, const std::string& Close, size_t Size) {
  std::string S = Open;
  while (S.size() + Fill.size() + Close.size() <= Size) S += Fill;
  return S + Close;
}

// Elements nested as deep as a document of at most Size bytes holds them.
std::string Nested(size_t Size) {
  const size_t Depth = (Size - 7) / 7;
  std::string S = "<r>";
  for (size_t I = 0; I < Depth; ++I) S += "<a>";
  for (size_t I = 0; I < Depth; ++I) S += "</a>";
  return S + "</r>";
}

TEST_F(RequestMemory, ReadC2VAnswerIsABoundedMultipleOfItsDocument) {
  TTempKeyFolder Keys("answer-size-" + std::to_string(getpid()));
  TKeyComponentScope Scope(Keys.Folder());
  const std::string Request = SoapPost(SoapRequestEnvelope("ReadC2V", {{"KeyType", "2"}, {"KeyID", "77"}}));
  struct TCase {
    const char* Name;
    std::string (*Document)(size_t Size);
    double PerByte;         // the answer's bytes per byte of the document, at most
    unsigned CodePage = 0;  // of the document's bytes; 0: UTF-8, the default
    bool Largest = false;   // also at the key store's largest document, 1 MiB
  };
  // Each figure is what one unit of the construct becomes, written and escaped twice, over its
  // bytes in the document (CR LF: a line break of the written document, "&#13;" and LF in the
  // envelope).
  const TCase Cases[] = {
      // '"' -> &quot; -> &amp;quot;
      {"quotation marks in a value in apostrophes", [](size_t N) { return Repeated("<r a='", "\"", "'/>", N); }, 10, 0,
       true},
      // & -> &amp; -> &amp;amp;
      {"ampersands as text", [](size_t N) { return Repeated("<r>", "&", "</r>", N); }, 9, 0, true},
      {"ampersands in a value", [](size_t N) { return Repeated("<r a=\"", "&", "\"/>", N); }, 9},
      // LF or a lone CR -> CR LF -> &#13; LF
      {"line feeds as text", [](size_t N) { return Repeated("<r>x", "\n", "</r>", N); }, 6, 0, true},
      {"carriage returns as text", [](size_t N) { return Repeated("<r>x", "\r", "</r>", N); }, 6},
      {"line feeds in a value", [](size_t N) { return Repeated("<r a=\"", "\n", "\"/>", N); }, 6},
      // CR LF -> CR LF -> &#13; LF
      {"CR LF pairs as text", [](size_t N) { return Repeated("<r>x", "\r\n", "x</r>", N); }, 3},
      // <a/>& -> CR LF <a /> CR LF &amp; -> 29 bytes
      {"empty elements, each followed by an ampersand", [](size_t N) { return Repeated("<r>", "<a/>&", "</r>", N); },
       5.8},
      // <a/> & -> CR LF <a /> blank CR LF &amp; -> 30 bytes
      {"empty elements, each followed by a blank and an ampersand",
       [](size_t N) { return Repeated("<r>", "<a/> &", "</r>", N); }, 5},
      // <a> ... </a> -> CR LF <a> ... CR LF </a> -> 25 bytes
      {"nested elements", Nested, 25.0 / 7},
      // <a/> -> CR LF <a /> -> &#13; LF &lt;a /> -> 14 bytes
      {"empty elements", [](size_t N) { return Repeated("<r>", "<a/>", "</r>", N); }, 3.5},
      {"empty elements, each followed by a blank", [](size_t N) { return Repeated("<r>", "<a/> ", "</r>", N); }, 3},
      // ]]> -> ]]&gt; -> ]]&amp;gt;
      {"]]> as text", [](size_t N) { return Repeated("<r>", "]]>", "</r>", N); }, 10.0 / 3},
      // <?a?> -> CR LF <?a?> -> 14 bytes
      {"processing instructions", [](size_t N) { return Repeated("<r>", "<?a?>", "</r>", N); }, 2.8},
      // <a b=''/> -> CR LF <a b="" /> -> 19 bytes
      {"empty elements with an attribute", [](size_t N) { return Repeated("<r>", "<a b=''/>", "</r>", N); },
       19.0 / 9},
      // &lt; -> &lt; -> &amp;lt;
      {"references to <", [](size_t N) { return Repeated("<r>", "&lt;", "</r>", N); }, 2},
      // a byte of a single-byte code page that is a character of 3 bytes in UTF-8 (0x80: U+20AC)
      {"euro signs in code page 1252", [](size_t N) { return Repeated("<r>", "\x80", "</r>", N); }, 3, 1252},
      // a byte not valid in UTF-8 -> U+FFFD, 3 bytes
      {"bytes not valid in UTF-8", [](size_t N) { return Repeated("<r>", "\xFF", "</r>", N); }, 3},
      // &#x0b; -> U+000B -> U+FFFD, 3 bytes
      {"references to U+000B", [](size_t N) { return Repeated("<r>", "&#x0b;", "</r>", N); }, 0.5},
      // a comment is dropped
      {"comments", [](size_t N) { return Repeated("<r>", "<!-- -->", "</r>", N); }, 0},
      {"plain text", [](size_t N) { return Repeated("<r>", "x", "</r>", N); }, 1},
  };
  // The first request makes the web module of the pool, which the measured ones reuse.
  Keys.Write("2_77.c2v", "<r/>");
  Serve(Request);
  for (const TCase& C : Cases) {
    EXPECT_LE(C.PerByte, AnswerBytesPerDocumentByte) << C.Name;
    for (const size_t Size : {size_t(1) * 1024, size_t(64) * 1024, size_t(1024) * 1024}) {
      if (Size > 64 * 1024 && !C.Largest) continue;
      SCOPED_TRACE(std::string(C.Name) + ", " + std::to_string(Size) + " bytes");
      const std::string Doc = C.Document(Size);
      Keys.Write("2_77.c2v", Doc);
      Keys.Write("2_77.ini",
                 std::string(LongestZoruIni) + (C.CodePage ? "CodePage=" + std::to_string(C.CodePage) + "\n" : ""));
      const TServed R = Serve(Request);
      ASSERT_EQ(R.Answer.Status, 200) << R.Answer.Body.substr(0, 300);
      ASSERT_EQ(ElementText(R.Answer.Body, "return"), "true") << ElementText(R.Answer.Body, "C2V").substr(0, 300);
      const double Bytes = double(Doc.size());
      std::printf("[ answer   ] %s, %zu bytes: answer %zu bytes, %.3f x the document, %.0f beyond %.3f x\n", C.Name,
                  Doc.size(), R.AnswerSize, double(R.AnswerSize) / Bytes, double(R.AnswerSize) - C.PerByte * Bytes,
                  C.PerByte);
      EXPECT_LE(double(R.AnswerSize), C.PerByte * Bytes + double(AnswerConstantBytes));
      EXPECT_LE(double(R.AnswerSize), AnswerBytesPerDocumentByte * Bytes + double(AnswerConstantBytes));
      EXPECT_LE(R.HeldWhileSent, int64_t(R.AnswerSize) + HeldBesideTheAnswer);
    }
  }
}

// A ReadC2V request of the example key whose envelope carries Fill, repeated, in its header, to
// make a body of at most Size bytes.
std::string EnvelopeWithHeader(const std::string& Open, const std::string& Fill, const std::string& Close,
                               size_t Size) {
  const std::string Head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soap-env:Header>" + Open;
  const std::string Tail = Close +
      "</soap-env:Header><soap-env:Body><ns0:ReadC2V xmlns:ns0=\"urn:Ixar_Interface-IZoruNetLicenseInfo\">"
      "<KeyType>2</KeyType><KeyID>1234567890</KeyID></ns0:ReadC2V></soap-env:Body></soap-env:Envelope>\n";
  std::string S = Head;
  while (S.size() + Fill.size() + Tail.size() <= Size) S += Fill;
  return S + Tail;
}

TEST_F(RequestMemory, EnvelopeHoldsABoundedMultipleOfItsBody) {
  TKeyComponentScope Scope(ExampleKeysFolder());
  constexpr size_t Size = HttpMaxContentSize;
  std::string ManyAttributes = "<a";
  for (int I = 0; I < 200; ++I) ManyAttributes += " b" + std::to_string(I) + "=\"\"";
  struct TCase {
    const char* Name;
    std::string Body;
    double Bound;  // times the body
  };
  const TCase Cases[] = {
      // Each <a/> of four bytes is an element of 112 bytes and its places in two lists.
      {"small elements", EnvelopeWithHeader("", "<a/>", "", Size), 36},
      {"small elements with an attribute", EnvelopeWithHeader("", "<a b=\"\"/>", "", Size), 32},
      {"elements of many attributes", EnvelopeWithHeader("", ManyAttributes + "/>", "", Size), 32},
      {"long text", EnvelopeWithHeader("<a>", "0123456789abcdef", "</a>", Size), 32},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TServed R = ServeAgain(SoapPost(C.Body));
    ASSERT_EQ(R.Answer.Status, 200) << R.Answer.Body.substr(0, 300);
    ASSERT_EQ(ElementText(R.Answer.Body, "return"), "true");
    const double Ratio = double(R.Peak) / double(C.Body.size());
    std::printf("[ memory   ] envelope of %s, %zu bytes: peak %.2f x the body\n", C.Name, C.Body.size(), Ratio);
    EXPECT_LE(Ratio, C.Bound);
  }
}

// A key component that notes what the heap holds when the operation asks for the status.
class TNotingKeys : public TFixedStatusKeys {
public:
  TNotingKeys() : TFixedStatusKeys(TLicAnsiText{"<a/>", 65001}) {}
  bool ReadKeyStatus(const std::string& Context, uint64_t KeyID, TLicAnsiText& Status, std::u16string* Reason) override {
    LiveAtStatus = LiveHeapBytes();
    return TFixedStatusKeys::ReadKeyStatus(Context, KeyID, Status, Reason);
  }
  int64_t LiveAtStatus = 0;
};

TEST_F(RequestMemory, BodyIsNotHeldWhileTheOperationRuns) {
  auto Keys = std::make_shared<TNotingKeys>();
  SetLicKeyInfoComponent(Keys);
  const std::string Body = EnvelopeWithHeader("<a>", "0123456789abcdef", "</a>", HttpMaxContentSize);
  const std::string Request = SoapPost(Body);
  const TServed R = ServeAgain(Request);
  ASSERT_EQ(ElementText(R.Answer.Body, "return"), "true");
  EXPECT_LT(Keys->LiveAtStatus - R.Before, int64_t(Body.size() / 4));
}

// What a key's .ini adds to a ReadC2V request, for the .ini files that cost the most per byte at
// the largest size the store reads: a file's bytes are held while it is read, and then each byte
// of a text entry is a unit of UTF-16 (2 bytes) until the request ends; an entry the store does
// not know, or one that comes again, is passed over and holds nothing. The status document is
// "<r/>", so the .ini is nearly all the request holds beside its fixed part.
constexpr double IniBytesPerByte = 3;
// What a request holds whatever its size, beside its bytes per byte.
constexpr int64_t RequestFixedBytes = 128 * 1024;

std::string IniOfSize(const std::string& Head, const std::string& Fill, const std::string& Tail, size_t Size) {
  std::string S = Head;
  while (S.size() + Fill.size() + Tail.size() <= Size) S += Fill;
  return S + Tail;
}

// Distinct short names, one a line, each new name unlike every one before it.
std::string IniOfDistinctNames(size_t Size, const std::string& Tail) {
  std::string S = "[Key]\n";
  for (unsigned I = 0;; ++I) {
    char Line[16];
    std::snprintf(Line, sizeof Line, "n%x=\n", I);
    if (S.size() + std::strlen(Line) + Tail.size() > Size) break;
    S += Line;
  }
  return S + Tail;
}

TEST_F(RequestMemory, KeyIniAddsABoundedMultipleOfItsSize) {
  TTempKeyFolder Keys("request-ini-" + std::to_string(getpid()));
  TKeyComponentScope Scope(Keys.Folder());
  const std::string Request = SoapPost(SoapRequestEnvelope("ReadC2V", {{"KeyType", "2"}, {"KeyID", "77"}}));
  constexpr size_t Size = size_t(TLicFileKeyStore::MaxIniFileSize);
  const std::string Numbers = "UserNumber=7\nKeyNumber=8\n";
  const std::string Third((Size - 80) / 3, 'h');
  struct TCase {
    const char* Name;
    std::string Ini;
  };
  const TCase Cases[] = {
      {"distinct short names", IniOfDistinctNames(Size, Numbers)},
      {"one name over and over", IniOfSize("[Key]\n" + Numbers, "UserName=\n", "", Size)},
      {"a user name of the whole file", IniOfSize("[Key]\n" + Numbers + "UserName=", "u", "\n", Size)},
      {"three texts", "[Key]\n" + Numbers + "UserName=" + Third + "\nNetHostName=" + Third + "\nNetAddress=" + Third +
                          "\n"},
      {"a user name of two-byte characters", IniOfSize("[Key]\n" + Numbers + "UserName=", "\xC3\xA9", "\n", Size)},
      {"a user name of bytes not valid in UTF-8", IniOfSize("[Key]\n" + Numbers + "UserName=", "\xFF", "\n", Size)},
      {"sections and comments", IniOfSize("[Key]\n" + Numbers, "[K]\n;c\n[Key]\n", "", Size)},
  };
  Keys.Write("2_77.c2v", "<r/>");
  Keys.Write("2_77.ini", "[Key]\n");
  const TServed Small = ServeAgain(Request);
  ASSERT_EQ(ElementText(Small.Answer.Body, "return"), "true");
  std::printf("[ memory   ] ReadC2V of <r/> with a .ini of 6 bytes: peak %lld bytes\n", (long long)Small.Peak);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_LE(C.Ini.size(), Size);
    Keys.Write("2_77.ini", C.Ini);
    const TServed R = Serve(Request);
    ASSERT_EQ(R.Answer.Status, 200) << R.Answer.Body.substr(0, 300);
    ASSERT_EQ(ElementText(R.Answer.Body, "return"), "true");
    // The entries are read wherever they stand.
    EXPECT_NE(ElementText(R.Answer.Body, "C2V").find("legacy_usernumber=\"7\" legacy_keynumber=\"8\""),
              std::string::npos);
    const double Ini = double(C.Ini.size());
    std::printf("[ memory   ] ReadC2V of <r/> with a .ini of %s, %zu bytes: peak %lld bytes, %.2f x the .ini "
                "beyond the small .ini's peak\n",
                C.Name, C.Ini.size(), (long long)R.Peak, double(R.Peak - Small.Peak) / Ini);
    EXPECT_LE(double(R.Peak), IniBytesPerByte * Ini + double(RequestFixedBytes));
  }
}

}  // namespace

#endif
