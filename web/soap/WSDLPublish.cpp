/*
 * Publishes the registered interfaces as WSDL 1.1 documents, built through the XML library's
 * document model, and as HTML pages. DispatchRequest takes the part of the path after "/wsdl":
 * with nothing left it lists the interfaces, otherwise InterfaceWSDL builds that interface's
 * document for the address from RequestBaseURL, and an empty result becomes a 404 page.
 * RequestBaseURL uses IsPlainHostHeader to decide between the Host header and the connection's
 * local address. Every name written into HTML goes through HtmlEscape.
 */
#include "WSDLPublish.h"

#include <algorithm>
#include <memory>

#include "InvokeRegistry.h"
#include "SoapEnvelope.h"
#include "XmlSimpleFile.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

namespace {

constexpr char16_t WsdlNamespace[] = u"http://schemas.xmlsoap.org/wsdl/";
constexpr char16_t WsdlSoapNamespace[] = u"http://schemas.xmlsoap.org/wsdl/soap/";
constexpr char16_t SoapHttpTransport[] = u"http://schemas.xmlsoap.org/soap/http";

// ASCII ranges only, with no locale involved, so a byte of a multi-byte UTF-8 character never
// counts as a letter or digit.
bool IsAlnum(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsHex(char C) { return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }

std::string ToUtf8(std::u16string_view S) { return Utf16ToUtf8(S); }

// For example ("text/xml", poUTF8ContentType) gives "text/xml; charset=utf-8", and "text/xml"
// without the option.
std::string ContentType(const char* Base, unsigned Options) {
  std::string T = Base;
  if (Options & poUTF8ContentType) T += "; charset=utf-8";
  return T;
}

std::string PageHead(const std::string& Title) {
  return "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>" + HtmlEscape(Title) +
         "</title>\r\n</head>\r\n<body>\r\n";
}

const char* PageFoot = "</body>\r\n</html>\r\n";

// DispatchRequest reads this back by dropping the first five characters and the slashes around the
// rest: "/wsdl/Calc" becomes "Calc".
std::string WsdlLink(const TInterfaceEntry& E) { return "/wsdl/" + ToUtf8(E.PublishedName()); }

TXmlElement* Block(TXmlElement* Parent, std::u16string Name) { return Parent->AddChildElement(std::move(Name), exesBlock); }
TXmlElement* Leaf(TXmlElement* Parent, std::u16string Name) { return Parent->AddChildElement(std::move(Name), exesSingleLine); }

// Any other TSoapType is published as xs:anyType.
const char16_t* WsdlTypeName(TSoapType T) {
  switch (T) {
    case stBoolean: return u"xs:boolean";
    case stUnsignedShort: return u"xs:unsignedShort";
    case stUnsignedLong: return u"xs:unsignedLong";
    case stString: return u"xs:string";
  }
  return u"xs:anyType";
}

// Matches what the response envelope carries: SOAP encoding, and the operation element in the
// interface's namespace.
void AddSoapBody(TXmlElement* Parent, const std::u16string& Namespace) {
  TXmlElement* B = Leaf(Parent, u"soap:body");
  B->SetAttr(u"use", u"encoded");
  B->SetAttr(u"encodingStyle", SoapEncodingNamespace);
  B->SetAttr(u"namespace", Namespace);
}

}  // namespace

// Quotes are escaped too, so the result can stand in a double- or single-quoted attribute such as
// href. Other bytes, UTF-8 sequences among them, are copied unchanged. The reserve covers text
// that needs no escaping.
std::string HtmlEscape(std::string_view S) {
  std::string R;
  R.reserve(S.size());
  for (char C : S) {
    switch (C) {
      case '&': R += "&amp;"; break;
      case '<': R += "&lt;"; break;
      case '>': R += "&gt;"; break;
      case '"': R += "&quot;"; break;
      case '\'': R += "&#39;"; break;
      default: R += C;
    }
  }
  return R;
}

// For example "[::1]:8080" gives Close 4, and "::1" holds only hex digits, colons and dots; the
// port "8080" is then checked. "host:" fails because the port is empty, "host:99999" because it
// exceeds 65535, and "a b" because the space is neither a name character nor ':'.
bool IsPlainHostHeader(std::string_view H) {
  if (H.empty() || H.size() > 261) return false;
  size_t I = 0;
  if (H[0] == '[') {
    const size_t Close = H.find(']');
    if (Close == std::string_view::npos || Close < 3) return false;
    for (size_t K = 1; K < Close; ++K)
      if (!IsHex(H[K]) && H[K] != ':' && H[K] != '.') return false;
    I = Close + 1;
  } else {
    while (I < H.size() && (IsAlnum(H[I]) || H[I] == '-' || H[I] == '.' || H[I] == '_')) ++I;
    if (I == 0 || I > 253) return false;
  }
  if (I == H.size()) return true;
  if (H[I] != ':') return false;
  const std::string_view Port = H.substr(I + 1);
  if (Port.empty() || Port.size() > 5) return false;
  unsigned V = 0;
  for (char C : Port) {
    if (!IsDigit(C)) return false;
    V = V * 10 + unsigned(C - '0');
  }
  // At most five digits are summed, so V cannot pass 99999 and cannot overflow.
  return V <= 65535;
}

std::string RequestBaseURL(const TWebRequest& Request) {
  const std::string Host = Request.Host();
  if (IsPlainHostHeader(Host)) return "http://" + Host;
  // Used when the Host header is missing or not plain, so nothing the client sent reaches the
  // published address.
  std::string Addr = Request.LocalAddr().empty() ? std::string("localhost") : Request.LocalAddr();
  if (Addr.find(':') != std::string::npos) {
    // An IPv6 address: the zone (after "%") has no place in a URL host.
    Addr.erase(std::min(Addr.find('%'), Addr.size()));
    Addr.insert(Addr.begin(), '[');
    Addr.push_back(']');
  }
  // The port is always written, even when it is the scheme's default.
  return "http://" + Addr + ":" + std::to_string(Request.ServerPort());
}

TWSDLHTMLPublish::TWSDLHTMLPublish() {
  WebDispatch.MethodType = mtAny;
  WebDispatch.PathInfo = "wsdl*";
}

// An empty string means that no interface has this exact name; DispatchRequest answers it with
// 404.
std::string TWSDLHTMLPublish::InterfaceWSDL(const std::u16string& AInterfaceName, const std::string& ABaseURL) const {
  const TInterfaceEntry* E = InvRegistry().FindByName(AInterfaceName);
  if (!E) return {};
  const std::u16string Name = E->PublishedName();
  // Every message, portType and binding reference below goes through the tns prefix bound to this
  // namespace.
  const std::u16string Tns = Utf8ToUtf16(TargetNamespace);

  TXmlSimpleFile Doc;
  // 65001 is the UTF-8 code page, so the saved bytes are UTF-8.
  Doc.Prepare(65001);
  auto Defs = std::make_unique<TXmlElement>(exntElement, exesBlock, u"definitions");
  Defs->SetAttr(u"xmlns", WsdlNamespace);
  Defs->SetAttr(u"xmlns:xs", u"http://www.w3.org/2001/XMLSchema");
  Defs->SetAttr(u"name", Name + u"service");
  Defs->SetAttr(u"targetNamespace", Tns);
  Defs->SetAttr(u"xmlns:tns", Tns);
  Defs->SetAttr(u"xmlns:soap", WsdlSoapNamespace);
  Defs->SetAttr(u"xmlns:soapenc", SoapEncodingNamespace);
  Doc.SetRoot(Defs.get());
  // The element is released only after SetRoot returns; Root is then the handle for adding the
  // rest.
  TXmlElement* Root = Defs.release();

  // Each operation gets two messages. The request lists the parameters that are not Out. The
  // response lists "return" first and then the Out parameters, the order in which the response
  // envelope writes them.
  for (const TIntfMethEntry& M : E->Info.Methods) {
    TXmlElement* In = Block(Root, u"message");
    In->SetAttr(u"name", M.Name + u"Request");
    for (const TIntfParamEntry& P : M.Params)
      if (!P.Out) {
        TXmlElement* Part = Leaf(In, u"part");
        Part->SetAttr(u"name", P.Name);
        Part->SetAttr(u"type", WsdlTypeName(P.Type));
      }
    TXmlElement* Out = Block(Root, u"message");
    Out->SetAttr(u"name", M.Name + u"Response");
    TXmlElement* Ret = Leaf(Out, u"part");
    Ret->SetAttr(u"name", u"return");
    Ret->SetAttr(u"type", WsdlTypeName(M.ResultType));
    for (const TIntfParamEntry& P : M.Params)
      if (P.Out) {
        TXmlElement* Part = Leaf(Out, u"part");
        Part->SetAttr(u"name", P.Name);
        Part->SetAttr(u"type", WsdlTypeName(P.Type));
      }
  }

  TXmlElement* PortType = Block(Root, u"portType");
  PortType->SetAttr(u"name", Name);
  for (const TIntfMethEntry& M : E->Info.Methods) {
    TXmlElement* Op = Block(PortType, u"operation");
    Op->SetAttr(u"name", M.Name);
    Leaf(Op, u"input")->SetAttr(u"message", u"tns:" + M.Name + u"Request");
    Leaf(Op, u"output")->SetAttr(u"message", u"tns:" + M.Name + u"Response");
  }

  TXmlElement* Binding = Block(Root, u"binding");
  Binding->SetAttr(u"name", Name + u"binding");
  Binding->SetAttr(u"type", u"tns:" + Name);
  TXmlElement* SoapBinding = Leaf(Binding, u"soap:binding");
  SoapBinding->SetAttr(u"style", u"rpc");
  SoapBinding->SetAttr(u"transport", SoapHttpTransport);
  for (const TIntfMethEntry& M : E->Info.Methods) {
    TXmlElement* Op = Block(Binding, u"operation");
    Op->SetAttr(u"name", M.Name);
    TXmlElement* SoapOp = Leaf(Op, u"soap:operation");
    // The invoker binds a request by the part of its SOAPAction before "#", compared with the
    // interface's namespace.
    SoapOp->SetAttr(u"soapAction", E->SoapAction(M));
    SoapOp->SetAttr(u"style", u"rpc");
    // WSDL 1.1 allows only a name on a binding's input and output; the message belongs to
    // the portType's, above.
    AddSoapBody(Block(Op, u"input"), E->Namespace);
    AddSoapBody(Block(Op, u"output"), E->Namespace);
  }

  TXmlElement* Service = Block(Root, u"service");
  Service->SetAttr(u"name", Name + u"service");
  TXmlElement* Port = Block(Service, u"port");
  Port->SetAttr(u"name", Name + u"Port");
  Port->SetAttr(u"binding", u"tns:" + Name + u"binding");
  Leaf(Port, u"soap:address")->SetAttr(u"location", Utf8ToUtf16(ABaseURL) + u"/soap/" + Name);

  TMemoryStream M;
  Doc.SaveToStream(M, false, 2);
  return M.Bytes();
}

bool TWSDLHTMLPublish::DispatchRequest(TWebModule*, TWebRequest& Request, TWebResponse& Response) {
  // "/wsdl//Calc/" yields "Calc", while "/wsdl" and "/wsdl/" yield nothing and get the list. A
  // path shorter than five characters also yields nothing.
  std::string_view Path = Request.PathInfo();
  // The part after "/wsdl", without slashes around it.
  std::string_view Rest = Path.size() >= 5 ? Path.substr(5) : std::string_view();
  while (!Rest.empty() && Rest.front() == '/') Rest.remove_prefix(1);
  while (!Rest.empty() && Rest.back() == '/') Rest.remove_suffix(1);
  // Clearing first leaves nothing that an earlier action put into the response.
  Response.Clear();
  if (Rest.empty()) {
    std::string Page = PageHead("Web service interfaces");
    Page += "<h1>Web service interfaces</h1>\r\n<ul>\r\n";
    for (const TInterfaceEntry* E : InvRegistry().Interfaces())
      Page += "<li><a href=\"" + HtmlEscape(WsdlLink(*E)) + "\">" + HtmlEscape(ToUtf8(E->PublishedName())) +
              "</a></li>\r\n";
    Page += "</ul>\r\n";
    Page += PageFoot;
    Response.SetContentType(ContentType("text/html", PublishOptions));
    Response.SetContent(std::move(Page));
    return true;
  }
  // The name from the path is converted from UTF-8 and looked up exactly.
  std::string Wsdl = InterfaceWSDL(Utf8ToUtf16(Rest), RequestBaseURL(Request));
  if (Wsdl.empty()) {
    Response.SetStatusCode(404);
    Response.SetContentType(ContentType("text/html", PublishOptions));
    // Rest comes from the client's path, so it is escaped before it is placed in the page.
    Response.SetContent(PageHead("Not found") + "<h1>Not found</h1>\r\n<p>No interface named " +
                        HtmlEscape(Rest) + " is published.</p>\r\n" + PageFoot);
    return true;
  }
  Response.SetContentType(ContentType("text/xml", PublishOptions));
  Response.SetContent(std::move(Wsdl));
  return true;
}

// The whole page is built before the response is cleared and filled.
void TWSDLHTMLPublish::ServiceInfo(TWebActionItem*, TWebRequest&, TWebResponse& Response, bool& Handled) const {
  std::string Page = PageHead("Web service information");
  Page += "<h1>Web service information</h1>\r\n";
  for (const TInterfaceEntry* E : InvRegistry().Interfaces()) {
    Page += "<h2>" + HtmlEscape(ToUtf8(E->PublishedName())) + "</h2>\r\n";
    Page += "<p>Namespace: " + HtmlEscape(ToUtf8(E->Namespace)) + "</p>\r\n";
    Page += "<p>Operations:</p>\r\n<ul>\r\n";
    for (const TIntfMethEntry& M : E->Info.Methods) Page += "<li>" + HtmlEscape(ToUtf8(M.Name)) + "</li>\r\n";
    Page += "</ul>\r\n";
    Page += "<p><a href=\"" + HtmlEscape(WsdlLink(*E)) + "\">WSDL</a></p>\r\n";
  }
  Page += PageFoot;
  Response.Clear();
  Response.SetContentType(ContentType("text/html", PublishOptions));
  Response.SetContent(std::move(Page));
  Handled = true;
}
