// One HTTP/1.1 connection of the server: its requests read off the wire (RFC 9112 framing),
// handed to the request handler and answered in turn, over a channel that stands for the socket
// and for the server's bookkeeping. The HTTP server serves each accepted socket with it; the
// fuzzer feeds it byte streams from memory.
//
// What one connection holds at most, whatever a client sends (HttpMaxConnectionMemory):
//   - its input buffer: at most HttpMaxHeaderSize + 1 bytes of a request head that is still
//     incomplete (or of a chunk-size or trailer line) and one receive of HttpReceiveChunk bytes.
//     The buffer drops what has been read before it receives again, and it grows once to that
//     size at most. Empty lines before a request line, the leading zeros, blanks and extensions
//     of chunk-size lines and trailer lines count against the head limit as they arrive; chunk
//     data moves on into the body at once;
//   - the request: its head's method, target (path and query) and field lines, which together
//     take at most the head's size whatever the number of fields: the fields are kept as one
//     text, and the target is taken once, from the input buffer. And its body: a body whose
//     Content-Length is known takes that room once, when its first bytes arrive (a head alone
//     takes none of it); a chunked body grows in powers of two up to HttpMaxContentSize, and
//     while it grows the last time the old half lives on beside the new buffer for the copy
//     (HttpMaxBodyGrowth);
//   - the answer the handler gives, while it is sent; the request is freed before that.
// Beside these a connection holds its thread and a few hundred bytes of bookkeeping.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "HttpSocket.h"
#include "web/webbroker/WebRequest.h"

using THTTPRequestHandler = std::function<void(TWebRequest& Request, TWebResponse& Response)>;

// Request line and header fields at most (431 beyond); chunk extensions, the blanks of
// chunk-size lines, trailers and empty lines before a request line count too.
inline constexpr size_t HttpMaxHeaderSize = 16 * 1024;
// Body at most (413 beyond).
inline constexpr uint64_t HttpMaxContentSize = 1024 * 1024;
// What one receive asks for, and what one send hands over at most.
inline constexpr size_t HttpReceiveChunk = 16 * 1024;
// A connection's input buffer at its largest: an incomplete head one byte over the limit, and
// one receive.
inline constexpr size_t HttpInputBufferSize = HttpMaxHeaderSize + 1 + HttpReceiveChunk;
// The answer when memory has run out: fixed, so that sending it needs none.
inline constexpr std::string_view HttpOutOfMemoryAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 29\r\n"
    "Connection: close\r\nRetry-After: 1\r\n\r\nOut of memory; try it later.\n";
// What a chunked body's last growth holds beside the whole body: the half it is copied from.
inline constexpr uint64_t HttpMaxBodyGrowth = HttpMaxContentSize / 2;
// What reading a request with a Content-Length costs one connection at most (1,072 KiB): its
// input buffer, the request's head and its body.
inline constexpr uint64_t HttpMaxSizedRequestMemory = HttpInputBufferSize + HttpMaxHeaderSize + HttpMaxContentSize;
// What reading any request costs one connection at most (1,584 KiB): a chunked body's last
// growth beside the above.
inline constexpr uint64_t HttpMaxConnectionMemory = HttpMaxSizedRequestMemory + HttpMaxBodyGrowth;

// Where a connection stands:
//   Head      waiting for a request head or reading one (after the accept, after an answer);
//   Body      the head is read, the body is arriving;
//   Handling  the request has been read whole and is handled;
//   Sending   its answer is being sent.
enum class THttpPhase { Head, Body, Handling, Sending };

// What a connection needs of its transport and of the server that keeps it.
class THttpChannel {
public:
  using TClock = std::chrono::steady_clock;

  virtual ~THttpChannel() = default;
  // Receives what has arrived, at most Size bytes, waiting no later than Deadline. Ok with
  // Received > 0; Closed at the end of the stream, a reset or when the server ended the
  // connection; TimedOut; Failed.
  virtual TSocketStatus Receive(char* Buffer, size_t Size, TClock::time_point Deadline, size_t& Received) = 0;
  // Sends all of Data before Deadline; false when it could not (the peer does not take it in
  // time, it is gone, or the server ended the connection).
  virtual bool Send(const char* Data, size_t Size, TClock::time_point Deadline) = 0;
  // Ends sending (the peer sees the end of the stream).
  virtual void ShutdownSend() = 0;
  // The connection enters Phase. False when it is to end at once (the server displaced it, or
  // stops and it holds no request). Stopping tells that the server stops: the answer to a
  // request that was read is the connection's last. Entering the phase the connection is in
  // asks again.
  virtual bool EnterPhase(THttpPhase Phase, bool& Stopping) = 0;
  // The local address and port the connection came to, and the peer's address.
  virtual void LookUpAddresses(std::string& LocalAddr, uint16_t& LocalPort, std::string& RemoteAddr) = 0;
};

struct THttpTimeouts {
  // The request line and header fields must arrive within Header of the moment the connection
  // begins to wait for them; the whole request within Request. The shorter one bounds the head.
  // An answer must be taken by the client within Request of the moment its sending begins.
  std::chrono::milliseconds Header{10000};
  std::chrono::milliseconds Request{30000};
};

// Reads, handles and answers the connection's requests until it ends (the client closes, a
// deadline passes, a request is refused, the channel says to end). Never throws: a failure
// while a request is read or handled, a failed allocation among them, ends the connection,
// with a 500 or 503 answer while one can still be sent. Handler may be empty: the process's
// web request handler answers then.
void ServeHttpConnection(THttpChannel& Channel, const THttpTimeouts& Timeouts, const THTTPRequestHandler& Handler);
