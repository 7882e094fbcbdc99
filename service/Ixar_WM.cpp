/*
 * Builds the web module's routing in its constructor: a default action on "/" answered by the WSDL
 * publisher's service-information page, a SOAP dispatcher on "soap*" feeding the invoker, and the
 * WSDL publisher on "wsdl*" for any method. WebModuleClass names Create, through which modules are
 * made.
 */
#include "Ixar_WM.h"

TWebModuleClass WebModuleClass = {u"TWebModule1", &TWebModule1::Create};

TWebModule1::TWebModule1() {
  DefaultHandler = AddAction("DefaultHandler");
  // As the default, this action also takes requests nothing else matches.
  DefaultHandler->SetDefault(true);
  DefaultHandler->SetPathInfo("/");
  DefaultHandler->SetOnAction([this](TWebActionItem* Sender, TWebRequest& Request, TWebResponse& Response,
                                     bool& Handled) { WebModule1DefaultHandlerAction(Sender, Request, Response, Handled); });

  HTTPSoapInvoker1.Converter.Options = soSendMultiRefObj | soTryAllSchema | soUTF8InHeader;

  // The dispatcher hands each matched request to this invoker.
  HTTPSoapDispatcher1.Dispatcher = &HTTPSoapInvoker1;
  HTTPSoapDispatcher1.WebDispatch.PathInfo = "soap*";
  AddDispatcher(&HTTPSoapDispatcher1);

  WSDLHTMLPublish1.WebDispatch.MethodType = mtAny;
  WSDLHTMLPublish1.WebDispatch.PathInfo = "wsdl*";
  WSDLHTMLPublish1.PublishOptions = poUTF8ContentType;
  WSDLHTMLPublish1.TargetNamespace = "http://tempuri.org/";
  AddDispatcher(&WSDLHTMLPublish1);
}

TWebModule1::~TWebModule1() = default;

std::unique_ptr<TWebModule> TWebModule1::Create() { return std::make_unique<TWebModule1>(); }

void TWebModule1::WebModule1DefaultHandlerAction(TWebActionItem* Sender, TWebRequest& Request, TWebResponse& Response,
                                                 bool& Handled) {
  WSDLHTMLPublish1.ServiceInfo(Sender, Request, Response, Handled);
}
