// A failed allocation at any point of a request's way through the web module, the SOAP runtime
// and the service's operations: each allocation of the request is made to fail in turn (alone,
// and with every later one), and each run must end in one of the ways the service promises.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AllocationProbe.h"
#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "LicKeyInfoEx.h"
#include "WebTestSupport.h"
#include "web/http/HttpConnection.h"
#include "web/soap/InvokeRegistry.h"
#include "web/webbroker/WebRequestHandler.h"

namespace {

const std::string AfterRequest = "GET /after HTTP/1.1\r\nHost: h\r\n\r\n";

// A memory connection whose allocation plan covers the first request alone: the plan ends when
// the first answer goes out (or the connection ends without one), and what it made fail until
// then is kept. The pipelined request after it is served with memory.
class TPlannedChannel : public TMemoryChannel {
public:
  using TMemoryChannel::TMemoryChannel;

  bool Send(const char* Data, size_t Size, TClock::time_point Deadline) override {
    EndPlan();
    return TMemoryChannel::Send(Data, Size, Deadline);
  }
  void EndPlan() {
    if (PlanEnded) return;
    PlanEnded = true;
    Failed = FailedAllocationsOnThisThread();
    FailNthAllocationOnThisThread(0, false);
  }

  bool PlanEnded = false;
  int64_t Failed = 0;
};

struct TSweepRequest {
  const char* Name;
  std::string Input;
  // The out parameter of a SOAP operation, which carries its own failure; empty for the pages.
  const char* OutParam;
};

std::string SoapPost(const std::string& Operation, const std::vector<std::pair<std::string, std::string>>& Params) {
  const std::string Body = SoapRequestEnvelope(Operation, Params);
  return "POST /soap HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml; charset=utf-8\r\n"
         "SOAPAction: \"urn:Ixar_Interface-IZoruNetLicenseInfo#" + Operation + "\"\r\n"
         "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

enum TOutcome { ocClosedWith503, ocOwnFalseAnswer, ocWholeAnswer, ocWrong };
const char* const OutcomeNames[] = {"503 and closed", "the operation's own false answer", "the whole answer",
                                    "wrong"};

class FailedAllocationSweep : public ::testing::Test {
protected:
  void SetUp() override {
    PreviousClass = WebRequestHandler()->WebModuleClass();
    InvRegistry().RegisterInvokableClass<TZoruNetLicenseInfo, IZoruNetLicenseInfo>();
    SetLicKeyInfoComponent(std::make_shared<TLicFileKeyStore>(u"" ZORU_SOURCE_DIR "/service/keys"));
  }
  void TearDown() override {
    SetLicKeyInfoComponent(nullptr);
    RegisterFakeImplementation();
    WebRequestHandler()->SetWebModuleClass(PreviousClass);
  }

  // Serves Input on a new memory connection through the process's web request handler, with
  // the pool emptied first, so that the module of the request is created within the run.
  static void Serve(TPlannedChannel& Channel, int64_t FailAt, bool AndAfter) {
    WebRequestHandler()->SetWebModuleClass(WebModuleClass);
    if (FailAt > 0) FailNthAllocationOnThisThread(FailAt, AndAfter);
    ServeHttpConnection(Channel, THttpTimeouts{}, nullptr);
    Channel.EndPlan();
  }

  // What one planned run ended in, against the undisturbed run's output.
  static TOutcome Judge(const TSweepRequest& Request, const TPlannedChannel& Channel, const std::string& Whole,
                        const THttpResult& After) {
    if (Channel.Output == Whole) return ocWholeAnswer;
    const std::vector<THttpResult> Got = SplitResponses(Channel.Output);
    if (Got.size() == 1 && Got[0].Status == 503 && Got[0].Headers.count("connection") &&
        Got[0].Headers.at("connection") == "close" && Channel.SendShut &&
        Channel.Output.find("HTTP/", 1) == std::string::npos)
      return ocClosedWith503;
    if (Request.OutParam && Got.size() == 2 && Got[0].Status == 200 && Got[1].Status == After.Status &&
        Got[1].Body == After.Body && ElementText(Got[0].Body, "return") == "false" &&
        ElementText(Got[0].Body, Request.OutParam).rfind("Exception EOutOfMemory:", 0) == 0)
      return ocOwnFalseAnswer;
    return ocWrong;
  }

  TWebModuleClass PreviousClass;
};

TEST_F(FailedAllocationSweep, EveryAllocationOfARequestFailsIn503OrTheOperationsOwnAnswer) {
  const TSweepRequest Requests[] = {
      {"ReadDriverInfo", SoapPost("ReadDriverInfo", {}), "Info"},
      {"ReadC2V", SoapPost("ReadC2V", {{"KeyType", "2"}, {"KeyID", "1234567890"}}), "C2V"},
      {"WSDL", "GET /wsdl/IZoruNetLicenseInfo HTTP/1.1\r\nHost: h:1\r\n\r\n", nullptr},
      {"service information", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", nullptr},
  };
  // Wrong runs whose output is shown, per request and mode; the N of every one is listed.
  constexpr size_t ShownWrongRuns = 3;
  TWebRequestHandler& Handler = *WebRequestHandler();

  for (const TSweepRequest& Request : Requests) {
    SCOPED_TRACE(Request.Name);
    const std::string Input = Request.Input + AfterRequest;
    TPlannedChannel Undisturbed(Input);
    Serve(Undisturbed, 0, false);
    const std::string Whole = Undisturbed.Output;
    const std::vector<THttpResult> Answers = SplitResponses(Whole);
    ASSERT_EQ(Answers.size(), 2u) << Whole;
    ASSERT_EQ(Answers[0].Status, 200) << Whole;
    ASSERT_EQ(Answers[1].Status, 200) << Whole;
    // The native build has no version resources: ReadDriverInfo answers false with the error
    // of its version reading there, which is its whole answer all the same.
    if (std::string(Request.Name) == "ReadC2V") {
      ASSERT_EQ(ElementText(Answers[0].Body, "return"), "true") << Whole;
      ASSERT_NE(Answers[0].Body.find("legacy_usernumber"), std::string::npos) << Whole;
    }

    // The same request served normally on a new connection after a run: the module pool, the
    // key store and the service are whole.
    auto ServedNormally = [&] {
      TPlannedChannel Fresh(Input);
      ServeHttpConnection(Fresh, THttpTimeouts{}, nullptr);
      return Fresh.Output == Whole;
    };

    for (const bool AndAfter : {false, true}) {
      SCOPED_TRACE(AndAfter ? "every allocation from the N-th on fails" : "the N-th allocation alone fails");
      std::map<TOutcome, int64_t> Outcomes;
      std::vector<int64_t> WrongAt;
      int64_t N = 1;
      for (;; ++N) {
        ASSERT_LT(N, 1000000) << "the request never ran without a failed allocation";
        TPlannedChannel Channel(Input);
        Serve(Channel, N, AndAfter);
        ASSERT_EQ(Handler.ActiveCount(), 0) << "N = " << N;
        if (Channel.Failed == 0) {
          EXPECT_EQ(Channel.Output, Whole) << "N = " << N << " failed nothing";
          break;
        }
        const TOutcome Outcome = Judge(Request, Channel, Whole, Answers[1]);
        ++Outcomes[Outcome];
        if (Outcome == ocWrong) {
          if (WrongAt.size() < ShownWrongRuns)
            ADD_FAILURE() << "N = " << N << ": neither 503 and closed, nor the operation's own false answer, "
                          << "nor the whole answer:\n" << Channel.Output.substr(0, 700);
          WrongAt.push_back(N);
        }
        ASSERT_TRUE(ServedNormally()) << "after N = " << N;
      }
      std::string WrongList;
      for (const int64_t At : WrongAt) WrongList += " " + std::to_string(At);
      EXPECT_TRUE(WrongAt.empty()) << WrongAt.size() << " wrong runs, at N =" << WrongList;
      std::string Summary;
      for (const auto& [Outcome, Count] : Outcomes)
        Summary += std::string(", ") + OutcomeNames[Outcome] + " " + std::to_string(Count);
      std::printf("[ sweep    ] %s, %s: %lld runs with a failure%s\n", Request.Name,
                  AndAfter ? "N-th on" : "N-th alone", static_cast<long long>(N - 1), Summary.c_str());
    }
  }
}

}  // namespace

#endif
