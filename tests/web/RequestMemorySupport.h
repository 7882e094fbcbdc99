// Serving one request whole on an in-memory connection, through the service's own web module and
// the real implementation, with the allocation probe noting what the heap holds: the peak beyond
// what it held before the request, up to the moment the answer is handed to the connection, and
// what it holds at that moment.
#pragma once
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "AllocationProbe.h"
#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "LicKeyInfoEx.h"
#include "WebTestSupport.h"
#include "service/ServiceTestSupport.h"
#include "web/http/HttpConnection.h"
#include "web/soap/InvokeRegistry.h"
#include "web/webbroker/WebRequestHandler.h"

// A connection that notes the heap when the answer is handed over (before it keeps a copy).
class TPeakChannel : public TMemoryChannel {
public:
  using TMemoryChannel::TMemoryChannel;
  bool Send(const char* Data, size_t Size, TClock::time_point Deadline) override {
    if (Output.empty()) {
      PeakAtAnswer = PeakHeapBytes();
      LiveAtAnswer = LiveHeapBytes();
    }
    return TMemoryChannel::Send(Data, Size, Deadline);
  }
  int64_t PeakAtAnswer = 0;
  int64_t LiveAtAnswer = 0;
};

struct TServed {
  int64_t Before = 0;         // held before the request
  int64_t Peak = 0;           // beyond what was held before the request
  int64_t HeldWhileSent = 0;  // the same, while the answer is sent
  size_t AnswerSize = 0;      // the answer's bytes, head included
  THttpResult Answer;
};

inline TServed Serve(const std::string& Input) {
  TPeakChannel Channel(Input);
  const int64_t Before = LiveHeapBytes();
  ResetPeakHeapBytes();
  ServeHttpConnection(Channel, THttpTimeouts{}, nullptr);
  TServed R;
  R.Before = Before;
  R.Peak = Channel.PeakAtAnswer - Before;
  R.HeldWhileSent = Channel.LiveAtAnswer - Before;
  R.AnswerSize = Channel.Output.size();
  const auto Answers = SplitResponses(Channel.Output);
  if (Answers.size() == 1) R.Answer = Answers[0];
  return R;
}

// A request served once before it is measured: the first makes the web module of the pool, which
// the measured one reuses.
inline TServed ServeAgain(const std::string& Input) {
  Serve(Input);
  return Serve(Input);
}

inline constexpr char ReadC2VAction[] = "\"urn:Ixar_Interface-IZoruNetLicenseInfo#ReadC2V\"";

inline std::string SoapPost(const std::string& Body, const std::string& Action = ReadC2VAction) {
  return "POST /soap HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: text/xml; charset=utf-8\r\n"
         "SOAPAction: " + Action + "\r\n"
         "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// The service's web module and its real implementation, for the tests' requests; the fake
// implementation that the other tests use comes back afterwards.
class TRealServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    PreviousClass = WebRequestHandler()->WebModuleClass();
    InvRegistry().RegisterInvokableClass<TZoruNetLicenseInfo, IZoruNetLicenseInfo>();
    WebRequestHandler()->SetWebModuleClass(WebModuleClass);
  }
  void TearDown() override {
    SetLicKeyInfoComponent(nullptr);
    RegisterFakeImplementation();
    WebRequestHandler()->SetWebModuleClass(PreviousClass);
  }
  TWebModuleClass PreviousClass;
};

#endif
