/*
 * Implements the same blocking socket calls with Winsock 2.2, which SocketStartup loads once and
 * SocketListen and SocketConnect ask for first. Sockets come from NewSocket. Timeouts are set in
 * milliseconds. Each receive or send is a single call with its length clamped to an int. Winsock
 * error codes are mapped onto TSocketStatus: resets, aborts and shutdowns read as Closed, and
 * expired timeouts as TimedOut. Waiting for input uses WSAPoll, waiting for room uses select.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <mutex>

#include "HttpSocket.h"
#include "HttpSocketAddress.h"

namespace {

SOCKET Raw(TSocketHandle S) { return static_cast<SOCKET>(S); }

TSocketHandle Handle(SOCKET S) { return S == INVALID_SOCKET ? InvalidSocket : static_cast<TSocketHandle>(S); }

// FormatMessageA allocates the text, freed with LocalFree; a code without system text gives
// "socket error" and the number, and trailing line breaks and blanks are trimmed.
std::string ErrorText(int Code) {
  char* Text = nullptr;
  const DWORD Len = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(Code), 0, reinterpret_cast<char*>(&Text), 0, nullptr);
  std::string Result = Len && Text ? std::string(Text, Len) : "socket error " + std::to_string(Code);
  if (Text) LocalFree(Text);
  while (!Result.empty() && (Result.back() == '\n' || Result.back() == '\r' || Result.back() == ' '))
    Result.pop_back();
  return Result;
}

// A socket that child processes do not inherit (where the system knows the flag).
SOCKET NewSocket(int Family) {
  // WSA_FLAG_OVERLAPPED, which plain socket() also sets, lets the receive and send timeouts work
  // on a socket from WSASocketW; the calls here stay blocking.
  SOCKET S = WSASocketW(Family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // A system that does not know WSA_FLAG_NO_HANDLE_INHERIT rejects it with WSAEINVAL, so the
  // socket is made again without it and is then inheritable.
  if (S == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL)
    S = WSASocketW(Family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  return S;
}

// Winsock takes the timeout as a DWORD of milliseconds, not a timeval: 1500 ms stays 1500, zero or
// less becomes 0, meaning none, and larger values are cut to LONG_MAX.
bool SetTimeout(TSocketHandle S, int Option, std::chrono::milliseconds Timeout) {
  const long long Ms = Timeout.count();
  const DWORD Value = Ms <= 0 ? 0 : Ms > LONG_MAX ? DWORD(LONG_MAX) : DWORD(Ms);
  return setsockopt(Raw(S), SOL_SOCKET, Option, reinterpret_cast<const char*>(&Value), sizeof(Value)) == 0;
}

}  // namespace

bool SocketStartup() {
  static std::once_flag Once;
  static bool Ok = false;
  // call_once makes concurrent first callers wait for one WSAStartup; a failure is remembered, and
  // later calls return false without trying again.
  std::call_once(Once, [] {
    WSADATA Data;
    Ok = WSAStartup(MAKEWORD(2, 2), &Data) == 0;
  });
  return Ok;
}

TSocketHandle SocketListen(const std::string& IP, bool V6, uint16_t Port, TSocketError& Error, std::string& Message) {
  Error = TSocketError::None;
  auto Fail = [&](SOCKET S) {
    // The code is read before closesocket, which can change it, so the kind and text describe the
    // failed call.
    const int Code = WSAGetLastError();
    if (S != INVALID_SOCKET) closesocket(S);
    Error = Code == WSAEADDRINUSE    ? TSocketError::AddressInUse
            : Code == WSAEACCES      ? TSocketError::AccessDenied
            : Code == WSAEAFNOSUPPORT || Code == WSAEADDRNOTAVAIL ? TSocketError::FamilyUnavailable
                                     : TSocketError::Other;
    Message = ErrorText(Code);
    return InvalidSocket;
  };
  if (!SocketStartup()) return Fail(INVALID_SOCKET);
  sockaddr_storage Addr;
  int Len = 0;
  if (!FillAddress(IP, V6, Port, Addr, Len)) {
    Error = TSocketError::Other;
    Message = "not an IP address";
    return InvalidSocket;
  }
  SOCKET S = NewSocket(V6 ? AF_INET6 : AF_INET);
  if (S == INVALID_SOCKET) return Fail(S);
  BOOL On = TRUE;
  // Keeps an IPv6 listener on the any address from also taking IPv4 connections; the result is not
  // checked.
  if (V6) setsockopt(S, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&On), sizeof(On));
  // Windows lets a second socket take over a port with SO_REUSEADDR; this one refuses that.
  setsockopt(S, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&On), sizeof(On));
  if (bind(S, reinterpret_cast<const sockaddr*>(&Addr), Len) != 0) return Fail(S);
  if (listen(S, SOMAXCONN) != 0) return Fail(S);
  return Handle(S);
}

bool SocketParseAddress(const std::string& Text, bool& V6) { return ParseAddressText(Text, V6); }

TSocketHandle SocketAccept(TSocketHandle Listener) {
  for (;;) {
    const SOCKET S = accept(Raw(Listener), nullptr, nullptr);
    // The listener's receive timeout is meant for the connections that inherit it, not for
    // the wait in accept.
    if (S == INVALID_SOCKET && WSAGetLastError() == WSAETIMEDOUT) continue;
    return Handle(S);
  }
}

TSocketHandle SocketConnect(const std::string& Address, uint16_t Port) {
  if (!SocketStartup()) return InvalidSocket;
  bool V6 = false;
  if (!SocketParseAddress(Address, V6)) return InvalidSocket;
  sockaddr_storage Addr;
  int Len = 0;
  // The address was parsed just above, so filling it cannot fail and its result is not checked.
  FillAddress(Address, V6, Port, Addr, Len);
  SOCKET S = NewSocket(V6 ? AF_INET6 : AF_INET);
  if (S == INVALID_SOCKET) return InvalidSocket;
  if (connect(S, reinterpret_cast<const sockaddr*>(&Addr), Len) != 0) {
    closesocket(S);
    return InvalidSocket;
  }
  return Handle(S);
}

bool SocketLocalAddress(TSocketHandle S, std::string& Address, uint16_t& Port) {
  return SocketAddressOf<int>(Raw(S), false, Address, &Port);
}

bool SocketPeerAddress(TSocketHandle S, std::string& Address) {
  return SocketAddressOf<int>(Raw(S), true, Address, nullptr);
}

bool SocketSetSendTimeout(TSocketHandle S, std::chrono::milliseconds Timeout) { return SetTimeout(S, SO_SNDTIMEO, Timeout); }

void SocketSetNoDelay(TSocketHandle S) {
  BOOL On = TRUE;
  setsockopt(Raw(S), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&On), sizeof(On));
}

void SocketSetSendBuffer(TSocketHandle S, int Bytes) {
  setsockopt(Raw(S), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&Bytes), sizeof(Bytes));
}

bool SocketHasNoDelay(TSocketHandle S) {
  BOOL NoDelay = FALSE;
  int Len = sizeof(NoDelay);
  return getsockopt(Raw(S), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&NoDelay), &Len) == 0 && NoDelay;
}

bool SocketSetNonBlocking(TSocketHandle S) {
  u_long On = 1;
  return ioctlsocket(Raw(S), FIONBIO, &On) == 0;
}

TSocketStatus SocketReceive(TSocketHandle S, char* Buffer, size_t Size, size_t& Received) {
  Received = 0;
  // A Size beyond INT_MAX just reads less; there is no retry here, and WSAEINTR, which a blocking
  // call gets when its socket is closed elsewhere, counts as Closed.
  const int N = recv(Raw(S), Buffer, Size > INT_MAX ? INT_MAX : int(Size), 0);
  if (N > 0) {
    Received = size_t(N);
    return TSocketStatus::Ok;
  }
  if (N == 0) return TSocketStatus::Closed;
  switch (WSAGetLastError()) {
    // An expired SO_RCVTIMEO on a blocking socket gives WSAETIMEDOUT; a non-blocking socket with
    // nothing queued gives WSAEWOULDBLOCK.
    case WSAETIMEDOUT:
    case WSAEWOULDBLOCK: return TSocketStatus::TimedOut;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
    case WSAENOTCONN:
    case WSAEINTR: return TSocketStatus::Closed;
    default: return TSocketStatus::Failed;
  }
}

TSocketStatus SocketSend(TSocketHandle S, const char* Data, size_t Size, size_t& Sent) {
  Sent = 0;
  const int N = send(Raw(S), Data, Size > INT_MAX ? INT_MAX : int(Size), 0);
  if (N <= 0) {
    const int Error = WSAGetLastError();
    // Any failure but an expired send timeout or a full non-blocking buffer reads as Closed.
    return Error == WSAETIMEDOUT || Error == WSAEWOULDBLOCK ? TSocketStatus::TimedOut : TSocketStatus::Closed;
  }
  Sent = size_t(N);
  return TSocketStatus::Ok;
}

TSocketStatus SocketWaitReadable(TSocketHandle S, std::chrono::milliseconds Wait) {
  WSAPOLLFD P{};
  P.fd = Raw(S);
  // POLLRDNORM asks for normal data; WSAPoll also reports a hang-up or an error, so a receive
  // after Ok does not wait.
  P.events = POLLRDNORM;
  const int Ms = Wait.count() < 0 ? 0 : Wait.count() > INT_MAX ? INT_MAX : int(Wait.count());
  const int N = WSAPoll(&P, 1, Ms);
  return N > 0 ? TSocketStatus::Ok : N == 0 ? TSocketStatus::TimedOut : TSocketStatus::Failed;
}

// Waits with select, not WSAPoll: a poll also watches for the peer's hang-up, which Wine's server
// learns by watching the socket for input; while a client's next requests wait unread behind an
// answer it does not take (a pipelining slow reader), that input wakes Wine's server again and
// again, and its one thread, through which every socket call of the process goes, spins. A
// select for room to send watches for room alone.
TSocketStatus SocketWaitWritable(TSocketHandle S, std::chrono::milliseconds Wait) {
  fd_set Write;
  FD_ZERO(&Write);
  // Winsock ignores select's first argument and keeps an fd_set as a list of handles, so 0 is
  // passed and one FD_SET adds S.
  FD_SET(Raw(S), &Write);
  const long long Ms = Wait.count() < 0 ? 0 : Wait.count() > INT_MAX ? INT_MAX : Wait.count();
  // 1500 ms becomes 1 s and 500000 µs; a negative Wait becomes 0 and select returns at once.
  timeval Timeout{long(Ms / 1000), long(Ms % 1000 * 1000)};
  const int N = select(0, nullptr, &Write, nullptr, &Timeout);
  return N > 0 ? TSocketStatus::Ok : N == 0 ? TSocketStatus::TimedOut : TSocketStatus::Failed;
}

void SocketShutdownSend(TSocketHandle S) { shutdown(Raw(S), SD_SEND); }
void SocketShutdownBoth(TSocketHandle S) { shutdown(Raw(S), SD_BOTH); }
// A listening socket cannot be shut down here.
bool SocketEndAccepts(TSocketHandle) { return false; }
void SocketClose(TSocketHandle S) {
  if (S != InvalidSocket) closesocket(Raw(S));
}
