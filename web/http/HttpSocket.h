// Thin blocking TCP sockets for the HTTP server and its tests: plain Winsock (ws2_32) on
// Windows, BSD sockets elsewhere. No overlapped I/O and no completion ports: each call is one
// system call on a blocking socket, bounded by the socket's receive and send timeouts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// A socket handle; InvalidSocket when there is none.
using TSocketHandle = std::intptr_t;
inline constexpr TSocketHandle InvalidSocket = -1;

enum class TSocketStatus { Ok, Closed, TimedOut, Failed };

// Kinds of failure that callers tell apart.
enum class TSocketError { None, AddressInUse, AccessDenied, FamilyUnavailable, Other };

// Loads the socket library (Windows) once for the process; false when it cannot be loaded.
bool SocketStartup();

// A listening socket on IP (empty: every address of the family) and Port, IPv6 sockets
// IPv6-only. On failure InvalidSocket, with the kind and the system's text of the error.
// Windows refuses a second socket on a port in use; elsewhere the address may be reused while
// connections of an earlier run linger.
TSocketHandle SocketListen(const std::string& IP, bool V6, uint16_t Port, TSocketError& Error, std::string& Message);
// True when Text is an IPv4 or IPv6 address; V6 tells which.
bool SocketParseAddress(const std::string& Text, bool& V6);
// Waits for the next connection; InvalidSocket on failure (out of descriptors and the like).
TSocketHandle SocketAccept(TSocketHandle Listener);
// A connection to Address:Port (numeric address); InvalidSocket when it cannot be made.
TSocketHandle SocketConnect(const std::string& Address, uint16_t Port);

// The local address (text, without brackets) and port, and the peer's address.
bool SocketLocalAddress(TSocketHandle S, std::string& Address, uint16_t& Port);
bool SocketPeerAddress(TSocketHandle S, std::string& Address);

// The timeout of each later send call on a blocking socket; zero or less means none.
bool SocketSetSendTimeout(TSocketHandle S, std::chrono::milliseconds Timeout);
// Sends without waiting to coalesce small writes.
void SocketSetNoDelay(TSocketHandle S);
// Fixes the system's send buffer of S at Bytes (the system may add room of its own, as Linux
// doubles it), where it would otherwise grow with the connection.
void SocketSetSendBuffer(TSocketHandle S, int Bytes);
// True when S sends without coalescing. An accepted socket takes the option from its listening
// socket on some systems (Linux, Wine); there it need not be set on each connection.
bool SocketHasNoDelay(TSocketHandle S);
// Receives and sends no longer wait: they report TimedOut when they would. Callers wait with
// SocketWaitReadable and SocketWaitWritable.
bool SocketSetNonBlocking(TSocketHandle S);

// Receives what has arrived, at most Size bytes (a blocking socket waits for some). Ok with
// Received > 0; Closed at the peer's end of stream or a reset; TimedOut when nothing has arrived
// on a non-blocking socket; Failed.
TSocketStatus SocketReceive(TSocketHandle S, char* Buffer, size_t Size, size_t& Received);
// One send call: hands over what the system takes of Data (Sent > 0 with Ok), waiting up to the
// send timeout for room; TimedOut when none came; Closed when the connection is gone.
TSocketStatus SocketSend(TSocketHandle S, const char* Data, size_t Size, size_t& Sent);
// Sends all of Data, each call waiting up to the send timeout.
inline TSocketStatus SocketSendAll(TSocketHandle S, const char* Data, size_t Size) {
  while (Size > 0) {
    size_t N = 0;
    const TSocketStatus Status = SocketSend(S, Data, Size, N);
    if (Status != TSocketStatus::Ok) return Status;
    Data += N;
    Size -= N;
  }
  return TSocketStatus::Ok;
}
// Waits up to Wait for input: Ok when a receive would not wait (data, end of stream or an
// error; a receive after Ok does not wait), TimedOut when none came, Failed when the wait itself
// failed (it says nothing of input then).
TSocketStatus SocketWaitReadable(TSocketHandle S, std::chrono::milliseconds Wait);
// Waits up to Wait for room to send: Ok when a send would take some bytes without waiting (or
// tell an error), TimedOut when no room came, Failed when the wait itself failed (it says
// nothing of room then).
TSocketStatus SocketWaitWritable(TSocketHandle S, std::chrono::milliseconds Wait);

// Ends sending (a FIN to the peer), or both directions: a receive or send blocked in another
// thread then returns.
void SocketShutdownSend(TSocketHandle S);
void SocketShutdownBoth(TSocketHandle S);
// Ends the accepts of a listening socket: every thread blocked in accept on it returns, and
// later accepts fail at once. False where the system cannot (Windows: there a connection of
// one's own wakes a waiting thread).
bool SocketEndAccepts(TSocketHandle Listener);
void SocketClose(TSocketHandle S);
