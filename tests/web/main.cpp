// Test main of the web layer: the libraries and the interface registration start in the
// program's order before the first test; the fake implementation stands in for the real one so
// that the routing tests do not depend on the machine's key software.
//
// Run as "tests_web --zoru-serve" it is instead a small server for the interoperability test:
// it serves the web module on a free loopback port, prints "LISTENING <port>" and the answers
// the client must receive (UTF-8 in hex), and runs until its standard input ends.
//
// Run as "tests_web --zoru-echo" it is the server of the framing comparison with a reference
// HTTP parser: each request is answered 200 with what the server made of it (method, path,
// query, Host, body) in the header X-Echo, and the connection's deadlines are short so that a
// stream that stops in the middle of a request does not hold it long. It prints
// "LISTENING <port>" and runs until its standard input ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "BsLibrary.h"
#include "Ixar_Interface.h"
#include "Ixar_WM.h"
#include "WebTestSupport.h"
#include "XmlLibrary.h"
#include "web/http/IdHTTPWebBrokerBridge.h"

namespace {

class WebEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    BsLibraryStartup();
    XmlLibraryStartup();
    Ixar_InterfaceStartup();
    RegisterFakeImplementation();
  }
  void TearDown() override {
    XmlLibraryShutdown();
    BsLibraryShutdown();
  }
};

std::string Hex(const std::string& S) {
  static const char Digits[] = "0123456789abcdef";
  std::string R;
  for (unsigned char C : S) {
    R += Digits[C >> 4];
    R += Digits[C & 15];
  }
  return R;
}

int Serve() {
  WebEnvironment Env;
  Env.SetUp();
  WebRequestHandler()->SetWebModuleClass(WebModuleClass);
  TIdHTTPWebBrokerBridge Server;
  Server.Bindings().Add("127.0.0.1", 0);
  Server.SetActive(true);
  std::cout << "LISTENING " << Server.ListeningPorts().at(0) << "\n";
  std::cout << "EXPECT ReadDriverInfo " << Hex(ToU8(FakeDriverInfo)) << "\n";
  std::cout << "EXPECT ReadC2V 5 18446744073709551615 " << Hex(ToU8(FakeC2V(5, 18446744073709551615ull))) << "\n";
  std::cout << "READY" << std::endl;
  std::string Line;
  while (std::getline(std::cin, Line)) {
  }
  Server.SetActive(false);
  Env.TearDown();
  return 0;
}

// The echo travels in a header, hex-encoded: the answer to HEAD carries no body, and the
// framing of the answers must not depend on the method.
void EchoRequest(TWebRequest& Request, TWebResponse& Response) {
  const std::string Text = "method=" + Request.Method() + "\npath=" + Request.PathInfo() + "\nquery=" +
                           Request.Query() + "\nhost=" + Request.Host() + "\nbody-hex=" + Hex(Request.Content());
  Response.SetContentType("text/plain");
  Response.SetCustomHeader("X-Echo", Hex(Text));
}

int Echo() {
  TIdHTTPWebBrokerBridge Server;
  Server.Bindings().Add("127.0.0.1", 0);
  Server.SetHeaderTimeout(std::chrono::seconds(2));
  Server.SetReadTimeout(std::chrono::seconds(2));
  Server.SetRequestHandler(EchoRequest);
  Server.SetActive(true);
  std::cout << "LISTENING " << Server.ListeningPorts().at(0) << std::endl;
  std::string Line;
  while (std::getline(std::cin, Line)) {
  }
  Server.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--zoru-serve") == 0) return Serve();
  if (argc > 1 && std::strcmp(argv[1], "--zoru-echo") == 0) return Echo();
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new WebEnvironment);
  return RUN_ALL_TESTS();
}
