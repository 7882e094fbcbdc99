// The WSDL publisher and the service-information page of a web module.
//
// Under its path mask (any method) it answers
//   /wsdl                 an HTML list of the registered interfaces with links to their WSDL;
//   /wsdl/<interface>     the interface's WSDL 1.1 document (RPC style, SOAP encoding), whose
//                         soap:address is the address the request came to;
// and 404 for any other name. ServiceInfo writes the service-information page: each interface
// with its namespace, its operations and the link to its WSDL.
//
// The address published in the WSDL is built from the request's Host header when that is a plain
// host[:port] (a name, an IPv4 address or a bracketed IPv6 address); otherwise from the local
// address and port the connection came to, so that nothing a client sends can bend the document.
#pragma once

#include <string>

#include "web/webbroker/WebModule.h"
#include "web/webbroker/WebRequest.h"

enum TWSDLPublishOption : unsigned {
  poUTF8ContentType = 1u << 0,  // charset=utf-8 in the content types of the WSDL and the pages
};

class TWSDLHTMLPublish : public IWebDispatch {
public:
  TWSDLHTMLPublish();

  TWebDispatch WebDispatch;
  unsigned PublishOptions = 0;
  std::string TargetNamespace = "http://tempuri.org/";

  TMethodType DispatchMethodType() const override { return WebDispatch.MethodType; }
  std::string DispatchMask() const override { return WebDispatch.PathInfo; }
  bool DispatchRequest(TWebModule* Sender, TWebRequest& Request, TWebResponse& Response) override;

  // Writes the service-information page into the response and sets Handled.
  void ServiceInfo(TWebActionItem* Sender, TWebRequest& Request, TWebResponse& Response, bool& Handled) const;

  // The WSDL document of a registered interface for a service at ABaseURL ("http://host:port").
  std::string InterfaceWSDL(const std::u16string& AInterfaceName, const std::string& ABaseURL) const;
};

// "http://" + the request's host and port (see above).
std::string RequestBaseURL(const TWebRequest& Request);
// True when AHost is a plain host with an optional port.
bool IsPlainHostHeader(std::string_view AHost);
// HTML text escaping (& < > " ').
std::string HtmlEscape(std::string_view S);
