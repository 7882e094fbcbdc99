// The service's web module: routes "/" (and whatever nothing else takes) to the
// service-information page, POST "soap*" to the SOAP dispatcher and "wsdl*" (any method) to the
// WSDL publisher.
#pragma once

#include <memory>

#include "web/soap/SoapInvoker.h"
#include "web/soap/WSDLPublish.h"
#include "web/webbroker/WebModule.h"
#include "web/webbroker/WebRequestHandler.h"

class TWebModule1 : public TWebModule {
public:
  TWebModule1();
  ~TWebModule1() override;

  static std::unique_ptr<TWebModule> Create();

  void WebModule1DefaultHandlerAction(TWebActionItem* Sender, TWebRequest& Request, TWebResponse& Response,
                                      bool& Handled);

  TWebActionItem* DefaultHandler = nullptr;
  // The module's three components, owned by it.
  THTTPSoapInvoker HTTPSoapInvoker1;
  THTTPSoapDispatcher HTTPSoapDispatcher1;
  TWSDLHTMLPublish WSDLHTMLPublish1;
};

// The class of the web modules that the web request handler creates for requests.
extern TWebModuleClass WebModuleClass;
