#include "IdHTTPWebBrokerBridge.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <list>
#include <optional>
#include <thread>

#include "runtime/Format.h"
#include "runtime/TextUtils.h"
#include "web/webbroker/WebRequestHandler.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// How long an error response may take to drain what the client still sends before the close.
constexpr std::chrono::milliseconds MaxLingerTime{2000};
// What an error response drains at most before it closes anyway.
constexpr size_t MaxLingerBytes = 4 * 1024 * 1024;

struct TSettings {
  std::chrono::milliseconds ReadTimeout;
  THTTPRequestHandler Handler;
};

std::string HtmlErrorPage(int Status, const char* Reason) {
  std::string Code = std::to_string(Status);
  return "<!DOCTYPE html>\r\n<html><head><title>" + Code + " " + Reason + "</title></head><body><h1>" + Reason +
         "</h1></body></html>\r\n";
}

class TSession : public std::enable_shared_from_this<TSession> {
public:
  TSession(tcp::socket&& ASocket, std::shared_ptr<const TSettings> ASettings)
      : FStream(std::move(ASocket)), FSettings(std::move(ASettings)) {}

  void Start() {
    beast::error_code Ec;
    const auto Local = FStream.socket().local_endpoint(Ec);
    if (!Ec) {
      FLocalAddr = Local.address().to_string();
      FLocalPort = Local.port();
    }
    const auto Remote = FStream.socket().remote_endpoint(Ec);
    if (!Ec) FRemoteAddr = Remote.address().to_string();
    // Responses go out whole; waiting to coalesce them only adds latency.
    FStream.socket().set_option(tcp::no_delay(true), Ec);
    DoRead();
  }

  // Runs on the connection's own thread: closes the socket, so every pending operation ends.
  void Stop() {
    FStopping = true;
    beast::error_code Ec;
    FStream.socket().shutdown(tcp::socket::shutdown_both, Ec);
    CloseNow();
  }

private:
  void DoRead() {
    FParser.emplace();
    FParser->header_limit(static_cast<std::uint32_t>(TIdHTTPWebBrokerBridge::MaxHeaderSize));
    FParser->body_limit(TIdHTTPWebBrokerBridge::MaxContentSize);
    SetDeadline(FSettings->ReadTimeout);
    http::async_read_header(FStream, FBuffer, *FParser,
                            beast::bind_front_handler(&TSession::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code Ec, std::size_t) {
    if (FStopping) return;
    if (Ec) return OnReadError(Ec);
    const auto& Msg = FParser->get();
    // A client that asks before sending its body gets the go-ahead, unless the body is too big.
    const auto Expect = Msg[http::field::expect];
    if (beast::iequals(Expect, "100-continue") && !FParser->is_done()) {
      if (FParser->content_length() && *FParser->content_length() > TIdHTTPWebBrokerBridge::MaxContentSize)
        return SendError(413, "Payload Too Large");
      auto Continue = std::make_shared<http::response<http::empty_body>>(http::status::continue_, Msg.version());
      SetDeadline(FSettings->ReadTimeout);
      http::async_write(FStream, *Continue,
                        [Self = shared_from_this(), Continue](beast::error_code E, std::size_t) {
                          if (Self->FStopping) return;
                          if (E) return Self->CloseNow();
                          Self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    SetDeadline(FSettings->ReadTimeout);
    http::async_read(FStream, FBuffer, *FParser, beast::bind_front_handler(&TSession::OnRead, shared_from_this()));
  }

  void OnReadError(beast::error_code Ec) {
    if (Ec == http::error::body_limit) return SendError(413, "Payload Too Large");
    if (Ec == http::error::header_limit) return SendError(431, "Request Header Fields Too Large");
    if (&Ec.category() == &http::make_error_code(http::error::bad_method).category() &&
        Ec != http::error::end_of_stream && Ec != http::error::partial_message)
      return SendError(400, "Bad Request");
    // End of stream, timeout, reset: nothing more to say to this client.
    CloseNow();
  }

  void OnRead(beast::error_code Ec, std::size_t) {
    if (FStopping) return;
    if (Ec) return OnReadError(Ec);
    Handle();
  }

  void Handle() {
    auto& Msg = FParser->get();
    TWebRequest Request;
    Request.SetMethod(std::string(Msg.method_string()));
    Request.SetTarget(std::string_view(Msg.target().data(), Msg.target().size()));
    Request.SetProtocolVersion(Msg.version());
    for (const auto& F : Msg) Request.AddHeader(std::string(F.name_string()), std::string(F.value()));
    Request.SetContent(std::move(Msg.body()));
    Request.SetLocal(FLocalAddr, FLocalPort);
    Request.SetRemoteAddr(FRemoteAddr);
    TWebResponse Response;
    try {
      if (FSettings->Handler) FSettings->Handler(Request, Response);
      else WebRequestHandler()->HandleRequest(Request, Response);
    } catch (...) {
      Response.Clear();
      Response.SetStatusCode(500);
      Response.SetContent(HtmlErrorPage(500, "Internal Server Error"));
    }
    FKeepAlive = Msg.keep_alive();
    FResponse = {};
    FResponse.version(Msg.version());
    FResponse.result(static_cast<unsigned>(Response.StatusCode()));
    for (const auto& H : Response.CustomHeaders()) FResponse.set(H.first, H.second);
    if (!Response.ContentType().empty()) FResponse.set(http::field::content_type, Response.ContentType());
    FResponse.body() = Response.Content();
    FResponse.keep_alive(FKeepAlive);
    FResponse.prepare_payload();
    if (Msg.method() == http::verb::head) FResponse.body().clear();
    DoWrite(false);
  }

  void SendError(int Status, const char* Reason) {
    FKeepAlive = false;
    FResponse = {};
    FResponse.version(11);
    FResponse.result(static_cast<unsigned>(Status));
    FResponse.set(http::field::content_type, "text/html; charset=utf-8");
    FResponse.body() = HtmlErrorPage(Status, Reason);
    FResponse.keep_alive(false);
    FResponse.prepare_payload();
    DoWrite(true);
  }

  void DoWrite(bool ALinger) {
    SetDeadline(FSettings->ReadTimeout);
    http::async_write(FStream, FResponse, [Self = shared_from_this(), ALinger](beast::error_code Ec, std::size_t) {
      if (Self->FStopping) return;
      if (Ec) return Self->CloseNow();
      if (ALinger) return Self->Linger();
      if (!Self->FKeepAlive) return Self->CloseGracefully();
      Self->DoRead();
    });
  }

  void CloseGracefully() {
    beast::error_code Ec;
    FStream.socket().shutdown(tcp::socket::shutdown_send, Ec);
    CloseNow();
  }

  // Closing the socket ends the pending operation; cancelling the timer lets the connection's
  // io_context run out of work, so its thread ends.
  void CloseNow() {
    FStream.close();
    ++FTimerGeneration;
    FTimer.cancel();
  }

  // The deadline of the current read or write. One timer watches it and is set again only when
  // it fires early or the deadline moves closer, so that a busy connection does not reprogram a
  // timer for every operation.
  void SetDeadline(std::chrono::milliseconds ATimeout) {
    FDeadline = std::chrono::steady_clock::now() + ATimeout;
    if (!FTimerArmed || FDeadline < FTimerExpiry) ArmTimer();
  }

  void ArmTimer() {
    FTimerArmed = true;
    FTimerExpiry = FDeadline;
    FTimer.expires_at(FDeadline);
    FTimer.async_wait([Self = shared_from_this(), Generation = ++FTimerGeneration](beast::error_code Ec) {
      if (Generation != Self->FTimerGeneration) return;
      Self->FTimerArmed = false;
      if (Ec || Self->FStopping) return;
      if (std::chrono::steady_clock::now() >= Self->FDeadline) return Self->CloseNow();
      Self->ArmTimer();
    });
  }

  // After an error response: stop sending, then read and drop what the client still sends for a
  // short while, so that closing with unread data does not reset the connection before the
  // client has read the response.
  void Linger() {
    beast::error_code Ec;
    FStream.socket().shutdown(tcp::socket::shutdown_send, Ec);
    SetDeadline(std::min(FSettings->ReadTimeout, MaxLingerTime));
    DrainSome();
  }

  void DrainSome() {
    FStream.async_read_some(net::buffer(FDrain), [Self = shared_from_this()](beast::error_code Ec, std::size_t N) {
      if (Self->FStopping) return;
      Self->FDrained += N;
      if (Ec || Self->FDrained > MaxLingerBytes) return Self->CloseNow();
      Self->DrainSome();
    });
  }

  beast::tcp_stream FStream;
  std::shared_ptr<const TSettings> FSettings;
  beast::flat_buffer FBuffer;
  std::optional<http::request_parser<http::string_body>> FParser;
  http::response<http::string_body> FResponse;
  bool FKeepAlive = false;
  bool FStopping = false;
  std::array<char, 4096> FDrain{};
  size_t FDrained = 0;
  std::string FLocalAddr;
  uint16_t FLocalPort = 0;
  std::string FRemoteAddr;
  net::steady_timer FTimer{FStream.get_executor()};
  std::chrono::steady_clock::time_point FDeadline;
  std::chrono::steady_clock::time_point FTimerExpiry;
  bool FTimerArmed = false;
  unsigned FTimerGeneration = 0;
};

struct TConnection {
  net::io_context Ioc{1};
  tcp::socket Socket{Ioc};
  std::shared_ptr<TSession> Session;
  std::thread Thread;
  std::atomic<bool> Done{false};
};

void SetExclusive(tcp::acceptor& A) {
#ifdef _WIN32
  // Windows lets a second socket take over a port with SO_REUSEADDR; this one refuses that.
  BOOL On = TRUE;
  ::setsockopt(A.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&On), sizeof(On));
#else
  // Lets a restarted server bind while connections of the last run are in TIME_WAIT.
  A.set_option(net::socket_base::reuse_address(true));
#endif
}

[[noreturn]] void RaiseBindError(const std::string& IP, uint16_t Port, const beast::error_code& Ec) {
  if (Ec == net::error::address_in_use)
    throw EIdSocketError(Format(u"Cannot listen on port %d: the address and port are already in use.", {int(Port)}));
  if (Ec == net::error::access_denied)
    throw EIdSocketError(Format(u"Cannot listen on port %d: access denied.", {int(Port)}));
  throw EIdSocketError(Format(u"Cannot listen on %s port %d: %s",
                              {Utf8ToUtf16(IP.empty() ? std::string("every address") : IP), int(Port),
                               Utf8ToUtf16(Ec.message())}));
}

}  // namespace

TIdSocketHandle& TIdSocketHandles::Add(std::string IP, uint16_t Port) {
  FItems.push_back(TIdSocketHandle{std::move(IP), Port});
  return FItems.back();
}

struct TIdHTTPWebBrokerBridge::TImpl {
  net::io_context Ioc{1};
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
  std::vector<std::unique_ptr<net::steady_timer>> RetryTimers;  // one for each listener
  std::thread Thread;
  std::shared_ptr<const TSettings> Settings;
  int MaxConnections = 0;
  mutable std::mutex Lock;
  std::list<std::shared_ptr<TConnection>> Connections;

  // Opens, binds and listens; false (without error) when the address family is unavailable.
  bool Listen(const tcp::endpoint& Ep, const std::string& IP) {
    auto A = std::make_unique<tcp::acceptor>(Ioc);
    beast::error_code Ec;
    A->open(Ep.protocol(), Ec);
    if (Ec) {
      if (IP.empty() && Ep.protocol() == tcp::v6()) return false;
      RaiseBindError(IP, Ep.port(), Ec);
    }
    if (Ep.protocol() == tcp::v6()) A->set_option(net::ip::v6_only(true), Ec);
    SetExclusive(*A);
    A->bind(Ep, Ec);
    if (Ec) {
      if (IP.empty() && Ep.protocol() == tcp::v6() && Ec != net::error::address_in_use &&
          Ec != net::error::access_denied)
        return false;
      RaiseBindError(IP, Ep.port(), Ec);
    }
    A->listen(net::socket_base::max_listen_connections, Ec);
    if (Ec) RaiseBindError(IP, Ep.port(), Ec);
    RetryTimers.push_back(std::make_unique<net::steady_timer>(Ioc));
    Acceptors.push_back(std::move(A));
    return true;
  }

  void Accept(size_t Index) {
    tcp::acceptor& A = *Acceptors[Index];
    std::shared_ptr<TConnection> Conn;
    try {
      // A connection's own io_context needs descriptors of the system too.
      Conn = std::make_shared<TConnection>();
    } catch (...) {
      return RetryAccept(Index);
    }
    A.async_accept(Conn->Socket, [this, &A, Index, Conn](beast::error_code Ec) {
      if (Ec == net::error::operation_aborted || !A.is_open()) return;
      if (Ec) return RetryAccept(Index);
      OnAccepted(Conn);
      Accept(Index);
    });
  }

  // Out of descriptors and the like: try again shortly instead of spinning. Each listener has a
  // retry timer of its own, so that another listener failing meanwhile cannot cancel this retry.
  void RetryAccept(size_t Index) {
    net::steady_timer& Retry = *RetryTimers[Index];
    Retry.expires_after(std::chrono::milliseconds(50));
    Retry.async_wait([this, Index](beast::error_code E) {
      if (!E && Acceptors[Index]->is_open()) Accept(Index);
    });
  }

  void Reap() {
    std::list<std::shared_ptr<TConnection>> Finished;
    {
      std::lock_guard<std::mutex> G(Lock);
      for (auto It = Connections.begin(); It != Connections.end();) {
        if ((*It)->Done) {
          Finished.push_back(*It);
          It = Connections.erase(It);
        } else {
          ++It;
        }
      }
    }
    for (auto& C : Finished)
      if (C->Thread.joinable()) C->Thread.join();
  }

  static void Refuse(tcp::socket& S) {
    static const char Text[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 36\r\n"
        "Connection: close\r\nRetry-After: 1\r\n\r\nToo many connections; try it later.\n";
    beast::error_code Ec;
    S.non_blocking(true, Ec);
    S.write_some(net::buffer(Text, sizeof(Text) - 1), Ec);
    S.shutdown(tcp::socket::shutdown_both, Ec);
    S.close(Ec);
  }

  void OnAccepted(const std::shared_ptr<TConnection>& Conn) {
    Reap();
    std::lock_guard<std::mutex> G(Lock);
    if (static_cast<int>(Connections.size()) >= MaxConnections) {
      Refuse(Conn->Socket);
      return;
    }
    auto Settings_ = Settings;
    Conn->Session = std::make_shared<TSession>(std::move(Conn->Socket), Settings_);
    Connections.push_back(Conn);
    try {
      Conn->Thread = std::thread([Conn] {
        try {
          Conn->Session->Start();
          Conn->Ioc.run();
        } catch (...) {
        }
        Conn->Session.reset();
        Conn->Done = true;
      });
    } catch (...) {
      // No thread to be had: drop this connection, keep serving the others.
      Connections.pop_back();
      Conn->Session.reset();
    }
  }

  void StopAll() {
    net::post(Ioc, [this] {
      beast::error_code Ec;
      for (auto& A : Acceptors) A->close(Ec);
      for (auto& T : RetryTimers) T->cancel();
    });
    if (Thread.joinable()) Thread.join();
    std::list<std::shared_ptr<TConnection>> All;
    {
      std::lock_guard<std::mutex> G(Lock);
      All.swap(Connections);
    }
    for (auto& C : All)
      // A raw pointer: the list keeps the connection alive until its thread is joined, and a
      // queued handler that held it would keep its own io_context alive in a cycle.
      net::post(C->Ioc, [Raw = C.get()] {
        if (Raw->Session) Raw->Session->Stop();
      });
    for (auto& C : All)
      if (C->Thread.joinable()) C->Thread.join();
  }
};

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
  auto Impl = std::make_unique<TImpl>();
  auto Settings = std::make_shared<TSettings>();
  Settings->ReadTimeout = FReadTimeout;
  Settings->Handler = FHandler;
  Impl->Settings = Settings;
  Impl->MaxConnections = FMaxConnections;
  if (FBindings.Count() == 0) {
    Impl->Listen(tcp::endpoint(tcp::v4(), FDefaultPort), {});
    Impl->Listen(tcp::endpoint(tcp::v6(), FDefaultPort), {});
  } else {
    for (const auto& B : FBindings.All()) {
      const uint16_t Port = B.Port ? B.Port : FDefaultPort;
      if (B.IP.empty()) {
        Impl->Listen(tcp::endpoint(tcp::v4(), Port), {});
        Impl->Listen(tcp::endpoint(tcp::v6(), Port), {});
        continue;
      }
      beast::error_code Ec;
      const auto Address = net::ip::make_address(B.IP, Ec);
      if (Ec) throw EIdSocketError(Format(u"Cannot listen on %s: not an IP address.", {Utf8ToUtf16(B.IP)}));
      Impl->Listen(tcp::endpoint(Address, Port), B.IP);
    }
  }
  for (size_t I = 0; I < Impl->Acceptors.size(); ++I) Impl->Accept(I);
  TImpl* Raw = Impl.get();
  Impl->Thread = std::thread([Raw] {
    for (;;) {
      try {
        Raw->Ioc.run();
        break;
      } catch (...) {
      }
    }
  });
  FImpl = std::move(Impl);
  FActive = true;
}

void TIdHTTPWebBrokerBridge::Deactivate() {
  if (!FImpl) {
    FActive = false;
    return;
  }
  FImpl->StopAll();
  FImpl.reset();
  FActive = false;
}

int TIdHTTPWebBrokerBridge::ConnectionCount() const {
  if (!FImpl) return 0;
  std::lock_guard<std::mutex> G(FImpl->Lock);
  int N = 0;
  for (const auto& C : FImpl->Connections)
    if (!C->Done) ++N;
  return N;
}

std::vector<uint16_t> TIdHTTPWebBrokerBridge::ListeningPorts() const {
  std::vector<uint16_t> Ports;
  if (!FImpl) return Ports;
  for (const auto& A : FImpl->Acceptors) {
    beast::error_code Ec;
    const auto Ep = A->local_endpoint(Ec);
    if (!Ec) Ports.push_back(Ep.port());
  }
  return Ports;
}
