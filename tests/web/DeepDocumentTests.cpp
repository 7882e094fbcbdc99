// A key status document nested very deep, through the real HTTP server, web module and
// IZoruNetLicenseInfo implementation: ReadC2V loads and saves it, answers with it, and the
// service goes on answering other requests afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "LicKeyInfoEx.h"
#include "WebTestSupport.h"
#include "web/http/IdHTTPWebBrokerBridge.h"
#include "web/soap/InvokeRegistry.h"

namespace {

constexpr int Depth = 200000;

// How long a client of this test waits for its answer. It only guards against a hang: each call
// loads and saves the whole document, and under AddressSanitizer on a machine busy with other
// work four of them side by side took over a minute.
constexpr std::chrono::minutes AnswerDeadline{5};

// A key-information component whose key 1 has a status document of Depth nested elements and
// whose key 2 has a small one.
class TDeepKeys : public ILicKeyInfo {
public:
  std::string GetKeyKindContext(uint16_t KeyType) override { return KeyType == 2 ? "net" : std::string(); }
  bool ReadKeyStatus(const std::string&, uint64_t KeyID, TLicAnsiText& Status, std::u16string*) override {
    if (KeyID == 1) {
      std::string S;
      S.reserve(size_t(Depth) * 7);
      for (int I = 0; I < Depth; ++I) S += "<a>";
      for (int I = 0; I < Depth; ++I) S += "</a>";
      Status = {std::move(S), 65001};
    } else {
      Status = {"<keystatus><key id=\"2\"/></keystatus>", 65001};
    }
    return true;
  }
  bool ReadLegacyNumbers(const std::string&, uint64_t, uint16_t& UserNo, uint16_t& KeyNo) override {
    UserNo = 12;
    KeyNo = 34;
    return true;
  }
  bool ReadKeyDescription(const std::string&, uint64_t KeyID, TLicKeyInfo& Info) override {
    Info = TLicKeyInfo();
    Info.KeyType = lktNetKind2;
    Info.KeyID = KeyID;
    Info.NetType = 5;
    return true;
  }
};

class DeepDocumentTest : public RealServerTest {
protected:
  void SetUp() override {
    SetLicKeyInfoComponent(std::make_shared<TDeepKeys>());
    RealServerTest::SetUp();
  }
  void TearDown() override {
    RealServerTest::TearDown();
    SetLicKeyInfoComponent(nullptr);
  }

  // A ReadC2V call on a connection of its own, answered within AnswerDeadline.
  THttpResult ReadC2V(uint64_t KeyID) {
    return Request("POST", "/soap",
                   SoapRequestEnvelope("ReadC2V", {{"KeyType", "2"}, {"KeyID", std::to_string(KeyID)}}),
                   "Content-Type: text/xml; charset=utf-8\r\n"
                   "SOAPAction: \"urn:Ixar_Interface-IZoruNetLicenseInfo#ReadC2V\"\r\n");
  }

  THttpResult Request(const std::string& Method, const std::string& Target, const std::string& Body = {},
                      const std::string& Fields = {}) {
    TRawClient Client(Port);
    const std::string Head = Method + " " + Target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) +
                             "\r\n" + Fields + "Connection: close\r\nContent-Length: " + std::to_string(Body.size()) +
                             "\r\n\r\n";
    if (!Client.Send(Head + Body)) return {};
    bool Closed = false;
    return ParseHttpResponse(Client.ReadUntilClosed(AnswerDeadline, Closed));
  }
};

size_t Count(const std::string& S, const std::string& Part) {
  size_t N = 0;
  for (size_t P = S.find(Part); P != std::string::npos; P = S.find(Part, P + Part.size())) ++N;
  return N;
}

TEST_F(DeepDocumentTest, ReadC2VOfADeepStatusDocumentAnswersAndTheServiceGoesOn) {
  // The answer is the document as the operation gives it when called directly.
  std::u16string Direct;
  ASSERT_TRUE(TZoruNetLicenseInfo().ReadC2V(2, 1, Direct)) << ToU8(Direct.substr(0, 200));

  const THttpResult R = ReadC2V(1);
  ASSERT_EQ(R.Status, 200) << R.Body.substr(0, 500);
  EXPECT_EQ(ElementText(R.Body, "return"), "true");
  const std::string C2V = ElementText(R.Body, "C2V");
  EXPECT_TRUE(C2V == ToU8(Direct));
  // Every level on a line of its own, the zoru element appended to the outermost one.
  EXPECT_EQ(C2V.substr(0, 10), "<a>\r\n<a>\r\n");
  EXPECT_EQ(Count(C2V, "<a>"), size_t(Depth) - 1);  // the innermost is empty: "<a />"
  EXPECT_EQ(Count(C2V, "</a>"), size_t(Depth) - 1);
  const std::string Tail = "</a>\r\n<zoru nettype=\"5\" legacy_usernumber=\"12\" legacy_keynumber=\"34\"";
  EXPECT_NE(C2V.find(Tail), std::string::npos);
  EXPECT_EQ(C2V.substr(C2V.size() - 6), "</a>\r\n");

  // Several such calls at once, each on its own connection and web module.
  std::vector<THttpResult> Parallel(4);
  std::vector<std::thread> Clients;
  for (THttpResult& P : Parallel) Clients.emplace_back([&P, this] { P = ReadC2V(1); });
  for (std::thread& T : Clients) T.join();
  for (const THttpResult& P : Parallel) {
    EXPECT_EQ(P.Status, 200);
    EXPECT_EQ(ElementText(P.Body, "return"), "true");
  }

  // Afterwards the service answers as before.
  const THttpResult Small = ReadC2V(2);
  ASSERT_EQ(Small.Status, 200) << Small.Body;
  EXPECT_EQ(ElementText(Small.Body, "return"), "true");
  EXPECT_NE(ElementText(Small.Body, "C2V").find("<key id=\"2\" />"), std::string::npos);
  EXPECT_EQ(Request("GET", "/").Status, 200);
}

}  // namespace
