#include "IdHTTPWebBrokerBridge.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "HttpSocket.h"
#include "runtime/Format.h"
#include "runtime/SlimLock.h"
#include "runtime/TextUtils.h"
#include "web/webbroker/WebRequestHandler.h"

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// How long an error response may take to drain what the client still sends before the close.
constexpr milliseconds MaxLingerTime{2000};
// What an error response drains at most before it closes anyway.
constexpr size_t MaxLingerBytes = 4 * 1024 * 1024;
// Threads of one listener kept waiting in accept beyond those serving connections. They are
// started with the listener, and a thread that leaves fewer waiting when it takes a connection
// starts one more before it serves. Starting a thread costs milliseconds under Wine: with one
// spare, a burst of new connections waited for a chain of thread starts one after another
// (64 at once: the last waited about 300 ms); with several, the starts overlap.
constexpr int SpareThreadsPerListener = 8;
// Threads of one listener that wait in accept while no connection needs them; a thread that
// finds this many waiting when its connection ends, ends too. Kept above the spares so that
// the threads of a burst of connections serve the next burst without starting anew.
constexpr int MaxIdleThreadsPerListener = 64;
// How long a listener's thread waits after a failed accept (out of descriptors and the like).
constexpr milliseconds AcceptRetryDelay{50};
// A socket's receive timeout is set anew only when it differs from the time left by more than
// this, so that a request that arrives in one piece costs no extra system call.
constexpr milliseconds TimeoutSlack{20};
// What one receive asks for.
constexpr size_t ReceiveChunk = 16 * 1024;
// How long deactivation tries to wake the threads waiting in accept before it closes the
// listening sockets under them.
constexpr milliseconds MaxWakeTime{5000};

std::string HtmlErrorPage(int Status, const char* Reason) {
  std::string Code = std::to_string(Status);
  return "<!DOCTYPE html>\r\n<html><head><title>" + Code + " " + Reason + "</title></head><body><h1>" + Reason +
         "</h1></body></html>\r\n";
}

const char* ReasonPhrase(int Status) {
  switch (Status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return Status < 400 ? "OK" : Status < 500 ? "Client Error" : "Server Error";
  }
}

bool IsTokenChar(char C) {
  if ((C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(C) != std::string_view::npos;
}

bool IsToken(std::string_view S) { return !S.empty() && std::all_of(S.begin(), S.end(), IsTokenChar); }

std::string_view TrimOws(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

// Calls F with each element of a comma-separated header value, trimmed; empty elements skipped.
template <class TFunc>
void ForEachListItem(std::string_view Value, TFunc F) {
  while (!Value.empty()) {
    const size_t Comma = Value.find(',');
    const std::string_view Item = TrimOws(Value.substr(0, Comma));
    if (!Item.empty()) F(Item);
    if (Comma == std::string_view::npos) break;
    Value.remove_prefix(Comma + 1);
  }
}

// A request head as read from the wire, or the status with which it is refused.
struct TRequestHead {
  int Error = 0;
  std::string Method;
  std::string Target;
  unsigned Version = 11;
  TWebRequest::THeaders Headers;
  std::optional<uint64_t> ContentLength;
  bool Chunked = false;
  bool KeepAlive = true;
  bool ExpectContinue = false;
};

TRequestHead Refused(int Status) {
  TRequestHead H;
  H.Error = Status;
  return H;
}

// Parses the request line and the header fields (Text without the blank line that ends them).
TRequestHead ParseHead(std::string_view Text) {
  TRequestHead H;
  size_t LineEnd = Text.find("\r\n");
  const std::string_view RequestLine = Text.substr(0, LineEnd);
  const size_t Sp1 = RequestLine.find(' ');
  const size_t Sp2 = Sp1 == std::string_view::npos ? Sp1 : RequestLine.find(' ', Sp1 + 1);
  if (Sp2 == std::string_view::npos) return Refused(400);
  const std::string_view Method = RequestLine.substr(0, Sp1);
  const std::string_view Target = RequestLine.substr(Sp1 + 1, Sp2 - Sp1 - 1);
  const std::string_view Version = RequestLine.substr(Sp2 + 1);
  if (!IsToken(Method) || Target.empty()) return Refused(400);
  for (char C : Target)
    if (static_cast<unsigned char>(C) <= 0x20 || C == 0x7F) return Refused(400);
  if (Version.size() != 8 || Version.compare(0, 5, "HTTP/") != 0 || Version[6] != '.' || Version[5] < '0' ||
      Version[5] > '9' || Version[7] < '0' || Version[7] > '9')
    return Refused(400);
  if (Version[5] != '1') return Refused(505);
  H.Method = std::string(Method);
  H.Target = std::string(Target);
  H.Version = 10 + unsigned(Version[7] - '0');
  H.KeepAlive = H.Version >= 11;

  bool HasTransferEncoding = false;
  bool CloseToken = false, KeepAliveToken = false;
  std::vector<std::string_view> Codings;
  while (LineEnd != std::string_view::npos) {
    const size_t Start = LineEnd + 2;
    LineEnd = Text.find("\r\n", Start);
    const std::string_view Line = Text.substr(Start, LineEnd == std::string_view::npos ? LineEnd : LineEnd - Start);
    // A folded line (obsolete) or a field without a name cannot be read safely.
    const size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos || !IsToken(Line.substr(0, Colon))) return Refused(400);
    const std::string_view Name = Line.substr(0, Colon);
    const std::string_view Value = TrimOws(Line.substr(Colon + 1));
    for (char C : Value)
      if ((static_cast<unsigned char>(C) < 0x20 && C != '\t') || C == 0x7F) return Refused(400);
    if (SameHeaderName(Name, "Content-Length")) {
      if (Value.empty() || Value.size() > 19) return Refused(Value.size() > 19 ? 413 : 400);
      uint64_t N = 0;
      for (char C : Value) {
        if (C < '0' || C > '9') return Refused(400);
        N = N * 10 + uint64_t(C - '0');
      }
      if (H.ContentLength && *H.ContentLength != N) return Refused(400);
      H.ContentLength = N;
    } else if (SameHeaderName(Name, "Transfer-Encoding")) {
      HasTransferEncoding = true;
      ForEachListItem(Value, [&](std::string_view Item) { Codings.push_back(TrimOws(Item.substr(0, Item.find(';')))); });
    } else if (SameHeaderName(Name, "Connection")) {
      ForEachListItem(Value, [&](std::string_view Item) {
        if (SameHeaderName(Item, "close")) CloseToken = true;
        if (SameHeaderName(Item, "keep-alive")) KeepAliveToken = true;
      });
    } else if (SameHeaderName(Name, "Expect")) {
      if (SameHeaderName(Value, "100-continue")) H.ExpectContinue = true;
    }
    H.Headers.emplace_back(std::string(Name), std::string(Value));
  }
  if (CloseToken) H.KeepAlive = false;
  else if (H.Version == 10 && KeepAliveToken) H.KeepAlive = true;

  if (HasTransferEncoding) {
    // A transfer coding in an HTTP/1.0 request, or beside a Content-Length, leaves the body's
    // length open to two readings: refused, as a request smuggled past another reader could be.
    if (H.Version == 10 || H.ContentLength || Codings.empty()) return Refused(400);
    // Chunked is the only coding this server decodes; it must come last, and once.
    for (size_t I = 0; I < Codings.size(); ++I)
      if (!SameHeaderName(Codings[I], "chunked")) return Refused(501);
    if (Codings.size() > 1) return Refused(400);
    H.Chunked = true;
  }
  if (H.ContentLength && *H.ContentLength > TIdHTTPWebBrokerBridge::MaxContentSize) H.Error = 413;
  return H;
}

enum class TPhase { Header, Request, Handling };

// One connection as the server's bookkeeping sees it.
struct TConnection {
  TSocketHandle Socket = InvalidSocket;
  TPhase Phase = TPhase::Header;
  TClock::time_point WaitingSince;
  bool Displaced = false;
  // The socket took its options (no coalescing, timeouts) from the listener.
  bool OptionsInherited = false;
};

[[noreturn]] void RaiseBindError(const std::string& IP, uint16_t Port, TSocketError Error, const std::string& Message) {
  if (Error == TSocketError::AddressInUse)
    throw EIdSocketError(Format(u"Cannot listen on port %d: the address and port are already in use.", {int(Port)}));
  if (Error == TSocketError::AccessDenied)
    throw EIdSocketError(Format(u"Cannot listen on port %d: access denied.", {int(Port)}));
  throw EIdSocketError(Format(u"Cannot listen on %s port %d: %s",
                              {Utf8ToUtf16(IP.empty() ? std::string("every address") : IP), int(Port),
                               Utf8ToUtf16(Message)}));
}

}  // namespace

TIdSocketHandle& TIdSocketHandles::Add(std::string IP, uint16_t Port) {
  FItems.push_back(TIdSocketHandle{std::move(IP), Port});
  return FItems.back();
}

struct TIdHTTPWebBrokerBridge::TState : std::enable_shared_from_this<TState> {
  struct TListener {
    TSocketHandle Socket = InvalidSocket;
    std::string IP;
    bool V6 = false;
    uint16_t Port = 0;
    int Idle = 0;  // threads waiting in accept (or about to)
    // Whether accepted sockets take the listener's options: -1 until the first connection
    // shows it.
    int OptionsInherited = -1;
  };

  milliseconds ReadTimeout{};
  milliseconds HeaderTimeout{};
  int MaxConnections = 0;
  THTTPRequestHandler Handler;
  std::vector<TListener> Listeners;

  TSlimMutex Lock;
  TSlimCondition Changed;
  std::list<TConnection*> Connections;
  int Admitted = 0;  // connections counted against the cap
  int Threads = 0;
  bool Stopping = false;

  // What a socket's receive timeout is while it waits for a request header.
  milliseconds HeaderWait() const { return std::min(HeaderTimeout, ReadTimeout); }

  ~TState() {
    for (auto& L : Listeners) SocketClose(L.Socket);
  }

  bool Spawn(size_t Listener) {
    try {
      std::thread(&TState::RunThread, shared_from_this(), Listener).detach();
      return true;
    } catch (...) {
      return false;
    }
  }

  // A connection thread: accepts on its listener, serves what it accepted, and accepts again
  // until the server stops or enough threads wait already. A thread that leaves fewer than the
  // spares waiting starts another one before it serves, so that a listener always has threads
  // in accept.
  static void RunThread(std::shared_ptr<TState> Self, size_t ListenerIndex) {
    TState& S = *Self;
    TListener& L = S.Listeners[ListenerIndex];
    // The spares are started one by the other in the background, so that activation (the
    // service's start) waits for one thread per listener only.
    {
      bool SpawnOne = false;
      {
        std::lock_guard<TSlimMutex> G(S.Lock);
        if (!S.Stopping && L.Idle < SpareThreadsPerListener) {
          ++L.Idle;
          ++S.Threads;
          SpawnOne = true;
        }
      }
      if (SpawnOne && !Self->Spawn(ListenerIndex)) {
        std::lock_guard<TSlimMutex> G(S.Lock);
        --L.Idle;
        --S.Threads;
      }
    }
    for (;;) {
      const TSocketHandle Client = SocketAccept(L.Socket);
      bool SpawnOne = false;
      int Inherited = -1;
      {
        std::unique_lock<TSlimMutex> G(S.Lock);
        if (Client == InvalidSocket && !S.Stopping)
          S.Changed.wait_for(G, AcceptRetryDelay, [&] { return S.Stopping; });
        --L.Idle;
        if (S.Stopping) {
          --S.Threads;
          S.Changed.notify_all();
          G.unlock();
          SocketClose(Client);
          return;
        }
        if (Client == InvalidSocket) {
          ++L.Idle;
          continue;
        }
        if (L.Idle < SpareThreadsPerListener) {
          ++L.Idle;
          ++S.Threads;
          SpawnOne = true;
        }
        Inherited = L.OptionsInherited;
      }
      if (SpawnOne && !Self->Spawn(ListenerIndex)) {
        std::lock_guard<TSlimMutex> G(S.Lock);
        --L.Idle;
        --S.Threads;
      }
      if (Inherited < 0) {
        // Asked once per listener: where the system passes the listener's options on, each
        // connection saves the system calls that would set them.
        Inherited = SocketHasOptions(Client, S.HeaderWait(), S.ReadTimeout) ? 1 : 0;
        std::lock_guard<TSlimMutex> G(S.Lock);
        L.OptionsInherited = Inherited;
      }
      S.Serve(Client, Inherited > 0);
      std::lock_guard<TSlimMutex> G(S.Lock);
      if (S.Stopping || L.Idle >= MaxIdleThreadsPerListener) {
        --S.Threads;
        S.Changed.notify_all();
        return;
      }
      ++L.Idle;
    }
  }

  static void Refuse(TSocketHandle Client) {
    static const char Text[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 36\r\n"
        "Connection: close\r\nRetry-After: 1\r\n\r\nToo many connections; try it later.\n";
    SocketSetSendTimeout(Client, milliseconds(1000));
    SocketSendAll(Client, Text, sizeof(Text) - 1);
    SocketShutdownBoth(Client);
    SocketClose(Client);
  }

  // Admits the connection (displacing the one that has waited longest for a request header
  // when the cap is reached, or refusing it when none waits), serves it and closes it.
  void Serve(TSocketHandle Client, bool OptionsInherited) {
    TConnection Conn;
    Conn.Socket = Client;
    Conn.OptionsInherited = OptionsInherited;
    Conn.WaitingSince = TClock::now();
    std::list<TConnection*>::iterator Entry;
    {
      std::unique_lock<TSlimMutex> G(Lock);
      if (Stopping) {
        G.unlock();
        SocketClose(Client);
        return;
      }
      if (Admitted >= MaxConnections) {
        TConnection* Victim = nullptr;
        for (TConnection* C : Connections)
          if (C->Phase == TPhase::Header && !C->Displaced && (!Victim || C->WaitingSince < Victim->WaitingSince))
            Victim = C;
        if (!Victim) {
          G.unlock();
          Refuse(Client);
          return;
        }
        // Its thread sees the connection end and closes it; it no longer counts.
        Victim->Displaced = true;
        --Admitted;
        SocketShutdownBoth(Victim->Socket);
      }
      Entry = Connections.insert(Connections.end(), &Conn);
      ++Admitted;
    }
    RunSession(Conn);
    {
      std::lock_guard<TSlimMutex> G(Lock);
      Connections.erase(Entry);
      if (!Conn.Displaced) --Admitted;
    }
    SocketClose(Client);
  }

  // Sets the connection's phase; false when the connection is to end (the server stops or it
  // was displaced).
  bool SetPhase(TConnection& Conn, TPhase Phase) {
    std::lock_guard<TSlimMutex> G(Lock);
    Conn.Phase = Phase;
    if (Phase == TPhase::Header) Conn.WaitingSince = TClock::now();
    return !Stopping && !Conn.Displaced;
  }

  void RunSession(TConnection& Conn);

  // Stops listening, ends every connection (a request being handled is answered first) and
  // waits for every thread.
  void Stop() {
    {
      std::lock_guard<TSlimMutex> G(Lock);
      Stopping = true;
      for (TConnection* C : Connections)
        if (C->Phase != TPhase::Handling) SocketShutdownBoth(C->Socket);
      Changed.notify_all();
    }
    // Threads blocked in accept are woken by a connection of our own; the listening socket is
    // closed only once none waits on it, so that no thread can call accept on a handle that
    // the system has handed out again.
    for (auto& L : Listeners) {
      const std::string Address = L.IP.empty() || L.IP == "0.0.0.0" || L.IP == "::" ? (L.V6 ? "::1" : "127.0.0.1") : L.IP;
      const auto Until = TClock::now() + MaxWakeTime;
      std::unique_lock<TSlimMutex> G(Lock);
      while (L.Idle > 0 && TClock::now() < Until) {
        // One connection for each waiting thread, then a moment for them to see it.
        const int Waiting = L.Idle;
        G.unlock();
        for (int I = 0; I < Waiting; ++I) SocketClose(SocketConnect(Address, L.Port));
        G.lock();
        Changed.wait_for(G, milliseconds(20), [&] { return L.Idle == 0; });
      }
    }
    for (auto& L : Listeners) {
      SocketClose(L.Socket);
      L.Socket = InvalidSocket;
    }
    std::unique_lock<TSlimMutex> G(Lock);
    Changed.wait(G, [&] { return Threads == 0; });
  }
};

namespace {

// One connection's requests, read, handled and answered in turn on the connection's thread.
class TSession {
public:
  TSession(TIdHTTPWebBrokerBridge::TState& AState, TConnection& AConn) : S(AState), C(AConn) {}

  void Run();

private:
  // Receives more bytes into FIn before Deadline; false when the connection is to end.
  bool ReceiveMore(TClock::time_point Deadline);
  // Reads the body of a request whose head has been read; 0 or the status to refuse it with.
  int ReadBody(const TRequestHead& Head, size_t HeadSize, TClock::time_point Deadline, std::string& Body, bool& Ended);
  int ReadChunkedBody(size_t Budget, TClock::time_point Deadline, std::string& Body, bool& Ended);
  // A line ending in CR LF from FPos on, at most MaxLength bytes; nothing when the connection
  // ended (Ended) or the line is longer (TooLong).
  std::optional<std::string_view> ReadLine(size_t MaxLength, TClock::time_point Deadline, bool& Ended, bool& TooLong);
  bool Send(const std::string& Bytes) { return SocketSendAll(C.Socket, Bytes.data(), Bytes.size()) == TSocketStatus::Ok; }
  void Handle(TRequestHead& Head, std::string Body);
  // Answers with an error status, stops sending and drains what the client still sends for a
  // short while, so that the close does not reset the connection before the client has read
  // the answer.
  void SendError(int Status, unsigned Version);

  size_t Buffered() const { return FIn.size() - FPos; }

  TIdHTTPWebBrokerBridge::TState& S;
  TConnection& C;
  std::string FIn;
  size_t FPos = 0;
  milliseconds FTimeoutSet{-1};
  // The connection's addresses, asked of the system only when a request needs them.
  void LookUpAddresses(std::string& LocalAddr, uint16_t& LocalPort, std::string& RemoteAddr);
  bool FAddressesKnown = false;
  std::string FLocalAddr;
  uint16_t FLocalPort = 0;
  std::string FRemoteAddr;
  bool FKeepAlive = false;
};

void TSession::LookUpAddresses(std::string& LocalAddr, uint16_t& LocalPort, std::string& RemoteAddr) {
  if (!FAddressesKnown) {
    SocketLocalAddress(C.Socket, FLocalAddr, FLocalPort);
    SocketPeerAddress(C.Socket, FRemoteAddr);
    FAddressesKnown = true;
  }
  LocalAddr = FLocalAddr;
  LocalPort = FLocalPort;
  RemoteAddr = FRemoteAddr;
}

bool TSession::ReceiveMore(TClock::time_point Deadline) {
  const auto Now = TClock::now();
  if (Now >= Deadline) return false;
  const auto Left = std::chrono::ceil<milliseconds>(Deadline - Now);
  if (FTimeoutSet < milliseconds(0) || FTimeoutSet > Left + TimeoutSlack || FTimeoutSet + TimeoutSlack < Left) {
    if (!SocketSetReceiveTimeout(C.Socket, Left)) return false;
    FTimeoutSet = Left;
  }
  const size_t Old = FIn.size();
  FIn.resize(Old + ReceiveChunk);
  size_t N = 0;
  const TSocketStatus Status = SocketReceive(C.Socket, FIn.data() + Old, ReceiveChunk, N);
  FIn.resize(Old + N);
  return Status == TSocketStatus::Ok;
}

std::optional<std::string_view> TSession::ReadLine(size_t MaxLength, TClock::time_point Deadline, bool& Ended,
                                                   bool& TooLong) {
  size_t From = FPos;
  for (;;) {
    const size_t End = FIn.find("\r\n", From);
    if (End != std::string::npos && End - FPos <= MaxLength) {
      const std::string_view Line(FIn.data() + FPos, End - FPos);
      FPos = End + 2;
      return Line;
    }
    if (Buffered() > MaxLength + 1) {
      TooLong = true;
      return std::nullopt;
    }
    From = FIn.size() > FPos ? FIn.size() - 1 : FPos;
    if (!ReceiveMore(Deadline)) {
      Ended = true;
      return std::nullopt;
    }
  }
}

int TSession::ReadChunkedBody(size_t Budget, TClock::time_point Deadline, std::string& Body, bool& Ended) {
  // Budget: what the header limit leaves for chunk extensions and trailers.
  constexpr size_t MaxSizeDigits = 16;
  for (;;) {
    bool TooLong = false;
    auto Line = ReadLine(MaxSizeDigits + Budget, Deadline, Ended, TooLong);
    if (!Line) return TooLong ? 431 : 0;
    const size_t Semi = Line->find(';');
    const std::string_view Digits = TrimOws(Line->substr(0, Semi));
    if (Semi != std::string_view::npos) {
      const size_t Extension = Line->size() - Semi;
      if (Extension > Budget) return 431;
      Budget -= Extension;
    }
    if (Digits.empty() || Digits.size() > MaxSizeDigits) return 400;
    uint64_t Size = 0;
    for (char Ch : Digits) {
      const int V = Ch >= '0' && Ch <= '9' ? Ch - '0' : Ch >= 'a' && Ch <= 'f' ? Ch - 'a' + 10 : Ch >= 'A' && Ch <= 'F' ? Ch - 'A' + 10 : -1;
      if (V < 0) return 400;
      Size = Size * 16 + uint64_t(V);
    }
    if (Size == 0) break;
    if (Size > TIdHTTPWebBrokerBridge::MaxContentSize - Body.size()) return 413;
    while (Buffered() < Size + 2)
      if (!ReceiveMore(Deadline)) {
        Ended = true;
        return 0;
      }
    Body.append(FIn, FPos, size_t(Size));
    FPos += size_t(Size);
    if (FIn.compare(FPos, 2, "\r\n") != 0) return 400;
    FPos += 2;
  }
  // Trailer fields, read and dropped; they count against the header limit.
  for (;;) {
    bool TooLong = false;
    auto Line = ReadLine(Budget, Deadline, Ended, TooLong);
    if (!Line) return TooLong ? 431 : 0;
    if (Line->empty()) return 0;
    if (Line->size() + 2 > Budget) return 431;
    Budget -= Line->size() + 2;
  }
}

int TSession::ReadBody(const TRequestHead& Head, size_t HeadSize, TClock::time_point Deadline, std::string& Body,
                       bool& Ended) {
  const uint64_t Length = Head.ContentLength.value_or(0);
  if (Head.ExpectContinue && Head.Version >= 11 && (Head.Chunked || Buffered() < Length)) {
    if (!Send("HTTP/1.1 100 Continue\r\n\r\n")) {
      Ended = true;
      return 0;
    }
  }
  if (Head.Chunked) {
    const size_t Budget = TIdHTTPWebBrokerBridge::MaxHeaderSize > HeadSize ? TIdHTTPWebBrokerBridge::MaxHeaderSize - HeadSize : 0;
    return ReadChunkedBody(Budget, Deadline, Body, Ended);
  }
  while (Buffered() < Length)
    if (!ReceiveMore(Deadline)) {
      Ended = true;
      return 0;
    }
  Body.assign(FIn, FPos, size_t(Length));
  FPos += size_t(Length);
  return 0;
}

void TSession::Handle(TRequestHead& Head, std::string Body) {
  TWebRequest Request;
  Request.SetMethod(Head.Method);
  Request.SetTarget(Head.Target);
  Request.SetProtocolVersion(Head.Version);
  for (auto& H : Head.Headers) Request.AddHeader(std::move(H.first), std::move(H.second));
  Request.SetContent(std::move(Body));
  Request.SetAddressLookup(
      [this](std::string& LocalAddr, uint16_t& LocalPort, std::string& RemoteAddr) {
        LookUpAddresses(LocalAddr, LocalPort, RemoteAddr);
      });
  TWebResponse Response;
  try {
    if (S.Handler) S.Handler(Request, Response);
    else WebRequestHandler()->HandleRequest(Request, Response);
  } catch (...) {
    Response.Clear();
    Response.SetStatusCode(500);
    Response.SetContent(HtmlErrorPage(500, "Internal Server Error"));
  }
  // A stopping server answers this request and then closes the connection.
  if (!S.SetPhase(C, TPhase::Request)) FKeepAlive = false;

  const int Status = Response.StatusCode();
  std::string Out = Head.Version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  Out += std::to_string(Status);
  Out += ' ';
  Out += ReasonPhrase(Status);
  Out += "\r\n";
  for (const auto& H : Response.CustomHeaders()) {
    if (SameHeaderName(H.first, "Content-Length") || SameHeaderName(H.first, "Connection") ||
        SameHeaderName(H.first, "Transfer-Encoding"))
      continue;
    Out += H.first + ": " + H.second + "\r\n";
  }
  if (!Response.ContentType().empty()) Out += "Content-Type: " + Response.ContentType() + "\r\n";
  const bool NoBody = Status == 204 || Status == 304 || (Status >= 100 && Status < 200);
  if (!NoBody) Out += "Content-Length: " + std::to_string(Response.Content().size()) + "\r\n";
  if (!FKeepAlive) Out += "Connection: close\r\n";
  else if (Head.Version == 10) Out += "Connection: keep-alive\r\n";
  Out += "\r\n";
  if (!NoBody && Head.Method != "HEAD") Out += Response.Content();
  if (!Send(Out)) FKeepAlive = false;
}

void TSession::SendError(int Status, unsigned Version) {
  const char* Reason = ReasonPhrase(Status);
  const std::string Page = HtmlErrorPage(Status, Reason);
  const std::string Out = std::string(Version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(Status) + " " +
                          Reason + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          std::to_string(Page.size()) + "\r\nConnection: close\r\n\r\n" + Page;
  if (!Send(Out)) return;
  SocketShutdownSend(C.Socket);
  const auto Until = TClock::now() + std::min(S.ReadTimeout, MaxLingerTime);
  size_t Drained = 0;
  while (Drained <= MaxLingerBytes) {
    FIn.clear();
    FPos = 0;
    if (!ReceiveMore(Until)) break;
    Drained += FIn.size();
  }
}

void TSession::Run() {
  if (C.OptionsInherited) {
    FTimeoutSet = S.HeaderWait();
  } else {
    SocketSetNoDelay(C.Socket);
    SocketSetSendTimeout(C.Socket, S.ReadTimeout);
  }
  for (;;) {
    if (!S.SetPhase(C, TPhase::Header)) return;
    if (FPos > 0) {
      FIn.erase(0, FPos);
      FPos = 0;
    }
    const auto Start = TClock::now();
    const auto HeaderDeadline = Start + std::min(S.HeaderTimeout, S.ReadTimeout);
    const auto RequestDeadline = Start + S.ReadTimeout;
    // The head: request line and fields up to the blank line. Empty lines before the request
    // line are skipped, as some clients send one after a body.
    size_t HeadEnd = std::string::npos;
    size_t Searched = 0;
    for (;;) {
      while (FIn.compare(FPos, 2, "\r\n") == 0) FPos += 2;
      HeadEnd = FIn.find("\r\n\r\n", std::max(FPos, Searched));
      if (HeadEnd != std::string::npos) break;
      if (Buffered() > TIdHTTPWebBrokerBridge::MaxHeaderSize) return SendError(431, 11);
      Searched = FIn.size() >= 3 ? FIn.size() - 3 : 0;
      if (!ReceiveMore(HeaderDeadline)) return;
    }
    const size_t HeadSize = HeadEnd + 4 - FPos;
    if (HeadSize > TIdHTTPWebBrokerBridge::MaxHeaderSize) return SendError(431, 11);
    TRequestHead Head = ParseHead(std::string_view(FIn).substr(FPos, HeadEnd - FPos));
    FPos = HeadEnd + 4;
    if (Head.Error) return SendError(Head.Error, Head.Version);
    if (!S.SetPhase(C, TPhase::Request)) return;
    FKeepAlive = Head.KeepAlive;
    std::string Body;
    bool Ended = false;
    const int Error = ReadBody(Head, HeadSize, RequestDeadline, Body, Ended);
    if (Error) return SendError(Error, Head.Version);
    if (Ended) return;
    if (!S.SetPhase(C, TPhase::Handling)) return;
    Handle(Head, std::move(Body));
    if (!FKeepAlive) {
      SocketShutdownSend(C.Socket);
      return;
    }
  }
}

}  // namespace

void TIdHTTPWebBrokerBridge::TState::RunSession(TConnection& Conn) { TSession(*this, Conn).Run(); }

TIdHTTPWebBrokerBridge::TIdHTTPWebBrokerBridge() = default;

TIdHTTPWebBrokerBridge::~TIdHTTPWebBrokerBridge() {
  try {
    Deactivate();
  } catch (...) {
  }
}

void TIdHTTPWebBrokerBridge::SetActive(bool AValue) {
  if (AValue == FActive) return;
  if (AValue) Activate();
  else Deactivate();
}

void TIdHTTPWebBrokerBridge::Activate() {
  if (!SocketStartup()) throw EIdSocketError(u"Cannot listen: the socket library is not available.");
  auto State = std::make_shared<TState>();
  State->ReadTimeout = FReadTimeout;
  State->HeaderTimeout = FHeaderTimeout;
  State->MaxConnections = FMaxConnections;
  State->Handler = FHandler;

  // Every address first, so that a bad one fails before anything listens.
  struct TWanted {
    std::string IP;
    bool V6;
    uint16_t Port;
    bool Optional;  // IPv6 on every address: skipped where the machine has no IPv6
  };
  std::vector<TWanted> Wanted;
  auto Everywhere = [&](uint16_t Port) {
    Wanted.push_back({{}, false, Port, false});
    Wanted.push_back({{}, true, Port, true});
  };
  if (FBindings.Count() == 0) Everywhere(FDefaultPort);
  for (const auto& B : FBindings.All()) {
    const uint16_t Port = B.Port ? B.Port : FDefaultPort;
    if (B.IP.empty()) {
      Everywhere(Port);
      continue;
    }
    bool V6 = false;
    if (!SocketParseAddress(B.IP, V6))
      throw EIdSocketError(Format(u"Cannot listen on %s: not an IP address.", {Utf8ToUtf16(B.IP)}));
    Wanted.push_back({B.IP, V6, Port, false});
  }
  for (const auto& W : Wanted) {
    TSocketError Error = TSocketError::None;
    std::string Message;
    const TSocketHandle L = SocketListen(W.IP, W.V6, W.Port, Error, Message);
    if (L == InvalidSocket) {
      if (W.Optional && Error != TSocketError::AddressInUse && Error != TSocketError::AccessDenied) continue;
      RaiseBindError(W.IP, W.Port, Error, Message);  // the state closes what listens already
    }
    // Options for the connections, which take them over from the listener where the system
    // passes them on.
    SocketSetNoDelay(L);
    SocketSetSendTimeout(L, State->ReadTimeout);
    SocketSetReceiveTimeout(L, State->HeaderWait());
    TState::TListener Listener;
    Listener.Socket = L;
    Listener.IP = W.IP;
    Listener.V6 = W.V6;
    std::string Ignored;
    SocketLocalAddress(L, Ignored, Listener.Port);
    State->Listeners.push_back(std::move(Listener));
  }
  // Each listener starts with one thread waiting in accept; that thread starts the spares.
  for (size_t I = 0; I < State->Listeners.size(); ++I) {
    {
      std::lock_guard<TSlimMutex> G(State->Lock);
      ++State->Listeners[I].Idle;
      ++State->Threads;
    }
    if (!State->Spawn(I)) {
      {
        std::lock_guard<TSlimMutex> G(State->Lock);
        --State->Listeners[I].Idle;
        --State->Threads;
      }
      State->Stop();
      throw EIdSocketError(u"Cannot listen: no thread for the listener.");
    }
  }
  FState = std::move(State);
  FActive = true;
}

void TIdHTTPWebBrokerBridge::Deactivate() {
  if (FState) {
    FState->Stop();
    FState.reset();
  }
  FActive = false;
}

int TIdHTTPWebBrokerBridge::ConnectionCount() const {
  if (!FState) return 0;
  std::lock_guard<TSlimMutex> G(FState->Lock);
  return FState->Admitted;
}

std::vector<uint16_t> TIdHTTPWebBrokerBridge::ListeningPorts() const {
  std::vector<uint16_t> Ports;
  if (!FState) return Ports;
  for (const auto& L : FState->Listeners) Ports.push_back(L.Port);
  return Ports;
}
