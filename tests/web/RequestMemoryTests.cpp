// What a handled request holds, counted by the allocation probe: a ReadC2V request of a large
// key against the key's status document, and SOAP envelopes of the worst shapes against their
// body. Each request is served whole on an in-memory connection, through the service's own web
// module, the real implementation and a file key store. Its peak is what the heap held beyond
// what it held before the request, up to the moment its answer is handed to the connection;
// what it holds while the answer is sent is what the heap holds at that moment.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "AllocationProbe.h"
#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "LicKeyInfoEx.h"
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
