// Helpers of the web tests: a fake IZoruNetLicenseInfo, a raw loopback client with deadlines
// and a small HTTP client on top of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Ixar_Interface.h"
#include "LicKeyInfoEx.h"
#include "web/http/HttpConnection.h"
#include "web/http/IdHTTPWebBrokerBridge.h"

// The answers of the fake implementation: strings with CR LF, markup and non-ASCII text, so that
// the tests see whether they arrive unchanged.
extern const std::u16string FakeDriverInfo;
// ReadC2V answers this, with the key kind and identifier filled in; key kind 9 answers false.
std::u16string FakeC2V(uint16_t KeyType, uint64_t KeyID);

class TFakeLicenseInfo : public IZoruNetLicenseInfo {
public:
  TFakeLicenseInfo() { ++Created; ++Alive; }
  ~TFakeLicenseInfo() override { --Alive; }
  bool ReadC2V(uint16_t KeyType, uint64_t KeyID, std::u16string& C2V) override;
  bool ReadDriverInfo(std::u16string& Info) override;

  static std::atomic<int> Created;
  static std::atomic<int> Alive;
};

void RegisterFakeImplementation();

// A key-information component for the real implementation that answers every key of every kind
// with one status document, given as its bytes in their code page, and numbers of zero.
class TFixedStatusKeys : public ILicKeyInfo {
public:
  explicit TFixedStatusKeys(TLicAnsiText AStatus) : FStatus(std::move(AStatus)) {}
  std::string GetKeyKindContext(uint16_t) override { return "ctx"; }
  bool ReadKeyStatus(const std::string&, uint64_t, TLicAnsiText& S, std::u16string*) override {
    S = FStatus;
    return true;
  }
  bool ReadLegacyNumbers(const std::string&, uint64_t, uint16_t& U, uint16_t& K) override {
    U = K = 0;
    return true;
  }
  bool ReadKeyDescription(const std::string&, uint64_t, TLicKeyInfo& I) override {
    I = TLicKeyInfo();
    return true;
  }

private:
  TLicAnsiText FStatus;
};

// A connection to 127.0.0.1 (or ::1) that sends raw bytes and reads with a deadline.
class TRawClient {
public:
  explicit TRawClient(uint16_t Port, const char* Address = "127.0.0.1");
  ~TRawClient();
  bool Connected() const;
  // False when the peer has closed or reset the connection.
  bool Send(const std::string& Bytes);
  // Reads until the peer closes the connection or the deadline passes. Closed tells which.
  std::string ReadUntilClosed(std::chrono::milliseconds Deadline, bool& Closed);
  // Reads one HTTP response (headers and Content-Length body) within the deadline; empty on
  // failure.
  std::string ReadResponse(std::chrono::milliseconds Deadline);
  // Reads what has arrived, at most Max bytes, waiting up to Deadline for the first; Closed
  // tells whether the peer has closed the connection.
  std::string ReadAtMost(size_t Max, std::chrono::milliseconds Deadline, bool& Closed);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

struct THttpResult {
  int Status = 0;
  std::string ContentType;
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
};

// Parses a whole HTTP response; Status 0 when it cannot.
THttpResult ParseHttpResponse(const std::string& Raw);

// The answers in a byte stream, one after the other (Content-Length framed); a 100 Continue has
// no body.
std::vector<THttpResult> SplitResponses(std::string Raw);

// An in-memory connection: hands out Input (at most FirstPiece bytes in the first receive, then
// what the receive asks for), collects what is sent; its receive can fail as a failed
// allocation does. What it does itself is never made to fail by the allocation probe, and a
// test that made the thread's allocations fail is answered from its first send on.
class TMemoryChannel : public THttpChannel {
public:
  explicit TMemoryChannel(std::string AInput) : Input(std::move(AInput)) {}
  TSocketStatus Receive(char* Buffer, size_t Size, TClock::time_point, size_t& Received) override;
  bool Send(const char* Data, size_t Size, TClock::time_point) override;
  void ShutdownSend() override { SendShut = true; }
  bool EnterPhase(THttpPhase, bool& Stopping) override {
    Stopping = false;
    return true;
  }
  void LookUpAddresses(std::string& LocalAddr, uint16_t& LocalPort, std::string& RemoteAddr) override;

  std::string Input;
  size_t Pos = 0;
  // Called when the input has run out, before the end of the stream is reported.
  std::function<void()> OnInputEnd;
  // When not 0: what the first receive hands out at most.
  size_t FirstPiece = 0;
  int Receives = 0;
  int FailingReceive = 0;
  std::string Output;
  size_t PosAtFirstSend = 0;
  bool SendShut = false;
};

// One request on a fresh connection ("Connection: close"); Status 0 when nothing came back.
THttpResult HttpRequest(uint16_t Port, const std::string& Method, const std::string& Target,
                        const std::string& Body = {}, const std::vector<std::pair<std::string, std::string>>& Headers = {});

// A request envelope of an operation with its parameters (name, text) as RPC/encoded clients
// write it.
std::string SoapRequestEnvelope(const std::string& Operation, const std::vector<std::pair<std::string, std::string>>& Params,
                                const std::string& Namespace = "urn:Ixar_Interface-IZoruNetLicenseInfo");

// The text of the first element with that name (exact tag text, attributes allowed), with the
// XML escapes and character references that the server writes undone; Found tells whether it was
// there.
std::string ElementText(const std::string& Xml, const std::string& Name, bool* Found = nullptr);
std::u16string ToU16(const std::string& Utf8);
std::string ToU8(const std::u16string& Utf16);

// The service's real stack on a loopback port the system hands out: the HTTP server, the web
// module and the real IZoruNetLicenseInfo implementation. TearDown puts the fake back.
class RealServerTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // A SOAP call of the interface's operation with the parameters in order.
  THttpResult Call(const std::string& Operation, const std::vector<std::pair<std::string, std::string>>& Params);

  TIdHTTPWebBrokerBridge Server;
  uint16_t Port = 0;
};
