#include "HttpConnection.h"

#include <algorithm>
#include <bit>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "web/webbroker/WebRequestHandler.h"

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// How long an error response may take to drain what the client still sends before the close.
constexpr milliseconds MaxLingerTime{2000};
// What an error response drains at most before it closes anyway.
constexpr size_t MaxLingerBytes = 4 * 1024 * 1024;
// Hex digits of a chunk size beyond its leading zeros: more would exceed the body limit anyway.
constexpr size_t MaxChunkSizeDigits = 16;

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

// Sent, as HttpOutOfMemoryAnswer is, when a failure ends a request before its answer has begun:
// nothing here allocates.
constexpr char InternalErrorAnswer[] =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n"
    "Connection: close\r\n\r\nInternal server error\n";

bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsAlpha(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
int HexValue(char C) {
  return IsDigit(C) ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : C >= 'A' && C <= 'F' ? C - 'A' + 10 : -1;
}
bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// tchar of RFC 9110 5.6.2.
bool IsTokenChar(char C) {
  if (IsDigit(C) || IsAlpha(C)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(C) != std::string_view::npos;
}

bool IsToken(std::string_view S) { return !S.empty() && std::all_of(S.begin(), S.end(), IsTokenChar); }

std::string_view TrimOws(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

// A field line (RFC 9112 5): a token, a colon right after it, then the value between optional
// blanks; the value holds visible characters, blanks and bytes from 0x80 on, no other control
// character. A line that begins with a blank (an obsolete folded continuation) has no token.
bool ParseFieldLine(std::string_view Line, std::string_view& Name, std::string_view& Value) {
  const size_t Colon = Line.find(':');
  if (Colon == std::string_view::npos || !IsToken(Line.substr(0, Colon))) return false;
  Name = Line.substr(0, Colon);
  Value = TrimOws(Line.substr(Colon + 1));
  for (char C : Value)
    if ((static_cast<unsigned char>(C) < 0x20 && C != '\t') || C == 0x7F) return false;
  return true;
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

// uri-host [ ":" port ] of RFC 3986, without user information: what a Host field may hold and
// what the authority of an absolute-form target must be. Empty is a valid Host value.
bool IsHostAndPort(std::string_view S) {
  size_t I = 0;
  auto Unreserved = [](char C) { return IsAlpha(C) || IsDigit(C) || C == '-' || C == '.' || C == '_' || C == '~'; };
  auto SubDelim = [](char C) { return std::string_view("!$&'()*+,;=").find(C) != std::string_view::npos; };
  if (!S.empty() && S[0] == '[') {
    // IP-literal: an IPv6 address or a future form, in brackets.
    const size_t Close = S.find(']');
    if (Close == std::string_view::npos || Close == 1) return false;
    for (I = 1; I < Close; ++I)
      if (!Unreserved(S[I]) && !SubDelim(S[I]) && S[I] != ':') return false;
    I = Close + 1;
  } else {
    // reg-name (an IPv4 address is one too).
    while (I < S.size() && S[I] != ':') {
      if (S[I] == '%') {
        if (I + 2 >= S.size() || HexValue(S[I + 1]) < 0 || HexValue(S[I + 2]) < 0) return false;
        I += 3;
        continue;
      }
      if (!Unreserved(S[I]) && !SubDelim(S[I])) return false;
      ++I;
    }
  }
  if (I == S.size()) return true;
  if (S[I] != ':') return false;
  return std::all_of(S.begin() + I + 1, S.end(), IsDigit);
}

// *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ): a chunk extension (RFC 9112
// 7.1.1), or, with every value required, the parameters of a transfer coding (RFC 9110 10.1.4).
bool IsParameterList(std::string_view S, bool ValuesRequired) {
  size_t P = 0;
  auto SkipBlanks = [&] {
    while (P < S.size() && IsBlank(S[P])) ++P;
  };
  auto Token = [&] {
    const size_t From = P;
    while (P < S.size() && IsTokenChar(S[P])) ++P;
    return P > From;
  };
  auto QuotedString = [&] {
    if (P >= S.size() || S[P] != '"') return false;
    for (++P; P < S.size(); ++P) {
      const unsigned char C = static_cast<unsigned char>(S[P]);
      if (C == '"') {
        ++P;
        return true;
      }
      if (C == '\\') {
        // quoted-pair: a blank, a visible character or a byte from 0x80 on.
        if (++P >= S.size()) return false;
        const unsigned char Q = static_cast<unsigned char>(S[P]);
        if (Q != '\t' && (Q < 0x20 || Q == 0x7F)) return false;
        continue;
      }
      if (C != '\t' && (C < 0x20 || C == 0x7F)) return false;
    }
    return false;
  };
  while (P < S.size()) {
    SkipBlanks();
    if (P >= S.size() || S[P] != ';') return false;
    ++P;
    SkipBlanks();
    if (!Token()) return false;
    const size_t AfterName = P;
    SkipBlanks();
    if (P < S.size() && S[P] == '=') {
      ++P;
      SkipBlanks();
      if (!Token() && !QuotedString()) return false;
    } else if (ValuesRequired) {
      return false;
    } else {
      P = AfterName;
    }
  }
  return true;
}

// A transfer-coding (RFC 9110 10.1.4): a token and its parameters. Coding is the token;
// HasParameters tells whether any follow.
bool ParseTransferCoding(std::string_view Item, std::string_view& Coding, bool& HasParameters) {
  size_t End = 0;
  while (End < Item.size() && IsTokenChar(Item[End])) ++End;
  Coding = Item.substr(0, End);
  if (End == 0) return false;
  const std::string_view Rest = Item.substr(End);
  HasParameters = !TrimOws(Rest).empty();
  return IsParameterList(Rest, true);
}

// Where a CR or LF in Text from From on is not part of a CR LF: an LF without a CR before it, or
// a CR followed by anything but LF. A CR at the end waits for the byte after it. npos when there
// is none.
size_t FindBareLineBreak(std::string_view Text, size_t From) {
  for (size_t P = Text.find_first_of("\r\n", From); P != std::string_view::npos;
       P = Text.find_first_of("\r\n", P + 1)) {
    if (Text[P] == '\n' ? P == 0 || Text[P - 1] != '\r' : P + 1 < Text.size() && Text[P + 1] != '\n') return P;
  }
  return std::string_view::npos;
}

// A request head as read from the wire, or the status with which it is refused.
struct TRequestHead {
  int Error = 0;
  std::string Method;
  // What the request is routed by: the target in origin form (path and query), in the head's
  // own text, so that the request takes it from there without a copy between. An absolute-form
  // target is reduced to its path and query; its authority becomes the Host field.
  std::string_view Target;
  unsigned Version = 11;
  // The field lines as TWebRequest keeps them: "Name:Value" and CR LF each.
  std::string Fields;
  std::optional<uint64_t> ContentLength;
  bool Chunked = false;
  bool KeepAlive = true;
  bool ExpectContinue = false;
};

TRequestHead Refused(int Status, unsigned Version = 11) {
  TRequestHead H;
  H.Error = Status;
  H.Version = Version;
  return H;
}

// Splits an absolute-form target with the http or https scheme (letter case ignored) into its
// authority and the rest; false when Target is not one. Other targets are routed as they are.
bool SplitAbsoluteForm(std::string_view Target, std::string_view& Authority, std::string_view& PathAndQuery) {
  const size_t Colon = Target.find("://");
  if (Colon == std::string_view::npos) return false;
  const std::string_view Scheme = Target.substr(0, Colon);
  if (!SameHeaderName(Scheme, "http") && !SameHeaderName(Scheme, "https")) return false;
  const std::string_view Rest = Target.substr(Colon + 3);
  const size_t End = std::min(Rest.find('/'), Rest.find('?'));
  Authority = Rest.substr(0, End);
  PathAndQuery = End == std::string_view::npos ? std::string_view() : Rest.substr(End);
  return true;
}

// Parses the request line and the header fields (Head: their text without the blank line that
// ends them). The target of the result lies in Head, which an absolute-form target without a
// path may change: the last byte of its authority becomes the path's "/".
TRequestHead ParseHead(std::span<char> Head) {
  const std::string_view Text(Head.data(), Head.size());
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
  // The target is visible ASCII: URI characters, nothing beyond 0x7E.
  for (char C : Target)
    if (static_cast<unsigned char>(C) <= 0x20 || static_cast<unsigned char>(C) >= 0x7F) return Refused(400);
  if (Version.size() != 8 || Version.compare(0, 5, "HTTP/") != 0 || Version[6] != '.' || !IsDigit(Version[5]) ||
      !IsDigit(Version[7]))
    return Refused(400);
  if (Version[5] != '1') return Refused(505);
  H.Method = std::string(Method);
  H.Version = 10 + unsigned(Version[7] - '0');
  H.KeepAlive = H.Version >= 11;

  bool HasTransferEncoding = false;
  bool MalformedCoding = false;
  bool CloseToken = false, KeepAliveToken = false;
  std::vector<std::string_view> Codings;
  std::string_view ContentLengthDigits;  // without leading zeros
  int HostFields = 0;
  std::string_view HostValue;
  size_t HostValueAt = 0;  // in H.Fields
  // The fields take no more room than their lines in the head (the request line is kept apart),
  // and an absolute-form target's authority as the Host field.
  std::string_view Authority, PathAndQuery;
  const bool AbsoluteForm = SplitAbsoluteForm(Target, Authority, PathAndQuery);
  H.Fields.reserve((LineEnd == std::string_view::npos ? 0 : Text.size() - LineEnd) +
                   (AbsoluteForm ? Authority.size() + 7 : 0));
  while (LineEnd != std::string_view::npos) {
    const size_t Start = LineEnd + 2;
    LineEnd = Text.find("\r\n", Start);
    const std::string_view Line = Text.substr(Start, LineEnd == std::string_view::npos ? LineEnd : LineEnd - Start);
    std::string_view Name, Value;
    if (!ParseFieldLine(Line, Name, Value)) return Refused(400, H.Version);
    if (SameHeaderName(Name, "Content-Length")) {
      // 1*DIGIT; leading zeros are allowed and change nothing.
      if (Value.empty() || !std::all_of(Value.begin(), Value.end(), IsDigit)) return Refused(400, H.Version);
      std::string_view Digits = Value.substr(std::min(Value.find_first_not_of('0'), Value.size()));
      if (H.ContentLength && Digits != ContentLengthDigits) return Refused(400, H.Version);
      ContentLengthDigits = Digits;
      // Beyond 19 digits the length exceeds any limit; it is held as the largest value.
      uint64_t N = 0;
      if (Digits.size() > 19) N = UINT64_MAX;
      else
        for (char C : Digits) N = N * 10 + uint64_t(C - '0');
      H.ContentLength = N;
    } else if (SameHeaderName(Name, "Transfer-Encoding")) {
      HasTransferEncoding = true;
      ForEachListItem(Value, [&](std::string_view Item) {
        std::string_view Coding;
        bool HasParameters = false;
        if (!ParseTransferCoding(Item, Coding, HasParameters) || (HasParameters && SameHeaderName(Coding, "chunked")))
          MalformedCoding = true;
        Codings.push_back(Coding);
      });
    } else if (SameHeaderName(Name, "Connection")) {
      ForEachListItem(Value, [&](std::string_view Item) {
        if (SameHeaderName(Item, "close")) CloseToken = true;
        if (SameHeaderName(Item, "keep-alive")) KeepAliveToken = true;
      });
    } else if (SameHeaderName(Name, "Expect")) {
      if (SameHeaderName(Value, "100-continue")) H.ExpectContinue = true;
    } else if (SameHeaderName(Name, "Host")) {
      ++HostFields;
      HostValue = Value;
      HostValueAt = H.Fields.size() + Name.size() + 1;
    }
    H.Fields.append(Name).append(1, ':').append(Value).append("\r\n");
  }
  if (CloseToken) H.KeepAlive = false;
  else if (H.Version == 10 && KeepAliveToken) H.KeepAlive = true;

  // Host: required in HTTP/1.1, never twice, and a host with an optional port.
  if (HostFields > 1 || (HostFields == 1 && !IsHostAndPort(HostValue)) || (H.Version >= 11 && HostFields == 0))
    return Refused(400, H.Version);
  if (AbsoluteForm) {
    // The target's authority names the resource; the Host field is set to it. User information
    // has no place in an http URI sent to a server, and the host may not be empty.
    if (Authority.empty() || Authority.front() == ':' || Authority.find('@') != std::string_view::npos ||
        !IsHostAndPort(Authority))
      return Refused(400, H.Version);
    if (HostFields == 1) H.Fields.replace(HostValueAt, HostValue.size(), Authority);
    else H.Fields.append("Host:").append(Authority).append("\r\n");
    H.Target = PathAndQuery;
    if (PathAndQuery.empty() || PathAndQuery.front() == '?') {
      // The path is "/": written over the authority's last byte, which the Host field holds now.
      char* Slash = Head.data() + (Authority.data() + Authority.size() - 1 - Text.data());
      *Slash = '/';
      H.Target = std::string_view(Slash, PathAndQuery.size() + 1);
    }
  } else {
    H.Target = Target;
  }

  if (HasTransferEncoding) {
    // A transfer coding in an HTTP/1.0 request, or beside a Content-Length, leaves the body's
    // length open to two readings: refused, as a request smuggled past another reader could be.
    // So does a coding that is not one, or chunked with parameters (it defines none).
    if (H.Version == 10 || H.ContentLength || Codings.empty() || MalformedCoding) return Refused(400, H.Version);
    // Chunked is the only coding this server decodes; it must come last, and once.
    for (size_t I = 0; I < Codings.size(); ++I)
      if (!SameHeaderName(Codings[I], "chunked")) return Refused(501, H.Version);
    if (Codings.size() > 1) return Refused(400, H.Version);
    H.Chunked = true;
  }
  // CONNECT asks for a tunnel, which this server does not make; a 2xx would switch the client
  // into one.
  if (H.Method == "CONNECT") return Refused(501, H.Version);
  if (H.ContentLength && *H.ContentLength > HttpMaxContentSize) H.Error = 413;
  return H;
}

// Appends to a body as it arrives. A body whose length is known (Length) takes its room once,
// when its first bytes arrive: a buffer that grew would live beside the old one while it is
// copied, twice the body at the last step. A chunked body, whose length is not known, grows in
// powers of two up to the body limit, so that its last growth copies at most half the limit
// into the whole (HttpMaxBodyGrowth).
void AppendBody(std::string& Body, const char* Data, size_t Size, std::optional<uint64_t> Length) {
  const size_t Needed = Body.size() + Size;
  if (Needed > Body.capacity()) {
    // A string's own growth may round past the limit; a new one reserves exactly.
    std::string Grown;
    // Needed never exceeds the body limit (larger bodies are refused before they are read).
    Grown.reserve(Length ? size_t(*Length) : std::min<size_t>(std::bit_ceil(Needed), HttpMaxContentSize));
    Grown.append(Body);
    Body.swap(Grown);
  }
  Body.append(Data, Size);
}

// One connection's requests, read, handled and answered in turn.
class TSession {
public:
  TSession(THttpChannel& AChannel, const THttpTimeouts& ATimeouts, const THTTPRequestHandler& AHandler)
      : Channel(AChannel), Timeouts(ATimeouts), Handler(AHandler) {}

  void Run();
  // After a failure that escaped Run: the last answer, when none has begun for the request.
  void Abort(bool OutOfMemory);

private:
  // Drops what has been read and receives more before Deadline; false when the connection is
  // to end.
  bool ReceiveMore(TClock::time_point Deadline);
  // Reads the body of a request whose head has been read; 0 or the status to refuse it with.
  // Budget is what the head limit leaves for the blanks and extensions of chunk-size lines and
  // for trailers.
  int ReadBody(const TRequestHead& Head, size_t Budget, TClock::time_point Deadline, std::string& Body, bool& Ended);
  int ReadChunkedBody(size_t Budget, TClock::time_point Deadline, std::string& Body, bool& Ended);
  // Moves Size bytes of body from the input to Body (Length: the body's whole length when it
  // is known), receiving as needed; false when the connection ended first.
  bool TakeBody(uint64_t Size, std::optional<uint64_t> Length, TClock::time_point Deadline, std::string& Body);
  // A line ending in CR LF from FPos on, at most MaxLength bytes; nothing when the connection
  // ended (Ended) or the line is refused: Refusal is 431 when it is longer, 400 when a CR or LF
  // in it is not part of a CR LF (seen at once, not only when a CR LF follows).
  std::optional<std::string_view> ReadLine(size_t MaxLength, TClock::time_point Deadline, bool& Ended, int& Refusal);
  bool Send(std::string_view Bytes, TClock::time_point Deadline) {
    return Channel.Send(Bytes.data(), Bytes.size(), Deadline);
  }
  // The deadline of an answer whose sending begins now.
  TClock::time_point AnswerDeadline() const { return TClock::now() + Timeouts.Request; }
  // Handles the request (freed before the answer is sent) and sends the answer.
  void Handle(TWebRequest& ARequest);
  // Answers with an error status, stops sending and drains what the client still sends for a
  // short while, so that the close does not reset the connection before the client has read
  // the answer.
  void SendError(int Status, unsigned Version);

  size_t Buffered() const { return FIn.size() - FPos; }

  THttpChannel& Channel;
  const THttpTimeouts& Timeouts;
  const THTTPRequestHandler& Handler;
  // Received and not yet consumed: FIn from FPos on.
  std::string FIn;
  size_t FPos = 0;
  bool FKeepAlive = false;
  // The answer to the current request has begun (or the connection has ended sending).
  bool FAnswered = false;
};

bool TSession::ReceiveMore(TClock::time_point Deadline) {
  if (FPos > 0) {
    FIn.erase(0, FPos);
    FPos = 0;
  }
  const size_t Old = FIn.size();
  // One receive at first; the whole input buffer once a head or line runs past it, in one step,
  // so that the string's growth does not round it up.
  if (Old + HttpReceiveChunk > FIn.capacity())
    FIn.reserve(std::max(Old + HttpReceiveChunk, Old == 0 ? HttpReceiveChunk : HttpInputBufferSize));
  FIn.resize(Old + HttpReceiveChunk);
  size_t N = 0;
  const TSocketStatus Status = Channel.Receive(FIn.data() + Old, HttpReceiveChunk, Deadline, N);
  FIn.resize(Old + (Status == TSocketStatus::Ok ? N : 0));
  return Status == TSocketStatus::Ok && N > 0;
}

std::optional<std::string_view> TSession::ReadLine(size_t MaxLength, TClock::time_point Deadline, bool& Ended,
                                                   int& Refusal) {
  size_t Searched = 0;  // from FPos: where no line end starts
  for (;;) {
    const size_t End = FIn.find("\r\n", FPos + Searched);
    if (End != std::string::npos && End - FPos <= MaxLength) {
      const std::string_view Line(FIn.data() + FPos, End - FPos);
      FPos = End + 2;
      return Line;
    }
    if (Buffered() > MaxLength + 1) {
      Refusal = 431;
      return std::nullopt;
    }
    // No CR LF in what has arrived: every byte of it belongs to the line.
    if (FindBareLineBreak(std::string_view(FIn).substr(FPos), Searched) != std::string_view::npos) {
      Refusal = 400;
      return std::nullopt;
    }
    Searched = Buffered() > 0 ? Buffered() - 1 : 0;
    if (!ReceiveMore(Deadline)) {
      Ended = true;
      return std::nullopt;
    }
  }
}

bool TSession::TakeBody(uint64_t Size, std::optional<uint64_t> Length, TClock::time_point Deadline,
                        std::string& Body) {
  while (Size > 0) {
    if (Buffered() == 0 && !ReceiveMore(Deadline)) return false;
    const size_t Take = size_t(std::min<uint64_t>(Size, Buffered()));
    AppendBody(Body, FIn.data() + FPos, Take, Length);
    FPos += Take;
    Size -= Take;
  }
  return true;
}

int TSession::ReadChunkedBody(size_t Budget, TClock::time_point Deadline, std::string& Body, bool& Ended) {
  for (;;) {
    // chunk-size [ chunk-ext ] CRLF. What is not a significant digit of the size (leading
    // zeros, blanks, extensions) is charged to the budget.
    int Refusal = 0;
    auto Line = ReadLine(MaxChunkSizeDigits + Budget, Deadline, Ended, Refusal);
    if (!Line) return Refusal;
    size_t DigitsEnd = 0;
    while (DigitsEnd < Line->size() && HexValue((*Line)[DigitsEnd]) >= 0) ++DigitsEnd;
    if (DigitsEnd == 0) return 400;
    // The last digit is significant, the 0 of the last chunk too.
    const size_t Zeros = std::min(Line->find_first_not_of('0'), DigitsEnd - 1);
    const std::string_view Digits = Line->substr(Zeros, DigitsEnd - Zeros);
    const std::string_view Extension = Line->substr(DigitsEnd);
    if (!IsParameterList(Extension, false)) return 400;
    const size_t Charged = Zeros + Extension.size();
    if (Charged > Budget) return 431;
    Budget -= Charged;
    if (Digits.size() > MaxChunkSizeDigits) return 413;
    uint64_t Size = 0;
    for (char Ch : Digits) Size = Size * 16 + uint64_t(HexValue(Ch));
    if (Size == 0) break;
    if (Size > HttpMaxContentSize - Body.size()) return 413;
    if (!TakeBody(Size, std::nullopt, Deadline, Body)) {
      Ended = true;
      return 0;
    }
    // The CR LF after the data: a byte other than CR is refused as soon as it arrives, not only
    // once a second byte follows, which a client that ends the data otherwise never sends.
    for (;;) {
      if (Buffered() >= 1 && FIn[FPos] != '\r') return 400;
      if (Buffered() >= 2) break;
      if (!ReceiveMore(Deadline)) {
        Ended = true;
        return 0;
      }
    }
    if (FIn[FPos + 1] != '\n') return 400;
    FPos += 2;
  }
  // The trailer section: field lines, each ended by CR LF, then an empty line. They are checked
  // as header fields are, count against the head limit and are dropped.
  for (;;) {
    int Refusal = 0;
    auto Line = ReadLine(Budget, Deadline, Ended, Refusal);
    if (!Line) return Refusal;
    if (Line->empty()) return 0;
    std::string_view Name, Value;
    if (!ParseFieldLine(*Line, Name, Value)) return 400;
    if (Line->size() + 2 > Budget) return 431;
    Budget -= Line->size() + 2;
  }
}

int TSession::ReadBody(const TRequestHead& Head, size_t Budget, TClock::time_point Deadline, std::string& Body,
                       bool& Ended) {
  const uint64_t Length = Head.ContentLength.value_or(0);
  if (Head.ExpectContinue && Head.Version >= 11 && (Head.Chunked || Buffered() < Length)) {
    if (!Send("HTTP/1.1 100 Continue\r\n\r\n", Deadline)) {
      Ended = true;
      return 0;
    }
  }
  if (Head.Chunked) return ReadChunkedBody(Budget, Deadline, Body, Ended);
  // A head alone does not take the room its Content-Length names; the body's first bytes do.
  if (!TakeBody(Length, Length, Deadline, Body)) Ended = true;
  return 0;
}

void TSession::Handle(TWebRequest& ARequest) {
  std::string Out;
  {
    TWebRequest Request(std::move(ARequest));
    Request.SetAddressLookup([this](std::string& LocalAddr, uint16_t& LocalPort, std::string& RemoteAddr) {
      Channel.LookUpAddresses(LocalAddr, LocalPort, RemoteAddr);
    });
    TWebResponse Response;
    try {
      if (Handler) Handler(Request, Response);
      else WebRequestHandler()->HandleRequest(Request, Response);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      Response.Clear();
      Response.SetStatusCode(500);
      Response.SetContent(HtmlErrorPage(500, "Internal Server Error"));
    }
    // A server that began to stop meanwhile answers this request and then closes the connection.
    bool Stopping = false;
    if (!Channel.EnterPhase(THttpPhase::Sending, Stopping) || Stopping) FKeepAlive = false;

    const int Status = Response.StatusCode();
    const unsigned Version = Request.ProtocolVersion();
    Out = Version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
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
    else if (Version == 10) Out += "Connection: keep-alive\r\n";
    Out += "\r\n";
    if (!NoBody && Request.Method() != "HEAD") Out += Response.Content();
  }
  // The request and the handler's answer are freed: while a slow client takes the answer, the
  // connection holds the answer alone.
  FAnswered = true;
  if (!Send(Out, AnswerDeadline())) FKeepAlive = false;
}

void TSession::SendError(int Status, unsigned Version) {
  const char* Reason = ReasonPhrase(Status);
  const std::string Page = HtmlErrorPage(Status, Reason);
  const std::string Out = std::string(Version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(Status) + " " +
                          Reason + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          std::to_string(Page.size()) + "\r\nConnection: close\r\n\r\n" + Page;
  FAnswered = true;
  if (!Send(Out, AnswerDeadline())) return;
  Channel.ShutdownSend();
  const auto Until = TClock::now() + std::min(Timeouts.Request, MaxLingerTime);
  size_t Drained = 0;
  while (Drained <= MaxLingerBytes) {
    FIn.clear();
    FPos = 0;
    if (!ReceiveMore(Until)) break;
    Drained += FIn.size();
  }
}

void TSession::Run() {
  for (;;) {
    bool Stopping = false;
    if (!Channel.EnterPhase(THttpPhase::Head, Stopping)) return;
    FAnswered = false;
    const auto Start = TClock::now();
    const auto HeaderDeadline = Start + std::min(Timeouts.Header, Timeouts.Request);
    const auto RequestDeadline = Start + Timeouts.Request;
    // The head: request line and fields up to the empty line. Empty lines before the request
    // line are skipped, as some clients send one after a body; they count against the head
    // limit like the head itself.
    size_t Skipped = 0;
    size_t HeadEnd = std::string::npos;
    size_t Searched = 0;  // from FPos: where the head's end does not start
    for (;;) {
      while (Buffered() >= 2 && FIn[FPos] == '\r' && FIn[FPos + 1] == '\n') {
        FPos += 2;
        Skipped += 2;
        Searched = 0;
      }
      if (Buffered() >= 4) {
        HeadEnd = FIn.find("\r\n\r\n", FPos + Searched);
        if (HeadEnd != std::string::npos) break;
      }
      // What has arrived is all head: a CR or LF that is not part of a CR LF is refused at once,
      // not only once a CR LF CR LF follows, which a client that ends its lines otherwise never
      // sends.
      if (FindBareLineBreak(std::string_view(FIn).substr(FPos), Searched) != std::string_view::npos)
        return SendError(400, 11);
      if (Skipped + Buffered() > HttpMaxHeaderSize) return SendError(431, 11);
      Searched = Buffered() >= 3 ? Buffered() - 3 : 0;
      if (!ReceiveMore(HeaderDeadline)) return;
    }
    const size_t HeadSize = HeadEnd + 4 - FPos;
    if (Skipped + HeadSize > HttpMaxHeaderSize) return SendError(431, 11);
    TRequestHead Head = ParseHead(std::span<char>(FIn.data() + FPos, HeadEnd - FPos));
    FPos = HeadEnd + 4;
    if (Head.Error) return SendError(Head.Error, Head.Version);
    if (!Channel.EnterPhase(THttpPhase::Body, Stopping)) return;
    FKeepAlive = Head.KeepAlive;
    // The request takes the target from the input buffer now, before the body's receives replace
    // what the buffer holds.
    TWebRequest Request;
    Request.SetMethod(std::move(Head.Method));
    Request.SetTarget(Head.Target);
    Request.SetProtocolVersion(Head.Version);
    Request.SetFields(std::move(Head.Fields));
    std::string Body;
    bool Ended = false;
    const int Error = ReadBody(Head, HttpMaxHeaderSize - Skipped - HeadSize, RequestDeadline, Body, Ended);
    if (Error) return SendError(Error, Head.Version);
    if (Ended) return;
    Request.SetContent(std::move(Body));
    // Whether the server stops is asked again once the request has been handled.
    if (!Channel.EnterPhase(THttpPhase::Handling, Stopping)) return;
    Handle(Request);
    if (!FKeepAlive) {
      Channel.ShutdownSend();
      return;
    }
  }
}

void TSession::Abort(bool OutOfMemory) {
  if (FAnswered) return;
  FAnswered = true;
  if (OutOfMemory) Channel.Send(HttpOutOfMemoryAnswer.data(), HttpOutOfMemoryAnswer.size(), AnswerDeadline());
  else Channel.Send(InternalErrorAnswer, sizeof(InternalErrorAnswer) - 1, AnswerDeadline());
  Channel.ShutdownSend();
}

}  // namespace

void ServeHttpConnection(THttpChannel& Channel, const THttpTimeouts& Timeouts, const THTTPRequestHandler& Handler) {
  std::optional<TSession> Session;
  try {
    Session.emplace(Channel, Timeouts, Handler);
    Session->Run();
  } catch (const std::bad_alloc&) {
    // What the failed request held is released by now (the stack is unwound); the connection
    // ends with the one answer that needs no memory.
    try {
      if (Session) Session->Abort(true);
    } catch (...) {
    }
  } catch (...) {
    try {
      if (Session) Session->Abort(false);
    } catch (...) {
    }
  }
}
