// The web module with the real IZoruNetLicenseInfo implementation: what the operations answer
// reaches the client unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "AllocationProbe.h"
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "LicKeyInfoEx.h"
#include "WebTestSupport.h"
#include "service/ServiceTestSupport.h"
#include "web/http/IdHTTPWebBrokerBridge.h"
#include "web/soap/InvokeRegistry.h"

using ::testing::HasSubstr;

namespace {

class RealImplementationTest : public RealServerTest {};

TEST_F(RealImplementationTest, ReadDriverInfoAnswerArrivesUnchanged) {
  std::u16string Direct;
  const bool DirectResult = TZoruNetLicenseInfo().ReadDriverInfo(Direct);
  const THttpResult R = Call("ReadDriverInfo", {});
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(ElementText(R.Body, "return"), DirectResult ? "true" : "false");
  EXPECT_EQ(ElementText(R.Body, "Info"), ToU8(Direct));
}

TEST_F(RealImplementationTest, ReadC2VOfAKindNotServedIsFalseWithTheErrorText) {
  for (const char* Kind : {"7", "65535"}) {
    SCOPED_TRACE(Kind);
    const THttpResult R = Call("ReadC2V", {{"KeyType", Kind}, {"KeyID", "1"}});
    ASSERT_EQ(R.Status, 200) << R.Body;
    EXPECT_EQ(ElementText(R.Body, "return"), "false");
    EXPECT_EQ(ElementText(R.Body, "C2V"), "Error reading info.");
  }
}

TEST_F(RealImplementationTest, ReadC2VAnswerArrivesUnchanged) {
  std::u16string Direct;
  const bool DirectResult = TZoruNetLicenseInfo().ReadC2V(0, 1, Direct);
  const THttpResult R = Call("ReadC2V", {{"KeyType", "0"}, {"KeyID", "1"}});
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(ElementText(R.Body, "return"), DirectResult ? "true" : "false");
  EXPECT_EQ(ElementText(R.Body, "C2V"), ToU8(Direct));
}

// The bytes that the program's heap holds. Natively the allocation probe counts them; on Windows
// the process's heaps, from which the program's allocator takes its blocks, are walked.
int64_t HeapBytesHeld() {
#ifdef _WIN32
  HANDLE Heaps[256];
  const DWORD Count = GetProcessHeaps(256, Heaps);
  int64_t Held = 0;
  for (DWORD I = 0; I < Count && I < 256; ++I) {
    if (!HeapLock(Heaps[I])) continue;
    PROCESS_HEAP_ENTRY Entry{};
    while (HeapWalk(Heaps[I], &Entry))
      if (Entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) Held += int64_t(Entry.cbData);
    HeapUnlock(Heaps[I]);
  }
  return Held;
#else
  return LiveHeapBytes();
#endif
}

// A key request's reading of the .ini ends with the request, also when the status text cannot
// be converted (UTF-32 here): after such requests on many connection threads at once, and those
// threads ended with the server, the heap holds no more than before them. The .ini holds a long
// user name, so that a reading kept by mistake shows.
TEST_F(RealImplementationTest, NothingOfAFailedKeyRequestIsKeptOnceItsThreadsEnd) {
  TTempKeyFolder Keys("threads-end-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  TKeyComponentScope Scope(Keys.Folder());
  Keys.Write("2_77.c2v", "<r/>");
  Keys.Write("2_77.ini", "[Key]\nUserNumber=11\nCodePage=12000\nUserName=" + std::string(16 * 1024, 'u') + "\n");
  const std::string Envelope = SoapRequestEnvelope("ReadC2V", {{"KeyType", "2"}, {"KeyID", "77"}});
  const std::vector<std::pair<std::string, std::string>> Headers = {
      {"Content-Type", "text/xml; charset=utf-8"},
      {"SOAPAction", "\"urn:Ixar_Interface-IZoruNetLicenseInfo#ReadC2V\""}};
  // Failing requests from Clients clients at once, on a server started for them and stopped
  // after them; the requests not answered as expected.
  constexpr int Clients = 16;
  const auto Round = [&] {
    TIdHTTPWebBrokerBridge Fresh;
    Fresh.Bindings().Add("127.0.0.1", 0);
    Fresh.SetActive(true);
    const uint16_t FreshPort = Fresh.ListeningPorts().at(0);
    const int Wrong = RunConcurrently(Clients, 8, [&](int, int) {
      const THttpResult R = HttpRequest(FreshPort, "POST", "/soap", Envelope, Headers);
      return R.Status == 200 && ElementText(R.Body, "return") == "false" &&
             ElementText(R.Body, "C2V").rfind("Exception EOSError:", 0) == 0;
    });
    Fresh.SetActive(false);
    return Wrong;
  };
  // The first rounds make what the process keeps for later requests (the pool's web modules).
  ASSERT_EQ(Round(), 0);
  ASSERT_EQ(Round(), 0);
  const int64_t Before = HeapBytesHeld();
  ASSERT_EQ(Round(), 0);
  const int64_t Kept = HeapBytesHeld() - Before;
  std::printf("[ memory   ] %d clients' failing ReadC2V requests, their threads ended: %lld bytes kept\n", Clients,
              (long long)Kept);
  // One reading kept would hold 32 KiB.
  EXPECT_LT(Kept, 16 * 1024);
}

}  // namespace
