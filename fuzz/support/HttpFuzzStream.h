// What the fuzzers that feed an HTTP connection share: a client's byte stream from memory, cut
// into receives of sizes the input chooses, and a reader of the responses that checks them as
// they are sent. The input is what a client sends on the connection (any number of pipelined
// requests, then the end of the stream), after a header of four bytes:
//   - bytes 0 and 1 choose the sizes of the pieces the receives hand out. High bit clear: every
//     piece has 1 + (the two bytes as a big-endian number) modulo HttpReceiveChunk bytes, so
//     that 0 cuts the stream at every position. High bit set: the sizes follow a pseudo-random
//     sequence seeded with the two bytes, from one byte to a full receive;
//   - bytes 2 and 3 may make the stream long: when byte 2 is 0xE0 or more, the last 64 x byte 3
//     bytes of the input (all of it when byte 3 is 0) are sent 2^(byte 2 - 0xE0) times (at
//     most 2^24), up to MaxStream bytes in all. So a short input floods the connection with empty
//     lines, padded chunk sizes or trailers, as a hostile client does.
// Deadlines never pass (the fuzzer does not wait) and sending always succeeds. The connection is
// ended (as the server does when it displaces one) after MaxRequests requests, so that a flood of
// valid requests stays quick; the stream ends after MaxReceives receives, and once the connection
// has shut its send side. Whatever the bytes, the connection must send complete HTTP/1.x
// responses and nothing else (100 Continue without a body; final responses with a Content-Length
// body, none for HEAD): the handler's answers in order, then at most one error answer, which is
// the last response, and nothing after it shut its send side. The responses are checked as they
// are sent and then dropped, so the fuzzer's own memory stays small.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "HttpConnection.h"

namespace fuzz {

// The fuzzer's name, which starts each message of a finding ("<name> fuzz: ..."); scripts/fuzz.sh
// looks for it in the log. Each fuzzer defines it.
extern const char* const FuzzerName;

// Bytes shown in a finding's message (escaped, shortened).
inline std::string Shown(std::string_view Bytes) {
  constexpr size_t MaxShown = 4096;
  std::string S;
  for (size_t I = 0; I < Bytes.size() && I < MaxShown; ++I) {
    const unsigned char C = static_cast<unsigned char>(Bytes[I]);
    if (C == '\n') S += "\\n\n";
    else if (C == '\r') S += "\\r";
    else if (C == '\\') S += "\\\\";
    else if (C < 0x20 || C >= 0x7F) {
      char Hex[8];
      std::snprintf(Hex, sizeof(Hex), "\\x%02x", C);
      S += Hex;
    } else S += char(C);
  }
  if (Bytes.size() > MaxShown) S += "... (" + std::to_string(Bytes.size()) + " bytes)";
  return S;
}

[[noreturn]] inline void Fail(const std::string& What, std::string_view Output = {}) {
  std::fprintf(stderr, "%s fuzz: %s\n", FuzzerName, What.c_str());
  if (!Output.empty()) std::fprintf(stderr, "---- sent:\n%s\n----\n", Shown(Output).c_str());
  std::abort();
}

// The piece sizes of the receives.
class TPieces {
public:
  explicit TPieces(uint16_t Choice) : FFixed((Choice & 0x8000) == 0), FState(Choice | 0x10000u) {
    if (FFixed) FSize = 1 + Choice % HttpReceiveChunk;
  }

  size_t Next() {
    if (FFixed) return FSize;
    // A size of up to 2^Bits bytes, Bits from 0 to 14: small pieces as often as large ones.
    const uint32_t Bits = Random() % 15;
    return 1 + Random() % (uint32_t(1) << Bits);
  }

private:
  uint32_t Random() {
    // xorshift32: any sequence will do, as long as the input decides it.
    FState ^= FState << 13;
    FState ^= FState >> 17;
    FState ^= FState << 5;
    return FState;
  }

  bool FFixed;
  size_t FSize = 0;
  uint32_t FState;
};

inline bool IsDigit(char C) { return C >= '0' && C <= '9'; }

inline bool IsTokenChar(char C) {
  if (IsDigit(C) || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(C) != std::string_view::npos;
}

// A request that reached the handler: its method and the status the handler answered it with
// (-1 while it is handled, or when the handler did not return).
struct TSeenRequest {
  std::string Method;
  int Status = -1;
};

// Reads the responses as they are sent. Requests: those the handler saw and that have not been
// answered yet; the response to each of them comes in that order (HEAD: no body). A response
// with the status the handler gave is the handler's answer, and OnAnswer (when set) sees its
// head (the status line and the header lines, each ending in CR LF) and body; any other final
// response, and one beyond the requests the handler saw, is the connection's error answer.
class TResponseChecker {
public:
  std::deque<TSeenRequest> Requests;
  std::function<void(const TSeenRequest& Request, int Status, std::string_view Head, std::string_view Body)> OnAnswer;

  // Checks the complete responses at the start of Out and drops them; At the end of the
  // connection, what is left must be nothing.
  void Consume(std::string& Out, bool AtEnd) {
    const std::string_view All(Out);
    size_t Pos = 0;
    auto Bad = [&](const std::string& What) {
      Fail(What + " (response at byte " + std::to_string(FConsumed + Pos) + ")", All.substr(Pos));
    };
    for (;;) {
      if (Pos == All.size()) break;
      if (FErrorAnswered) Bad("bytes after the error answer");
      const size_t HeadEnd = All.find("\r\n\r\n", Pos);
      if (HeadEnd == std::string_view::npos) {
        if (AtEnd) Bad("incomplete response head");
        break;
      }
      const std::string_view Head = All.substr(Pos, HeadEnd + 2 - Pos);  // each line ends in CR LF
      size_t LineEnd = Head.find("\r\n");
      const std::string_view StatusLine = Head.substr(0, LineEnd);
      // HTTP/1.x SP 3DIGIT SP reason
      if (StatusLine.size() < 13 || StatusLine.substr(0, 7) != "HTTP/1." || !IsDigit(StatusLine[7]) ||
          StatusLine[8] != ' ' || !IsDigit(StatusLine[9]) || !IsDigit(StatusLine[10]) || !IsDigit(StatusLine[11]) ||
          StatusLine[12] != ' ')
        Bad("malformed status line");
      for (char C : StatusLine.substr(13))
        if ((static_cast<unsigned char>(C) < 0x20 && C != '\t') || C == 0x7F)
          Bad("control character in the reason phrase");
      const int Status = std::stoi(std::string(StatusLine.substr(9, 3)));
      if (Status < 100) Bad("status below 100");
      int ContentLengths = 0;
      uint64_t ContentLength = 0;
      while (LineEnd + 2 < Head.size()) {
        const size_t Start = LineEnd + 2;
        LineEnd = Head.find("\r\n", Start);
        const std::string_view Line = Head.substr(Start, LineEnd - Start);
        const size_t Colon = Line.find(':');
        if (Colon == std::string_view::npos || Colon == 0) Bad("malformed header line");
        for (char C : Line.substr(0, Colon))
          if (!IsTokenChar(C)) Bad("malformed header name");
        for (char C : Line.substr(Colon + 1))
          if ((static_cast<unsigned char>(C) < 0x20 && C != '\t') || C == 0x7F)
            Bad("control character in a header value");
        std::string Name(Line.substr(0, Colon));
        for (char& C : Name)
          if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
        if (Name == "content-length") {
          ++ContentLengths;
          std::string_view Value = Line.substr(Colon + 1);
          while (!Value.empty() && (Value.front() == ' ' || Value.front() == '\t')) Value.remove_prefix(1);
          while (!Value.empty() && (Value.back() == ' ' || Value.back() == '\t')) Value.remove_suffix(1);
          if (Value.empty() || Value.size() > 18) Bad("malformed Content-Length");
          ContentLength = 0;
          for (char C : Value) {
            if (!IsDigit(C)) Bad("malformed Content-Length");
            ContentLength = ContentLength * 10 + uint64_t(C - '0');
          }
        }
        if (Name == "transfer-encoding") Bad("Transfer-Encoding in a response");
      }
      size_t End = HeadEnd + 4;
      if (Status < 200) {
        if (Status != 100) Bad("interim response other than 100 Continue");
        if (ContentLengths != 0) Bad("Content-Length in a 100 Continue");
        Pos = End;
        continue;
      }
      if (ContentLengths != 1) Bad("final response without exactly one Content-Length");
      // The handler's answers come in order; any other final response is the connection's error
      // answer, after which nothing may follow: so there are at most one final response more than
      // the handler saw requests.
      const bool Handled = !Requests.empty();
      if (!Handled && Status < 400)
        Bad("final response " + std::to_string(FFinals + 1) + " with status " + std::to_string(Status) +
            " to no request the handler saw");
      const bool NoBody = Handled && Requests.front().Method == "HEAD";
      const size_t BodyStart = End;
      if (!NoBody) {
        if (ContentLength > All.size() - End) {
          if (AtEnd) Bad("body shorter than its Content-Length");
          break;
        }
        End += size_t(ContentLength);
      }
      ++FFinals;
      const bool HandlersAnswer = Handled && Requests.front().Status == Status;
      if (HandlersAnswer && OnAnswer) OnAnswer(Requests.front(), Status, Head, All.substr(BodyStart, End - BodyStart));
      if (Handled) Requests.pop_front();
      if (!HandlersAnswer) FErrorAnswered = true;
      Pos = End;
    }
    Out.erase(0, Pos);
    FConsumed += Pos;
  }

private:
  size_t FFinals = 0;
  size_t FConsumed = 0;
  bool FErrorAnswered = false;
};

// A client's stream: a prefix and a tail sent Repeat times, cut at MaxStream bytes.
constexpr uint64_t MaxStream = 32 * 1024 * 1024;
// Requests after which the connection is ended.
constexpr int MaxRequests = 256;
// Receives after which the stream ends: a stream cut into pieces of a byte is slow to hand out.
constexpr int MaxReceives = 1 << 16;

class TMemoryChannel final : public THttpChannel {
public:
  TMemoryChannel(std::string_view Prefix, std::string_view Tail, uint64_t Repeat, uint16_t Choice,
                 TResponseChecker& AChecker)
      : FPrefix(Prefix), FTail(Tail), FPieces(Choice), FChecker(AChecker) {
    FSize = std::min<uint64_t>(FPrefix.size() + FTail.size() * Repeat, MaxStream);
  }

  TSocketStatus Receive(char* Buffer, size_t Size, TClock::time_point, size_t& Received) override {
    Received = 0;
    // A socket reads the end of the stream when it is asked for nothing, too.
    // Once the connection has shut its send side (an error answer), the client is taken to
    // close too: what the connection drains then would only slow the fuzzer down.
    if (FPos == FSize || Size == 0 || FShutDown || ++FReceives > MaxReceives) return TSocketStatus::Closed;
    const size_t N = size_t(std::min<uint64_t>({FPieces.Next(), Size, FSize - FPos}));
    for (size_t I = 0; I < N;) {
      const uint64_t At = FPos + I;
      const std::string_view From = At < FPrefix.size() ? FPrefix.substr(size_t(At))
                                                        : FTail.substr(size_t((At - FPrefix.size()) % FTail.size()));
      const size_t Take = std::min(N - I, From.size());
      std::memcpy(Buffer + I, From.data(), Take);
      I += Take;
    }
    FPos += N;
    Received = N;
    return TSocketStatus::Ok;
  }

  bool Send(const char* Data, size_t Size, TClock::time_point) override {
    if (FShutDown)
      Fail("sent " + std::to_string(Size) + " bytes after the send side was shut down", std::string(Data, Size));
    FOut.append(Data, Size);
    FChecker.Consume(FOut, false);
    return true;
  }

  void ShutdownSend() override { FShutDown = true; }

  bool EnterPhase(THttpPhase Phase, bool& Stopping) override {
    Stopping = false;
    return Phase != THttpPhase::Head || ++FRequests <= MaxRequests;
  }

  void LookUpAddresses(std::string& LocalAddr, uint16_t& LocalPort, std::string& RemoteAddr) override {
    LocalAddr = "127.0.0.1";
    LocalPort = 61080;
    RemoteAddr = "127.0.0.1";
  }

  void Finish() { FChecker.Consume(FOut, true); }

private:
  std::string_view FPrefix, FTail;
  uint64_t FSize = 0;
  uint64_t FPos = 0;
  TPieces FPieces;
  TResponseChecker& FChecker;
  std::string FOut;
  bool FShutDown = false;
  int FRequests = 0;
  int FReceives = 0;
};

// Serves one connection with the stream that the input describes (the header above), the
// requests going to Handler (the process's web request handler when it is empty), and checks
// what it sends with Checker.
inline void ServeFuzzedConnection(const uint8_t* Data, size_t Size, TResponseChecker& Checker,
                                  const THTTPRequestHandler& Handler) {
  constexpr size_t HeaderBytes = 4;
  uint8_t Header[HeaderBytes] = {};
  std::memcpy(Header, Data, std::min(Size, HeaderBytes));
  const std::string_view Stream(reinterpret_cast<const char*>(Data) + std::min(Size, HeaderBytes),
                                Size - std::min(Size, HeaderBytes));
  const uint16_t Choice = uint16_t(Header[0] << 8 | Header[1]);
  uint64_t Repeat = 1;
  size_t TailSize = 0;
  if (Header[2] >= 0xE0 && !Stream.empty()) {
    Repeat = uint64_t(1) << std::min(Header[2] - 0xE0, 24);
    TailSize = Header[3] ? std::min<size_t>(Stream.size(), 64 * size_t(Header[3])) : Stream.size();
  }
  TMemoryChannel Channel(Stream.substr(0, Stream.size() - TailSize), Stream.substr(Stream.size() - TailSize),
                         TailSize ? Repeat : 0, Choice, Checker);
  ServeHttpConnection(Channel, THttpTimeouts{}, Handler);
  Channel.Finish();
}

}  // namespace fuzz
