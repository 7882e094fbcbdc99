// Web modules and the web request handler without sockets: routing order, masks, failures and
// the bounded pool of modules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "web/webbroker/WebRequestHandler.h"
#include "runtime/Exceptions.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

TEST(WebPathMask, MatchesWithLeadingSlashAndWildcards) {
  struct {
    const char* Mask;
    const char* Path;
    bool Match;
  } const Cases[] = {
      {"soap*", "/soap", true},        {"soap*", "/soap/IZoruNetLicenseInfo", true}, {"soap*", "/SOAP/x", true},
      {"soap*", "/soa", false},        {"soap*", "/x/soap", false},                 {"/", "/", true},
      {"/", "/x", false},              {"wsdl*", "/wsdl", true},                    {"a?c", "/abc", true},
      {"a?c", "/ac", false},           {"*x*y", "/axbxy", true},                     {"", "/anything", true},
  };
  for (const auto& C : Cases) EXPECT_EQ(WebPathMatches(C.Mask, C.Path), C.Match) << C.Mask << " " << C.Path;
}

// Builds a request from method and target only, with no headers or body, which is all the routing
// tests need.
TWebRequest Request(const char* Method, const char* Path) {
  TWebRequest R;
  R.SetMethod(Method);
  R.SetTarget(Path);
  return R;
}

// A dispatcher that takes every request it is given by writing its own name as the content, so a
// test can read from the response which handler served it.
class TRecorder : public IWebDispatch {
public:
  TRecorder(TMethodType M, std::string Mask, std::string Name) : FMethod(M), FMask(std::move(Mask)), FName(std::move(Name)) {}
  TMethodType DispatchMethodType() const override { return FMethod; }
  std::string DispatchMask() const override { return FMask; }
  bool DispatchRequest(TWebModule*, TWebRequest&, TWebResponse& Response) override {
    Response.SetContent(FName);
    return true;
  }

private:
  TMethodType FMethod;
  std::string FMask, FName;
};

class TTestModule : public TWebModule {
public:
  TTestModule() {
    TWebActionItem* Default = AddAction("Default");
    Default->SetDefault(true);
    Default->SetPathInfo("/");
    Default->SetOnAction([](TWebActionItem*, TWebRequest&, TWebResponse& R, bool&) { R.SetContent("default"); });
    TWebActionItem* Throwing = AddAction("Throwing");
    Throwing->SetPathInfo("/throw*");
    Throwing->SetOnAction([](TWebActionItem*, TWebRequest& Req, TWebResponse&, bool&) {
      if (Req.PathInfo() == "/throw/std") throw std::runtime_error("secret detail");
      throw EArgumentException(u"secret detail");
    });
    // The dispatchers are registered by address; Post and Any are initialised before this
    // constructor body runs, so the pointers are valid, and they live exactly as long as the
    // module.
    AddDispatcher(&Post);
    AddDispatcher(&Any);
  }
  TRecorder Post{mtPost, "soap*", "soap"};
  TRecorder Any{mtAny, "wsdl*", "wsdl"};
};

// Actions are tried first, then dispatchers by method and mask, then the default. For example, GET
// /soap is not taken by Post, whose method is mtPost, so it falls to the default. POST /other
// matches neither mask and also gets the default.
TEST(WebModule, ActionsThenComponentsThenTheDefault) {
  struct {
    const char* Method;
    const char* Path;
    const char* Taker;
  } const Cases[] = {
      {"GET", "/", "default"},     {"POST", "/soap", "soap"},   {"GET", "/soap", "default"},
      {"GET", "/wsdl/x", "wsdl"},  {"HEAD", "/wsdl", "wsdl"},   {"OPTIONS", "/wsdl", "wsdl"},
      {"GET", "/other", "default"}, {"POST", "/other", "default"},
  };
  TTestModule M;
  for (const auto& C : Cases) {
    TWebRequest Req = Request(C.Method, C.Path);
    TWebResponse Resp;
    M.HandleRequest(Req, Resp);
    EXPECT_EQ(Resp.Content(), C.Taker) << C.Method << " " << C.Path;
  }
}

// An EArgumentException and a std::runtime_error each end in a 500 status, and neither one's
// message reaches the content.
TEST(WebModule, EscapingExceptionIs500WithoutItsText) {
  TTestModule M;
  for (const char* Path : {"/throw", "/throw/std"}) {
    TWebRequest Req = Request("GET", Path);
    TWebResponse Resp;
    M.HandleRequest(Req, Resp);
    EXPECT_EQ(Resp.StatusCode(), 500) << Path;
    EXPECT_THAT(Resp.Content(), Not(HasSubstr("secret")));
  }
}

// A module whose action waits until the test opens the gate.
struct TGate {
  std::mutex Lock;
  std::condition_variable Cv;
  bool Open = false;
  int Inside = 0;
  int MaxInside = 0;
};
// The action lambda captures nothing and the module is built by a factory that takes no arguments,
// so the gate is reached through this global. Each test sets it and clears it again.
TGate* Gate = nullptr;

class TBlockingModule : public TWebModule {
public:
  TBlockingModule() {
    TWebActionItem* A = AddAction("Block");
    A->SetDefault(true);
    A->SetOnAction([](TWebActionItem*, TWebRequest&, TWebResponse& R, bool&) {
      std::unique_lock<std::mutex> G(Gate->Lock);
      // Inside counts the actions running now and MaxInside keeps its peak. The notify wakes the
      // test thread, which waits until Inside reaches 2.
      Gate->MaxInside = std::max(Gate->MaxInside, ++Gate->Inside);
      Gate->Cv.notify_all();
      // Waiting releases the lock, so the second request can enter while the first one is still
      // held here.
      Gate->Cv.wait(G, [] { return Gate->Open; });
      --Gate->Inside;
      R.SetContent("done");
    });
  }
  static std::unique_ptr<TWebModule> Create() { return std::make_unique<TBlockingModule>(); }
};

// Two threads occupy both modules of a pool capped at 2. A third request then waits 100 ms and is
// refused. After the gate opens, the pooled modules serve again.
TEST(WebRequestHandler, AtMostMaxConnectionsModulesAndABoundedWait) {
  TGate G;
  Gate = &G;
  TWebRequestHandler H;
  H.SetWebModuleClass({u"TBlockingModule", &TBlockingModule::Create});
  H.SetMaxConnections(2);
  H.SetModuleWaitTimeout(std::chrono::milliseconds(100));

  std::vector<std::thread> Busy;
  std::vector<int> Status(2);
  for (int I = 0; I < 2; ++I)
    Busy.emplace_back([&, I] {
      TWebRequest Req = Request("GET", "/");
      TWebResponse Resp;
      H.HandleRequest(Req, Resp);
      Status[size_t(I)] = Resp.StatusCode();
    });
  {
    std::unique_lock<std::mutex> L(G.Lock);
    // The 20 s limit turns a hang into a failed assertion rather than a test that never ends.
    ASSERT_TRUE(G.Cv.wait_for(L, std::chrono::seconds(20), [&] { return G.Inside == 2; }));
  }
  // Every module busy: the third request waits its bounded time and is then turned away.
  TWebRequest Req = Request("GET", "/");
  TWebResponse Resp;
  H.HandleRequest(Req, Resp);
  EXPECT_EQ(Resp.StatusCode(), 503);
  EXPECT_NE(Resp.Content().find("Too many concurrent requests; try again later."), std::string::npos);
  // The refused request made no third module: only the two blocked ones are active.
  EXPECT_EQ(H.ActiveCount(), 2);
  {
    std::lock_guard<std::mutex> L(G.Lock);
    G.Open = true;
  }
  G.Cv.notify_all();
  for (auto& T : Busy) T.join();
  EXPECT_EQ(Status, (std::vector<int>{200, 200}));
  EXPECT_EQ(G.MaxInside, 2);
  EXPECT_EQ(H.ActiveCount(), 0);
  // Both finished modules have gone back to the pool as inactive.
  EXPECT_EQ(H.InactiveCount(), 2);
  // Pooled modules serve the next requests.
  TWebResponse Again;
  H.HandleRequest(Req, Again);
  EXPECT_EQ(Again.Content(), "done");
  // The next request reused a pooled module, so the inactive count does not grow.
  EXPECT_EQ(H.InactiveCount(), 2);
  // G lives on this test's stack, so the global must not point at it after the test returns.
  Gate = nullptr;
}

// At most 32 requests are handled at once; one more waits 5 s for a module before its 503.
TEST(WebRequestHandler, DefaultLimitIs32AndTheWaitFiveSeconds) {
  EXPECT_EQ(TWebRequestHandler().MaxConnections(), 32);
  EXPECT_EQ(TWebRequestHandler::DefaultModuleWaitTimeout, std::chrono::seconds(5));
}

// With no module class set, the handler has nothing to build and answers 500.
TEST(WebRequestHandler, NoModuleClassIs500) {
  TWebRequestHandler H;
  TWebRequest Req = Request("GET", "/");
  TWebResponse Resp;
  H.HandleRequest(Req, Resp);
  EXPECT_EQ(Resp.StatusCode(), 500);
}

}  // namespace
