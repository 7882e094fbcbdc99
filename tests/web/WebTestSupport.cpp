/*
 * Implements the web test helpers: a fake license-info service, a raw loopback socket client, a
 * small HTTP and SOAP client built on it, a fixture that runs the real server, and an in-memory
 * channel. TRawClient reads in a loop that waits for data until a total deadline and stops when a
 * completion check on the gathered bytes says so. HttpRequest formats a request, sends it through
 * TRawClient, reads until the server closes, and hands the bytes to ParseHttpResponse.
 * SplitResponses reuses that parser on each head in a stream. RealServerTest::SetUp registers the
 * real implementation, and TearDown registers the fake again.
 */
#include "WebTestSupport.h"

#include <cctype>
#include <new>

#ifndef _WIN32
#include "AllocationProbe.h"
#endif

#include "web/http/HttpSocket.h"

#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "web/soap/InvokeRegistry.h"
#include "runtime/TextUtils.h"

const std::u16string FakeDriverInfo =
    u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<driverinfo>\r\n<tkeyds version=\"8.31\" />\r\n"
    u"<vlib version=\"\" />\r\n<netservice version=\"1.0.0.0\" note=\"a &amp; b &lt; c &#13; \u00e9\u20ac\" />\r\n"
    u"</driverinfo>\r\n";

// Starts with CR LF and mixes CR LF with a bare LF; for example, KeyType 3 and KeyID 7 give
// kind="3" id="7".
std::u16string FakeC2V(uint16_t KeyType, uint64_t KeyID) {
  return u"\r\n<c2v kind=\"" + UIntToStr(KeyType) + u"\" id=\"" + UIntToStr(KeyID) + u"\">\r\n\t<a>x</a>\n</c2v>\r\n";
}

std::atomic<int> TFakeLicenseInfo::Created{0};
std::atomic<int> TFakeLicenseInfo::Alive{0};

bool TFakeLicenseInfo::ReadC2V(uint16_t KeyType, uint64_t KeyID, std::u16string& C2V) {
  // Key kind 9 takes the failing path: C2V holds an error text and the call returns false.
  if (KeyType == 9) {
    C2V = u"Error reading info.";
    return false;
  }
  C2V = FakeC2V(KeyType, KeyID);
  return true;
}

bool TFakeLicenseInfo::ReadDriverInfo(std::u16string& Info) {
  Info = FakeDriverInfo;
  return true;
}

// Called by RealServerTest::TearDown, so the fake becomes the registered implementation again
// after each real-server test.
void RegisterFakeImplementation() { InvRegistry().RegisterInvokableClass<TFakeLicenseInfo, IZoruNetLicenseInfo>(); }

enum class TReadEnd { Enough, Closed, TimedOut };

struct TRawClient::TImpl {
  TSocketHandle Socket = InvalidSocket;

  // Appends what arrives to Out until Enough(Out) holds, the peer closes, or the deadline passes.
  template <class TEnough>
  TReadEnd Read(std::string& Out, std::chrono::milliseconds Deadline, TEnough Enough) {
    // Until is computed once, so Deadline bounds the whole read and does not restart for each
    // chunk.
    const auto Until = std::chrono::steady_clock::now() + Deadline;
    char Buf[4096];
    for (;;) {
      // Rounding up makes a remaining fraction of a millisecond wait 1 ms instead of counting as
      // expired.
      const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now());
      if (Left <= std::chrono::milliseconds(0) || SocketWaitReadable(Socket, Left) == TSocketStatus::TimedOut)
        return TReadEnd::TimedOut;
      size_t N = 0;
      // Every status other than Ok ends the read as Closed, errors included.
      if (SocketReceive(Socket, Buf, sizeof(Buf), N) != TSocketStatus::Ok) return TReadEnd::Closed;
      Out.append(Buf, N);
      // The check runs on the whole of Out after each chunk, not on the last chunk alone.
      if (Enough(Out)) return TReadEnd::Enough;
    }
  }
};

TRawClient::TRawClient(uint16_t Port, const char* Address) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Socket = SocketConnect(Address, Port);
}

TRawClient::~TRawClient() { SocketClose(FImpl->Socket); }

bool TRawClient::Connected() const { return FImpl->Socket != InvalidSocket; }

bool TRawClient::Send(const std::string& Bytes) {
  return Connected() && SocketSendAll(FImpl->Socket, Bytes.data(), Bytes.size()) == TSocketStatus::Ok;
}

namespace {

std::string Lower(std::string S) {
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}

// The length of a whole response at the start of Raw, or 0 when it is not complete yet.
size_t CompleteResponseLength(const std::string& Raw) {
  const size_t End = Raw.find("\r\n\r\n");
  if (End == std::string::npos) return 0;
  const std::string Head = Lower(Raw.substr(0, End));
  size_t Length = 0;
  // The leading CR LF limits the match to a header at the start of a line, and Head is
  // lower-cased, so the name's case does not matter. The 17 skips "\r\ncontent-length:", and
  // stoull skips the space after it.
  const size_t P = Head.find("\r\ncontent-length:");
  if (P != std::string::npos) Length = size_t(std::stoull(Head.substr(P + 17)));
  // For example, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" gives End 34 and Total
  // 34+4+5=43. Without Content-Length, the head alone is complete.
  const size_t Total = End + 4 + Length;
  return Raw.size() >= Total ? Total : 0;
}

}  // namespace

std::string TRawClient::ReadUntilClosed(std::chrono::milliseconds Deadline, bool& Closed) {
  std::string Out;
  // The check never succeeds, so only a close or the deadline ends this read.
  const TReadEnd End = FImpl->Read(Out, Deadline, [](const std::string&) { return false; });
  Closed = End == TReadEnd::Closed;
  return Out;
}

std::string TRawClient::ReadResponse(std::chrono::milliseconds Deadline) {
  std::string Out;
  // A timeout discards any partial data. A close returns what arrived.
  if (FImpl->Read(Out, Deadline, [](const std::string& S) { return CompleteResponseLength(S) != 0; }) ==
      TReadEnd::TimedOut)
    return {};
  const size_t N = CompleteResponseLength(Out);
  // Bytes after the first complete response are dropped. An incomplete response that ended by
  // close is returned whole.
  return N ? Out.substr(0, N) : Out;
}

std::string TRawClient::ReadAtMost(size_t Max, std::chrono::milliseconds Deadline, bool& Closed) {
  Closed = false;
  // Only one receive is made, so Out may hold fewer than Max bytes.
  std::string Out(Max, '\0');
  size_t N = 0;
  // On timeout, the result is empty and Closed stays false.
  if (SocketWaitReadable(FImpl->Socket, Deadline) == TSocketStatus::TimedOut) return {};
  Closed = SocketReceive(FImpl->Socket, Out.data(), Max, N) != TSocketStatus::Ok;
  Out.resize(N);
  return Out;
}

THttpResult ParseHttpResponse(const std::string& Raw) {
  THttpResult R;
  const size_t End = Raw.find("\r\n\r\n");
  if (End == std::string::npos || Raw.compare(0, 5, "HTTP/") != 0) return R;
  const size_t Sp = Raw.find(' ');
  // The status is the three characters after the first space of the status line.
  R.Status = std::stoi(Raw.substr(Sp + 1, 3));
  size_t Line = Raw.find("\r\n") + 2;
  while (Line < End) {
    const size_t Next = Raw.find("\r\n", Line);
    const std::string H = Raw.substr(Line, Next - Line);
    const size_t Colon = H.find(':');
    if (Colon != std::string::npos) {
      std::string V = H.substr(Colon + 1);
      while (!V.empty() && V.front() == ' ') V.erase(0, 1);
      R.Headers[Lower(H.substr(0, Colon))] = V;
    }
    Line = Next + 2;
  }
  R.ContentType = R.Headers["content-type"];
  R.Body = Raw.substr(End + 4);
  // The body is cut down to Content-Length; a shorter body is left as it is.
  if (R.Headers.count("content-length")) R.Body.resize(std::min<size_t>(R.Body.size(), std::stoull(R.Headers["content-length"])));
  return R;
}

THttpResult HttpRequest(uint16_t Port, const std::string& Method, const std::string& Target, const std::string& Body,
                        const std::vector<std::pair<std::string, std::string>>& Headers) {
  TRawClient C(Port);
  if (!C.Connected()) return {};
  std::string Req = Method + " " + Target + " HTTP/1.1\r\n";
  bool HasHost = false;
  for (const auto& H : Headers) {
    Req += H.first + ": " + H.second + "\r\n";
    if (Lower(H.first) == "host") HasHost = true;
  }
  // Host is added only when the caller gave none, compared without regard to case.
  if (!HasHost) Req += "Host: 127.0.0.1:" + std::to_string(Port) + "\r\n";
  // Connection: close lets ReadUntilClosed end when the server closes. Content-Length is always
  // sent, even 0.
  Req += "Connection: close\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
  if (!C.Send(Req)) return {};
  bool Closed = false;
  // A read that timed out is still parsed and gives Status 0 if its head is incomplete.
  return ParseHttpResponse(C.ReadUntilClosed(std::chrono::seconds(20), Closed));
}

std::string SoapRequestEnvelope(const std::string& Operation, const std::vector<std::pair<std::string, std::string>>& Params,
                                const std::string& Namespace) {
  std::string S =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n"
      "  <soap-env:Body>\n    <ns0:" + Operation + " xmlns:ns0=\"" + Namespace + "\">\n";
  // Parameter text goes in unescaped, so callers pass markup already escaped.
  for (const auto& P : Params) S += "      <" + P.first + ">" + P.second + "</" + P.first + ">\n";
  S += "    </ns0:" + Operation + ">\n  </soap-env:Body>\n</soap-env:Envelope>\n";
  return S;
}

std::string ElementText(const std::string& Xml, const std::string& Name, bool* Found) {
  if (Found) *Found = false;
  size_t Open = Xml.find("<" + Name);
  while (Open != std::string::npos) {
    // Rejects prefix matches: with Name "a", "<ab>" is skipped and "<a x=\"1\">" is accepted.
    const char After = Xml[Open + 1 + Name.size()];
    if (After == '>' || After == ' ') break;
    Open = Xml.find("<" + Name, Open + 1);
  }
  if (Open == std::string::npos) return {};
  // The text starts after the first '>' of the matched start tag.
  const size_t Start = Xml.find('>', Open) + 1;
  const size_t Close = Xml.find("</" + Name + ">", Start);
  if (Close == std::string::npos) return {};
  if (Found) *Found = true;
  const std::string Raw = Xml.substr(Start, Close - Start);
  std::string Out;
  for (size_t I = 0; I < Raw.size();) {
    if (Raw[I] != '&') {
      Out += Raw[I++];
      continue;
    }
    const size_t Semi = Raw.find(';', I);
    const std::string Ref = Raw.substr(I + 1, Semi - I - 1);
    if (Ref == "amp") Out += '&';
    else if (Ref == "lt") Out += '<';
    else if (Ref == "gt") Out += '>';
    else if (Ref == "quot") Out += '"';
    else if (Ref == "apos") Out += '\'';
    else if (Ref == "#13") Out += '\r';
    else if (Ref == "#10") Out += '\n';
    else Out += "&" + Ref + ";";
    I = Semi + 1;
  }
  return Out;
}

std::u16string ToU16(const std::string& Utf8) { return Utf8ToUtf16(Utf8); }
std::string ToU8(const std::u16string& Utf16) { return Utf16ToUtf8(Utf16); }

void RealServerTest::SetUp() {
  InvRegistry().RegisterInvokableClass<TZoruNetLicenseInfo, IZoruNetLicenseInfo>();
  WebRequestHandler()->SetWebModuleClass(WebModuleClass);
  // Port 0 lets the system pick the port, which is read back after activation.
  Server.Bindings().Add("127.0.0.1", 0);
  Server.SetActive(true);
  Port = Server.ListeningPorts().at(0);
}

void RealServerTest::TearDown() {
  Server.SetActive(false);
  RegisterFakeImplementation();
}

THttpResult RealServerTest::Call(const std::string& Operation,
                                 const std::vector<std::pair<std::string, std::string>>& Params) {
  static const std::string Ns = "urn:Ixar_Interface-IZoruNetLicenseInfo";
  return HttpRequest(Port, "POST", "/soap", SoapRequestEnvelope(Operation, Params),
                     {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"" + Ns + "#" + Operation + "\""}});
}

std::vector<THttpResult> SplitResponses(std::string Raw) {
  std::vector<THttpResult> All;
  for (;;) {
    const size_t HeadEnd = Raw.find("\r\n\r\n");
    if (HeadEnd == std::string::npos) break;
    // Only the head is parsed, because the body is taken below by Content-Length (0 without one,
    // as for 100 Continue). An incomplete head, a non-HTTP head or a short body stops the loop,
    // and the rest is dropped.
    THttpResult R = ParseHttpResponse(Raw.substr(0, HeadEnd + 4));
    if (R.Status == 0) break;
    const size_t Length = R.Headers.count("content-length") ? std::stoul(R.Headers.at("content-length")) : 0;
    if (Raw.size() < HeadEnd + 4 + Length) break;
    R.Body = Raw.substr(HeadEnd + 4, Length);
    Raw.erase(0, HeadEnd + 4 + Length);
    All.push_back(std::move(R));
  }
  return All;
}

TSocketStatus TMemoryChannel::Receive(char* Buffer, size_t Size, TClock::time_point, size_t& Received) {
  // Receives counts from 1, so the default FailingReceive of 0 never throws.
  if (++Receives == FailingReceive) throw std::bad_alloc();
  Received = std::min(Size, Input.size() - Pos);
  // The FirstPiece cap applies to the first call only.
  if (Receives == 1 && FirstPiece) Received = std::min(Received, FirstPiece);
  // Exhausted input is reported as Closed, and OnInputEnd runs on each such call.
  if (Received == 0) {
    if (OnInputEnd) {
#ifndef _WIN32
      TAllocationPlanPause Pause;
#endif
      OnInputEnd();
    }
    return TSocketStatus::Closed;
  }
  Input.copy(Buffer, Received, Pos);
  Pos += Received;
  return TSocketStatus::Ok;
}

bool TMemoryChannel::Send(const char* Data, size_t Size, TClock::time_point) {
#ifndef _WIN32
  // Turning off failing allocations here lets the code under test write its answer after a forced
  // failure.
  FailAllocationsOnThisThread(false);
  TAllocationPlanPause Pause;
#endif
  // Records how much input had been consumed when output first appeared.
  if (Output.empty()) PosAtFirstSend = Pos;
  Output.append(Data, Size);
  return true;
}

void TMemoryChannel::LookUpAddresses(std::string& LocalAddr, uint16_t& LocalPort, std::string& RemoteAddr) {
  LocalAddr = RemoteAddr = "127.0.0.1";
  LocalPort = 1;
}
