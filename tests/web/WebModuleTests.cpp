// Routing of the service's web module, its SOAP endpoint, WSDL and information page, over real
// loopback connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "WebTestSupport.h"
#include "WellFormedXml.h"
#include "XmlSimpleFile.h"
#include "web/http/IdHTTPWebBrokerBridge.h"
#include "web/soap/InvokeRegistry.h"
#include "web/soap/SoapEnvelope.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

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

  // Every SOAP answer must be read by a standard XML parser.
  THttpResult Soap(const std::string& Path, const std::string& Body, const std::string* Action,
                   const std::string& ContentType = "text/xml; charset=utf-8") {
    std::vector<std::pair<std::string, std::string>> H = {{"Content-Type", ContentType}};
    if (Action) H.emplace_back("SOAPAction", *Action);
    THttpResult R = HttpRequest(Port, "POST", Path, Body, H);
    EXPECT_TRUE(IsWellFormedXml(R.Body));
    return R;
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

TEST_F(WebModuleTest, ReferencesAreFollowedByIdWhateverTheirNumber) {
  const std::string Action = Ns + "#ReadC2V";
  const auto Envelope = [](const std::string& Params, const std::string& Siblings) {
    return "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><e:Body><ReadC2V>" +
           Params + "</ReadC2V>" + Siblings + "</e:Body></e:Envelope>";
  };
  // Of two elements with one id, the later one is the value; a target that many references
  // share and that holds no value (nil) is passed over by each, up to a parameter that has one.
  std::string Shared;
  for (int I = 0; I < 100; ++I) Shared += "<KeyType href=\"#nil\"/>";
  const THttpResult Later = Soap("/soap",
                                 Envelope(Shared + "<KeyType href=\"#t\"/><KeyID>42</KeyID>",
                                          "<v id=\"nil\" i:nil=\"true\"/><v id=\"t\">1</v><v id=\"t\">3</v>"),
                                 &Action);
  ASSERT_EQ(Later.Status, 200) << Later.Body;
  EXPECT_EQ(ElementText(Later.Body, "C2V"), ToU8(FakeC2V(3, 42)));

  // Forty thousand references, each to a chain that refers to itself until the chain is too
  // long, beside fifty thousand other elements of the body, then the parameters that count. A
  // pass over the body for each step of each chain would take some 10^10 steps; the deadline
  // only guards against a hang.
  std::string Chains;
  for (int I = 0; I < 40000; ++I) Chains += "<KeyType href=\"#r\"/>";
  std::string Siblings = "<r id=\"r\" href=\"#r\"/>";
  for (int I = 0; I < 50000; ++I) Siblings += "<c/>";
  const std::string Body = Envelope(Chains + "<KeyType>3</KeyType><KeyID>42</KeyID>", Siblings);
  ASSERT_LT(Body.size(), size_t(1024 * 1024));
  TRawClient C(Port);
  ASSERT_TRUE(C.Connected());
  ASSERT_TRUE(C.Send("POST /soap HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: text/xml\r\nSOAPAction: " +
                     Action + "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body));
  bool Closed = false;
  const THttpResult Many = ParseHttpResponse(C.ReadUntilClosed(std::chrono::minutes(2), Closed));
  ASSERT_EQ(Many.Status, 200) << Many.Body.substr(0, 500);
  EXPECT_EQ(ElementText(Many.Body, "C2V"), ToU8(FakeC2V(3, 42)));
}

// Elements "<v>" of the body that share one id, each holding its place in the body (1, 2, ...)
// as its value, among elements with other ids before and after each of them, so that an index of
// the ids must move them to sort them.
std::string SharedIdTargets(int Count) {
  std::string S;
  for (int I = 1; I <= Count; ++I)
    S += "<w id=\"u" + std::to_string(I % 7) + "\">0</w><v id=\"t\">" + std::to_string(I) + "</v><w id=\"a" +
         std::to_string(I % 5) + "\">0</w>";
  return S;
}

// A chain of Count references that starts at the parameter: each element of the body refers to
// the next, and the last holds the value 5.
std::string ChainTargets(int Count) {
  std::string S;
  for (int I = 1; I < Count; ++I) S += "<v id=\"r" + std::to_string(I) + "\" href=\"#r" + std::to_string(I + 1) + "\"/>";
  return S + "<v id=\"r" + std::to_string(Count) + "\">5</v>";
}

struct TValueCase {
  const char* Name;
  std::string KeyType;   // the KeyType elements of the operation (KeyID is 42)
  std::string Siblings;  // elements of the body after the operation's
  int Answered;          // the KeyType of the answer; -1 for a fault
  const char* FaultString = "";
};

// Which element a parameter's value is taken from, as a client of multi-reference values or of
// a repeated parameter relies on it: request and expected answer.
std::vector<TValueCase> ValueCases() {
  return {
      {"17 targets share the id: the last is the value", "<KeyType href=\"#t\"/>", SharedIdTargets(17), 17},
      {"1,000 targets share the id: the last is the value", "<KeyType href=\"#t\"/>", SharedIdTargets(1000), 1000},
      {"two parameters of one name: the first", "<KeyType>1</KeyType><KeyType>2</KeyType>", "", 1},
      {"the first that has a value: a nil one is passed over",
       "<KeyType i:nil=\"true\"/><KeyType>2</KeyType><KeyType>3</KeyType>", "", 2},
      {"the first by reference, then a plain one", "<KeyType href=\"#a\"/><KeyType>2</KeyType>", "<v id=\"a\">4</v>", 4},
      {"HREF is no reference", "<KeyType HREF=\"#x\">7</KeyType>", "<v id=\"x\">5</v>", 7},
      {"ID is no target", "<KeyType href=\"#x\"/>", "<v ID=\"x\">5</v>", -1, "Unresolved reference \"#x\""},
      {"an id is matched with its letter case", "<KeyType href=\"#X\"/>", "<v id=\"x\">5</v><v id=\"X\">6</v>", 6},
      {"a reference to itself", "<KeyType href=\"#r\"/>", "<v id=\"r\" href=\"#r\"/>", -1, "Reference chain too long"},
      {"1 reference", "<KeyType href=\"#r1\"/>", ChainTargets(1), 5},
      {"7 references in a row, the longest chain", "<KeyType href=\"#r1\"/>", ChainTargets(7), 5},
      {"8 references in a row", "<KeyType href=\"#r1\"/>", ChainTargets(8), -1, "Reference chain too long"},
  };
}

TEST_F(WebModuleTest, WhichElementAParameterIsTakenFrom) {
  const std::string Action = Ns + "#ReadC2V";
  for (const TValueCase& C : ValueCases()) {
    SCOPED_TRACE(C.Name);
    const std::string Body =
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><e:Body><ReadC2V>" +
        C.KeyType + "<KeyID>42</KeyID></ReadC2V>" + C.Siblings + "</e:Body></e:Envelope>";
    const THttpResult R = Soap("/soap", Body, &Action);
    if (C.Answered >= 0) {
      EXPECT_EQ(R.Status, 200);
      EXPECT_EQ(ElementText(R.Body, "C2V"), ToU8(FakeC2V(uint16_t(C.Answered), 42))) << R.Body.substr(0, 300);
    } else {
      EXPECT_EQ(R.Status, 500);
      EXPECT_EQ(ElementText(R.Body, "faultcode"), "SOAP-ENV:Client");
      EXPECT_EQ(ElementText(R.Body, "faultstring"), C.FaultString);
    }
  }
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
      // The XML library takes no character beyond U+FFFF anywhere but in a comment, so such a
      // character anywhere else in an envelope is a fault, even where no parameter is read.
      {"character beyond U+FFFF in a parameter", "/soap", GoodAction.c_str(), C2V("1", "1\xF0\x9F\x98\x80"),
       "Invalid text characters"},
      {"character beyond U+FFFF in an attribute", "/soap", GoodAction.c_str(),
       "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" note=\"\xF0\x9F\x98\x80\"><e:Body>"
       "<ReadDriverInfo/></e:Body></e:Envelope>",
       "Invalid text characters"},
      {"character beyond U+FFFF in an ignored element", "/soap", GoodAction.c_str(),
       "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Header><x>\xF0\x9F\x98\x80</x></e:Header>"
       "<e:Body><ReadDriverInfo/></e:Body></e:Envelope>",
       "Invalid text characters"},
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

// A request that cannot succeed as it was sent is the client's fault: sent again unchanged it
// fails again.
TEST_F(WebModuleTest, BadRequestsGetClientFaults) {
  for (const TFaultCase& C : FaultCases()) {
    SCOPED_TRACE(C.Name);
    std::string Action = C.Action ? C.Action : "";
    const THttpResult R = Soap(C.Path, C.Body, C.Action ? &Action : nullptr);
    EXPECT_EQ(R.Status, 500);
    EXPECT_EQ(R.ContentType, XmlUtf8);
    EXPECT_THAT(R.Body, HasSubstr("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>"));
    EXPECT_THAT(ElementText(R.Body, "faultstring"), HasSubstr(C.FaultContains));
  }
}

// An implementation whose operations raise, as the service's own failures would: a key store
// that fails with a system error, and an error of the language's library.
class TRaisingLicenseInfo : public IZoruNetLicenseInfo {
public:
  bool ReadC2V(uint16_t, uint64_t, std::u16string&) override { throw EOSError(u"The key store is not there", 3); }
  bool ReadDriverInfo(std::u16string&) override { throw std::runtime_error("the driver table is torn"); }
};

// What fails in the service while it answers a request that may well be right is the server's
// fault, with the same fault strings as before.
TEST_F(WebModuleTest, FailuresOfTheServiceGetServerFaults) {
  InvRegistry().RegisterInvokableClass<TRaisingLicenseInfo, IZoruNetLicenseInfo>();
  struct TRestoreFake {
    ~TRestoreFake() { RegisterFakeImplementation(); }
  } Restore;
  const struct {
    const char* Operation;
    std::string Body;
    const char* FaultString;
  } Cases[] = {
      {"ReadC2V", SoapRequestEnvelope("ReadC2V", {{"KeyType", "3"}, {"KeyID", "42"}}), "The key store is not there"},
      {"ReadDriverInfo", SoapRequestEnvelope("ReadDriverInfo", {}), "Internal error: the driver table is torn"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Operation);
    const std::string Action = Ns + "#" + C.Operation;
    const THttpResult R = Soap("/soap", C.Body, &Action);
    EXPECT_EQ(R.Status, 500);
    EXPECT_EQ(R.ContentType, XmlUtf8);
    EXPECT_THAT(R.Body, HasSubstr("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>"));
    EXPECT_EQ(ElementText(R.Body, "faultstring"), C.FaultString);
  }
  // A request that is wrong itself stays the client's fault whatever the implementation does.
  const std::string Action = Ns + "#ReadC2V";
  const THttpResult R = Soap("/soap", SoapRequestEnvelope("ReadC2V", {{"KeyType", "70000"}, {"KeyID", "42"}}), &Action);
  EXPECT_EQ(R.Status, 500);
  EXPECT_EQ(ElementText(R.Body, "faultcode"), "SOAP-ENV:Client");
}

TEST(SoapFault, NamesWhomItBlamesWithTheEnvelopesPrefix) {
  EXPECT_THAT(WriteSoapFault(TSoapFaultCode::Client, u"x"),
              HasSubstr("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>x</faultstring>"));
  EXPECT_THAT(WriteSoapFault(TSoapFaultCode::Server, u"x"),
              HasSubstr("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>x</faultstring>"));
}

TEST_F(WebModuleTest, ACharacterBeyondTheBmpInACommentIsRead) {
  const std::string Action = Ns + "#ReadDriverInfo";
  const THttpResult R = Soap("/soap",
                             "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><!-- \xF0\x9F\x98\x80 -->"
                             "<e:Body><ReadDriverInfo/></e:Body></e:Envelope>",
                             &Action);
  EXPECT_EQ(R.Status, 200) << R.Body;
  EXPECT_THAT(R.Body, HasSubstr("ReadDriverInfoResponse"));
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

// ---- Request encodings -------------------------------------------------------------------------

// Text in one of the encodings the tests send; single-byte pages know only the letters used here.
std::string Encode(const std::u16string& Text, const std::string& Encoding) {
  if (Encoding == "utf-8") return ToU8(Text);
  std::string Bytes;
  for (char16_t C : Text) {
    if (Encoding == "utf-16le" || Encoding == "utf-16be") {
      const char Lo = char(C & 0xFF), Hi = char(C >> 8);
      Bytes += Encoding == "utf-16le" ? Lo : Hi;
      Bytes += Encoding == "utf-16le" ? Hi : Lo;
    } else if (C < 0x80) {
      Bytes += char(C);
    } else if (C == u'\u00e9' || C == u'\u00c9') {
      Bytes += char(C);  // the same byte in ISO-8859-1 and windows-1252
    } else if (C == u'\u20ac' && Encoding == "windows-1252") {
      Bytes += '\x80';
    } else {
      ADD_FAILURE() << "no byte for U+" << std::hex << int(C) << " in " << Encoding;
    }
  }
  return Bytes;
}

// An RPC/encoded request of an operation, with non-ASCII text in an element that no parameter
// names (so the whole body must be decoded), led by Declaration.
std::u16string Envelope(const std::u16string& Declaration, const std::u16string& Operation,
                        const std::u16string& Params, const std::u16string& Letters) {
  return Declaration +
         u"<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Body>"
         u"<ns0:" + Operation + u" xmlns:ns0=\"urn:Ixar_Interface-IZoruNetLicenseInfo\"><Note>" + Letters + u"</Note>" +
         Params + u"</ns0:" + Operation + u"></soap-env:Body></soap-env:Envelope>";
}

struct TEncodingCase {
  const char* Name;
  const char* Encoding;     // of the bytes sent
  const char* Mark;         // byte-order mark in front, or ""
  const char16_t* Declaration;
  const char* ContentType;  // the request's header
  const char16_t* Letters;  // non-ASCII text that the encoding can carry
};

const TEncodingCase EncodingCases[] = {
    {"UTF-8 without mark or declaration", "utf-8", "", u"", "text/xml; charset=utf-8", u"\u00c9t\u00e9 \u20ac"},
    {"UTF-8 without charset", "utf-8", "", u"", "text/xml", u"\u00c9t\u00e9 \u20ac"},
    {"UTF-8 with mark", "utf-8", "\xEF\xBB\xBF", u"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8",
     u"\u00c9t\u00e9 \u20ac"},
    {"UTF-8 declared", "utf-8", "", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "text/xml",
     u"\u00c9t\u00e9 \u20ac"},
    {"UTF-16LE with mark", "utf-16le", "\xFF\xFE", u"", "text/xml; charset=utf-16", u"\u00c9t\u00e9 \u20ac"},
    {"UTF-16LE with mark and declaration", "utf-16le", "\xFF\xFE", u"<?xml version=\"1.0\" encoding=\"utf-16\"?>",
     "text/xml; charset=utf-16", u"\u00c9t\u00e9 \u20ac"},
    {"UTF-16BE with mark", "utf-16be", "\xFE\xFF", u"<?xml version='1.0' encoding='UTF-16'?>",
     "text/xml; charset=\"UTF-16\"", u"\u00c9t\u00e9 \u20ac"},
    // The mark decides, whatever the header says.
    {"UTF-16LE with mark, header says UTF-8", "utf-16le", "\xFF\xFE", u"", "text/xml; charset=utf-8",
     u"\u00c9t\u00e9 \u20ac"},
    {"windows-1252 declared", "windows-1252", "", u"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n", "text/xml",
     u"\u00c9t\u00e9 \u20ac"},
    {"ISO-8859-1 declared", "iso-8859-1", "", u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "text/xml",
     u"\u00c9t\u00e9"},
    // The declaration decides over the header: the header of many clients is fixed, the
    // declaration is written with the bytes.
    {"ISO-8859-1 declared, header says UTF-8", "iso-8859-1", "",
     u"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", "text/xml; charset=utf-8", u"\u00c9t\u00e9"},
    // A body that says nothing of its encoding is read in the header's charset.
    {"ISO-8859-1 by the header only", "iso-8859-1", "", u"", "text/xml; charset=ISO-8859-1", u"\u00c9t\u00e9"},
    {"windows-1252 by the header, declaration without encoding", "windows-1252", "", u"<?xml version=\"1.0\"?>",
     "text/xml;charset=windows-1252;action=\"x\"", u"\u00c9t\u00e9 \u20ac"},
};

TEST_F(WebModuleTest, EnvelopesInEveryEncodingTheLibraryReads) {
  for (const TEncodingCase& C : EncodingCases) {
    SCOPED_TRACE(C.Name);
    auto Send = [&](const std::u16string& Operation, const std::u16string& Params) {
      const std::string Body = C.Mark + Encode(Envelope(C.Declaration, Operation, Params, C.Letters), C.Encoding);
      const std::string Action = Ns + "#" + ToU8(Operation);
      return Soap("/soap", Body, &Action, C.ContentType);
    };
    THttpResult R = Send(u"ReadDriverInfo", u"");
    ASSERT_EQ(R.Status, 200) << R.Body;
    EXPECT_EQ(ElementText(R.Body, "return"), "true");
    EXPECT_EQ(ElementText(R.Body, "Info"), ToU8(FakeDriverInfo));

    R = Send(u"ReadC2V", u"<KeyType>3</KeyType><KeyID>18446744073709551615</KeyID>");
    ASSERT_EQ(R.Status, 200) << R.Body;
    EXPECT_EQ(ElementText(R.Body, "return"), "true");
    EXPECT_EQ(ElementText(R.Body, "C2V"), ToU8(FakeC2V(3, 18446744073709551615ull)));

    // The fault quotes the client's text as it was decoded.
    R = Send(u"ReadC2V", u"<KeyType>" + std::u16string(C.Letters) + u"</KeyType><KeyID>1</KeyID>");
    ASSERT_EQ(R.Status, 500) << R.Body;
    EXPECT_THAT(ElementText(R.Body, "faultstring"), HasSubstr("\"" + ToU8(C.Letters) + "\" is not an unsignedShort"));
  }
}

TEST_F(WebModuleTest, EnvelopesThatCannotBeDecodedGetTheFault) {
  const std::string Action = Ns + "#ReadDriverInfo";
  const std::string Good = ToU8(Envelope(u"", u"ReadDriverInfo", u"", u"x"));
  struct {
    const char* Name;
    std::string Body;
    const char* ContentType;
    const char* FaultContains;
  } const Cases[] = {
      // Not UTF-8, and nothing says otherwise: read as UTF-8, as before.
      {"latin-1 byte without declaration or charset", Encode(Envelope(u"", u"ReadDriverInfo", u"", u"\u00e9"), "iso-8859-1"),
       "text/xml", "Code: 1113"},
      {"latin-1 byte, header says UTF-8", Encode(Envelope(u"", u"ReadDriverInfo", u"", u"\u00e9"), "iso-8859-1"),
       "text/xml; charset=utf-8", "Code: 1113"},
      {"declared UTF-8, latin-1 byte", Encode(Envelope(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>", u"ReadDriverInfo", u"", u"\u00e9"), "iso-8859-1"),
       "text/xml; charset=iso-8859-1", "Code: 1113"},
      {"UTF-8 mark before latin-1 bytes", "\xEF\xBB\xBF" + Encode(Envelope(u"", u"ReadDriverInfo", u"", u"\u00e9"), "iso-8859-1"),
       "text/xml; charset=iso-8859-1", "Code: 1113"},
      {"UTF-16LE mark, cut in a pair", "\xFF\xFE" + Encode(u"<a>\xD834", "utf-16le"), "text/xml", "cannot be read"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const THttpResult R = Soap("/soap", C.Body, &Action, C.ContentType);
    EXPECT_EQ(R.Status, 500) << R.Body;
    EXPECT_EQ(ElementText(R.Body, "faultcode"), "SOAP-ENV:Client");
    EXPECT_THAT(ElementText(R.Body, "faultstring"), HasSubstr(C.FaultContains));
  }
  // A charset the library does not know is no reason to refuse a body that is plain UTF-8.
  const THttpResult R = Soap("/soap", Good, &Action, "text/xml; charset=x-no-such-thing");
  EXPECT_EQ(R.Status, 200) << R.Body;
}

TEST(SoapRequestCodePage, MarkZeroBytesDeclarationThenHeaderThenUtf8) {
  struct {
    std::string Body;
    const char* ContentType;
    int32_t CodePage;
  } const Cases[] = {
      {"<a/>", "", 65001},
      {"<a/>", "text/xml; charset=windows-1252", 1252},
      {"<a/>", "text/xml; Charset = \"ISO-8859-1\" ", 28591},
      {"<a/>", "text/xml; charset=x-unknown", 65001},
      {"<a/>", "text/xml; name=charset", 65001},
      {"\xEF\xBB\xBF<a/>", "text/xml; charset=windows-1252", 9998},
      {std::string("\xFF\xFE<\0a\0/\0>\0", 10), "text/xml; charset=utf-8", 9998},
      {std::string("<\0a\0/\0>\0", 8), "text/xml; charset=utf-8", 9998},
      {std::string("\0<\0a\0/\0>", 8), "", 9998},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>", "text/xml; charset=utf-8", 9998},
      {"\n <?xml version='1.0' encoding = 'iso-8859-1' ?><a/>", "", 9998},
      // A declaration without an encoding, or with one the library does not know, says nothing.
      {"<?xml version=\"1.0\"?><a/>", "text/xml; charset=windows-1252", 1252},
      {"<?xml version=\"1.0\" encoding=\"x-unknown\"?><a/>", "text/xml; charset=windows-1252", 1252},
      {"<?xml version=\"1.0\" encoding=\"x-unknown\"?><a/>", "", 65001},
      // Not a declaration: the name inside other text.
      {"<?xml version=\"1.0\"?><a encoding=\"windows-1252\"/>", "", 65001},
  };
  for (const auto& C : Cases) EXPECT_EQ(SoapRequestCodePage(C.Body, C.ContentType), C.CodePage) << C.Body << " | " << C.ContentType;
}

// ---- Characters that XML 1.0 forbids -------------------------------------------------------------

TEST(XmlAllowedText, ReplacesWhatXml10Forbids) {
  EXPECT_EQ(XmlAllowedText(u"a\tb\nc\rd \u00e9\uD7FF\uE000\uFFFD\U0001D11E\U0010FFFF"),
            u"a\tb\nc\rd \u00e9\uD7FF\uE000\uFFFD\U0001D11E\U0010FFFF");
  EXPECT_EQ(XmlAllowedText(std::u16string(u"\0\x01\x08\x0b\x0c\x0e\x1f\x7f", 8)), u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\x7f");
  EXPECT_EQ(XmlAllowedText(u"\uFFFE\uFFFF"), u"\uFFFD\uFFFD");
  // Surrogates that do not form a pair: alone, reversed, at the end.
  EXPECT_EQ(XmlAllowedText(u"a\xD800" u"b\xDC00\xDC00\xD800\xD834"), u"a\uFFFD" u"b\uFFFD\uFFFD\uFFFD\uFFFD");
  // Long texts are looked at in blocks: the same wherever a block ends.
  const std::pair<std::u16string, std::u16string> Pieces[] = {
      {u"\U0001D11E", u"\U0001D11E"}, {u"\xD834" u"b", u"\uFFFD" u"b"}, {u"\x01\x0b", u"\uFFFD\uFFFD"},
      {u"\uFFFE]]>", u"\uFFFD]]>"},   {u"\xDC00\xD800", u"\uFFFD\uFFFD"}};
  for (const auto& [Piece, Allowed] : Pieces)
    for (size_t Before = 56; Before <= 72; ++Before) {
      const std::u16string Head(Before, u'a'), Tail(70, u'z');
      EXPECT_TRUE(XmlAllowedText(Head + Piece + Tail) == Head + Allowed + Tail) << Before;
    }
}

// One control character in an otherwise plain run of letters, at each place of a block of eight
// that is looked at at once and in the tail after the last whole block: replaced, while TAB, LF,
// CR, the space and DEL stay. The text is 29 units long: three whole blocks and a tail of five.
TEST(XmlAllowedText, AControlCharacterAloneAmongLettersIsReplaced) {
  const std::pair<char16_t, char16_t> Cases[] = {
      {0x00, 0xFFFD}, {0x01, 0xFFFD}, {0x08, 0xFFFD}, {0x0B, 0xFFFD}, {0x0C, 0xFFFD}, {0x0E, 0xFFFD},
      {0x1E, 0xFFFD}, {0x1F, 0xFFFD}, {u'\t', u'\t'}, {u'\n', u'\n'}, {u'\r', u'\r'},  {u' ', u' '},
      {0x7F, 0x7F}};
  constexpr size_t Length = 29;
  for (const auto& [Control, Expected] : Cases)
    for (size_t At = 0; At < Length; ++At) {
      std::u16string Text(Length, u'a'), Allowed(Length, u'a');
      Text[At] = Control;
      Allowed[At] = Expected;
      EXPECT_TRUE(XmlAllowedText(Text) == Allowed) << "U+" << std::hex << unsigned(Control) << " at " << std::dec << At;
    }
}

// ---- The answer's bytes --------------------------------------------------------------------------

namespace {

// A stream that appends what is written, each CR as &#13;.
class TCrAsReferenceStream : public TStream {
public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    for (const char C : std::string_view(static_cast<const char*>(Buffer), size_t(Count)))
      Out += C == '\r' ? std::string("&#13;") : std::string(1, C);
    return Count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return int64_t(Out.size()); }
  std::string Out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
};

// A response of ReadC2V's shape as the XML library writes it whole: inline elements, and the
// texts, made fit for XML 1.0, as text nodes.
std::string ResponseAsTheXmlLibraryWritesIt(const std::u16string& Result, const std::u16string& C2V) {
  TXmlSimpleFile Doc;
  auto Env = std::make_unique<TXmlElement>(exntElement, exesInline, u"SOAP-ENV:Envelope");
  Env->SetAttr(u"xmlns:SOAP-ENV", SoapEnvelopeNamespace);
  Env->SetAttr(u"xmlns:xsd", u"http://www.w3.org/2001/XMLSchema");
  Env->SetAttr(u"xmlns:xsi", u"http://www.w3.org/2001/XMLSchema-instance");
  Env->SetAttr(u"xmlns:SOAP-ENC", SoapEncodingNamespace);
  Doc.SetRoot(Env.get());
  TXmlElement* Body = Env.release()->AddChildElement(u"SOAP-ENV:Body", exesInline);
  TXmlElement* Op = Body->AddChildElement(u"NS1:ReadC2VResponse", exesInline);
  Op->SetAttr(u"xmlns:NS1", u"urn:x");
  Op->SetAttr(u"SOAP-ENV:encodingStyle", SoapEncodingNamespace);
  const std::pair<const char16_t*, const std::u16string*> Texts[] = {{u"return", &Result}, {u"C2V", &C2V}};
  for (const auto& [Name, Text] : Texts) {
    TXmlElement* E = Op->AddChildElement(Name, exesInline);
    E->SetAttr(u"xsi:type", u"xsd:string");
    E->AddChildNode(new TXmlText(XmlAllowedText(*Text)));
  }
  TCrAsReferenceStream Stream;
  Doc.SaveToStream(Stream, false, 0);
  return Stream.Out;
}

}  // namespace

// The answer's texts are escaped and encoded by the envelope's own writer, straight into the
// answer: byte for byte what the XML library writes for them, for every unit it escapes or
// encodes in more than one byte, at every place of the blocks of eight units looked at at once,
// in texts long enough to fill the writer's buffer several times.
TEST(SoapResponse, TextsAreWrittenAsTheXmlLibraryWritesThem) {
  TIntfMethEntry Method;
  Method.Name = u"ReadC2V";
  Method.ResultType = stString;
  Method.Params = {{u"C2V", stString, true}};
  const auto Written = [&](const std::u16string& Result, const std::u16string& C2V) {
    TSoapCall Call;
    Call.Result = Result;
    Call.Params = {C2V};
    return WriteSoapResponse(u"urn:x", Method, std::move(Call));
  };
  const std::u16string Pieces[] = {
      u"", u"&", u"<", u">", u"\"'", u"]]>", u"]]]>", u"]]>>", u"] ]>", u"]]", u"\r", u"\r\n", u"\n",
      u"\u00e9", u"\u20ac", u"\U0001D11E", u"\xD834", u"\xDD1E", u"\x01\x0b\x1f", u"\uFFFE\uFFFF", u"\t ",
  };
  size_t Compared = 0;
  for (const std::u16string& Piece : Pieces)
    for (size_t Before = 0; Before <= 17; ++Before) {
      const std::u16string Text = std::u16string(Before, u'a') + Piece + u"bcdefghijklmnopqr" + Piece;
      for (const std::u16string& C2V : {Text, Text + u"\r\n", u"\r\n" + Text})
        if (Written(Text, C2V) == ResponseAsTheXmlLibraryWritesIt(Text, C2V)) ++Compared;
        else ADD_FAILURE() << Utf16ToUtf8(Text) << " differs";
    }
  EXPECT_GT(Compared, 0u);
  // Long texts: every piece many times, and a text of plain units whose "]]>" falls on a block's
  // first unit.
  std::u16string Long, Plain;
  for (int I = 0; I < 400; ++I)
    for (const std::u16string& Piece : Pieces) Long += Piece + u"0123456";
  for (int I = 0; I < 2000; ++I) Plain += u"abcde]]>" + std::u16string(size_t(I % 11), u'x');
  EXPECT_TRUE(Written(Long, Plain) == ResponseAsTheXmlLibraryWritesIt(Long, Plain));
  EXPECT_TRUE(Written(Plain, Long) == ResponseAsTheXmlLibraryWritesIt(Plain, Long));
  EXPECT_TRUE(Written(u"", u"") == ResponseAsTheXmlLibraryWritesIt(u"", u""));
}

TEST_F(WebModuleTest, FaultsQuoteForbiddenCharactersAsReplacementCharacters) {
  const std::string Action = Ns + "#ReadC2V";
  struct {
    const char* KeyID;
    const char* Quoted;
  } const Cases[] = {
      {"12&#x0b;3", "\"12\xEF\xBF\xBD" "3\""},
      {"12&#X0B;3", "\"12\xEF\xBF\xBD" "3\""},
      // Other characters the reader takes from references are not forbidden and stay.
      {"1&lt;2", "\"1<2\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.KeyID);
    const THttpResult R = Soap("/soap", SoapRequestEnvelope("ReadC2V", {{"KeyType", "1"}, {"KeyID", C.KeyID}}), &Action);
    ASSERT_EQ(R.Status, 500) << R.Body;
    EXPECT_THAT(ElementText(R.Body, "faultstring"), HasSubstr(C.Quoted));
    EXPECT_EQ(R.Body.find("&#x0b;"), std::string::npos);
  }
}

// The real implementation over a key with a given status document: the answer and the status
// document inside it are both read by a standard parser.
TEST_F(WebModuleTest, ReadC2VAnswersAreWellFormed) {
  struct TCase {
    const char* Document;
    const char* Answered;  // what the status document in the answer begins with
  };
  const TCase Cases[] = {
      // U+000B, which XML 1.0 cannot carry.
      {"<status note=\"a&#x0b;b\">c&#x0b;d</status>", "<status note=\"a\xEF\xBF\xBD" "b\">c\xEF\xBF\xBD" "d"},
      // "]]" and ">" as two texts, a comment between them.
      {"<r>]]<!---->></r>", "<r>]]&gt;\r\n<zoru "},
  };
  InvRegistry().RegisterInvokableClass<TZoruNetLicenseInfo, IZoruNetLicenseInfo>();
  const std::string Action = Ns + "#ReadC2V";
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Document);
    SetLicKeyInfoComponent(std::make_shared<TFixedStatusKeys>(TLicAnsiText{C.Document, 65001}));
    const THttpResult R = Soap("/soap", SoapRequestEnvelope("ReadC2V", {{"KeyType", "1"}, {"KeyID", "1"}}), &Action);
    SetLicKeyInfoComponent(nullptr);
    EXPECT_EQ(R.Status, 200) << R.Body;
    EXPECT_EQ(ElementText(R.Body, "return"), "true");
    const std::string C2V = ElementText(R.Body, "C2V");
    EXPECT_THAT(C2V, HasSubstr(C.Answered));
    EXPECT_TRUE(IsWellFormedXml(C2V));
  }
  RegisterFakeImplementation();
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
  // Hosts that HTTP admits but that are no plain host and port.
  for (const char* Host : {"", "host:", "x%41", "a!b", "host:65536", "[v1.x]"}) {
    SCOPED_TRACE(Host);
    const THttpResult R = HttpRequest(Port, "GET", "/wsdl/IZoruNetLicenseInfo", "", {{"Host", Host}});
    ASSERT_EQ(R.Status, 200);
    EXPECT_THAT(R.Body, HasSubstr(Fallback));
  }
  // What is no host at all is refused before it reaches the page.
  for (const char* Host : {"evil.test\"><x y=\"", "a b", "host:port", "user@host", "host/path"}) {
    SCOPED_TRACE(Host);
    EXPECT_EQ(HttpRequest(Port, "GET", "/wsdl/IZoruNetLicenseInfo", "", {{"Host", Host}}).Status, 400);
  }
}

// An absolute-form target names the host that the WSDL's address gives, whatever the Host field
// says.
TEST_F(WebModuleTest, WsdlAddressOfAnAbsoluteFormTarget) {
  TRawClient C(Port);
  ASSERT_TRUE(C.Send("GET http://example.test:8080/wsdl/IZoruNetLicenseInfo HTTP/1.1\r\nHost: other.test\r\n"
                     "Connection: close\r\n\r\n"));
  bool Closed = false;
  const THttpResult R = ParseHttpResponse(C.ReadUntilClosed(std::chrono::seconds(20), Closed));
  ASSERT_EQ(R.Status, 200);
  EXPECT_THAT(R.Body, HasSubstr("<soap:address location=\"http://example.test:8080/soap/IZoruNetLicenseInfo\" />"));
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
