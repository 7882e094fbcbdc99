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
#include <memory>
#include <string>

#include "AllocationProbe.h"
#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "LicKeyInfoEx.h"
#include "StatusDocuments.h"
#include "WebTestSupport.h"
#include "service/ServiceTestSupport.h"
#include "web/http/HttpConnection.h"
#include "web/soap/InvokeRegistry.h"
#include "web/webbroker/WebRequestHandler.h"

namespace {

// A connection that notes the heap when the answer is handed over (before it keeps a copy).
class TPeakChannel : public TMemoryChannel {
public:
  using TMemoryChannel::TMemoryChannel;
  bool Send(const char* Data, size_t Size, TClock::time_point Deadline) override {
    if (Output.empty()) {
      PeakAtAnswer = PeakHeapBytes();
      LiveAtAnswer = LiveHeapBytes();
    }
    return TMemoryChannel::Send(Data, Size, Deadline);
  }
  int64_t PeakAtAnswer = 0;
  int64_t LiveAtAnswer = 0;
};

struct TServed {
  int64_t Before = 0;         // held before the request
  int64_t Peak = 0;           // beyond what was held before the request
  int64_t HeldWhileSent = 0;  // the same, while the answer is sent
  size_t AnswerSize = 0;      // the answer's bytes, head included
  THttpResult Answer;
};

TServed Serve(const std::string& Input) {
  TPeakChannel Channel(Input);
  const int64_t Before = LiveHeapBytes();
  ResetPeakHeapBytes();
  ServeHttpConnection(Channel, THttpTimeouts{}, nullptr);
  TServed R;
  R.Before = Before;
  R.Peak = Channel.PeakAtAnswer - Before;
  R.HeldWhileSent = Channel.LiveAtAnswer - Before;
  R.AnswerSize = Channel.Output.size();
  const auto Answers = SplitResponses(Channel.Output);
  if (Answers.size() == 1) R.Answer = Answers[0];
  return R;
}

// A request served once before it is measured: the first makes the web module of the pool, which
// the measured one reuses.
TServed ServeAgain(const std::string& Input) {
  Serve(Input);
  return Serve(Input);
}

std::string SoapPost(const std::string& Body) {
  return "POST /soap HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: text/xml; charset=utf-8\r\n"
         "SOAPAction: \"urn:Ixar_Interface-IZoruNetLicenseInfo#ReadC2V\"\r\n"
         "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

class RequestMemory : public ::testing::Test {
protected:
  void SetUp() override {
    PreviousClass = WebRequestHandler()->WebModuleClass();
    InvRegistry().RegisterInvokableClass<TZoruNetLicenseInfo, IZoruNetLicenseInfo>();
    WebRequestHandler()->SetWebModuleClass(WebModuleClass);
  }
  void TearDown() override {
    SetLicKeyInfoComponent(nullptr);
    RegisterFakeImplementation();
    WebRequestHandler()->SetWebModuleClass(PreviousClass);
  }
  TWebModuleClass PreviousClass;
};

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
  // makes the longest answer (each of its bytes six bytes of it), and the answer is held whole
  // while it is joined to its head.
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
class TNotingKeys : public ILicKeyInfo {
public:
  std::string GetKeyKindContext(uint16_t) override { return "ctx"; }
  bool ReadKeyStatus(const std::string&, uint64_t, TLicAnsiText& Status, std::u16string*) override {
    LiveAtStatus = LiveHeapBytes();
    Status = TLicAnsiText{"<a/>", 65001};
    return true;
  }
  bool ReadLegacyNumbers(const std::string&, uint64_t, uint16_t& U, uint16_t& K) override {
    U = K = 0;
    return true;
  }
  bool ReadKeyDescription(const std::string&, uint64_t, TLicKeyInfo& Info) override {
    Info = TLicKeyInfo();
    return true;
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

}  // namespace

#endif
