// The SOAP invoker and the SOAP dispatcher component of a web module.
//
// The dispatcher takes POST requests whose path matches its mask and hands them to the invoker.
// The invoker binds the request to a registered interface by the SOAPAction header (the text
// before "#", quotes stripped, compared exactly with the interface's namespace) or, when that
// header is absent or empty, by the last segment of the path (compared exactly with the
// interface's name); it reads the envelope, converts the parameters, creates a fresh instance of
// the implementing class, calls the operation and writes the response. Whatever goes wrong is
// answered with a SOAP fault and HTTP status 500: faultcode SOAP-ENV:Client when the request's
// content is at fault (ESOAPRequestError), SOAP-ENV:Server for everything else. A failed
// allocation (std::bad_alloc) is the exception: it passes on to the HTTP server, which answers
// 503 and ends the connection.
#pragma once

#include <string>
#include <string_view>

#include "web/webbroker/WebModule.h"
#include "web/webbroker/WebRequest.h"

enum TSOAPConvertOption : unsigned {
  soSendMultiRefObj = 1u << 0,  // objects as separate multi-ref elements (no operation here sends objects)
  soTryAllSchema = 1u << 1,     // accept every version of the XML schema namespaces when reading
  soUTF8InHeader = 1u << 2,     // charset=utf-8 in the response's content type
};

struct TSOAPConverter {
  unsigned Options = 0;
};

class THTTPSoapInvoker {
public:
  TSOAPConverter Converter;

  // Answers one SOAP request; AContentType is the request's Content-Type header, whose charset
  // is used for a body that does not name its encoding itself. The body is freed as soon as it
  // has been read, and the envelope's model once the parameters have been taken from it: neither
  // is held while the operation runs.
  void DispatchSOAP(std::string_view APath, std::string_view ASoapAction, std::string AContent,
                    TWebResponse& AResponse, std::string_view AContentType = {}) const;

private:
  void Answer(TWebResponse& AResponse, int AStatus, std::string AContent) const;
};

class THTTPSoapDispatcher : public IWebDispatch {
public:
  THTTPSoapDispatcher();

  THTTPSoapInvoker* Dispatcher = nullptr;
  TWebDispatch WebDispatch;

  TMethodType DispatchMethodType() const override { return WebDispatch.MethodType; }
  std::string DispatchMask() const override { return WebDispatch.PathInfo; }
  bool DispatchRequest(TWebModule* Sender, TWebRequest& Request, TWebResponse& Response) override;
};
