// What a request holds at its peak, for the worst shape of each construct that a SOAP body or a
// key's status document can hold, against the bounds that the README derives from the XML
// model. Each request is served whole on an in-memory connection, through the service's own web
// module, the real implementation and a file key store; the allocation probe counts the bytes
// asked of the heap beyond what it held before the request, up to the moment the answer is
// handed to the connection.
//
// A list of the model grows by doubling, so a shape costs the most when its count of items just
// passes a power of two: the shapes are made with such counts.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "AllocationProbe.h"
#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "LicKeyInfoEx.h"
#include "RequestMemorySupport.h"
#include "WebTestSupport.h"
#include "service/ServiceTestSupport.h"
#include "web/http/HttpConnection.h"
#include "web/soap/InvokeRegistry.h"
#include "web/webbroker/WebRequestHandler.h"

namespace {

// What a request holds beside what its shape costs: its own bookkeeping, the reader's window and
// the connection's buffer (some 100 KiB measured for a request of a few hundred bytes).
constexpr int64_t FixedBytes = 128 * 1024;

std::string Repeat(const std::string& S, size_t Count) {
  std::string R;
  R.reserve(S.size() * Count);
  for (size_t I = 0; I < Count; ++I) R += S;
  return R;
}

// Count attributes of distinct names of four units, each with an empty value.
std::string Attributes(size_t Count) {
  static const char Units[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string R;
  for (size_t I = 0; I < Count; ++I) {
    R += char('a' + I % 26);
    for (size_t N = I / 26, K = 0; K < 3; ++K, N /= 36) R += Units[N % 36];
    R += "=\"\"";
  }
  return R;
}

class RequestMemoryBound : public TRealServiceTest {};

constexpr size_t Many = (size_t(1) << 17) + 1;  // just past a power of two
constexpr size_t Half = (size_t(1) << 16) + 1;

// A ReadC2V request of the example key whose header holds Fill, or whose operation element holds
// Fill before its parameters.
std::string EnvelopeWithHeader(const std::string& Fill) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Header>" +
         Fill +
         "</soap-env:Header><soap-env:Body><ns0:ReadC2V xmlns:ns0=\"urn:Ixar_Interface-IZoruNetLicenseInfo\">"
         "<KeyType>2</KeyType><KeyID>1234567890</KeyID></ns0:ReadC2V></soap-env:Body></soap-env:Envelope>\n";
}
std::string EnvelopeWithParameters(const std::string& Fill) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Body>"
         "<ns0:ReadC2V xmlns:ns0=\"urn:Ixar_Interface-IZoruNetLicenseInfo\">" + Fill +
         "<KeyType>2</KeyType><KeyID>1234567890</KeyID></ns0:ReadC2V></soap-env:Body></soap-env:Envelope>\n";
}


TEST_F(RequestMemoryBound, EveryConstructOfAnEnvelopeStaysWithinTheBound) {
  TKeyComponentScope Scope(ExampleKeysFolder());
  struct TCase {
    const char* Name;
    std::string Body;
    int Status;
    double Bound;  // bytes per byte of the body: the README's figure for the construct
    std::string Action = ReadC2VAction;  // the SOAPAction field's value
  };
  // A SOAPAction as long as the head's limit allows beside the request's other fields; what
  // follows the "#" is not looked at.
  const std::string LongAction = "\"urn:Ixar_Interface-IZoruNetLicenseInfo#ReadC2V" + std::string(16000, 'x') + "\"";
  // The model's cost of the construct while it is read, and the body beside it.
  const TCase Cases[] = {
      {"nothing but the call", EnvelopeWithHeader(""), 200, 0},
      {"header of <a/>", EnvelopeWithHeader(Repeat("<a/>", Many)), 200, 33},
      {"header of <a/> and a blank", EnvelopeWithHeader(Repeat("<a/> ", Many)), 200, 42.6},
      {"header of <a b=\"\"/>", EnvelopeWithHeader(Repeat("<a b=\"\"/>", Half)), 200, 24.2},
      {"header of an element of attributes", EnvelopeWithHeader("<a " + Attributes(Many) + "/>"), 200, 26.6},
      {"header of a text", EnvelopeWithHeader("<a>" + std::string(HttpMaxContentSize - 1024, 'x') + "</a>"), 200, 5.1},
      {"header of references", EnvelopeWithHeader("<a>" + Repeat("&amp;", Many) + "</a>"), 200, 5.1},
      {"header of comments", EnvelopeWithHeader(Repeat("<!---->", Many)), 200, 1},
      {"header of processing instructions", EnvelopeWithHeader(Repeat("<?a?>", Many)), 200, 26.6},
      {"header of <a/> cut by a CDATA section", EnvelopeWithHeader(Repeat("<a/>", Many) + "<![CDATA[x]]>"), 500, 33},
      {"header of unclosed <a>x", EnvelopeWithHeader(Repeat("<a>x", Half)), 500, 47},
      {"header of unclosed <a>", EnvelopeWithHeader(Repeat("<a>", Many)), 500, 41},
      // Children of the operation element cost what they cost in the header: no parameter entry
      // is made for them.
      {"parameters of <a/> and a blank", EnvelopeWithParameters(Repeat("<a/> ", Many)), 200, 42.6},
      {"parameters of <a/>", EnvelopeWithParameters(Repeat("<a/>", Many)), 200, 33},
      {"a parameter of a text", EnvelopeWithParameters("<a>" + std::string(HttpMaxContentSize - 1024, 'x') + "</a>"),
       200, 5.1},
      // The body's elements that have an id are indexed once a parameter given by reference is
      // followed.
      {"body of elements with an id, a parameter by reference",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Body>"
       "<ns0:ReadC2V xmlns:ns0=\"urn:Ixar_Interface-IZoruNetLicenseInfo\"><KeyType>2</KeyType>"
       "<KeyID href=\"#k\"/></ns0:ReadC2V>" + Repeat("<a id=\"\"/>", Half) +
           "<k id=\"k\">1234567890</k></soap-env:Body></soap-env:Envelope>\n",
       200, 24.2},
      {"a KeyID of a text", EnvelopeWithParameters("<KeyID>" + std::string(HttpMaxContentSize - 1024, '1') + "</KeyID>"),
       500, 5.1},
      // A value in two texts, a comment between them, is joined once at its whole size: a
      // short text after a long one does not make the joined text grow to twice the long one.
      {"a KeyID of a long text and a short one",
       EnvelopeWithParameters("<KeyID>" + std::string(HttpMaxContentSize - 1024, '1') + "<!---->1</KeyID>"), 500,
       5.1},
      // The head's fields cost nothing per byte of the body: a long SOAPAction, whether it names
      // the interface or no interface, stays within what a request holds beside its body.
      {"a SOAPAction of 16 KB", EnvelopeWithHeader(""), 200, 0, LongAction},
      {"a SOAPAction of 16 KB naming no interface", EnvelopeWithHeader(""), 500, 0,
       "\"urn:x" + std::string(16000, 'x') + "\""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_LE(C.Body.size(), HttpMaxContentSize);
    const TServed R = ServeAgain(SoapPost(C.Body, C.Action));
    ASSERT_EQ(R.Answer.Status, C.Status) << R.Answer.Body.substr(0, 300);
    const double Body = double(C.Body.size());
    std::printf("[ memory   ] envelope, %s, %zu bytes: peak %.2f x the body (%lld bytes)\n", C.Name, C.Body.size(),
                double(R.Peak) / Body, (long long)R.Peak);
    EXPECT_LE(double(R.Peak), C.Bound * Body + double(FixedBytes));
  }
}

constexpr char KeyIni[] = "[Key]\nKeyType=2\nNetType=5\nUserNumber=4711\nKeyNumber=815\nVersionMajor=7\n"
                          "VersionMinor=12\nProductionDate=2021-05-13 14:22:07\n";

TEST_F(RequestMemoryBound, EveryConstructOfAStatusDocumentStaysWithinTheBound) {
  TTempKeyFolder Keys("request-memory-bound-" + std::to_string(getpid()));
  TKeyComponentScope Scope(Keys.Folder());
  const std::string Request = SoapPost(SoapRequestEnvelope("ReadC2V", {{"KeyType", "2"}, {"KeyID", "77"}}));
  struct TCase {
    const char* Name;
    std::string Document;
    const char* Return;  // the operation's result
    double Bound;        // bytes per byte of the document: the README's figure for the construct
  };
  // The most of: the document's text beside the model while it is read; the model, once read,
  // beside the text saved from it, which is held twice while it is put together; the saved text
  // beside the answer's envelope, and the envelope beside the answer it is joined into.
  const TCase Cases[] = {
      {"one element", "<r/>", "true", 0},
      {"<a/>", "<r>" + Repeat("<a/>", Many) + "</r>", "true", 34},
      {"<a/>&", "<r>" + Repeat("<a/>&", Many) + "</r>", "true", 44.9},
      {"<a/> and a blank", "<r>" + Repeat("<a/> ", Many) + "</r>", "true", 43.7},
      {"<a b=\"\"/>", "<r>" + Repeat("<a b=\"\"/>", Half) + "</r>", "true", 25.9},
      {"an element of attributes", "<r " + Attributes(Many) + "/>", "true", 27.6},
      {"a text of &", "<r>" + std::string(HttpMaxContentSize - 16, '&') + "</r>", "true", 22.1},
      {"an attribute of \"", "<r a='" + std::string(HttpMaxContentSize - 16, '"') + "'/>", "true", 26.1},
      {"a text of line breaks", "<r>x" + std::string(HttpMaxContentSize - 16, '\n') + "</r>", "true", 12.1},
      {"unclosed <a>x", "<r>" + Repeat("<a>x", Half), "false", 48},
      // A stray continuation byte is a U+FFFD in the UTF-16 text, which is held while the
      // document is read: the text must have room for it from the start.
      {"unclosed <a>x ending in a stray byte", "<r>" + Repeat("<a>x", Half) + "\x80", "false", 48},
      // The root's two lists exactly full once read: the appended element takes a place kept
      // free for it, and neither list doubles while the saved text is held twice.
      {"<a/> filling the root's lists", "<r>" + Repeat("<a/>", Many - 1) + "</r>", "true", 34},
      {"<a/>& filling the root's lists", "<r>" + Repeat("<a/>&", Many - 1) + "</r>", "true", 44.9},
      {"<a b=\"\"/> filling the root's lists", "<r>" + Repeat("<a b=\"\"/>", Half - 1) + "</r>", "true", 25.9},
      // A "]]>" of a value is written unescaped by the XML library and escaped in the answer
      // ("]]&gt;"): the answer's room counts it, also where a run without "]" follows it.
      {"an attribute of \" with ]]> among them", "<r a='" + Repeat("]]>" + std::string(13, '"'), 65535) + "'/>",
       "true", 26.1},
      {"an attribute of & with ]]> among them", "<r a='" + Repeat("]]>" + std::string(13, '&'), 65535) + "'/>",
       "true", 22.1},
      {"<a/> cut by a CDATA section", "<r>" + Repeat("<a/>", Many) + "<![CDATA[x]]></r>", "false", 34},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Keys.Write("2_77.c2v", C.Document);
    Keys.Write("2_77.ini", KeyIni);
    const TServed R = ServeAgain(Request);
    ASSERT_EQ(R.Answer.Status, 200) << R.Answer.Body.substr(0, 300);
    ASSERT_EQ(ElementText(R.Answer.Body, "return"), C.Return) << ElementText(R.Answer.Body, "C2V").substr(0, 300);
    const double Doc = double(C.Document.size());
    std::printf("[ memory   ] ReadC2V, %s, %zu bytes: peak %.2f x the document (%lld bytes)\n", C.Name,
                C.Document.size(), double(R.Peak) / Doc, (long long)R.Peak);
    EXPECT_LE(double(R.Peak), C.Bound * Doc + double(FixedBytes));
  }
}

}  // namespace

#endif
