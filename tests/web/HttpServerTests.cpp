// The HTTP server bridge over real loopback sockets: activation, bindings, keep-alive,
// pipelining, request framing and the limits that protect it from clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "AllocationProbe.h"
#include "WebTestSupport.h"
#include "web/http/HttpSocket.h"
#include "web/http/IdHTTPWebBrokerBridge.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A bare responder: echoes method, path and body size.
void Echo(TWebRequest& Request, TWebResponse& Response) {
  Response.SetContentType("text/plain");
  Response.SetContent(Request.Method() + " " + Request.PathInfo() + " " + std::to_string(Request.Content().size()));
}

class HttpServerTest : public ::testing::Test {
protected:
  void Start(THTTPRequestHandler Handler = Echo) {
    Server.Bindings().Clear();
    Server.Bindings().Add("127.0.0.1", 0);
    Server.SetRequestHandler(std::move(Handler));
    Server.SetActive(true);
    Port = Server.ListeningPorts().at(0);
  }
  void TearDown() override { Server.SetActive(false); }

  // Waits (bounded) until State holds.
  static bool WaitUntil(const std::function<bool()>& State, std::chrono::seconds Limit) {
    for (int I = 0; I < Limit.count() * 100; ++I) {
      if (State()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits (bounded) until the server serves N connections.
  bool WaitForConnections(int N, std::chrono::seconds Limit = std::chrono::seconds(5)) {
    return WaitUntil([&] { return Server.ConnectionCount() == N; }, Limit);
  }

  TIdHTTPWebBrokerBridge Server;
  uint16_t Port = 0;
};

// A port that nothing listens on right now.
uint16_t FreePort() {
  TIdHTTPWebBrokerBridge Probe;
  Probe.Bindings().Add("127.0.0.1", 0);
  Probe.SetActive(true);
  const uint16_t P = Probe.ListeningPorts().at(0);
  Probe.SetActive(false);
  return P;
}

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  Start();
  TRawClient C(Port);
  for (int I = 0; I < 3; ++I) {
    ASSERT_TRUE(C.Send("POST /x" + std::to_string(I) + " HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"));
    const THttpResult R = ParseHttpResponse(C.ReadResponse(std::chrono::seconds(20)));
    EXPECT_EQ(R.Status, 200);
    EXPECT_EQ(R.Body, "POST /x" + std::to_string(I) + " 3");
  }
  EXPECT_EQ(Server.ConnectionCount(), 1);
}

TEST_F(HttpServerTest, ChunkedBodyIsRead) {
  Start();
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                     "4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n"));
  bool Closed = false;
  EXPECT_EQ(ParseHttpResponse(C.ReadUntilClosed(std::chrono::seconds(20), Closed)).Body, "POST /c 6");
}

TEST_F(HttpServerTest, BodyUpToTheLimitIsAcceptedBeyondItIs413) {
  Start();
  const std::string Max(TIdHTTPWebBrokerBridge::MaxContentSize, 'a');
  const THttpResult Ok = HttpRequest(Port, "POST", "/big", Max);
  EXPECT_EQ(Ok.Status, 200);
  EXPECT_EQ(Ok.Body, "POST /big " + std::to_string(Max.size()));

  const THttpResult TooBig = HttpRequest(Port, "POST", "/big", Max + "a");
  EXPECT_EQ(TooBig.Status, 413);

  // Announced but not sent: refused on the header alone, and the connection is closed.
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 100000000\r\n\r\n"));
  bool Closed = false;
  const std::string Raw = C.ReadUntilClosed(std::chrono::seconds(20), Closed);
  EXPECT_THAT(Raw, StartsWith("HTTP/1.1 413"));
  EXPECT_TRUE(Closed);
}

TEST_F(HttpServerTest, ExpectContinueGetsTheGoAheadOrA413) {
  Start();
  {
    TRawClient C(Port);
    ASSERT_TRUE(C.Send("POST /e HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    EXPECT_THAT(C.ReadResponse(std::chrono::seconds(20)), StartsWith("HTTP/1.1 100 Continue"));
    ASSERT_TRUE(C.Send("xy"));
    EXPECT_EQ(ParseHttpResponse(C.ReadResponse(std::chrono::seconds(20))).Body, "POST /e 2");
  }
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("POST /e HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2000000\r\n\r\n"));
  EXPECT_THAT(C.ReadResponse(std::chrono::seconds(20)), StartsWith("HTTP/1.1 413"));
}

TEST_F(HttpServerTest, OversizedHeadersAre431) {
  Start();
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(TIdHTTPWebBrokerBridge::MaxHeaderSize, 'x') +
                     "\r\n\r\n"));
  bool Closed = false;
  EXPECT_THAT(C.ReadUntilClosed(std::chrono::seconds(20), Closed), StartsWith("HTTP/1.1 431"));
  EXPECT_TRUE(Closed);
}

TEST_F(HttpServerTest, MalformedRequestIs400) {
  Start();
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("THIS IS NOT HTTP\r\n\r\n"));
  bool Closed = false;
  EXPECT_THAT(C.ReadUntilClosed(std::chrono::seconds(20), Closed), StartsWith("HTTP/1.1 400"));
  EXPECT_TRUE(Closed);
}

TEST_F(HttpServerTest, SilentClientIsCutOffAfterTheReadTimeout) {
  Server.SetReadTimeout(std::chrono::milliseconds(300));
  Start();
  TRawClient C(Port);
  ASSERT_TRUE(WaitForConnections(1));
  bool Closed = false;
  EXPECT_EQ(C.ReadUntilClosed(std::chrono::seconds(20), Closed), "");
  EXPECT_TRUE(Closed);
  EXPECT_TRUE(WaitForConnections(0));
}

TEST_F(HttpServerTest, TricklingClientIsCutOffBeforeItsRequestIsWhole) {
  // The timeout covers the whole request, not each read: a byte now and then does not keep
  // the connection.
  Server.SetReadTimeout(std::chrono::milliseconds(500));
  Start();
  TRawClient C(Port);
  const std::string Request = "GET / HTTP/1.1\r\nHost: h\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
  bool Cut = false;
  for (char Ch : Request) {
    if (!C.Send(std::string(1, Ch))) {
      Cut = true;
      break;
    }
    bool Closed = false;
    const std::string Got = C.ReadUntilClosed(std::chrono::milliseconds(50), Closed);
    if (Closed) {
      EXPECT_EQ(Got, "");
      Cut = true;
      break;
    }
  }
  EXPECT_TRUE(Cut);
}

TEST_F(HttpServerTest, IdleKeepAliveConnectionIsClosedAfterTheReadTimeout) {
  Server.SetReadTimeout(std::chrono::milliseconds(300));
  Start();
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(ParseHttpResponse(C.ReadResponse(std::chrono::seconds(20))).Status, 200);
  bool Closed = false;
  C.ReadUntilClosed(std::chrono::seconds(20), Closed);
  EXPECT_TRUE(Closed);
}

// A handler that holds requests to /hold until the gate opens, so that tests can keep
// connections busy with a request.
struct TGate {
  std::mutex Lock;
  std::condition_variable Cv;
  bool Open = false;
  int Held = 0;
  void Release() {
    std::lock_guard<std::mutex> G(Lock);
    Open = true;
    Cv.notify_all();
  }
  bool WaitHeld(int N) {
    std::unique_lock<std::mutex> G(Lock);
    return Cv.wait_for(G, std::chrono::seconds(20), [&] { return Held >= N; });
  }
  THTTPRequestHandler Handler() {
    return [this](TWebRequest& Request, TWebResponse& Response) {
      if (Request.PathInfo() == "/hold") {
        std::unique_lock<std::mutex> G(Lock);
        ++Held;
        Cv.notify_all();
        Cv.wait_for(G, std::chrono::seconds(20), [&] { return Open; });
      }
      Echo(Request, Response);
    };
  }
};

TEST_F(HttpServerTest, ConnectionsBeyondTheCapAreRefusedWhenEveryOneIsBusy) {
  TGate Gate;
  Server.SetMaxConnections(2);
  Start(Gate.Handler());
  TRawClient A(Port), B(Port);
  ASSERT_TRUE(A.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(B.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(Gate.WaitHeld(2));
  TRawClient Third(Port);
  bool Closed = false;
  const std::string Raw = Third.ReadUntilClosed(std::chrono::seconds(20), Closed);
  EXPECT_THAT(Raw, StartsWith("HTTP/1.1 503"));
  EXPECT_TRUE(Closed);
  // The two busy connections are answered and go on.
  Gate.Release();
  EXPECT_EQ(ParseHttpResponse(A.ReadResponse(std::chrono::seconds(20))).Body, "GET /hold 0");
  EXPECT_EQ(ParseHttpResponse(B.ReadResponse(std::chrono::seconds(20))).Body, "GET /hold 0");
  ASSERT_TRUE(A.Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(ParseHttpResponse(A.ReadResponse(std::chrono::seconds(20))).Body, "GET /a 0");
}

TEST_F(HttpServerTest, AtTheCapANewConnectionDisplacesTheLongestWaitingOne) {
  TGate Gate;
  Server.SetMaxConnections(3);
  Start(Gate.Handler());
  // Busy with a request: never displaced.
  TRawClient Busy(Port);
  ASSERT_TRUE(Busy.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(Gate.WaitHeld(1));
  // Oldest waiting: half a header. Then an idle keep-alive connection.
  TRawClient Slow(Port);
  ASSERT_TRUE(Slow.Send("GET /slow HTTP/1.1\r\nHo"));
  ASSERT_TRUE(WaitForConnections(2));
  TRawClient Idle(Port);
  ASSERT_TRUE(Idle.Send("GET /i HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(ParseHttpResponse(Idle.ReadResponse(std::chrono::seconds(20))).Body, "GET /i 0");
  ASSERT_TRUE(WaitForConnections(3));

  // The cap is reached: the newcomer is served, the slow client goes.
  EXPECT_EQ(HttpRequest(Port, "GET", "/new").Body, "GET /new 0");
  bool Closed = false;
  EXPECT_EQ(Slow.ReadUntilClosed(std::chrono::seconds(20), Closed), "");
  EXPECT_TRUE(Closed);
  // Next in line: the idle keep-alive connection, once the cap is reached again.
  TRawClient Filler(Port);
  ASSERT_TRUE(WaitForConnections(3));
  TRawClient Second(Port);
  ASSERT_TRUE(Second.Send("GET /second HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(ParseHttpResponse(Second.ReadResponse(std::chrono::seconds(20))).Body, "GET /second 0");
  Idle.ReadUntilClosed(std::chrono::seconds(20), Closed);
  EXPECT_TRUE(Closed);
  Gate.Release();
  EXPECT_EQ(ParseHttpResponse(Busy.ReadResponse(std::chrono::seconds(20))).Body, "GET /hold 0");
}

// Many clients that trickle header bytes hold every connection they can get; a normal client
// still gets its answers, because it displaces the one that has waited longest.
TEST_F(HttpServerTest, TricklingClientsDoNotLockOutANormalClient) {
  constexpr int Tricklers = 300;
  constexpr int Calls = 40;
  Start();
  std::atomic<bool> Done{false};
  std::atomic<int> Connects{0};
  std::thread Attack([&] {
    const std::string Head = "GET /slow HTTP/1.1\r\nHost: h\r\nX-Slow: ";
    std::vector<TSocketHandle> Socks(Tricklers, InvalidSocket);
    std::vector<size_t> Sent(Tricklers, 0);
    while (!Done) {
      for (int I = 0; I < Tricklers && !Done; ++I) {
        // Displaced or cut off: come back at once, as an attacker would.
        if (Socks[I] != InvalidSocket &&
            SocketWaitReadable(Socks[I], std::chrono::milliseconds(0)) != TSocketStatus::TimedOut) {
          SocketClose(Socks[I]);
          Socks[I] = InvalidSocket;
        }
        if (Socks[I] == InvalidSocket) {
          Socks[I] = SocketConnect("127.0.0.1", Port);
          Sent[I] = 0;
          ++Connects;
          continue;
        }
        const char Byte = Sent[I] < Head.size() ? Head[Sent[I]] : 's';
        if (SocketSendAll(Socks[I], &Byte, 1) == TSocketStatus::Ok) ++Sent[I];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (TSocketHandle S : Socks) SocketClose(S);
  });
  // Every trickler has connected once; the cap (256) is full.
  for (int I = 0; I < 2000 && Connects < Tricklers; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int Answered = 0;
  for (int I = 0; I < Calls; ++I)
    if (HttpRequest(Port, "GET", "/normal").Status == 200) ++Answered;
  Done = true;
  Attack.join();
  EXPECT_GE(Connects.load(), Tricklers);
  EXPECT_GE(Answered * 100, Calls * 95) << Answered << " of " << Calls << " answered";
}

TEST_F(HttpServerTest, HeaderDeadlineIsShorterThanTheRequestDeadline) {
  // The cut-offs below must come long before the request deadline, so that a header deadline
  // that were the request's would show.
  Server.SetHeaderTimeout(std::chrono::milliseconds(400));
  Server.SetReadTimeout(std::chrono::seconds(30));
  const auto WellBeforeTheRequestDeadline = std::chrono::seconds(10);
  Start();
  {
    // A header that takes longer than its deadline: cut off without an answer.
    TRawClient C(Port);
    ASSERT_TRUE(C.Send("GET / HTTP/1.1\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    C.Send("Host: h\r\n");
    bool Closed = false;
    EXPECT_EQ(C.ReadUntilClosed(WellBeforeTheRequestDeadline, Closed), "");
    EXPECT_TRUE(Closed);
  }
  // A body that takes longer than the header deadline (but not the request's): served.
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nab"));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_TRUE(C.Send("cd"));
  EXPECT_EQ(ParseHttpResponse(C.ReadResponse(std::chrono::seconds(20))).Body, "POST /b 4");
  // Waiting for the next request on the kept-alive connection is bounded by the header deadline.
  bool Closed = false;
  C.ReadUntilClosed(WellBeforeTheRequestDeadline, Closed);
  EXPECT_TRUE(Closed);
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Start();
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\nPOST /2 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nxy"
                     "GET /3 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  bool Closed = false;
  const std::string Raw = C.ReadUntilClosed(std::chrono::seconds(20), Closed);
  EXPECT_TRUE(Closed);
  const size_t P1 = Raw.find("GET /1 0"), P2 = Raw.find("POST /2 2"), P3 = Raw.find("GET /3 0");
  ASSERT_NE(P1, std::string::npos);
  ASSERT_NE(P2, std::string::npos);
  ASSERT_NE(P3, std::string::npos);
  EXPECT_LT(P1, P2);
  EXPECT_LT(P2, P3);
}

// Framing of request bodies: transfer codings, chunk extensions and trailers.
TEST_F(HttpServerTest, TransferCodingsAndChunkFraming) {
  const std::string Ext(TIdHTTPWebBrokerBridge::MaxHeaderSize, 'e');
  struct TCase {
    const char* Name;
    std::string Head;  // after the request line and Host
    std::string Body;
    int Status;
    std::string Echoed;  // body of a 200 answer
  } Cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n", 200, "POST /t 3"},
      {"chunked in capitals, extension and trailer", "Transfer-Encoding: CHUNKED\r\n",
       "3;name=value\r\nabc\r\n1\r\nd\r\n0\r\nX-Trailer: 1\r\n\r\n", 200, "POST /t 4"},
      {"gzip", "Transfer-Encoding: gzip\r\n", "", 501, ""},
      {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", "3\r\nabc\r\n0\r\n\r\n", 501, ""},
      {"identity", "Transfer-Encoding: identity\r\nContent-Length: 0\r\n", "", 400, ""},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", 400, ""},
      {"chunked beside Content-Length", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "0\r\n\r\n", 400, ""},
      {"differing Content-Lengths", "Content-Length: 3\r\nContent-Length: 4\r\n", "abcd", 400, ""},
      {"Content-Length not a number", "Content-Length: 3x\r\n", "abc", 400, ""},
      {"bad chunk size", "Transfer-Encoding: chunked\r\n", "3g\r\nabc\r\n0\r\n\r\n", 400, ""},
      {"chunk without its CR LF", "Transfer-Encoding: chunked\r\n", "3\r\nabcX\r\n0\r\n\r\n", 400, ""},
      {"chunk extensions beyond the header limit", "Transfer-Encoding: chunked\r\n",
       "1;" + Ext.substr(0, 9000) + "\r\na\r\n1;" + Ext.substr(0, 9000) + "\r\nb\r\n0\r\n\r\n", 431, ""},
      {"trailers beyond the header limit", "Transfer-Encoding: chunked\r\n",
       "1\r\na\r\n0\r\nX-A: " + Ext.substr(0, 9000) + "\r\nX-B: " + Ext.substr(0, 9000) + "\r\n\r\n", 431, ""},
      {"chunks beyond the body limit", "Transfer-Encoding: chunked\r\n", "100001\r\n", 413, ""},
      {"folded header line", "X-A: 1\r\n  folded\r\n", "", 400, ""},
  };
  Start();
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRawClient C(Port);
    ASSERT_TRUE(C.Send("POST /t HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + Case.Head + "\r\n" + Case.Body));
    bool Closed = false;
    const THttpResult R = ParseHttpResponse(C.ReadUntilClosed(std::chrono::seconds(20), Closed));
    EXPECT_EQ(R.Status, Case.Status);
    if (Case.Status == 200) {
      EXPECT_EQ(R.Body, Case.Echoed);
    }
    EXPECT_TRUE(Closed);
  }
  // A transfer coding in an HTTP/1.0 request is refused too.
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("POST /t HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"));
  bool Closed = false;
  EXPECT_EQ(ParseHttpResponse(C.ReadUntilClosed(std::chrono::seconds(20), Closed)).Status, 400);
}

TEST_F(HttpServerTest, ExpectContinueWithAChunkedBody) {
  Start();
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("POST /e HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"));
  EXPECT_THAT(C.ReadResponse(std::chrono::seconds(20)), StartsWith("HTTP/1.1 100 Continue"));
  ASSERT_TRUE(C.Send("2\r\nxy\r\n0\r\n\r\n"));
  EXPECT_EQ(ParseHttpResponse(C.ReadResponse(std::chrono::seconds(20))).Body, "POST /e 2");
}

TEST_F(HttpServerTest, FinishedConnectionsAreReleasedAtOnce) {
  Start();
  for (int I = 0; I < 50; ++I) ASSERT_EQ(HttpRequest(Port, "GET", "/n").Status, 200) << I;
  EXPECT_TRUE(WaitForConnections(0));
  // A client that closes its end without a request is released too.
  { TRawClient Gone(Port); }
  EXPECT_TRUE(WaitForConnections(0));
}

TEST_F(HttpServerTest, StoppingAnswersTheRequestInHandFirst) {
  TGate Gate;
  Start(Gate.Handler());
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(Gate.WaitHeld(1));
  std::thread Opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Gate.Release();
  });
  Server.SetActive(false);
  Opener.join();
  bool Closed = false;
  const THttpResult R = ParseHttpResponse(C.ReadUntilClosed(std::chrono::seconds(20), Closed));
  EXPECT_EQ(R.Body, "GET /hold 0");
  EXPECT_EQ(R.Headers.count("connection") ? R.Headers.at("connection") : "", "close");
  EXPECT_TRUE(Closed);
}

// The server begins to stop while the answer of a handled request is still being sent (the
// client has not read it yet): the answer arrives whole, as the client takes it within the stop's
// grace.
TEST_F(HttpServerTest, StoppingSendsAHandledRequestsAnswerWhole) {
  // Larger than what the loopback's socket buffers take, so that the send is still going on, and
  // small enough that a busy machine reads it well within the grace.
  const std::string Big(8 * 1024 * 1024, 'b');
  std::atomic<bool> Returned{false};
  Server.Bindings().Add("127.0.0.1", 0);
  Server.SetRequestHandler([&](TWebRequest&, TWebResponse& Response) {
    Response.SetContent(Big);
    Returned = true;
  });
  Server.SetActive(true);
  Port = Server.ListeningPorts().at(0);
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"));
  for (int I = 0; I < 2000 && !Returned; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Returned);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread Stopper([&] { Server.SetActive(false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bool Closed = false;
  const THttpResult R = ParseHttpResponse(C.ReadUntilClosed(std::chrono::seconds(60), Closed));
  Stopper.join();
  EXPECT_EQ(R.Status, 200);
  EXPECT_EQ(R.Body.size(), Big.size());
  EXPECT_TRUE(Closed);
}

// Once the server stops, an answer that its client leaves unread gets StopGrace, not its own
// deadline (ReadTimeout, left at its 30 s): the stop ends well before that deadline would allow.
// The answer is being sent and stuck when the stop begins; or its handler still runs then, and
// the answer begins after.
TEST_F(HttpServerTest, StoppingGivesAnAnswerItsClientLeavesUnreadOnlyTheGrace) {
  static_assert(TIdHTTPWebBrokerBridge::StopGrace * 3 < TIdHTTPWebBrokerBridge::DefaultReadTimeout);
  ASSERT_EQ(Server.ReadTimeout(), TIdHTTPWebBrokerBridge::DefaultReadTimeout);
  // Before the answer's own deadline could end it, with room for a busy machine.
  const auto WellBeforeTheAnswersDeadline = TIdHTTPWebBrokerBridge::DefaultReadTimeout * 2 / 3;
  // Far more than the socket buffers take.
  const std::string Unread(32 * 1024 * 1024, 'u');
  struct {
    const char* Name;
    bool HandlerRunsIntoTheStop;
  } const Cases[] = {
      {"answer stuck when the stop begins", false},
      {"handler still running when the stop begins", true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TGate Gate;
    Start([&](TWebRequest& Request, TWebResponse& Response) {
      Gate.Handler()(Request, Response);
      Response.SetContent(Unread);
    });
    TRawClient C(Port);
    ASSERT_TRUE(C.Send(std::string("GET ") + (Case.HandlerRunsIntoTheStop ? "/hold" : "/now") +
                       " HTTP/1.1\r\nHost: h\r\n\r\n"));
    std::future<void> Stopped;
    auto BeginStop = [&] { Stopped = std::async(std::launch::async, [&] { Server.SetActive(false); }); };
    if (Case.HandlerRunsIntoTheStop) {
      ASSERT_TRUE(Gate.WaitHeld(1));
      BeginStop();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Gate.Release();
    }
    // The answer has begun; before the stop, it is seen stuck: still being sent a second later.
    bool Closed = false;
    ASSERT_EQ(C.ReadAtMost(1, std::chrono::seconds(20), Closed).size(), 1u);
    if (!Case.HandlerRunsIntoTheStop) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ASSERT_EQ(Server.ConnectionCount(), 1);
      BeginStop();
    }
    EXPECT_EQ(Stopped.wait_for(WellBeforeTheAnswersDeadline), std::future_status::ready);
    Stopped.get();
    // The client sees its connection end, the answer cut short.
    EXPECT_LT(C.ReadUntilClosed(std::chrono::seconds(20), Closed).size(), Unread.size());
    EXPECT_TRUE(Closed);
  }
}

// The grace runs from the later of the stop's start and the answer's own. Two answers in one
// stop, each left unread for a while: one stuck since longer than the grace before the stop, read
// 1.5 s into it; one whose handler returns after the grace counted from the stop's start has
// passed, read 1 s after that. Both arrive whole. Counted from the answer's start only, the first
// would have no grace left when the stop begins; counted from the stop's start only, the second
// would have none when it begins. The answers are several times what the socket buffers hold
// (under 300 KB here), so that neither can arrive whole before its client reads; and small, so
// that a busy machine reads each well within the 3.5 s or more that its grace leaves (under
// Wine, on a loaded machine, 8 MiB took about 3 s).
TEST_F(HttpServerTest, StopGraceRunsFromTheLaterOfTheStopsStartAndTheAnswers) {
  using std::chrono::seconds;
  constexpr auto Grace = TIdHTTPWebBrokerBridge::StopGrace;
  static_assert(Grace > seconds(4));
  ASSERT_EQ(Server.ReadTimeout(), TIdHTTPWebBrokerBridge::DefaultReadTimeout);
  const std::string Big(2 * 1024 * 1024, 'b');
  TGate Gate;
  std::atomic<bool> LateReturned{false};
  Start([&](TWebRequest& Request, TWebResponse& Response) {
    Gate.Handler()(Request, Response);
    Response.SetContent(Big);
    if (Request.PathInfo() == "/hold") LateReturned = true;
  });
  // Reads the rest of an answer whose first byte has been read, until the server closes.
  auto ReadTheRest = [&](TRawClient& C, const std::string& First) {
    bool Closed = false;
    const THttpResult R = ParseHttpResponse(First + C.ReadUntilClosed(seconds(60), Closed));
    EXPECT_EQ(R.Status, 200);
    EXPECT_EQ(R.Body.size(), Big.size());
    EXPECT_TRUE(Closed);
  };
  TRawClient Early(Port), Late(Port);
  ASSERT_TRUE(Early.Send("GET /early HTTP/1.1\r\nHost: h\r\n\r\n"));
  bool Closed = false;
  const std::string EarlyFirst = Early.ReadAtMost(1, seconds(20), Closed);
  ASSERT_EQ(EarlyFirst.size(), 1u);
  ASSERT_TRUE(Late.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(Gate.WaitHeld(1));
  std::this_thread::sleep_for(Grace + seconds(1));
  const auto StopStart = std::chrono::steady_clock::now();
  std::future<void> Stopped = std::async(std::launch::async, [&] { Server.SetActive(false); });
  {
    SCOPED_TRACE("the answer stuck since before the stop");
    std::this_thread::sleep_until(StopStart + std::chrono::milliseconds(1500));
    ReadTheRest(Early, EarlyFirst);
  }
  {
    SCOPED_TRACE("the answer whose handler returns late in the stop");
    std::this_thread::sleep_until(StopStart + Grace + seconds(1));
    Gate.Release();
    for (int I = 0; I < 2000 && !LateReturned; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(LateReturned);
    std::this_thread::sleep_for(seconds(1));
    ReadTheRest(Late, "");
  }
  EXPECT_EQ(Stopped.wait_for(seconds(60)), std::future_status::ready);
}

// At the cap, a connection whose next requests have arrived (pipelined, read or still in the
// socket) is not displaced by newcomers, even while it is between two requests.
TEST_F(HttpServerTest, ARequestThatHasArrivedIsNeverDisplaced) {
  // Fewer bytes than one receive takes, so that the server has every request from the start.
  constexpr int Requests = 500;
  TGate Gate;
  Server.SetMaxConnections(2);
  Start(Gate.Handler());
  // One connection busy with a request: the other one is the only one that could be displaced.
  TRawClient Busy(Port);
  ASSERT_TRUE(Busy.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(Gate.WaitHeld(1));
  TRawClient Pipelined(Port);
  ASSERT_TRUE(WaitForConnections(2));
  std::string Burst;
  for (int I = 1; I < Requests; ++I) Burst += "GET /p HTTP/1.1\r\nHost: h\r\n\r\n";
  Burst += "GET /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(Pipelined.Send(Burst));
  // Newcomers, one after the other, for as long as the requests are answered.
  std::atomic<bool> Done{false};
  std::atomic<int> Newcomers{0};
  std::thread Churn([&] {
    while (!Done) {
      SocketClose(SocketConnect("127.0.0.1", Port));
      ++Newcomers;
    }
  });
  bool Closed = false;
  const std::string Raw = Pipelined.ReadUntilClosed(std::chrono::seconds(60), Closed);
  int Answered = 0;
  for (size_t P = Raw.find("GET /p 0"); P != std::string::npos; P = Raw.find("GET /p 0", P + 1)) ++Answered;
  Done = true;
  Churn.join();
  Gate.Release();
  EXPECT_EQ(Answered, Requests) << Newcomers.load() << " newcomers";
}

// Connections that send a head and then trickle their body hold every place; once their body
// has had its grace period at less than the minimum rate, a newcomer displaces one of them.
TEST_F(HttpServerTest, SlowBodiesAreDisplacedAtTheCap) {
  using TStep = TIdHTTPWebBrokerBridge::TReceiveStep;
  const std::string Head = "POST /slow HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\nab";
  // What the server has taken off the slow connections' sockets (counted until the newcomers
  // come).
  std::atomic<size_t> Taken{0};
  std::atomic<bool> Counting{true};
  Server.SetReceiveHook([&](TStep Step, size_t Received) {
    if (Step == TStep::Received && Counting) Taken += Received;
  });
  Server.SetMaxConnections(3);
  // The slow bodies end by displacement here, never by the read deadline.
  Server.SetReadTimeout(std::chrono::seconds(120));
  Start();
  const auto Sent = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<TRawClient>> Slow;
  for (int I = 0; I < 3; ++I) {
    Slow.push_back(std::make_unique<TRawClient>(Port));
    ASSERT_TRUE(Slow.back()->Send(Head));
  }
  ASSERT_TRUE(WaitForConnections(3));
  ASSERT_TRUE(WaitUntil([&] { return Taken == 3 * Head.size(); }, std::chrono::seconds(20)));
  // One more byte each, taken too: no input waits in their sockets, which would spare them.
  for (auto& S : Slow) S->Send("c");
  ASSERT_TRUE(WaitUntil([&] { return Taken == 3 * (Head.size() + 1); }, std::chrono::seconds(20)));
  Counting = false;
  // A newcomer is refused until the bodies have had their grace time at less than the minimum
  // rate (and each thread waits for input again); a refused newcomer displaces nothing. Then
  // one newcomer is served.
  THttpResult Newcomer;
  int Refused = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        Newcomer = HttpRequest(Port, "GET", "/normal");
        if (Newcomer.Status == 503) ++Refused;
        return Newcomer.Status != 503;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(Newcomer.Body, "GET /normal 0");
  // Not before the grace time: the first body began after its head was sent.
  EXPECT_GE(std::chrono::steady_clock::now() - Sent, TIdHTTPWebBrokerBridge::GraceTime);
  std::printf("newcomers refused before one was served: %d\n", Refused);
  int Displaced = 0;
  for (auto& S : Slow) {
    bool Closed = false;
    EXPECT_EQ(S->ReadUntilClosed(std::chrono::milliseconds(500), Closed), "");
    if (Closed) ++Displaced;
  }
  EXPECT_EQ(Displaced, 1);
}

// The threads that served a burst of connections stay and wait in accept for the next burst,
// up to 64 of them for a listener; the others end with their connections.
TEST_F(HttpServerTest, AtMost64ThreadsStayWaitingAfterABurst) {
  constexpr int Burst = 100;
  Start();
  {
    std::vector<std::unique_ptr<TRawClient>> Clients;
    for (int I = 0; I < Burst; ++I) Clients.push_back(std::make_unique<TRawClient>(Port));
    ASSERT_TRUE(WaitForConnections(Burst, std::chrono::seconds(60)));
    // A thread for each connection, and more waiting for the next.
    EXPECT_GT(Server.ThreadCount(), Burst);
  }
  ASSERT_TRUE(WaitForConnections(0, std::chrono::seconds(60)));
  // Every thread is done with its connection: it waits in accept, or it has ended.
  ASSERT_TRUE(WaitUntil([&] { return Server.ThreadCount() == Server.WaitingThreadCount(); }, std::chrono::seconds(60)));
  EXPECT_EQ(Server.WaitingThreadCount(), 64);
}

TEST_F(HttpServerTest, HandlerExceptionIs500AndTheServerGoesOn) {
  Server.Bindings().Add("127.0.0.1", 0);
  Server.SetRequestHandler([](TWebRequest& Request, TWebResponse& Response) {
    if (Request.PathInfo() == "/throw") throw std::runtime_error("boom");
    Response.SetContent("fine");
  });
  Server.SetActive(true);
  Port = Server.ListeningPorts().at(0);
  const THttpResult R = HttpRequest(Port, "GET", "/throw");
  EXPECT_EQ(R.Status, 500);
  EXPECT_THAT(R.Body, Not(HasSubstr("boom")));
  EXPECT_EQ(HttpRequest(Port, "GET", "/ok").Body, "fine");
}

TEST_F(HttpServerTest, DeactivationClosesOpenConnectionsAndReactivationWorks) {
  Start();
  for (int Round = 0; Round < 5; ++Round) {
    SCOPED_TRACE(Round);
    TRawClient Idle(Port), Partial(Port);
    ASSERT_TRUE(Partial.Send("GET / HTTP/1.1\r\nHo"));
    ASSERT_TRUE(WaitForConnections(2));
    Server.SetActive(false);
    EXPECT_FALSE(Server.Active());
    EXPECT_EQ(Server.ConnectionCount(), 0);
    bool Closed = false;
    Idle.ReadUntilClosed(std::chrono::seconds(20), Closed);
    EXPECT_TRUE(Closed);
    Partial.ReadUntilClosed(std::chrono::seconds(20), Closed);
    EXPECT_TRUE(Closed);
    EXPECT_EQ(HttpRequest(Port, "GET", "/").Status, 0);

    Server.SetActive(true);
    Port = Server.ListeningPorts().at(0);
    EXPECT_EQ(HttpRequest(Port, "GET", "/again").Body, "GET /again 0");
  }
}

std::string Repeat(const std::string& S, int N) {
  std::string R;
  for (int I = 0; I < N; ++I) R += S;
  return R;
}

// A client that takes its answers slowly: a thread that reads a little at a time until it is
// told to stop or the server closes the connection.
class TSlowReader {
public:
  TSlowReader(TRawClient& AClient, size_t ABytes, std::chrono::milliseconds AEvery)
      : Thread([this, &AClient, ABytes, AEvery] {
          while (!Stop) {
            bool Closed = false;
            Read += AClient.ReadAtMost(ABytes, AEvery, Closed).size();
            if (Closed) {
              SawClose = true;
              return;
            }
            std::this_thread::sleep_for(AEvery);
          }
        }) {}
  ~TSlowReader() {
    Stop = true;
    Thread.join();
  }
  std::atomic<bool> Stop{false};
  std::atomic<bool> SawClose{false};
  std::atomic<size_t> Read{0};

private:
  std::thread Thread;
};

// An answer far larger than what the loopback's socket buffers take, so that its sending lasts
// as long as the client's reading: at the pace below, some 50 s.
const std::string HugeAnswer(64 * 1024 * 1024, 'h');
// The pace of a slow reader: fast enough that the server can hand over part of the answer more
// often than its deadline comes, as a client that takes a little now and then.
constexpr size_t SlowReadBytes = 64 * 1024;
constexpr std::chrono::milliseconds SlowReadEvery{50};

// An answer must be taken within the request deadline of the moment its sending began: a client
// that takes a little now and then cannot hold the connection, and its thread, for longer.
TEST_F(HttpServerTest, AnAnswerNotTakenInTimeIsCutOff) {
  Server.SetReadTimeout(std::chrono::milliseconds(2000));
  Start([](TWebRequest&, TWebResponse& Response) { Response.SetContent(HugeAnswer); });
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("GET /huge HTTP/1.1\r\nHost: h\r\n\r\n"));
  TSlowReader Reader(C, SlowReadBytes, SlowReadEvery);
  // The connection is counted and its answer has begun; at the reader's pace the answer would
  // take some 50 s, and the deadline ends it after 2 s.
  ASSERT_TRUE(WaitForConnections(1));
  while (Reader.Read == 0 && !Reader.SawClose) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(WaitForConnections(0, std::chrono::seconds(20)));
  EXPECT_LT(Reader.Read.load(), HugeAnswer.size());
}

// Stopping the server while a client takes an answer slowly ends once the answer's deadline has
// passed: the stop does not wait for the client.
TEST_F(HttpServerTest, StoppingWithASlowReaderEndsAtTheAnswersDeadline) {
  Server.SetReadTimeout(std::chrono::milliseconds(2000));
  Start([](TWebRequest&, TWebResponse& Response) { Response.SetContent(HugeAnswer); });
  auto C = std::make_unique<TRawClient>(Port);
  ASSERT_TRUE(C->Send("GET /huge HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto Reader = std::make_unique<TSlowReader>(*C, SlowReadBytes, SlowReadEvery);
  while (Reader->Read == 0 && !Reader->SawClose) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::promise<void> Stopped;
  std::thread Stopper([&] {
    Server.SetActive(false);
    Stopped.set_value();
  });
  EXPECT_EQ(Stopped.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_LT(Reader->Read.load(), HugeAnswer.size());
  // The client goes (a stop that waits for it ends then too).
  Reader.reset();
  C.reset();
  Stopper.join();
}

// What a TFailingWaits makes fail: the waits for room to send, or those for input.
enum class TWaitFor { Room, Input };

// While one lives, every wait of its kind fails, as a wait fails when the system cannot make it:
// natively the process's poll is replaced for those waits (failing with Error); on Windows the
// select (waits for room) or the WSAPoll (waits for input) that the executable imports. Test
// clients must not wait for input meanwhile.
class TFailingWaits {
public:
  explicit TFailingWaits(TWaitFor AKind, int AError = ENOMEM);
  ~TFailingWaits() { Failing = false; }
  // The waits that failed so far.
  int Count() const { return Failed; }

  static bool Fails(TWaitFor Wait) { return Failing && Kind == Wait; }

  static inline std::atomic<bool> Failing{false};
  static inline std::atomic<TWaitFor> Kind{TWaitFor::Room};
  static inline std::atomic<int> Error{ENOMEM};
  static inline std::atomic<int> Failed{0};
};

#ifdef _WIN32
}  // namespace

// The executable's import slots of select and WSAPoll, by their symbols' names (stdcall names
// carry their size on 32 bits).
#ifdef _WIN64
extern "C" decltype(&::select) ImportedSelect __asm__("__imp_select");
extern "C" decltype(&::WSAPoll) ImportedWSAPoll __asm__("__imp_WSAPoll");
#else
extern "C" decltype(&::select) ImportedSelect __asm__("__imp__select@20");
extern "C" decltype(&::WSAPoll) ImportedWSAPoll __asm__("__imp__WSAPoll@12");
#endif

namespace {

decltype(&::select) RealSelect = nullptr;
decltype(&::WSAPoll) RealWSAPoll = nullptr;

int WSAAPI FailingSelect(int N, fd_set* Read, fd_set* Write, fd_set* Except, timeval* Timeout) {
  if (TFailingWaits::Fails(TWaitFor::Room) && Write) {
    ++TFailingWaits::Failed;
    WSASetLastError(WSAENOBUFS);
    return SOCKET_ERROR;
  }
  return RealSelect(N, Read, Write, Except, Timeout);
}

int WSAAPI FailingWSAPoll(WSAPOLLFD* Fds, ULONG N, INT Timeout) {
  if (TFailingWaits::Fails(TWaitFor::Input) && N == 1 && (Fds[0].events & POLLRDNORM)) {
    ++TFailingWaits::Failed;
    WSASetLastError(WSAENOBUFS);
    return SOCKET_ERROR;
  }
  return RealWSAPoll(Fds, N, Timeout);
}

// Puts With in the import slot Slot, keeping what was there in Real.
template <class TFunction>
bool ReplaceImport(TFunction& Slot, TFunction With, TFunction& Real) {
  Real = Slot;
  DWORD Old = 0;
  if (!VirtualProtect(&Slot, sizeof(Slot), PAGE_READWRITE, &Old)) return false;
  Slot = With;
  VirtualProtect(&Slot, sizeof(Slot), Old, &Old);
  return true;
}

TFailingWaits::TFailingWaits(TWaitFor AKind, int) {
  // The slots are replaced once, for the rest of the run.
  static const bool Installed = ReplaceImport(ImportedSelect, &FailingSelect, RealSelect) &&
                                ReplaceImport(ImportedWSAPoll, &FailingWSAPoll, RealWSAPoll);
  EXPECT_TRUE(Installed);
  Failed = 0;
  Kind = AKind;
  Failing = true;
}
#else
TFailingWaits::TFailingWaits(TWaitFor AKind, int AError) {
  Failed = 0;
  Kind = AKind;
  Error = AError;
  Failing = true;
}

}  // namespace

extern "C" int poll(pollfd* Fds, nfds_t N, int Timeout) {
  if (N == 1 && ((TFailingWaits::Fails(TWaitFor::Room) && (Fds[0].events & POLLOUT)) ||
                 (TFailingWaits::Fails(TWaitFor::Input) && (Fds[0].events & POLLIN)))) {
    ++TFailingWaits::Failed;
    errno = TFailingWaits::Error;
    return -1;
  }
  using TPoll = int (*)(pollfd*, nfds_t, int);
  static const TPoll Real = reinterpret_cast<TPoll>(dlsym(RTLD_NEXT, "poll"));
  return Real(Fds, N, Timeout);
}

namespace {
#endif

// A wait for room to send that fails ends that connection: its answer is not offered again and
// again until its deadline (120 s here, far beyond what the test waits).
TEST_F(HttpServerTest, AFailedWaitForRoomToSendEndsTheConnection) {
  const std::string Big(8 * 1024 * 1024, 'f');
  Server.SetReadTimeout(std::chrono::seconds(120));
  Start([&](TWebRequest&, TWebResponse& Response) { Response.SetContent(Big); });
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("GET /f HTTP/1.1\r\nHost: h\r\n\r\n"));
  // The answer has begun; its client takes no more of it, so the server waits for room.
  bool Closed = false;
  ASSERT_EQ(C.ReadAtMost(1, std::chrono::seconds(20), Closed).size(), 1u);
  {
    TFailingWaits Failing(TWaitFor::Room);
    EXPECT_TRUE(WaitForConnections(0, std::chrono::seconds(30)));
    EXPECT_GT(Failing.Count(), 0);
  }
  EXPECT_LT(C.ReadUntilClosed(std::chrono::seconds(20), Closed).size(), Big.size());
  EXPECT_TRUE(Closed);
}

// A wait for input that fails ends that connection: it does not wait again and again, at once,
// until the head's deadline (120 s here, far beyond what the test waits). Its client has sent
// part of a head, so the server waits for the rest. Natively a wait that a signal interrupts is
// waited again, and the request, once whole, is answered.
TEST_F(HttpServerTest, AFailedWaitForInputEndsTheConnection) {
  struct TCase {
    int Error;
    bool Ends;
  };
  const std::vector<TCase> Cases = {
    {ENOMEM, true},
#ifndef _WIN32
    {EINTR, false},
#endif
  };
  Server.SetHeaderTimeout(std::chrono::seconds(120));
  Server.SetReadTimeout(std::chrono::seconds(120));
  Start();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Error);
    TRawClient C(Port);
    ASSERT_TRUE(C.Send("GET /f HTTP/1.1\r\nHost: h\r\n"));
    ASSERT_TRUE(WaitForConnections(1));
    {
      TFailingWaits Failing(TWaitFor::Input, Case.Error);
      if (Case.Ends) {
        EXPECT_TRUE(WaitForConnections(0, std::chrono::seconds(30)));
      } else {
        for (int I = 0; I < 3000 && Failing.Count() < 3; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(Server.ConnectionCount(), 1);
      }
      EXPECT_GT(Failing.Count(), 0);
    }
    if (Case.Ends) {
      bool Closed = false;
      EXPECT_EQ(C.ReadUntilClosed(std::chrono::seconds(20), Closed), "");
      EXPECT_TRUE(Closed);
    } else {
      ASSERT_TRUE(C.Send("\r\n"));
      EXPECT_EQ(ParseHttpResponse(C.ReadResponse(std::chrono::seconds(20))).Body, "GET /f 0");
    }
  }
}

// A client that pipelines requests and does not take the answers holds a connection blocked in
// sending. At the cap it is displaced once it has had the grace time at less than the minimum
// rate, after every connection that waits for a request head.
TEST_F(HttpServerTest, SlowReadersAreDisplacedAtTheCapAfterWaitingHeads) {
  Server.SetMaxConnections(3);
  Server.SetReadTimeout(std::chrono::seconds(20));
  const std::string Answer(HttpReceiveChunk, 'a');
  Start([&](TWebRequest& Request, TWebResponse& Response) {
    Response.SetContent(Request.PathInfo() == "/big" ? Answer : "GET " + Request.PathInfo());
  });
  // Far more answers than the socket buffers take, never read.
  const std::string Pipeline = Repeat("GET /big HTTP/1.1\r\nHost: h\r\n\r\n", 2000);
  std::vector<std::unique_ptr<TRawClient>> Readers;
  for (int I = 0; I < 2; ++I) {
    Readers.push_back(std::make_unique<TRawClient>(Port));
    ASSERT_TRUE(Readers.back()->Send(Pipeline));
  }
  TRawClient Idle(Port);
  ASSERT_TRUE(Idle.Send("GET /i HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(ParseHttpResponse(Idle.ReadResponse(std::chrono::seconds(20))).Body, "GET /i");
  ASSERT_TRUE(WaitForConnections(3));
  std::this_thread::sleep_for(TIdHTTPWebBrokerBridge::GraceTime + std::chrono::milliseconds(500));
  // The idle connection goes first, though the readers have stalled for longer.
  EXPECT_EQ(HttpRequest(Port, "GET", "/first").Body, "GET /first");
  bool Closed = false;
  Idle.ReadUntilClosed(std::chrono::seconds(20), Closed);
  EXPECT_TRUE(Closed);
  EXPECT_TRUE(WaitForConnections(2));
  // With three stalled readers, a newcomer displaces one of them.
  Readers.push_back(std::make_unique<TRawClient>(Port));
  ASSERT_TRUE(Readers.back()->Send(Pipeline));
  ASSERT_TRUE(WaitForConnections(3));
  std::this_thread::sleep_for(TIdHTTPWebBrokerBridge::GraceTime + std::chrono::milliseconds(500));
  EXPECT_EQ(HttpRequest(Port, "GET", "/second").Body, "GET /second");
  EXPECT_TRUE(WaitForConnections(2));
}

// Input that arrives while a newcomer looks for a connection to displace is never dropped: a
// connection whose request is in its socket, or has just been taken off it, is not displaced.
// The connection's thread is paused right after its wait for input ends, or right after its
// receive, while a newcomer arrives at the cap of one; or it is paused after its wait while the
// newcomer claims it, and goes on while the newcomer holds the claim: it must wait for the
// newcomer's decision, neither give up nor take its input off the socket meanwhile.
TEST_F(HttpServerTest, ARequestArrivingDuringADisplacementIsAnswered) {
  using TStep = TIdHTTPWebBrokerBridge::TReceiveStep;
  struct {
    const char* Name;
    TStep Pause;
    bool NewcomerHolds;
  } const Cases[] = {
      {"paused after the wait", TStep::InputReady, false},
      {"paused after the receive", TStep::Received, false},
      {"paused after the wait, going on while the newcomer holds its claim", TStep::InputReady, true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::mutex Lock;
    std::condition_variable Cv;
    bool Paused = false, Claimed = false, ConnectionGoesOn = false, NewcomerGoesOn = false;
    auto WaitFor = [&](bool& Flag) {
      std::unique_lock<std::mutex> G(Lock);
      return Cv.wait_for(G, std::chrono::seconds(20), [&] { return Flag; });
    };
    auto Set = [&](bool& Flag) {
      std::lock_guard<std::mutex> G(Lock);
      Flag = true;
      Cv.notify_all();
    };
    Server.SetMaxConnections(1);
    Server.SetReceiveHook([&](TStep Step, size_t Received) {
      if (Step == TStep::ClaimedByNewcomer) {
        Set(Claimed);
        if (Case.NewcomerHolds) WaitFor(NewcomerGoesOn);
        return;
      }
      if (Step != Case.Pause || (Step == TStep::Received && Received == 0)) return;
      {
        std::lock_guard<std::mutex> G(Lock);
        if (Paused) return;
      }
      Set(Paused);
      if (Case.NewcomerHolds) WaitFor(ConnectionGoesOn);
      else std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    Start();
    TRawClient A(Port);
    // The server waits for A's request before it comes.
    ASSERT_TRUE(WaitForConnections(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(A.Send("GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(WaitFor(Paused));
    // No connection may be displaced: the newcomer is refused.
    auto Newcomer = std::async(std::launch::async, [&] { return HttpRequest(Port, "GET", "/b").Status; });
    if (Case.NewcomerHolds) {
      ASSERT_TRUE(WaitFor(Claimed));
      Set(ConnectionGoesOn);
      // Time for the connection's thread to reach its claim while the newcomer holds it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Set(NewcomerGoesOn);
    }
    EXPECT_EQ(Newcomer.get(), 503);
    bool Closed = false;
    EXPECT_EQ(ParseHttpResponse(A.ReadUntilClosed(std::chrono::seconds(20), Closed)).Body, "GET /a 0");
    Server.SetActive(false);
  }
}

// A body that arrives at more than the minimum rate keeps its place at the cap, however long it
// takes: newcomers are refused meanwhile, and the request is answered.
TEST_F(HttpServerTest, ABodyArrivingAboveTheMinimumRateKeepsItsPlaceAtTheCap) {
  TGate Gate;
  Server.SetMaxConnections(2);
  Start(Gate.Handler());
  TRawClient Busy(Port);
  ASSERT_TRUE(Busy.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(Gate.WaitHeld(1));
  // 4 KiB a second for 3 s, three times the grace time.
  constexpr size_t Piece = 400;
  constexpr int Pieces = 30;
  TRawClient Body(Port);
  ASSERT_TRUE(Body.Send("POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(Piece * Pieces) + "\r\n\r\n"));
  int Refused = 0, Newcomers = 0;
  for (int I = 0; I < Pieces; ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(Body.Send(std::string(Piece, 'b')));
    if (I >= 12 && I % 3 == 0) {
      ++Newcomers;
      if (HttpRequest(Port, "GET", "/new").Status == 503) ++Refused;
    }
  }
  EXPECT_EQ(ParseHttpResponse(Body.ReadResponse(std::chrono::seconds(20))).Body,
            "POST /body " + std::to_string(Piece * Pieces));
  EXPECT_EQ(Refused, Newcomers);
  Gate.Release();
  EXPECT_EQ(ParseHttpResponse(Busy.ReadResponse(std::chrono::seconds(20))).Body, "GET /hold 0");
}

#ifndef _WIN32
// The whole answer on a connection that the server closes; empty when none came in time.
std::string ReadAllPosix(int Fd, int TimeoutMs) {
  std::string Got;
  char Buf[4096];
  for (;;) {
    pollfd P{Fd, POLLIN, 0};
    if (::poll(&P, 1, TimeoutMs) <= 0) return Got;
    const ssize_t N = ::recv(Fd, Buf, sizeof(Buf), 0);
    if (N <= 0) return Got;
    Got.append(Buf, static_cast<size_t>(N));
  }
}

// Out of descriptors, each listening socket waits and tries again on its own; another one
// failing meanwhile must not cancel that retry, or its port stays deaf after descriptors are free.
// The server starts when no descriptor is left but the two its listeners take, so that every
// accept fails (a thread that waits in accept already has its descriptor set aside).
TEST_F(HttpServerTest, EveryListenerAcceptsAgainAfterDescriptorsRanOut) {
  Server.Bindings().Clear();
  Server.Bindings().Add("127.0.0.1", 0);
  Server.Bindings().Add("127.0.0.1", 0);
  Server.SetRequestHandler(Echo);
  // Once with descriptors to spare: what the sanitizers look up about the server's threads the
  // first time they need descriptors of their own.
  Server.SetActive(true);
  ASSERT_EQ(HttpRequest(Server.ListeningPorts().at(0), "GET", "/warm").Body, "GET /warm 0");
  Server.SetActive(false);
  int Fds[2];
  for (int& Fd : Fds) ASSERT_GE(Fd = ::socket(AF_INET, SOCK_STREAM, 0), 0);
  // Every free descriptor up to the clients' is taken, and two more beyond them, which are then
  // freed for the listeners: descriptors are handed out lowest first.
  std::vector<int> Held;
  for (int Beyond = 0; Beyond < 2;) {
    const int Fd = ::dup(Fds[0]);
    ASSERT_GE(Fd, 0);
    Held.push_back(Fd);
    if (Fd > std::max(Fds[0], Fds[1])) ++Beyond;
  }
  rlimit Old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &Old), 0);
  rlimit Low = Old;
  Low.rlim_cur = static_cast<rlim_t>(Held.back() + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &Low), 0);
  for (int I = 0; I < 2; ++I) {
    ::close(Held.back());
    Held.pop_back();
  }
  Server.SetActive(true);
  const std::vector<uint16_t> Ports = Server.ListeningPorts();
  ASSERT_EQ(Ports.size(), 2u);
  for (int I = 0; I < 2; ++I) {
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(Ports[I]);
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(Fds[I], reinterpret_cast<sockaddr*>(&A), sizeof(A)), 0);
    const std::string Req = "GET /p" + std::to_string(I) + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(::send(Fds[I], Req.data(), Req.size(), 0), static_cast<ssize_t>(Req.size()));
  }
  // Every thread's accept fails a few times meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &Old), 0);
  for (int Fd : Held) ::close(Fd);
  for (int I = 0; I < 2; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(ParseHttpResponse(ReadAllPosix(Fds[I], 5000)).Body, "GET /p" + std::to_string(I) + " 0");
    ::close(Fds[I]);
  }
}

// Out of descriptors, a stop still ends. The threads that wait in accept hold a descriptor set
// aside each, and none is left for a connection of the server's own to wake them.
TEST(HttpServerDescriptors, StopEndsWhenDescriptorsHaveRunOut) {
  auto Owned = std::make_unique<TIdHTTPWebBrokerBridge>();
  TIdHTTPWebBrokerBridge& Server = *Owned;
  Server.Bindings().Add("127.0.0.1", 0);
  Server.SetRequestHandler(Echo);
  Server.SetActive(true);
  // A request first: what the sanitizers look up about the server's threads the first time they
  // need descriptors of their own. Then time for the spare threads to wait in accept.
  ASSERT_EQ(HttpRequest(Server.ListeningPorts().at(0), "GET", "/warm").Body, "GET /warm 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  rlimit Old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &Old), 0);
  rlimit Low = Old;
  Low.rlim_cur = std::min<rlim_t>(Old.rlim_cur, 1024);
  const int Base = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(Base, 0);
  std::vector<int> Held{Base};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &Low), 0);
  std::mutex Lock;
  std::condition_variable Cv;
  bool Go = false, Stopped = false;
  std::thread Stopper([&] {
    {
      std::unique_lock<std::mutex> G(Lock);
      Cv.wait(G, [&] { return Go; });
    }
    Server.SetActive(false);
    std::lock_guard<std::mutex> G(Lock);
    Stopped = true;
    Cv.notify_all();
  });
  for (int Fd; (Fd = ::dup(Base)) >= 0;) Held.push_back(Fd);
  const int DupError = errno;
  bool Ended = false;
  {
    std::unique_lock<std::mutex> G(Lock);
    Go = true;
    Cv.notify_all();
    Ended = Cv.wait_for(G, std::chrono::seconds(60), [&] { return Stopped; });
  }
  for (int Fd : Held) ::close(Fd);
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &Old), 0);
  EXPECT_EQ(DupError, EMFILE);
  EXPECT_TRUE(Ended);
  if (Ended) {
    Stopper.join();
  } else {
    // A stop that hangs keeps the server and its thread to the end.
    Stopper.detach();
    (void)Owned.release();
  }
}

// Out of memory at a connection's start, before it is admitted: its client gets the fixed 503,
// and the server goes on.
TEST_F(HttpServerTest, FailedAllocationAtAConnectionsStartIs503) {
  using TStep = TIdHTTPWebBrokerBridge::TReceiveStep;
  std::atomic<bool> FailOnce{true};
  Server.SetReceiveHook([&](TStep Step, size_t) {
    // The first allocation of the first connection's start fails.
    if (Step == TStep::Accepted) FailNthAllocationOnThisThread(FailOnce.exchange(false) ? 1 : 0, false);
  });
  Start();
  {
    TRawClient C(Port);
    bool Closed = false;
    const THttpResult R = ParseHttpResponse(C.ReadUntilClosed(std::chrono::seconds(20), Closed));
    EXPECT_EQ(R.Status, 503);
    EXPECT_EQ(R.Body, "Out of memory; try it later.\n");
    EXPECT_TRUE(Closed);
  }
  EXPECT_FALSE(FailOnce);
  EXPECT_EQ(HttpRequest(Port, "GET", "/after").Body, "GET /after 0");
}

// A client of one large answer that reads it at Rate bytes a second (0: never), through a receive
// buffer of ReceiveBuffer bytes set before it connects (0: the system's default).
class TAnswerReader {
public:
  TAnswerReader(uint16_t Port, size_t Rate, int ReceiveBuffer) {
    Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (ReceiveBuffer > 0) ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof(ReceiveBuffer));
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(Port);
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connected = ::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof(A)) == 0;
    const std::string Req = "GET /large HTTP/1.1\r\nHost: h\r\n\r\n";
    Connected = Connected && ::send(Fd, Req.data(), Req.size(), 0) == static_cast<ssize_t>(Req.size());
    Thread = std::thread([this, Rate] {
      // A slice every 100 ms; a client that never reads only looks for the end of the stream.
      const size_t Slice = Rate / 10;
      char Buf[64 * 1024];
      while (!Stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pollfd P{Fd, POLLIN, 0};
        if (::poll(&P, 1, 0) <= 0) continue;
        Began = true;
        if (Slice == 0) {
          if (P.revents & (POLLHUP | POLLERR)) break;
          continue;
        }
        const ssize_t N = ::recv(Fd, Buf, std::min(Slice, sizeof(Buf)), 0);
        if (N <= 0) break;
        Read += size_t(N);
      }
      Ended = true;
    });
  }
  ~TAnswerReader() {
    Stop = true;
    Thread.join();
    ::close(Fd);
  }
  int Fd = -1;
  bool Connected = false;
  std::atomic<bool> Stop{false}, Began{false}, Ended{false};
  std::atomic<size_t> Read{0};

private:
  std::thread Thread;
};

// At the cap, a client that leaves one large answer unread, or takes it at less than the
// minimum rate, is found out once its own buffers are full, and a newcomer displaces it: what
// those buffers absorbed does not count as taken. A client that really takes its answer, at
// twice the minimum rate or more, keeps its place. One place is busy in its handler, the other
// holds the reader; newcomers come every 250 ms, for at most 15 s.
TEST_F(HttpServerTest, ReadersOfALargeAnswerAreJudgedByWhatTheyTake) {
  struct {
    const char* Name;
    size_t Rate;
    int ReceiveBuffer;
    bool Displaced;
  } const Cases[] = {
      {"never reads, default receive buffer", 0, 0, true},
      {"512 B/s, default receive buffer", 512, 0, true},
      {"512 B/s, 4 KiB receive buffer", 512, 4096, true},
      {"2 KiB/s, 4 KiB receive buffer", 2048, 4096, false},
      {"200 KiB/s, default receive buffer", 200 * 1024, 0, false},
  };
  const std::string Large(16 * 1024 * 1024, 'l');
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TGate Gate;
    Server.SetMaxConnections(2);
    // The answer's deadline is far beyond what the test waits: only a displacement ends it.
    Server.SetReadTimeout(std::chrono::seconds(60));
    Start([&](TWebRequest& Request, TWebResponse& Response) {
      if (Request.PathInfo() == "/large") Response.SetContent(Large);
      else Gate.Handler()(Request, Response);
    });
    TRawClient Busy(Port);
    ASSERT_TRUE(Busy.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(Gate.WaitHeld(1));
    auto ReaderOwner = std::make_unique<TAnswerReader>(Port, Case.Rate, Case.ReceiveBuffer);
    TAnswerReader& Reader = *ReaderOwner;
    ASSERT_TRUE(Reader.Connected);
    for (int I = 0; I < 2000 && !Reader.Began; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Reader.Began);
    // Displaced: the first newcomer that is served took the reader's place. Kept: every newcomer
    // is refused over several seconds, the reader's grace time many times over.
    const int Tries = Case.Displaced ? 60 : 24;
    int Served = 0, Refused = 0;
    for (int I = 0; I < Tries && Served == 0; ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const int Status = HttpRequest(Port, "GET", "/new").Status;
      if (Status == 200) ++Served;
      if (Status == 503) ++Refused;
    }
    if (Case.Displaced) {
      // Only the reader's place could be given to it.
      EXPECT_EQ(Served, 1) << Refused << " newcomers refused";
    } else {
      EXPECT_EQ(Served, 0);
      EXPECT_FALSE(Reader.Ended);
      EXPECT_GT(Reader.Read.load(), 0u);
    }
    EXPECT_LT(Reader.Read.load(), Large.size());
    Gate.Release();
    EXPECT_EQ(ParseHttpResponse(Busy.ReadResponse(std::chrono::seconds(20))).Body, "GET /hold 0");
    // The reader goes before the server stops, which would wait the stop's grace for its answer.
    ReaderOwner.reset();
    Server.SetActive(false);
  }
}
#endif

TEST(HttpServerBindings, ClearedBindingsListenOnEveryAddressOfTheDefaultPort) {
  const uint16_t Port = FreePort();
  TIdHTTPWebBrokerBridge Server;
  Server.SetRequestHandler(Echo);
  Server.Bindings().Clear();
  Server.SetDefaultPort(Port);
  Server.SetActive(true);
  ASSERT_TRUE(Server.Active());
  for (uint16_t P : Server.ListeningPorts()) EXPECT_EQ(P, Port);
  EXPECT_EQ(HttpRequest(Port, "GET", "/v4").Body, "GET /v4 0");
  // IPv6 loopback, where the machine has it.
  TRawClient V6(Port, "::1");
  if (V6.Connected()) {
    ASSERT_TRUE(V6.Send("GET /v6 HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n"));
    bool Closed = false;
    EXPECT_EQ(ParseHttpResponse(V6.ReadUntilClosed(std::chrono::seconds(20), Closed)).Body, "GET /v6 0");
  }
  // Off, bindings cleared, on again on the same port.
  Server.SetActive(false);
  Server.Bindings().Clear();
  Server.SetActive(true);
  EXPECT_EQ(HttpRequest(Port, "GET", "/back").Body, "GET /back 0");
  // Activating an active server changes nothing.
  Server.SetActive(true);
  EXPECT_TRUE(Server.Active());
}

// The handler sees the connection's own addresses, on IPv4 and IPv6, on every request of a
// kept-alive connection (they are looked up when first asked for).
TEST(HttpServerBindings, RequestsCarryTheConnectionsAddresses) {
  const uint16_t Port = FreePort();
  TIdHTTPWebBrokerBridge Server;
  Server.SetRequestHandler([](TWebRequest& Request, TWebResponse& Response) {
    Response.SetContent(Request.LocalAddr() + " " + std::to_string(Request.ServerPort()) + " " +
                        Request.RemoteAddr());
  });
  Server.SetDefaultPort(Port);
  Server.SetActive(true);
  const std::string PortText = std::to_string(Port);
  for (const char* Address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(Address);
    TRawClient Client(Port, Address);
    if (!Client.Connected()) continue;  // no IPv6 on this machine
    for (int I = 0; I < 2; ++I) {
      ASSERT_TRUE(Client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
      EXPECT_EQ(ParseHttpResponse(Client.ReadResponse(std::chrono::seconds(20))).Body,
                std::string(Address) + " " + PortText + " " + Address);
    }
  }
}

TEST(HttpServerBindings, PortInUseRaisesAndLeavesTheServerInactive) {
  TIdHTTPWebBrokerBridge First;
  First.Bindings().Add("127.0.0.1", 0);
  First.SetActive(true);
  const uint16_t Port = First.ListeningPorts().at(0);

  TIdHTTPWebBrokerBridge Second;
  Second.SetDefaultPort(Port);
  try {
    Second.SetActive(true);
    FAIL() << "activation on a port in use succeeded";
  } catch (const EIdSocketError& E) {
    EXPECT_THAT(E.what(), HasSubstr("already in use"));
    EXPECT_THAT(E.what(), HasSubstr(std::to_string(Port)));
  }
  EXPECT_FALSE(Second.Active());
  // Once the port is free again the same object activates.
  First.SetActive(false);
  Second.SetActive(true);
  EXPECT_TRUE(Second.Active());
}

#ifndef _WIN32
// Out of memory while the server is activated: each allocation of the activation fails in turn.
// The server is left inactive or active, and the port free for the next activation: a socket
// that listens already is closed, whatever fails after it.
TEST(HttpServerBindings, FailedAllocationWhileActivatingLeavesThePortFree) {
  const uint16_t Port = FreePort();
  TIdHTTPWebBrokerBridge Server;
  Server.SetRequestHandler(Echo);
  // Cleared bindings: IPv4 and IPv6, two listeners where the machine has IPv6.
  Server.SetDefaultPort(Port);
  for (int N = 1;; ++N) {
    SCOPED_TRACE(N);
    ASSERT_LT(N, 1000);
    FailNthAllocationOnThisThread(N, false);
    try {
      Server.SetActive(true);
    } catch (const std::bad_alloc&) {
    } catch (const EIdSocketError&) {
    }
    const bool Failed = FailedAllocationsOnThisThread() > 0;
    FailNthAllocationOnThisThread(0, false);
    if (!Failed) {
      // The activation makes fewer allocations than N: every one has failed once.
      EXPECT_TRUE(Server.Active());
      break;
    }
    Server.SetActive(false);
    ASSERT_NO_THROW(Server.SetActive(true));
    EXPECT_EQ(HttpRequest(Port, "GET", "/n").Body, "GET /n 0");
    Server.SetActive(false);
  }
}
#endif

TEST(HttpServerBindings, BadBindingAddressRaises) {
  TIdHTTPWebBrokerBridge Server;
  Server.Bindings().Add("not-an-address", 0);
  EXPECT_THROW(Server.SetActive(true), EIdSocketError);
  EXPECT_FALSE(Server.Active());
}

}  // namespace
