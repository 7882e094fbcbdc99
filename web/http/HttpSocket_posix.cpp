/*
 * Implements the blocking socket calls with BSD sockets. Each function makes one system call, or
 * retries it only after EINTR and, for accept, a few errors that leave the listener usable. Error
 * codes are mapped onto TSocketStatus: a reset or broken pipe reads as Closed, and an expired
 * SO_RCVTIMEO or SO_SNDTIMEO, or an idle non-blocking socket, reads as TimedOut. Every socket is
 * made with SOCK_CLOEXEC. SocketListen and SocketConnect first call SocketStartup, which ignores
 * SIGPIPE for the process.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "HttpSocket.h"
#include "HttpSocketAddress.h"

namespace {

int Raw(TSocketHandle S) { return static_cast<int>(S); }

// Zero or a negative Timeout leaves the timeval at zero, which the system reads as no timeout;
// 1500 ms becomes 1 s and 500000 µs.
bool SetTimeout(TSocketHandle S, int Option, std::chrono::milliseconds Timeout) {
  timeval Tv{};
  if (Timeout.count() > 0) {
    Tv.tv_sec = time_t(Timeout.count() / 1000);
    Tv.tv_usec = suseconds_t((Timeout.count() % 1000) * 1000);
  }
  return setsockopt(Raw(S), SOL_SOCKET, Option, &Tv, sizeof(Tv)) == 0;
}

}  // namespace

bool SocketStartup() {
  // A peer that goes away while a response is written must not end the process.
  static const bool Ok = [] {
    // Ignoring the signal holds for the whole process, every socket and pipe; the static
    // initializer runs this once even when threads call together.
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  return Ok;
}

TSocketHandle SocketListen(const std::string& IP, bool V6, uint16_t Port, TSocketError& Error, std::string& Message) {
  Error = TSocketError::None;
  SocketStartup();
  auto Fail = [&](int Fd) {
    // errno is taken before close, which could overwrite it, so the mapped kind and the message
    // describe the call that failed.
    const int Code = errno;
    if (Fd >= 0) close(Fd);
    Error = Code == EADDRINUSE                              ? TSocketError::AddressInUse
            : Code == EACCES || Code == EPERM               ? TSocketError::AccessDenied
            : Code == EAFNOSUPPORT || Code == EADDRNOTAVAIL ? TSocketError::FamilyUnavailable
                                                            : TSocketError::Other;
    Message = strerror(Code);
    return InvalidSocket;
  };
  sockaddr_storage Addr;
  socklen_t Len = 0;
  // Only a non-empty IP that inet_pton rejects fails here; errno means nothing then, so the error
  // is set by hand, not through Fail.
  if (!FillAddress(IP, V6, Port, Addr, Len)) {
    Error = TSocketError::Other;
    Message = "not an IP address";
    return InvalidSocket;
  }
  const int Fd = socket(V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (Fd < 0) return Fail(Fd);
  int On = 1;
  // Without IPV6_V6ONLY an IPv6 listener on the any address would also take IPv4 connections and
  // hold the port against an IPv4 listener; the result is not checked.
  if (V6) setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &On, sizeof(On));
  // Lets a restarted server bind while connections of the last run are in TIME_WAIT.
  setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));
  if (bind(Fd, reinterpret_cast<const sockaddr*>(&Addr), Len) != 0) return Fail(Fd);
  if (listen(Fd, SOMAXCONN) != 0) return Fail(Fd);
  return Fd;
}

bool SocketParseAddress(const std::string& Text, bool& V6) { return ParseAddressText(Text, V6); }

TSocketHandle SocketAccept(TSocketHandle Listener) {
  // EINTR and ECONNABORTED, a connection reset before it was taken, leave the listener usable, so
  // accept is tried again; other errors give InvalidSocket.
  for (;;) {
    const int Fd = accept4(Raw(Listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd >= 0) return Fd;
    // The listener's receive timeout (EAGAIN) is meant for the connections that inherit it,
    // not for the wait in accept.
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && errno != EWOULDBLOCK) return InvalidSocket;
  }
}

TSocketHandle SocketConnect(const std::string& Address, uint16_t Port) {
  SocketStartup();
  bool V6 = false;
  if (!SocketParseAddress(Address, V6)) return InvalidSocket;
  sockaddr_storage Addr;
  socklen_t Len = 0;
  FillAddress(Address, V6, Port, Addr, Len);
  const int Fd = socket(V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (Fd < 0) return InvalidSocket;
  if (connect(Fd, reinterpret_cast<const sockaddr*>(&Addr), Len) != 0) {
    close(Fd);
    return InvalidSocket;
  }
  return Fd;
}

bool SocketLocalAddress(TSocketHandle S, std::string& Address, uint16_t& Port) {
  return SocketAddressOf<socklen_t>(Raw(S), false, Address, &Port);
}

bool SocketPeerAddress(TSocketHandle S, std::string& Address) {
  return SocketAddressOf<socklen_t>(Raw(S), true, Address, nullptr);
}

bool SocketSetSendTimeout(TSocketHandle S, std::chrono::milliseconds Timeout) { return SetTimeout(S, SO_SNDTIMEO, Timeout); }

void SocketSetNoDelay(TSocketHandle S) {
  int On = 1;
  setsockopt(Raw(S), IPPROTO_TCP, TCP_NODELAY, &On, sizeof(On));
}

void SocketSetSendBuffer(TSocketHandle S, int Bytes) {
  setsockopt(Raw(S), SOL_SOCKET, SO_SNDBUF, &Bytes, sizeof(Bytes));
}

bool SocketHasNoDelay(TSocketHandle S) {
  int NoDelay = 0;
  socklen_t Len = sizeof(NoDelay);
  return getsockopt(Raw(S), IPPROTO_TCP, TCP_NODELAY, &NoDelay, &Len) == 0 && NoDelay;
}

bool SocketSetNonBlocking(TSocketHandle S) {
  int On = 1;
  return ioctl(Raw(S), FIONBIO, &On) == 0;
}

// Only EINTR retries; EAGAIN comes from an expired receive timeout or an idle non-blocking socket,
// and a Size of zero makes recv return 0, read as Closed.
TSocketStatus SocketReceive(TSocketHandle S, char* Buffer, size_t Size, size_t& Received) {
  Received = 0;
  for (;;) {
    const ssize_t N = recv(Raw(S), Buffer, Size, 0);
    if (N > 0) {
      Received = size_t(N);
      return TSocketStatus::Ok;
    }
    if (N == 0) return TSocketStatus::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TSocketStatus::TimedOut;
    if (errno == ECONNRESET || errno == ENOTCONN || errno == EPIPE) return TSocketStatus::Closed;
    return TSocketStatus::Failed;
  }
}

TSocketStatus SocketSend(TSocketHandle S, const char* Data, size_t Size, size_t& Sent) {
  Sent = 0;
  for (;;) {
    // MSG_NOSIGNAL makes a send to a gone peer fail with EPIPE, mapped to Closed below, instead of
    // raising SIGPIPE.
    const ssize_t N = send(Raw(S), Data, Size, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    // A send timeout that expired with nothing handed over gives EAGAIN and so TimedOut; a partial
    // send returns its count with Ok for SocketSendAll to continue.
    if (N <= 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? TSocketStatus::TimedOut : TSocketStatus::Closed;
    Sent = size_t(N);
    return TSocketStatus::Ok;
  }
}

namespace {

TSocketStatus PollFor(TSocketHandle S, short Events, std::chrono::milliseconds Wait) {
  pollfd P{Raw(S), Events, 0};
  // poll takes an int of milliseconds: a negative Wait becomes 0, which returns at once, and one
  // beyond INT_MAX is cut to INT_MAX.
  const int Ms = Wait.count() < 0 ? 0 : Wait.count() > INT_MAX ? INT_MAX : int(Wait.count());
  const int N = poll(&P, 1, Ms);
  // An interrupted wait is one that ended without what it waited for; the caller waits again.
  return N > 0 ? TSocketStatus::Ok : N == 0 || errno == EINTR ? TSocketStatus::TimedOut : TSocketStatus::Failed;
}

}  // namespace

TSocketStatus SocketWaitReadable(TSocketHandle S, std::chrono::milliseconds Wait) { return PollFor(S, POLLIN, Wait); }
TSocketStatus SocketWaitWritable(TSocketHandle S, std::chrono::milliseconds Wait) { return PollFor(S, POLLOUT, Wait); }

void SocketShutdownSend(TSocketHandle S) { shutdown(Raw(S), SHUT_WR); }
void SocketShutdownBoth(TSocketHandle S) { shutdown(Raw(S), SHUT_RDWR); }
// Linux ends a listener's accepts on a shutdown (closing it would not wake a blocked accept);
// systems that refuse to shut a listener down say so.
bool SocketEndAccepts(TSocketHandle Listener) { return shutdown(Raw(Listener), SHUT_RDWR) == 0; }
void SocketClose(TSocketHandle S) {
  if (S != InvalidSocket) close(Raw(S));
}
