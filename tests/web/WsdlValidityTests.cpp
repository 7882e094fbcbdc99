// The WSDL as the service serves it, read by a standard toolkit (libxml2, native build): valid
// against the WSDL 1.1 schema and the schema of its SOAP binding, and keeping the WS-I Basic
// Profile's rules on descriptions that an RPC/encoded service can keep. Client stacks such as
// Axis refuse a description that the schemas refuse.
#ifdef ZORU_HAVE_LIBXML2

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "WebTestSupport.h"

namespace {

constexpr char WsdlNs[] = "http://schemas.xmlsoap.org/wsdl/";
constexpr char WsdlSoapNs[] = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr char XsdNs[] = "http://www.w3.org/2001/XMLSchema";
constexpr char SoapEncodingNs[] = "http://schemas.xmlsoap.org/soap/encoding/";

// Both schemas at once: a schema that only imports them. The SOAP binding's schema imports the
// WSDL namespace without a location; it is found among those already loaded.
std::string DriverSchema() {
  const std::string Dir = ZORU_WSDL_SCHEMA_DIR;
  return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
         "<xs:import namespace=\"" + std::string(WsdlNs) + "\" schemaLocation=\"" + Dir + "/wsdl.xsd\"/>"
         "<xs:import namespace=\"" + std::string(WsdlSoapNs) + "\" schemaLocation=\"" + Dir + "/wsdl-soap.xsd\"/>"
         "</xs:schema>";
}

void CollectError(void* Errors, xmlErrorPtr E) {
  if (!E) return;
  std::string Text = "line " + std::to_string(E->line) + ": " + (E->message ? E->message : "?");
  while (!Text.empty() && Text.back() == '\n') Text.pop_back();
  static_cast<std::vector<std::string>*>(Errors)->push_back(Text);
}

// The errors that the two schemas find in the document; one entry for a text that is not XML.
std::vector<std::string> SchemaErrors(const std::string& Wsdl) {
  std::vector<std::string> Errors;
  const std::string Driver = DriverSchema();
  xmlSchemaParserCtxtPtr ParserCtxt = xmlSchemaNewMemParserCtxt(Driver.data(), int(Driver.size()));
  xmlSchemaSetParserStructuredErrors(ParserCtxt, CollectError, &Errors);
  xmlSchemaPtr Schema = xmlSchemaParse(ParserCtxt);
  xmlSchemaFreeParserCtxt(ParserCtxt);
  if (!Schema) {
    Errors.insert(Errors.begin(), "the schemas in " ZORU_WSDL_SCHEMA_DIR " cannot be read");
    return Errors;
  }
  xmlDocPtr Doc = xmlReadMemory(Wsdl.data(), int(Wsdl.size()), "served.wsdl", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!Doc) {
    Errors.push_back("not well-formed XML");
  } else {
    xmlSchemaValidCtxtPtr ValidCtxt = xmlSchemaNewValidCtxt(Schema);
    xmlSchemaSetValidStructuredErrors(ValidCtxt, CollectError, &Errors);
    if (xmlSchemaValidateDoc(ValidCtxt, Doc) != 0 && Errors.empty()) Errors.push_back("invalid");
    xmlSchemaFreeValidCtxt(ValidCtxt);
    xmlFreeDoc(Doc);
  }
  xmlSchemaFree(Schema);
  return Errors;
}

std::string Attr(xmlNodePtr N, const char* Name) {
  xmlChar* V = xmlGetNoNsProp(N, reinterpret_cast<const xmlChar*>(Name));
  if (!V) return {};
  std::string S(reinterpret_cast<const char*>(V));
  xmlFree(V);
  return S;
}

bool HasAttr(xmlNodePtr N, const char* Name) { return xmlHasNsProp(N, reinterpret_cast<const xmlChar*>(Name), nullptr); }

std::string LocalName(xmlNodePtr N) { return reinterpret_cast<const char*>(N->name); }

// The WSDL document with its elements found by XPath (prefixes w: WSDL, s: its SOAP binding).
class TWsdl {
public:
  explicit TWsdl(const std::string& Text)
      : FDoc(xmlReadMemory(Text.data(), int(Text.size()), "served.wsdl", nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {
    if (!FDoc) return;
    FXPath = xmlXPathNewContext(FDoc);
    xmlXPathRegisterNs(FXPath, BAD_CAST "w", BAD_CAST WsdlNs);
    xmlXPathRegisterNs(FXPath, BAD_CAST "s", BAD_CAST WsdlSoapNs);
  }
  ~TWsdl() {
    if (FXPath) xmlXPathFreeContext(FXPath);
    if (FDoc) xmlFreeDoc(FDoc);
  }
  TWsdl(const TWsdl&) = delete;
  TWsdl& operator=(const TWsdl&) = delete;

  bool Read() const { return FDoc != nullptr; }
  xmlDocPtr Doc() const { return FDoc; }

  // The elements that the path finds, below Context (the document when null).
  std::vector<xmlNodePtr> Find(const char* Path, xmlNodePtr Context = nullptr) const {
    std::vector<xmlNodePtr> Nodes;
    FXPath->node = Context ? Context : xmlDocGetRootElement(FDoc);
    xmlXPathObjectPtr R = xmlXPathEvalExpression(BAD_CAST Path, FXPath);
    if (R && R->nodesetval)
      for (int I = 0; I < R->nodesetval->nodeNr; ++I) Nodes.push_back(R->nodesetval->nodeTab[I]);
    xmlXPathFreeObject(R);
    return Nodes;
  }

  // A QName attribute's namespace and local name, its prefix resolved where it stands.
  std::pair<std::string, std::string> QName(xmlNodePtr N, const char* AttrName) const {
    const std::string V = Attr(N, AttrName);
    const size_t Colon = V.find(':');
    const std::string Prefix = Colon == std::string::npos ? std::string() : V.substr(0, Colon);
    xmlNsPtr Ns = xmlSearchNs(FDoc, N, Prefix.empty() ? nullptr : BAD_CAST Prefix.c_str());
    return {Ns && Ns->href ? reinterpret_cast<const char*>(Ns->href) : "",
            Colon == std::string::npos ? V : V.substr(Colon + 1)};
  }

private:
  xmlDocPtr FDoc;
  xmlXPathContextPtr FXPath = nullptr;
};

// The Basic Profile's rules on a description that an RPC/encoded service can keep (its rules
// that ask for "literal" it cannot), each broken one named by its number.
std::vector<std::string> BasicProfileBreaches(const std::string& Text) {
  std::vector<std::string> B;
  TWsdl W(Text);
  if (!W.Read()) return {"not well-formed XML"};
  // R4003, R4004: XML 1.0 in UTF-8 or UTF-16.
  const std::string Encoding = W.Doc()->encoding ? reinterpret_cast<const char*>(W.Doc()->encoding) : "";
  if (Encoding != "utf-8" && Encoding != "UTF-8" && Encoding != "utf-16" && Encoding != "UTF-16")
    B.push_back("R4003: encoding \"" + Encoding + "\"");
  if (!W.Doc()->version || std::string(reinterpret_cast<const char*>(W.Doc()->version)) != "1.0") B.push_back("R4004");

  xmlNodePtr Defs = xmlDocGetRootElement(W.Doc());
  const std::string Tns = Attr(Defs, "targetNamespace");
  if (Tns.empty()) B.push_back("definitions without a targetNamespace");
  // R2101: a QName that refers to a component of the description is in the target namespace and
  // names a component that the description defines.
  const auto Defined = [&](const char* Path) {
    std::set<std::string> Names;
    for (xmlNodePtr N : W.Find(Path)) Names.insert(Attr(N, "name"));
    return Names;
  };
  const std::set<std::string> Messages = Defined("/w:definitions/w:message");
  const std::set<std::string> PortTypes = Defined("/w:definitions/w:portType");
  const std::set<std::string> Bindings = Defined("/w:definitions/w:binding");
  const auto Refers = [&](xmlNodePtr N, const char* AttrName, const std::set<std::string>& Names) {
    const auto [Ns, Local] = W.QName(N, AttrName);
    if (Ns != Tns || !Names.count(Local))
      B.push_back("R2101: " + LocalName(N) + " " + AttrName + "=\"" + Attr(N, AttrName) + "\"");
  };
  for (xmlNodePtr N : W.Find("/w:definitions/w:portType/w:operation/*")) Refers(N, "message", Messages);
  for (xmlNodePtr N : W.Find("/w:definitions/w:binding")) Refers(N, "type", PortTypes);
  for (xmlNodePtr N : W.Find("/w:definitions/w:service/w:port")) Refers(N, "binding", Bindings);

  // R2306, and the type attribute that parts of an rpc binding use: a part has a type and no
  // element; the types here are the XML schema's own (R2801).
  for (xmlNodePtr P : W.Find("/w:definitions/w:message/w:part")) {
    if (HasAttr(P, "element") || !HasAttr(P, "type")) B.push_back("R2306/R2203: part \"" + Attr(P, "name") + "\"");
    else if (W.QName(P, "type").first != XsdNs) B.push_back("R2801: part type \"" + Attr(P, "type") + "\"");
  }

  for (xmlNodePtr PortType : W.Find("/w:definitions/w:portType")) {
    std::set<std::string> Names;
    for (xmlNodePtr Op : W.Find("w:operation", PortType)) {
      // R2304: no two operations of one name; R2303: request-response (or one-way) only.
      if (!Names.insert(Attr(Op, "name")).second) B.push_back("R2304: operation \"" + Attr(Op, "name") + "\"");
      const std::vector<xmlNodePtr> Children = W.Find("w:input|w:output", Op);
      if (Children.empty() || LocalName(Children.front()) != "input")
        B.push_back("R2303: operation \"" + Attr(Op, "name") + "\"");
    }
  }

  for (xmlNodePtr Binding : W.Find("/w:definitions/w:binding")) {
    const std::string Name = Attr(Binding, "name");
    // R2401, R2701, R2702: the SOAP binding over HTTP; R2705: one style, rpc, for all operations.
    const std::vector<xmlNodePtr> SoapBinding = W.Find("s:binding", Binding);
    if (SoapBinding.size() != 1) {
      B.push_back("R2701: binding \"" + Name + "\"");
      continue;
    }
    if (Attr(SoapBinding[0], "transport") != "http://schemas.xmlsoap.org/soap/http")
      B.push_back("R2702: binding \"" + Name + "\"");
    if (Attr(SoapBinding[0], "style") != "rpc") B.push_back("R2705: binding \"" + Name + "\" style");
    for (xmlNodePtr SoapOp : W.Find("w:operation/s:operation", Binding))
      if (HasAttr(SoapOp, "style") && Attr(SoapOp, "style") != "rpc") B.push_back("R2705: operation style");
    // R2718: the same operations as its portType.
    std::set<std::string> Bound, Declared;
    for (xmlNodePtr Op : W.Find("w:operation", Binding)) Bound.insert(Attr(Op, "name"));
    const std::string PortTypeName = W.QName(Binding, "type").second;
    for (xmlNodePtr PortType : W.Find("/w:definitions/w:portType"))
      if (Attr(PortType, "name") == PortTypeName)
        for (xmlNodePtr Op : W.Find("w:operation", PortType)) Declared.insert(Attr(Op, "name"));
    if (Bound != Declared) B.push_back("R2718: binding \"" + Name + "\"");
    // Each message of an rpc operation is in the body, in the namespace that the body names, an
    // absolute URI (R2717); encoded, it names its encoding.
    for (xmlNodePtr Op : W.Find("w:operation", Binding)) {
      for (const char* Dir : {"w:input", "w:output"}) {
        const std::vector<xmlNodePtr> Body = W.Find((std::string(Dir) + "/s:body").c_str(), Op);
        if (Body.size() != 1) {
          B.push_back("R2209: operation \"" + Attr(Op, "name") + "\" " + Dir + " has no soap:body");
          continue;
        }
        if (Attr(Body[0], "namespace").find(':') == std::string::npos)
          B.push_back("R2717: operation \"" + Attr(Op, "name") + "\"");
        if (Attr(Body[0], "use") == "encoded" && Attr(Body[0], "encodingStyle") != SoapEncodingNs)
          B.push_back("encoded body without the SOAP encoding: operation \"" + Attr(Op, "name") + "\"");
      }
    }
  }
  // R2711: no two ports at one address.
  std::set<std::string> Locations;
  for (xmlNodePtr A : W.Find("/w:definitions/w:service/w:port/s:address"))
    if (!Locations.insert(Attr(A, "location")).second) B.push_back("R2711: \"" + Attr(A, "location") + "\"");
  return B;
}

class WsdlValidityTest : public RealServerTest {
protected:
  std::string Served() {
    const THttpResult R = HttpRequest(Port, "GET", "/wsdl/IZoruNetLicenseInfo", "", {{"Host", "example.test:51727"}});
    EXPECT_EQ(R.Status, 200);
    return R.Body;
  }
};

std::string Joined(const std::vector<std::string>& Lines) {
  std::string S;
  for (const std::string& L : Lines) S += L + "\n";
  return S;
}

TEST_F(WsdlValidityTest, TheServedWsdlIsValidAgainstTheWsdlAndSoapBindingSchemas) {
  const std::string Wsdl = Served();
  const std::vector<std::string> Errors = SchemaErrors(Wsdl);
  EXPECT_TRUE(Errors.empty()) << Joined(Errors) << Wsdl;
}

TEST_F(WsdlValidityTest, TheServedWsdlKeepsTheBasicProfileRulesOfAnRpcEncodedService) {
  const std::string Wsdl = Served();
  const std::vector<std::string> Breaches = BasicProfileBreaches(Wsdl);
  EXPECT_TRUE(Breaches.empty()) << Joined(Breaches) << Wsdl;
}

// The text with the first occurrence of From replaced by To; the test fails when From is not there.
std::string Replaced(std::string Text, const std::string& From, const std::string& To) {
  const size_t At = Text.find(From);
  EXPECT_NE(At, std::string::npos) << From;
  if (At != std::string::npos) Text.replace(At, From.size(), To);
  return Text;
}

// The checks see what they are there for: the served document, changed in one place each, is
// refused, with the reason named.
TEST_F(WsdlValidityTest, DescriptionsThatBreakARuleAreRefused) {
  const std::string Wsdl = Served();
  // The first input of the binding (the portType's come before it and carry their message).
  const size_t InBinding = Wsdl.find("<input>", Wsdl.find("<binding "));
  ASSERT_NE(InBinding, std::string::npos) << Wsdl;
  std::string MessageOnBindingInput = Wsdl;
  MessageOnBindingInput.replace(InBinding, 7, "<input message=\"tns:ReadC2VRequest\">");

  const struct {
    const char* Name;
    std::string Wsdl;
    const char* SchemaError;  // in the schemas' errors; null: the schemas accept it
    const char* Breach;       // among the Basic Profile's breaches; null: none
  } Cases[] = {
      {"a message attribute on a binding's input", MessageOnBindingInput, "'message'", nullptr},
      {"a use that the binding does not know",
       Replaced(Wsdl, "use=\"encoded\"", "use=\"sealed\""), "'sealed'", nullptr},
      {"a binding without its transport", Replaced(Wsdl, " transport=\"http://schemas.xmlsoap.org/soap/http\"", ""),
       "'transport'", "R2702"},
      {"an output before the input in the portType",
       Replaced(Wsdl, "<input message=\"tns:ReadC2VRequest\" />\r\n      <output message=\"tns:ReadC2VResponse\" />",
                "<output message=\"tns:ReadC2VResponse\" />\r\n      <input message=\"tns:ReadC2VRequest\" />"),
       nullptr, "R2303"},
      {"a part by element", Replaced(Wsdl, "<part name=\"KeyID\" type=\"xs:unsignedLong\" />",
                                     "<part name=\"KeyID\" element=\"xs:unsignedLong\" />"),
       nullptr, "R2306"},
      {"a reference to a message that is not there",
       Replaced(Wsdl, "message=\"tns:ReadC2VRequest\"", "message=\"tns:ReadC2VAsked\""), nullptr, "R2101"},
      {"an operation that the binding does not bind",
       Replaced(Wsdl, "<portType name=\"IZoruNetLicenseInfo\">",
                "<portType name=\"IZoruNetLicenseInfo\"><operation name=\"Extra\"><input message=\"tns:ReadC2VRequest\" />"
                "</operation>"),
       nullptr, "R2718"},
      {"a document style operation", Replaced(Wsdl, "style=\"rpc\" />", "style=\"document\" />"), nullptr, "R2705"},
      {"declared in another encoding",
       Replaced(Wsdl, "encoding=\"utf-8\"", "encoding=\"ISO-8859-1\""), nullptr, "R4003"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Errors = Joined(SchemaErrors(C.Wsdl));
    if (C.SchemaError) EXPECT_THAT(Errors, ::testing::HasSubstr(C.SchemaError));
    else EXPECT_EQ(Errors, "");
    const std::string Breaches = Joined(BasicProfileBreaches(C.Wsdl));
    if (C.Breach) EXPECT_THAT(Breaches, ::testing::HasSubstr(C.Breach));
    else EXPECT_EQ(Breaches, "");
  }
}

}  // namespace

#endif
