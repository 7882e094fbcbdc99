// The service's HTTP server: listens on every local address (IPv4 and IPv6) on one port, or on
// the bindings it is given, serves each connection on a thread of its own with keep-alive and
// pipelining, and hands every request to the web request handler (or to a handler set for tests
// and benches). Connection threads come from a pool: a thread waits in accept, serves the
// connection it accepted with blocking socket calls until it ends, and waits in accept again.
//
// Limits that keep a client from exhausting the server (what one connection holds at most:
// HttpConnection.h):
//   MaxHeaderSize   request line and headers at most 16 KiB (431 beyond, then the connection
//                   is closed); empty lines before the request line, the blanks, leading zeros
//                   and extensions of chunk-size lines and the trailers of a chunked body count
//                   too;
//   MaxContentSize  body at most 1 MiB (413 beyond, then the connection is closed);
//   HeaderTimeout   the request line and headers must arrive within this time (10 s by
//                   default) of the moment the server begins to wait for them: after the
//                   connection is accepted or the previous response is sent. An idle
//                   keep-alive connection is closed at the same deadline;
//   ReadTimeout     the whole request, body included, must arrive within this time (30 s by
//                   default) of that moment, and each answer must be taken by the client within
//                   it of the moment its sending begins. Otherwise the connection is closed;
//   MaxConnections  at most 256 connections are served at once. When all are taken, a new
//                   connection displaces one that waits: the one that has waited longest for a
//                   request head (a slow or idle client); else the one whose body has arrived for
//                   longest, once it has had GraceTime (1 s) at less than MinRate (1 KiB/s) on
//                   average; else the one whose answer has waited for its client for longest,
//                   once it has had GraceTime, since its client first kept it waiting for room
//                   for a whole poll, at less than MinRate on average (its answer is lost: its
//                   client was not taking it). What the client's own buffers absorbed before it
//                   first kept the server waiting does not count as taken. A connection whose
//                   request has arrived (read, or waiting in the socket) is never displaced
//                   before its answer goes out, and a connection is displaced only while it
//                   waits, with nothing taken off its socket since the wait began. When none may
//                   be displaced, the new one is answered with 503 and closed at once.
// Requests are framed as RFC 9112 says, CR LF wherever it puts one: a malformed request,
// chunk or trailer is answered with 400 and the connection closed; so is an HTTP/1.1 request
// without exactly one Host field, or a Host that is not a host and port. A Transfer-Encoding
// other than chunked, and CONNECT, are answered with 501. An absolute-form target
// ("http://host/path") is routed by its path, and its authority replaces the Host field.
// Stopping the server closes every connection that waits for a request at once; a request that
// has been read is handled and its answer sent first. Once the stop has begun, an answer still
// being sent, or one that begins later, must be taken within StopGrace (5 s) of the later of the
// stop's start and its own start (or within its own deadline, when that comes first); then its
// connection closes. So stopping ends within StopGrace of the later of the stop's start and the
// last handler's return, whatever clients do.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HttpConnection.h"
#include "runtime/Exceptions.h"
#include "web/webbroker/WebRequest.h"

// The server could not listen (port in use, no rights, bad address).
ZORU_DECLARE_EXCEPTION(EIdSocketError, Exception)

// One address and port to listen on. An empty IP means every local address of that family.
struct TIdSocketHandle {
  std::string IP;
  uint16_t Port = 0;
};

class TIdSocketHandles {
public:
  void Clear() { FItems.clear(); }
  TIdSocketHandle& Add(std::string IP = {}, uint16_t Port = 0);
  int Count() const { return static_cast<int>(FItems.size()); }
  const TIdSocketHandle& Items(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  const std::vector<TIdSocketHandle>& All() const { return FItems; }

private:
  std::vector<TIdSocketHandle> FItems;
};

class TIdHTTPWebBrokerBridge {
public:
  static constexpr size_t MaxHeaderSize = HttpMaxHeaderSize;
  static constexpr uint64_t MaxContentSize = HttpMaxContentSize;
  // A body that has arrived for this long at less than MinRate bytes a second on average, or an
  // answer whose client has taken it at less than MinRate for this long since it first kept the
  // server waiting, may be displaced at the cap.
  static constexpr std::chrono::milliseconds GraceTime{1000};
  static constexpr uint64_t MinRate = 1024;
  static constexpr std::chrono::milliseconds DefaultReadTimeout = THttpTimeouts{}.Request;
  static constexpr std::chrono::milliseconds DefaultHeaderTimeout = THttpTimeouts{}.Header;
  static constexpr int DefaultMaxConnections = 256;
  // Once the server stops, what an answer has at most to be taken (see above).
  static constexpr std::chrono::milliseconds StopGrace{5000};

  TIdHTTPWebBrokerBridge();
  ~TIdHTTPWebBrokerBridge();
  TIdHTTPWebBrokerBridge(const TIdHTTPWebBrokerBridge&) = delete;
  TIdHTTPWebBrokerBridge& operator=(const TIdHTTPWebBrokerBridge&) = delete;

  // Cleared bindings mean: every local IPv4 and IPv6 address on DefaultPort.
  TIdSocketHandles& Bindings() { return FBindings; }
  uint16_t DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(uint16_t Port) { FDefaultPort = Port; }

  // Activation binds and starts listening; it raises EIdSocketError when an address cannot be
  // bound (the message names the port and says when it is in use) and the server stays
  // inactive. Deactivation stops listening, closes every connection and waits for their
  // threads; a request being handled is finished first, and its answer gets StopGrace.
  bool Active() const { return FActive; }
  void SetActive(bool AValue);

  // Set while inactive. The header deadline is the shorter of the two.
  std::chrono::milliseconds ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(std::chrono::milliseconds V) { FReadTimeout = V; }
  std::chrono::milliseconds HeaderTimeout() const { return FHeaderTimeout; }
  void SetHeaderTimeout(std::chrono::milliseconds V) { FHeaderTimeout = V; }
  int MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int V) { FMaxConnections = V < 1 ? 1 : V; }
  // Replaces the web request handler (tests, benches). Set while inactive.
  void SetRequestHandler(THTTPRequestHandler AHandler) { FHandler = std::move(AHandler); }

  // Where a connection's receive stands, for tests that pause it there: its wait for input has
  // ended (input, the end of the stream, a deadline or a displacement) and it is about to claim
  // the input; or its receive has taken Received bytes off the socket; or a newcomer at the cap
  // has claimed it while it waits for input and is about to look whether input has arrived
  // (called on the newcomer's thread, with the server's lock held). Accepted: the connection
  // has been accepted, and its thread is about to admit it (nothing of it is allocated yet).
  enum class TReceiveStep { InputReady, Received, ClaimedByNewcomer, Accepted };
  using TReceiveHook = std::function<void(TReceiveStep Step, size_t Received)>;
  // Called at each step. Set while inactive.
  void SetReceiveHook(TReceiveHook AHook) { FReceiveHook = std::move(AHook); }

  // Connections being served now.
  int ConnectionCount() const;
  // The connection threads now: those that serve a connection (or are about to, or have just
  // ended one) and those that wait in accept; and of them, those that wait in accept (or are
  // starting to).
  int ThreadCount() const;
  int WaitingThreadCount() const;
  // The ports actually listened on (differs from the bindings for port 0).
  std::vector<uint16_t> ListeningPorts() const;

  // The running server's state (listeners, connections, threads); defined where it is used.
  struct TState;

private:
  void Activate();
  void Deactivate();

  TIdSocketHandles FBindings;
  uint16_t FDefaultPort = 0;
  bool FActive = false;
  std::chrono::milliseconds FReadTimeout = DefaultReadTimeout;
  std::chrono::milliseconds FHeaderTimeout = DefaultHeaderTimeout;
  int FMaxConnections = DefaultMaxConnections;
  THTTPRequestHandler FHandler;
  TReceiveHook FReceiveHook;
  std::shared_ptr<TState> FState;
};
