// Routing of the service's web module, its SOAP endpoint, WSDL and information page, over real
// loopback connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Ixar_WM.h"
#include "WebTestSupport.h"
#include "web/http/IdHTTPWebBrokerBridge.h"
#include "web/soap/SoapEnvelope.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const std::string Ns = "urn:Ixar_Interface-IZoruNetLicenseInfo";
const std::string XmlUtf8 = "text/xml; charset=utf-8";

class WebModuleTest : public ::testing::Test {
protected:
  void SetUp() override {
    WebRequestHandler()->SetWebModuleClass(WebModuleClass);
    Server.Bindings().Clear();
    Server.Bindings().Add("127.0.0.1", 0);
    Server.SetActive(true);
    Port = Server.ListeningPorts().at(0);
  }
  void TearDown() override { Server.SetActive(false); }

  THttpResult Soap(const std::string& Path, const std::string& Body, const std::string* Action) {
    std::vector<std::pair<std::string, std::string>> H = {{"Content-Type", "text/xml; charset=utf-8"}};
    if (Action) H.emplace_back("SOAPAction", *Action);
    return HttpRequest(Port, "POST", Path, Body, H);
  }

  TIdHTTPWebBrokerBridge Server;
  uint16_t Port = 0;
};

struct TRouteCase {
  const char* Method;
  const char* Path;
  int Status;
  const char* ContentType;
  const char* Contains;
};

const TRouteCase RouteCases[] = {
    {"GET", "/", 200, "text/html; charset=utf-8", "<h2>IZoruNetLicenseInfo</h2>"},
    {"GET", "/nothing/here?x=1", 200, "text/html; charset=utf-8", "<h2>IZoruNetLicenseInfo</h2>"},
    // Not taken by the SOAP dispatcher, which serves POST only.
    {"GET", "/soap", 200, "text/html; charset=utf-8", "<h2>IZoruNetLicenseInfo</h2>"},
    {"GET", "/soap/IZoruNetLicenseInfo", 200, "text/html; charset=utf-8", "href=\"/wsdl/IZoruNetLicenseInfo\""},
    {"PUT", "/soapbox", 200, "text/html; charset=utf-8", "<li>ReadC2V</li>"},
    {"GET", "/wsdl", 200, "text/html; charset=utf-8", "<a href=\"/wsdl/IZoruNetLicenseInfo\">IZoruNetLicenseInfo</a>"},
    {"GET", "/wsdl/IZoruNetLicenseInfo", 200, "text/xml; charset=utf-8", "<definitions"},
    {"POST", "/wsdl/IZoruNetLicenseInfo", 200, "text/xml; charset=utf-8", "<definitions"},
    {"PUT", "/wsdl/IZoruNetLicenseInfo", 200, "text/xml; charset=utf-8", "<definitions"},
    {"DELETE", "/WSDL/IZoruNetLicenseInfo/", 200, "text/xml; charset=utf-8", "<definitions"},
    {"GET", "/wsdl/INoSuchInterface", 404, "text/html; charset=utf-8", "INoSuchInterface"},
};

TEST_F(WebModuleTest, RoutesByPathAndMethod) {
  for (const TRouteCase& C : RouteCases) {
    SCOPED_TRACE(std::string(C.Method) + " " + C.Path);
    const THttpResult R = HttpRequest(Port, C.Method, C.Path);
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_EQ(R.ContentType, C.ContentType);
    EXPECT_THAT(R.Body, HasSubstr(C.Contains));
  }
}

TEST_F(WebModuleTest, HeadAnswersWithoutBody) {
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  bool Closed = false;
  const std::string Raw = C.ReadUntilClosed(std::chrono::seconds(20), Closed);
  EXPECT_THAT(Raw, StartsWith("HTTP/1.1 200"));
  EXPECT_EQ(Raw.substr(Raw.find("\r\n\r\n") + 4), "");
}

TEST_F(WebModuleTest, InformationPageIsEscapedHtml) {
  const THttpResult R = HttpRequest(Port, "GET", "/");
  EXPECT_THAT(R.Body, StartsWith("<!DOCTYPE html>"));
  EXPECT_THAT(R.Body, HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_THAT(R.Body, HasSubstr(Ns));
  EXPECT_THAT(R.Body, HasSubstr("<li>ReadDriverInfo</li>"));
  EXPECT_THAT(R.Body, HasSubstr("</html>"));
}

TEST_F(WebModuleTest, ReadDriverInfoBoundBySoapAction) {
  const std::string Action = "\"" + Ns + "#ReadDriverInfo\"";
  const THttpResult R = Soap("/soap", SoapRequestEnvelope("ReadDriverInfo", {}), &Action);
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(R.ContentType, XmlUtf8);
  EXPECT_THAT(R.Body, HasSubstr("<NS1:ReadDriverInfoResponse xmlns:NS1=\"" + Ns + "\""));
  EXPECT_EQ(ElementText(R.Body, "return"), "true");
  bool Found = false;
  EXPECT_EQ(ElementText(R.Body, "Info", &Found), ToU8(FakeDriverInfo));
  EXPECT_TRUE(Found);
  // "return" comes before the out string, and no raw CR is left for a parser to fold.
  EXPECT_LT(R.Body.find("<return"), R.Body.find("<Info"));
  EXPECT_EQ(R.Body.find('\r'), std::string::npos);
  EXPECT_THAT(R.Body, HasSubstr("&#13;\n"));
}

TEST_F(WebModuleTest, ReadC2VBoundByPathWithoutSoapAction) {
  const THttpResult R = Soap("/soap/IZoruNetLicenseInfo",
                             SoapRequestEnvelope("ReadC2V", {{"KeyType", "65535"}, {"KeyID", "18446744073709551615"}}), nullptr);
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_THAT(R.Body, HasSubstr("ReadC2VResponse"));
  EXPECT_EQ(ElementText(R.Body, "return"), "true");
  EXPECT_EQ(ElementText(R.Body, "C2V"), ToU8(FakeC2V(65535, 18446744073709551615ull)));
}

TEST_F(WebModuleTest, EmptySoapActionFallsBackToPath) {
  const std::string Empty = "\"\"";
  const THttpResult R = Soap("/soap/IZoruNetLicenseInfo/", SoapRequestEnvelope("ReadDriverInfo", {}), &Empty);
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(ElementText(R.Body, "Info"), ToU8(FakeDriverInfo));
}

TEST_F(WebModuleTest, OperationFailureIsAnAnswerNotAFault) {
  const THttpResult R = Soap("/soap/IZoruNetLicenseInfo", SoapRequestEnvelope("ReadC2V", {{"KeyType", "9"}, {"KeyID", "1"}}), nullptr);
  ASSERT_EQ(R.Status, 200);
  EXPECT_EQ(ElementText(R.Body, "return"), "false");
  EXPECT_EQ(ElementText(R.Body, "C2V"), "Error reading info.");
}

TEST_F(WebModuleTest, EncodedRequestWithTypesAndMultiRefs) {
  // xsi:type in an older schema version, whitespace around values, a parameter given by
  // reference, and parameters in another order.
  const std::string Body =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">"
      "<SOAP-ENV:Body><m:ReadC2V xmlns:m=\"" + Ns + "\">"
      "<KeyID href=\"#id1\"/><KeyType xsi:type=\"xsd:unsignedShort\">\n  3 \n</KeyType></m:ReadC2V>"
      "<m:id xmlns:m=\"x\" id=\"id1\" xsi:type=\"xsd:unsignedLong\">00042</m:id>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  const std::string Action = Ns + "#ReadC2V";
  const THttpResult R = Soap("/soap", Body, &Action);
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(ElementText(R.Body, "C2V"), ToU8(FakeC2V(3, 42)));
}

TEST_F(WebModuleTest, ElementsThatNoParameterNamesAreIgnored) {
  // A structured value and a dangling reference under names the operation does not read.
  const std::string Body =
      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><ReadC2V>"
      "<Extra><a>1</a></Extra><KeyType>3</KeyType><Other href=\"#nowhere\"/><KeyID>42</KeyID>"
      "</ReadC2V></e:Body></e:Envelope>";
  const std::string Action = Ns + "#ReadC2V";
  const THttpResult R = Soap("/soap", Body, &Action);
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(ElementText(R.Body, "C2V"), ToU8(FakeC2V(3, 42)));
}

struct TFaultCase {
  const char* Name;
  const char* Path;
  const char* Action;  // null: no SOAPAction header
  std::string Body;
  const char* FaultContains;
};

std::vector<TFaultCase> FaultCases() {
  const std::string Good = Ns + "#ReadC2V";
  static std::string GoodAction, UpperAction, OtherAction;
  GoodAction = Good;
  UpperAction = "urn:ixar_interface-izorunetlicenseinfo#ReadDriverInfo";
  OtherAction = "urn:Other#ReadDriverInfo";
  auto C2V = [](const char* T, const char* I) {
    std::vector<std::pair<std::string, std::string>> P;
    if (T) P.emplace_back("KeyType", T);
    if (I) P.emplace_back("KeyID", I);
    return SoapRequestEnvelope("ReadC2V", P);
  };
  return {
      {"namespace in other letter case", "/soap", UpperAction.c_str(), SoapRequestEnvelope("ReadDriverInfo", {}),
       "No interface is registered for the SOAP action"},
      {"unknown namespace", "/soap/IZoruNetLicenseInfo", OtherAction.c_str(), SoapRequestEnvelope("ReadDriverInfo", {}),
       "No interface is registered for the SOAP action"},
      {"no action, path names no interface", "/soap", nullptr, SoapRequestEnvelope("ReadDriverInfo", {}),
       "No interface named \"soap\""},
      {"path in other letter case", "/soap/izorunetlicenseinfo", nullptr, SoapRequestEnvelope("ReadDriverInfo", {}),
       "No interface named"},
      {"unknown operation", "/soap", GoodAction.c_str(), SoapRequestEnvelope("ReadNothing", {}),
       "No operation named \"ReadNothing\""},
      {"not XML", "/soap", GoodAction.c_str(), "this is <not xml", "cannot be read"},
      {"empty body", "/soap", GoodAction.c_str(), "", "holds no SOAP envelope"},
      {"not an envelope", "/soap", GoodAction.c_str(), "<Envelope><Body><ReadC2V/></Body></Envelope>",
       "not a SOAP 1.1 envelope"},
      {"SOAP 1.2 envelope", "/soap", GoodAction.c_str(),
       "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>", "not a SOAP 1.1 envelope"},
      {"empty body element", "/soap", GoodAction.c_str(),
       "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body> </e:Body></e:Envelope>",
       "names no operation"},
      {"document type", "/soap", GoodAction.c_str(),
       "<!DOCTYPE e [<!ENTITY x \"y\">]><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"/>",
       "cannot be read"},
      {"missing KeyID", "/soap", GoodAction.c_str(), C2V("1", nullptr), "Parameter \"KeyID\" is missing"},
      {"missing KeyType", "/soap", GoodAction.c_str(), C2V(nullptr, "1"), "Parameter \"KeyType\" is missing"},
      {"KeyType out of range", "/soap", GoodAction.c_str(), C2V("70000", "1"),
       "Parameter \"KeyType\": \"70000\" is not an unsignedShort"},
      {"KeyType negative", "/soap", GoodAction.c_str(), C2V("-1", "1"), "\"-1\" is not an unsignedShort"},
      {"KeyType not a number", "/soap", GoodAction.c_str(), C2V("abc", "1"), "\"abc\" is not an unsignedShort"},
      {"KeyID negative", "/soap", GoodAction.c_str(), C2V("1", "-1"), "Parameter \"KeyID\": \"-1\" is not an unsignedLong"},
      {"KeyID beyond 64 bits", "/soap", GoodAction.c_str(), C2V("1", "18446744073709551616"),
       "\"18446744073709551616\" is not an unsignedLong"},
      {"KeyID empty", "/soap", GoodAction.c_str(), C2V("1", ""), "\"\" is not an unsignedLong"},
      {"KeyID decimal fraction", "/soap", GoodAction.c_str(), C2V("1", "1.5"), "\"1.5\" is not an unsignedLong"},
      {"KeyID nil", "/soap", GoodAction.c_str(),
       "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
       "<e:Body><ReadC2V><KeyType>1</KeyType><KeyID i:nil=\"true\"/></ReadC2V></e:Body></e:Envelope>",
       "Parameter \"KeyID\" is missing"},
      {"structured KeyType", "/soap", GoodAction.c_str(), C2V("<a>1</a>", "1"),
       "Parameter \"KeyType\" is not a simple value"},
      {"dangling reference", "/soap", GoodAction.c_str(),
       "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><ReadC2V><KeyType>1</KeyType>"
       "<KeyID href=\"#nowhere\"/></ReadC2V></e:Body></e:Envelope>",
       "Unresolved reference"},
  };
}

TEST_F(WebModuleTest, BadRequestsGetServerFaults) {
  for (const TFaultCase& C : FaultCases()) {
    SCOPED_TRACE(C.Name);
    std::string Action = C.Action ? C.Action : "";
    const THttpResult R = Soap(C.Path, C.Body, C.Action ? &Action : nullptr);
    EXPECT_EQ(R.Status, 500);
    EXPECT_EQ(R.ContentType, XmlUtf8);
    EXPECT_THAT(R.Body, HasSubstr("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>"));
    EXPECT_THAT(ElementText(R.Body, "faultstring"), HasSubstr(C.FaultContains));
  }
}

TEST_F(WebModuleTest, FaultStringQuotesClientTextEscapedAndShort) {
  const std::string Action = Ns + "#ReadC2V";
  const std::string Long(500, '9');
  const THttpResult R = Soap("/soap", SoapRequestEnvelope("ReadC2V", {{"KeyType", "&lt;b&gt;&amp;" + Long}, {"KeyID", "1"}}),
                             &Action);
  ASSERT_EQ(R.Status, 500);
  const std::string Fault = ElementText(R.Body, "faultstring");
  EXPECT_THAT(Fault, HasSubstr("\"<b>&999"));
  EXPECT_LT(Fault.size(), 200u);
  EXPECT_THAT(R.Body, Not(HasSubstr("<b>")));
}

TEST_F(WebModuleTest, EachCallGetsAFreshInstance) {
  const int Before = TFakeLicenseInfo::Created;
  const std::string Action = Ns + "#ReadDriverInfo";
  for (int I = 0; I < 3; ++I) ASSERT_EQ(Soap("/soap", SoapRequestEnvelope("ReadDriverInfo", {}), &Action).Status, 200);
  EXPECT_EQ(TFakeLicenseInfo::Created - Before, 3);
  EXPECT_EQ(TFakeLicenseInfo::Alive, 0);
  // A request that fails before the call makes no instance.
  ASSERT_EQ(Soap("/soap", SoapRequestEnvelope("ReadC2V", {{"KeyType", "70000"}, {"KeyID", "1"}}), &Action).Status, 500);
  EXPECT_EQ(TFakeLicenseInfo::Created - Before, 3);
}

TEST_F(WebModuleTest, WsdlDescribesTheInterface) {
  const THttpResult R = HttpRequest(Port, "GET", "/wsdl/IZoruNetLicenseInfo", "", {{"Host", "example.test:8080"}});
  ASSERT_EQ(R.Status, 200);
  EXPECT_THAT(R.Body, StartsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
  for (const char* Expected : {
           "<soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\" />",
           "<soap:operation soapAction=\"urn:Ixar_Interface-IZoruNetLicenseInfo#ReadC2V\" style=\"rpc\" />",
           "<soap:operation soapAction=\"urn:Ixar_Interface-IZoruNetLicenseInfo#ReadDriverInfo\" style=\"rpc\" />",
           "<soap:body use=\"encoded\" encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "namespace=\"urn:Ixar_Interface-IZoruNetLicenseInfo\" />",
           "<part name=\"KeyType\" type=\"xs:unsignedShort\" />",
           "<part name=\"KeyID\" type=\"xs:unsignedLong\" />",
           "<part name=\"return\" type=\"xs:boolean\" />",
           "<part name=\"C2V\" type=\"xs:string\" />",
           "<part name=\"Info\" type=\"xs:string\" />",
           "<soap:address location=\"http://example.test:8080/soap/IZoruNetLicenseInfo\" />",
       })
    EXPECT_THAT(R.Body, HasSubstr(Expected));
}

TEST_F(WebModuleTest, WsdlAddressIgnoresHostHeadersThatAreNotPlainHosts) {
  const std::string Fallback = "location=\"http://127.0.0.1:" + std::to_string(Port) + "/soap/IZoruNetLicenseInfo\"";
  for (const char* Host : {"evil.test\"><x y=\"", "a b", "host:port", "user@host", "host/path", ""}) {
    SCOPED_TRACE(Host);
    const THttpResult R = HttpRequest(Port, "GET", "/wsdl/IZoruNetLicenseInfo", "", {{"Host", Host}});
    ASSERT_EQ(R.Status, 200);
    EXPECT_THAT(R.Body, HasSubstr(Fallback));
  }
}

TEST(HostHeader, PlainHostsOnly) {
  struct {
    const char* Host;
    bool Plain;
  } const Cases[] = {
      {"localhost", true},      {"example.test:51727", true}, {"10.0.0.1:1", true},  {"[::1]:51727", true},
      {"[fe80::1]", true},      {"host:65535", true},         {"host:65536", false}, {"host:", false},
      {":80", false},           {"[::1", false},              {"[zz]", false},       {"a\"b", false},
      {"a<b", false},           {"a b", false},               {"a/b", false},        {"a@b", false},
      {"", false},              {"host:80:80", false},        {"x%41", false},
  };
  for (const auto& C : Cases) EXPECT_EQ(IsPlainHostHeader(C.Host), C.Plain) << C.Host;
}

TEST(HtmlEscape, EscapesMarkupAndQuotes) { EXPECT_EQ(HtmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;"); }

}  // namespace
