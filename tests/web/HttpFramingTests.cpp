// Request framing as RFC 9112 has it, against what hostile clients and proxies send: each case
// is one connection's bytes, and the answers that must come back before the server closes it.
// A proxy in front that reads the same bytes differently (lines ended at LF, a chunk extension
// taken as data) must never see an answer go to a request it did not send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>

#include "AllocationProbe.h"
#include "WebTestSupport.h"
#include "web/http/HttpConnection.h"
#include "web/http/IdHTTPWebBrokerBridge.h"
#include "web/webbroker/WebRequestHandler.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A literal with its NUL bytes.
template <size_t N>
std::string Bytes(const char (&S)[N]) {
  return std::string(S, N - 1);
}

std::string Repeat(const std::string& S, int N) {
  std::string R;
  for (int I = 0; I < N; ++I) R += S;
  return R;
}

// Echoes what the server made of the request: method, path, query, Host and body.
void EchoRequest(TWebRequest& Request, TWebResponse& Response) {
  Response.SetContentType("text/plain");
  std::string Text = Request.Method() + " " + Request.PathInfo();
  if (!Request.Query().empty()) Text += "?" + Request.Query();
  Text += " host=" + Request.Host() + " body=" + Request.Content();
  Response.SetContent(Text);
}

class HttpFramingTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server.Bindings().Add("127.0.0.1", 0);
    Server.SetRequestHandler(EchoRequest);
    Server.SetActive(true);
    Port = Server.ListeningPorts().at(0);
  }
  void TearDown() override { Server.SetActive(false); }

  // Sends Bytes on a new connection, then a probe request, and reads until the server closes.
  std::vector<THttpResult> Exchange(const std::string& Bytes, bool& Closed) {
    TRawClient C(Port);
    EXPECT_TRUE(C.Send(Bytes));
    C.Send("GET /probe HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n");
    return SplitResponses(C.ReadUntilClosed(std::chrono::seconds(20), Closed));
  }

  TIdHTTPWebBrokerBridge Server;
  uint16_t Port = 0;
};

const std::string Chunked = "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string Smuggled = "GET /wsdl/IZoruNetLicenseInfo HTTP/1.1\r\nHost: x\r\n\r\n";

struct TFramingCase {
  const char* Name;
  std::string Bytes;
  // The answers in order: status and, for a 200, the echoed text. The probe that follows every
  // case is answered only where the list says so; after a refusal the connection is closed.
  std::vector<std::pair<int, std::string>> Answers;
};

const std::string Probe = "GET /probe host=p body=";

// A GET head of exactly Size bytes, padded with a field.
std::string HeadOfSize(size_t Size) {
  const std::string Start = "GET /a HTTP/1.1\r\nHost: h\r\nX: ";
  return Start + std::string(Size - Start.size() - 4, 'x') + "\r\n\r\n";
}

TEST_F(HttpFramingTest, HostileAndUnusualFraming) {
  // What the head limit leaves a chunked body's chunk-size lines and trailers.
  const size_t Budget = HttpMaxHeaderSize - Chunked.size();
  const std::vector<TFramingCase> Cases = {
      // Lines end in CR LF: a bare LF or CR in the head is no line end, and no field may hold one.
      {"field line ended by a bare LF", "POST /a HTTP/1.1\r\nHost: h\nContent-Length: 2\r\n\r\nab", {{400, ""}}},
      {"field line ended by a bare LF before the length",
       "POST /a HTTP/1.1\r\nHost: h\r\nX-A: 1\nContent-Length: 2\r\n\r\nab", {{400, ""}}},
      {"request line ended by a bare LF", "GET /a HTTP/1.1\nHost: h\r\n\r\n", {{400, ""}}},
      {"field line with a bare CR", "GET /a HTTP/1.1\r\nHost: h\rX-A: 1\r\n\r\n", {{400, ""}}},
      // The head limit, to the byte.
      {"head of exactly the limit", HeadOfSize(HttpMaxHeaderSize), {{200, "GET /a host=h body="}, {200, Probe}}},
      {"head one byte over the limit", HeadOfSize(HttpMaxHeaderSize + 1), {{431, ""}}},
      // The extensions of chunk-size lines and the trailers share what the head leaves, to the
      // byte; the 0 of the last chunk is its size, not a leading zero.
      {"last chunk's extension filling the head limit", Chunked + "0;" + std::string(Budget - 1, 'e') + "\r\n\r\n",
       {{200, "POST /c host=h body="}, {200, Probe}}},
      {"last chunk's extension one byte over", Chunked + "0;" + std::string(Budget, 'e') + "\r\n\r\n", {{431, ""}}},
      {"trailer filling the head limit", Chunked + "2\r\nxy\r\n0\r\nX:" + std::string(Budget - 4, 't') + "\r\n\r\n",
       {{200, "POST /c host=h body=xy"}, {200, Probe}}},
      {"trailer one byte over", Chunked + "2\r\nxy\r\n0\r\nX:" + std::string(Budget - 3, 't') + "\r\n\r\n",
       {{431, ""}}},
      // Empty lines before a request line: a few are skipped; they count against the head limit.
      {"empty lines before the request line", "\r\n\r\nGET /a HTTP/1.1\r\nHost: h\r\n\r\n",
       {{200, "GET /a host=h body="}, {200, Probe}}},
      {"empty lines beyond the head limit", Repeat("\r\n", 10000) + "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", {{431, ""}}},
      // Chunk-size lines: blanks only where the grammar has them, and charged to the head limit.
      {"chunk size padded with blanks", Chunked + "1" + std::string(16000, ' ') + "\r\na\r\n0\r\n\r\n", {{400, ""}}},
      {"blanks before an extension beyond the head limit",
       Chunked + "1" + std::string(9000, ' ') + ";a\r\nx\r\n1" + std::string(9000, ' ') + ";b\r\ny\r\n0\r\n\r\n",
       {{431, ""}}},
      {"leading zeros beyond the head limit", Chunked + std::string(17000, '0') + "1\r\nx\r\n0\r\n\r\n", {{431, ""}}},
      {"blanks around ; and =, quoted value",
       Chunked + "3 ; a = b ;c=\"q \\\" ;\"\r\nabc\r\n000\r\n\r\n", {{200, "POST /c host=h body=abc"}, {200, Probe}}},
      {"blank before the size", Chunked + " 3\r\nabc\r\n0\r\n\r\n", {{400, ""}}},
      // CR LF where the grammar says CR LF.
      {"last chunk ended by LF alone, a request as trailer", Chunked + "5\r\nhello\r\n0\r\n\n" + Smuggled, {{400, ""}}},
      {"extension with a bare LF", Chunked + "2;\nxx\r\n38\r\n0\r\n\r\n" + Smuggled, {{400, ""}}},
      {"extension with a bare CR", Chunked + "2;\rxx\r\n2\r\nab\r\n0\r\n\r\n", {{400, ""}}},
      {"extension with a NUL", Chunked + Bytes("2;a\0b\r\nxy\r\n0\r\n\r\n"), {{400, ""}}},
      {"extension without a name", Chunked + "2;=x\r\nxy\r\n0\r\n\r\n", {{400, ""}}},
      {"unterminated quoted extension", Chunked + "2;a=\"x\r\nxy\r\n0\r\n\r\n", {{400, ""}}},
      {"chunk data ended by LF alone", Chunked + "2\r\nxy\n0\r\n\r\n", {{400, ""}}},
      // Transfer codings: a token and parameters with values; chunked has none.
      {"chunked followed by a bare ;", "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked;\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       {{400, ""}}},
      {"chunked with a parameter", "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked;a=b\r\n\r\n0\r\n\r\n",
       {{400, ""}}},
      {"unknown coding with a parameter", "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip;q=\"1\", chunked\r\n\r\n0\r\n\r\n",
       {{501, ""}}},
      // Trailers are field lines.
      {"trailer field", Chunked + "2\r\nxy\r\n0\r\nX-T: 1\r\nY-T:\r\n\r\n", {{200, "POST /c host=h body=xy"}, {200, Probe}}},
      {"trailer without a colon", Chunked + "2\r\nxy\r\n0\r\nfoo\r\n\r\n", {{400, ""}}},
      {"trailer with a NUL", Chunked + Bytes("2\r\nxy\r\n0\r\nX: a\0b\r\n\r\n"), {{400, ""}}},
      {"request line as trailer", Chunked + "2\r\nxy\r\n0\r\n" + Smuggled, {{400, ""}}},
      {"folded trailer", Chunked + "2\r\nxy\r\n0\r\nX: a\r\n b\r\n\r\n", {{400, ""}}},
      // The target is visible ASCII.
      {"target with a byte beyond ASCII", "GET /a\xff HTTP/1.1\r\nHost: h\r\n\r\n", {{400, ""}}},
      // Host.
      {"HTTP/1.1 without Host", "GET /a HTTP/1.1\r\n\r\n", {{400, ""}}},
      {"two Host fields", "GET /a HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", {{400, ""}}},
      {"Host that is no host", "GET /a HTTP/1.1\r\nHost: a b\r\n\r\n", {{400, ""}}},
      {"Host with user information", "GET /a HTTP/1.1\r\nHost: u@a\r\n\r\n", {{400, ""}}},
      {"Host with a port and an IPv6 literal", "GET /a HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n",
       {{200, "GET /a host=[::1]:8080 body="}, {200, Probe}}},
      {"empty Host", "GET /a HTTP/1.1\r\nHost:\r\n\r\n", {{200, "GET /a host= body="}, {200, Probe}}},
      {"HTTP/1.0 without Host", "GET /a HTTP/1.0\r\n\r\n", {{200, "GET /a host= body="}}},
      // Content-Length is all digits; leading zeros change nothing.
      {"Content-Length of letters", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: abcdefghijklmnopqrstuvwxyz\r\n\r\n",
       {{400, ""}}},
      {"Content-Length with leading zeros", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 00000000000000000005\r\n\r\nhello",
       {{200, "POST /a host=h body=hello"}, {200, Probe}}},
      {"Content-Length of 30 digits", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 100000000000000000000000000000\r\n\r\n",
       {{413, ""}}},
      {"equal Content-Lengths written differently",
       "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nContent-Length: 002\r\n\r\nab",
       {{200, "POST /a host=h body=ab"}, {200, Probe}}},
      // The absolute form: routed by its path; its authority is the Host.
      {"absolute-form target", "GET http://x/wsdl/IZoruNetLicenseInfo?q=1 HTTP/1.1\r\nHost: other\r\n\r\n",
       {{200, "GET /wsdl/IZoruNetLicenseInfo?q=1 host=x body="}, {200, Probe}}},
      {"absolute-form target without a path", "GET HTTPS://x:8080 HTTP/1.1\r\nHost: x:8080\r\n\r\n",
       {{200, "GET / host=x:8080 body="}, {200, Probe}}},
      {"absolute-form POST", "POST http://x/soap/IZoruNetLicenseInfo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab",
       {{200, "POST /soap/IZoruNetLicenseInfo host=x body=ab"}, {200, Probe}}},
      {"absolute-form with user information", "GET http://u@x/ HTTP/1.1\r\nHost: x\r\n\r\n", {{400, ""}}},
      {"absolute-form with an empty host", "GET http:///wsdl HTTP/1.1\r\nHost: x\r\n\r\n", {{400, ""}}},
      // CONNECT would turn the connection into a tunnel on a 2xx.
      {"CONNECT", "CONNECT x:443 HTTP/1.1\r\nHost: x:443\r\n\r\n", {{501, ""}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    bool Closed = false;
    const std::vector<THttpResult> Got = Exchange(Case.Bytes, Closed);
    EXPECT_TRUE(Closed);
    EXPECT_EQ(Got.size(), Case.Answers.size());
    for (size_t I = 0; I < std::min(Got.size(), Case.Answers.size()); ++I) {
      EXPECT_EQ(Got[I].Status, Case.Answers[I].first) << "answer " << I;
      if (Case.Answers[I].first == 200) {
        EXPECT_EQ(Got[I].Body, Case.Answers[I].second) << "answer " << I;
      }
    }
  }
}

// A line that a client ends otherwise than with CR LF, sent alone on a connection it keeps open,
// is answered 400 at once: the server does not wait for a CR LF CR LF that such a client never
// sends. The deadlines are far beyond what the test waits, so that none can end the connection
// in the 400's place.
TEST_F(HttpFramingTest, LinesNotEndedByCrLfAre400EvenWhenNothingFollows) {
  Server.SetActive(false);
  Server.SetHeaderTimeout(std::chrono::minutes(5));
  Server.SetReadTimeout(std::chrono::minutes(5));
  Server.SetActive(true);
  Port = Server.ListeningPorts().at(0);
  const struct {
    const char* Name;
    std::string Bytes;
  } Cases[] = {
      {"head of lines ended by LF alone", "GET / HTTP/1.1\nHost: h\n\n"},
      {"CR LF lines, the head ended by LF LF", "GET / HTTP/1.1\r\nHost: h\n\n"},
      {"CR LF lines, the head ended by CR LF LF", "GET / HTTP/1.1\r\nHost: h\r\n\n"},
      {"a CR followed by another CR", "GET / HTTP/1.1\r\nHost: h\r\r"},
      {"a CR within a line", "GET / HTTP/1.1\rHost: h\r\n"},
      {"an empty line of LF alone before the request line", "\nGET / HTTP/1.1\r\nHost: h\r\n"},
      {"chunk-size line ended by LF alone", Chunked + "2\nab"},
      {"chunk data followed by LF alone", Chunked + "2\r\nab\n"},
      {"chunk data followed by CR and a byte other than LF", Chunked + "2\r\nab\rX"},
      {"chunk data followed by a byte other than CR", Chunked + "2\r\nabc"},
      {"last chunk ended by LF LF", Chunked + "0\n\n"},
      {"trailers ended by CR LF LF", Chunked + "0\r\nX-T: 1\r\n\n"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRawClient C(Port);
    ASSERT_TRUE(C.Send(Case.Bytes));
    bool Closed = false;
    const std::vector<THttpResult> Got = SplitResponses(C.ReadUntilClosed(std::chrono::seconds(20), Closed));
    EXPECT_EQ(Got.size(), 1u);
    EXPECT_EQ(Got.empty() ? 0 : Got[0].Status, 400);
    EXPECT_TRUE(Closed);
  }
}

// A failed allocation while a request is read or handled ends that connection with a 503, and
// the exception stays inside: on a connection thread it would end the process.
TEST(HttpConnection, FailedAllocationEndsTheConnectionNotTheProcess) {
  {
    // The head and part of the body arrive, then the buffer cannot grow.
    TMemoryChannel Channel("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhe");
    Channel.FailingReceive = 2;
    EXPECT_NO_THROW(ServeHttpConnection(Channel, THttpTimeouts{}, EchoRequest));
    const std::vector<THttpResult> Got = SplitResponses(Channel.Output);
    ASSERT_EQ(Got.size(), 1u);
    EXPECT_EQ(Got[0].Status, 503);
    EXPECT_EQ(Got[0].Headers.at("connection"), "close");
    EXPECT_TRUE(Channel.SendShut);
  }
  for (bool OutOfMemory : {true, false}) {
    SCOPED_TRACE(OutOfMemory);
    // The first request is answered; the handler of the second runs out of memory (or throws
    // something else): the connection ends with 503, the third is not handled.
    TMemoryChannel Channel(Repeat("GET /x HTTP/1.1\r\nHost: h\r\n\r\n", 3));
    int Handled = 0;
    THTTPRequestHandler Handler = [&](TWebRequest&, TWebResponse& Response) {
      if (++Handled == 2) {
        if (OutOfMemory) throw std::bad_alloc();
        throw std::runtime_error("boom");
      }
      Response.SetContent("fine");
    };
    EXPECT_NO_THROW(ServeHttpConnection(Channel, THttpTimeouts{}, Handler));
    const std::vector<THttpResult> Got = SplitResponses(Channel.Output);
    if (OutOfMemory) {
      ASSERT_EQ(Got.size(), 2u);
      EXPECT_EQ(Got[0].Body, "fine");
      EXPECT_EQ(Got[1].Status, 503);
      EXPECT_EQ(Handled, 2);
    } else {
      // Any other exception of a handler is a 500, and the connection goes on.
      ASSERT_EQ(Got.size(), 3u);
      EXPECT_EQ(Got[1].Status, 500);
      EXPECT_THAT(Got[1].Body, Not(HasSubstr("boom")));
      EXPECT_EQ(Got[2].Body, "fine");
    }
  }
}

// Whatever a client sends, a connection reads no further than the head limit and one receive
// before it refuses a flood of empty lines, padded chunk sizes or trailers: what it buffers
// stays bounded.
TEST(HttpConnection, FloodsAreRefusedWithinTheHeadLimit) {
  struct {
    const char* Name;
    std::string Input;
    int Status;
  } const Cases[] = {
      {"empty lines", Repeat("\r\n", 500000), 431},
      {"padded chunk sizes", Chunked + Repeat("1" + std::string(16000, ' ') + ";a\r\na\r\n", 100), 431},
      // Blanks after a chunk size are allowed only before an extension.
      {"padded chunk sizes without extensions", Chunked + Repeat("1" + std::string(16000, ' ') + "\r\na\r\n", 100),
       400},
      {"trailers", Chunked + "0\r\n" + Repeat("X-T: 1\r\n", 100000), 431},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TMemoryChannel Channel(Case.Input);
    ServeHttpConnection(Channel, THttpTimeouts{}, EchoRequest);
    const std::vector<THttpResult> Got = SplitResponses(Channel.Output);
    ASSERT_EQ(Got.size(), 1u);
    EXPECT_EQ(Got[0].Status, Case.Status);
    EXPECT_LE(Channel.PosAtFirstSend, HttpMaxHeaderSize + 2 * HttpReceiveChunk);
  }
}

// A failed allocation in a web module's action, or in the error answer for an exception of its
// action, ends the connection with 503 as one anywhere else does, and the module goes back to
// the pool: a pool that lost one with each such request would turn every later request away.
TEST(HttpConnection, FailedAllocationInAWebModuleIs503AndTheModuleGoesBack) {
  struct TBoom {};
  struct TFailingModule : TWebModule {
    TFailingModule() {
      TWebActionItem* A = AddAction("All");
      A->SetDefault(true);
      A->SetOnAction([](TWebActionItem*, TWebRequest& Request, TWebResponse& Response, bool&) {
        if (Request.PathInfo() == "/oom") throw std::bad_alloc();
        if (Request.PathInfo() == "/throw") throw TBoom();
#ifndef _WIN32
        if (Request.PathInfo() == "/throw-then-oom") {
          // The error answer for the exception cannot get memory either.
          FailAllocationsOnThisThread(true);
          throw TBoom();
        }
#endif
        Response.SetContent("fine");
      });
    }
    static std::unique_ptr<TWebModule> Create() { return std::make_unique<TFailingModule>(); }
  };
  TWebRequestHandler& Handler = *WebRequestHandler();
  const TWebModuleClass Previous = Handler.WebModuleClass();
  Handler.SetWebModuleClass({u"TFailingModule", &TFailingModule::Create});
  struct {
    const char* Path;
    std::vector<int> Statuses;  // of this request and of a GET /after on the same connection
  } const Cases[] = {
    {"/oom", {503}},
#ifndef _WIN32
    {"/throw-then-oom", {503}},
#endif
    // Any other exception of an action is a 500, and the connection goes on.
    {"/throw", {500, 200}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    for (int Round = 0; Round < TWebRequestHandler::DefaultMaxConnections + 1; ++Round) {
      TMemoryChannel Channel(std::string("GET ") + Case.Path + " HTTP/1.1\r\nHost: h\r\n\r\n" +
                             "GET /after HTTP/1.1\r\nHost: h\r\n\r\n");
      ServeHttpConnection(Channel, THttpTimeouts{}, nullptr);
      std::vector<int> Statuses;
      for (const THttpResult& R : SplitResponses(Channel.Output)) Statuses.push_back(R.Status);
      ASSERT_EQ(Statuses, Case.Statuses) << "round " << Round;
      if (Case.Statuses.size() == 1) {
        EXPECT_TRUE(Channel.SendShut);
      }
      ASSERT_EQ(Handler.ActiveCount(), 0) << "round " << Round;
    }
  }
  Handler.SetWebModuleClass(Previous);
}

#ifndef _WIN32
// A head of thousands of small fields costs a connection no more than a head of one large
// field, and a body takes room as it arrives, not when its Content-Length is announced: what a
// connection holds stays within its stated bound, the body's wait and the handler included.
TEST(HttpConnection, ManySmallFieldsAndAnnouncedBodiesStayWithinTheBound) {
  const std::string Start = "POST /m HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(HttpMaxContentSize) + "\r\n";
  const int Fields = int((HttpMaxHeaderSize - Start.size() - 2) / 4);
  const std::string Head = Start + Repeat("a:\r\n", Fields) + "\r\n";
  ASSERT_LE(Head.size(), HttpMaxHeaderSize);
  // Small objects beside the buffers: the session, the request's and the answer's own strings.
  constexpr int64_t Slack = 4096;
  {
    // The head, then nothing of the body.
    TMemoryChannel Channel(Head);
    const int64_t Before = LiveHeapBytes();
    int64_t Waiting = -1;
    Channel.OnInputEnd = [&] { Waiting = LiveHeapBytes() - Before; };
    ServeHttpConnection(Channel, THttpTimeouts{}, EchoRequest);
    EXPECT_GE(Waiting, 0);
    EXPECT_LE(Waiting, int64_t(HttpInputBufferSize + HttpMaxHeaderSize) + Slack);
  }
  {
    // The whole request: the handler holds it, and its fields read as they were sent. The head
    // arrives in two receives, so that the input buffer grows to its largest.
    TMemoryChannel Channel(Head + std::string(HttpMaxContentSize, 'b'));
    Channel.FirstPiece = 100;
    const int64_t Before = LiveHeapBytes();
    int64_t Handling = -1;
    ServeHttpConnection(Channel, THttpTimeouts{}, [&](TWebRequest& Request, TWebResponse& Response) {
      Handling = LiveHeapBytes() - Before;
      EXPECT_TRUE(Request.HasField("A"));
      EXPECT_EQ(Request.GetFieldByName("a"), "");
      EXPECT_EQ(Request.Host(), "h");
      EXPECT_EQ(Request.Content().size(), HttpMaxContentSize);
      Response.SetContent("ok");
    });
    EXPECT_EQ(SplitResponses(Channel.Output).size(), 1u);
    EXPECT_GE(Handling, 0);
    EXPECT_LE(Handling, int64_t(HttpMaxSizedRequestMemory) + Slack);
  }
}

// What a connection holds stays within its stated bound at every instant while a body arrives,
// not only once it is whole: a buffer that grows lives beside the old one while it is copied.
// The peak is taken from the connection's start until its handler begins. A long target is held
// once, beside the fields, also when the head arrives in two receives and the input buffer grows
// to its largest.
TEST(HttpConnection, ABodyStaysWithinTheBoundWhileItArrives) {
  const std::string Post = "POST /m HTTP/1.1\r\nHost: h\r\n";
  const std::string LongPath = "/" + std::string(16000, 'p');
  const std::string LongQuery = "/" + std::string(8000, 'p') + "?" + std::string(8000, 'q');
  const std::string RootAndQuery = "/?" + std::string(16000, 'q');
  auto PostTo = [](const std::string& Target) { return "POST " + Target + " HTTP/1.1\r\nHost: h\r\n"; };
  auto Chunk = [](size_t Size) {
    std::ostringstream Line;
    Line << std::hex << Size << "\r\n" << std::string(Size, 'c') << "\r\n";
    return Line.str();
  };
  constexpr int64_t Slack = 4096;
  struct {
    const char* Name;
    std::string Input;
    size_t BodySize;
    uint64_t Bound;
    size_t FirstPiece = 0;  // the first receive's bytes; 0: as many as it asks for
    std::string Target = "/m";
  } const Cases[] = {
      {"Content-Length of the body limit", Post + "Content-Length: 1048576\r\n\r\n" + std::string(HttpMaxContentSize, 'b'),
       HttpMaxContentSize, HttpMaxSizedRequestMemory},
      {"Content-Length of 700,000", Post + "Content-Length: 700000\r\n\r\n" + std::string(700000, 'b'), 700000,
       HttpMaxSizedRequestMemory},
      {"chunked, half the limit and a byte, then the rest",
       Post + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(HttpMaxContentSize / 2 + 1) + Chunk(HttpMaxContentSize / 2 - 1) +
           "0\r\n\r\n",
       HttpMaxContentSize, HttpMaxConnectionMemory},
      {"chunked, in chunks of 1,000 bytes",
       Post + "Transfer-Encoding: chunked\r\n\r\n" + Repeat(Chunk(1000), 1048) + "0\r\n\r\n", 1048000,
       HttpMaxConnectionMemory},
      {"Content-Length of the body limit, a 16,000-byte path, the head in two receives",
       PostTo(LongPath) + "Content-Length: 1048576\r\n\r\n" + std::string(HttpMaxContentSize, 'b'),
       HttpMaxContentSize, HttpMaxSizedRequestMemory, 100, LongPath},
      {"chunked to the body limit, a 16,000-byte path and query, the head in two receives",
       PostTo(LongQuery) + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(HttpMaxContentSize / 2 + 1) +
           Chunk(HttpMaxContentSize / 2 - 1) + "0\r\n\r\n",
       HttpMaxContentSize, HttpMaxConnectionMemory, 100, LongQuery},
      {"Content-Length of the body limit, an absolute-form target of a 16,000-byte query without a path",
       PostTo("http://x?" + RootAndQuery.substr(2)) + "Content-Length: 1048576\r\n\r\n" +
           std::string(HttpMaxContentSize, 'b'),
       HttpMaxContentSize, HttpMaxSizedRequestMemory, 100, RootAndQuery},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TMemoryChannel Channel(Case.Input);
    Channel.FirstPiece = Case.FirstPiece;
    ResetPeakHeapBytes();
    const int64_t Before = LiveHeapBytes();
    int64_t Peak = -1;
    ServeHttpConnection(Channel, THttpTimeouts{}, [&](TWebRequest& Request, TWebResponse& Response) {
      Peak = PeakHeapBytes() - Before;
      EXPECT_EQ(Request.Content().size(), Case.BodySize);
      EXPECT_EQ(Request.PathInfo() + (Request.Query().empty() ? "" : "?" + Request.Query()), Case.Target);
      EXPECT_EQ(Request.Host(), Case.Target == RootAndQuery ? "x" : "h");
      Response.SetContent("ok");
    });
    ASSERT_EQ(SplitResponses(Channel.Output).size(), 1u);
    EXPECT_GE(Peak, int64_t(Case.BodySize));
    EXPECT_LE(Peak, int64_t(Case.Bound) + Slack);
  }
}
#endif

}  // namespace
