// The web module with the real IZoruNetLicenseInfo implementation: what the operations answer
// reaches the client unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef ZORU_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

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
using ::testing::StartsWith;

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

#ifdef ZORU_HAVE_LIBXML2
// The owner's name as libxml2 reads it from the bytes of the text.
std::string OwnerReadFromBytes(const std::string& Utf8) {
  xmlDocPtr Doc = xmlReadMemory(Utf8.data(), int(Utf8.size()), "c2v.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!Doc) return "(not read)";
  std::string Name = "(no owner)";
  for (xmlNodePtr N = xmlDocGetRootElement(Doc)->children; N; N = N->next)
    if (N->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(N->name)) == "owner") {
      xmlChar* V = xmlGetProp(N, BAD_CAST "name");
      Name = V ? reinterpret_cast<const char*>(V) : "";
      xmlFree(V);
    }
  xmlFreeDoc(Doc);
  return Name;
}
#endif

// The string keeps the declaration of the document's own encoding although the caller gets
// characters: read as bytes it must lose that declaration first.
TEST_F(RealImplementationTest, TheC2VStringKeepsTheDeclarationOfTheKeysEncoding) {
  // A status document written in code page 1252 that says so in its declaration.
  SetLicKeyInfoComponent(std::make_shared<TFixedStatusKeys>(TLicAnsiText{
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<keystatus><owner name=\"Soci\xE9t\xE9 \x80\" /></keystatus>",
      1252}));
  const THttpResult R = Call("ReadC2V", {{"KeyType", "3"}, {"KeyID", "4242"}});
  SetLicKeyInfoComponent(nullptr);
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(ElementText(R.Body, "return"), "true");
  const std::string C2V = ElementText(R.Body, "C2V");
  const std::string Declaration = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>";
  ASSERT_THAT(C2V, StartsWith(Declaration));
  EXPECT_THAT(C2V, HasSubstr("<owner name=\"Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\" />"));
#ifdef ZORU_HAVE_LIBXML2
  // As it is, its UTF-8 is decoded as windows-1252: garbled.
  EXPECT_EQ(OwnerReadFromBytes(C2V), "Soci\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9 \xC3\xA2\xE2\x80\x9A\xC2\xAC");
  // Without the declaration's encoding, or with the declaration set to UTF-8, it reads right.
  const std::string Rest = C2V.substr(Declaration.size());
  for (const std::string& Head : {std::string("<?xml version=\"1.0\"?>"), std::string(""),
                                  std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>")}) {
    SCOPED_TRACE(Head);
    EXPECT_EQ(OwnerReadFromBytes(Head + Rest), "Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
  }
#endif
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
