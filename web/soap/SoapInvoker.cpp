#include "SoapInvoker.h"

#include <new>
#include <optional>

#include "InvokeRegistry.h"
#include "SoapEnvelope.h"
#include "runtime/TextUtils.h"

namespace {

std::u16string Quoted(std::u16string_view S) {
  constexpr size_t Max = 80;
  if (S.size() > Max) return u"\"" + std::u16string(S.substr(0, Max)) + u"...\"";
  return u"\"" + std::u16string(S) + u"\"";
}

// The field's value without the blanks and control characters around it (as the UTF-16 text's
// Trim takes them: each is one byte of UTF-8) and without the quotes around that.
std::string_view BareAction(std::string_view S) {
  while (!S.empty() && static_cast<unsigned char>(S.front()) <= ' ') S.remove_prefix(1);
  while (!S.empty() && static_cast<unsigned char>(S.back()) <= ' ') S.remove_suffix(1);
  if (S.size() >= 2 && S.front() == '"' && S.back() == '"') S = S.substr(1, S.size() - 2);
  return S;
}

// The SOAPAction is looked at where it stands in the request's head: only the namespace is
// converted, and the whole action only for a fault's text. A head of 16 KiB holds no copies of
// it beside the envelope.
const TInterfaceEntry& BindInterface(std::string_view APath, std::string_view ASoapAction) {
  const std::string_view Action = BareAction(ASoapAction);
  if (!Action.empty()) {
    {
      const std::u16string Ns = Utf8ToUtf16(Action.substr(0, Action.find('#')));
      if (const TInterfaceEntry* E = InvRegistry().FindByNamespace(Ns)) return *E;
    }
    throw ESOAPRequestError(u"No interface is registered for the SOAP action " + Quoted(Utf8ToUtf16(Action)));
  }
  std::string_view Path = APath;
  while (!Path.empty() && Path.back() == '/') Path.remove_suffix(1);
  const std::u16string Segment = Utf8ToUtf16(Path.substr(Path.rfind('/') + 1));
  if (const TInterfaceEntry* E = InvRegistry().FindByName(Segment)) return *E;
  throw ESOAPRequestError(u"No interface named " + Quoted(Segment) +
                          u" is registered (the request has no SOAP action)");
}

}  // namespace

void THTTPSoapInvoker::Answer(TWebResponse& AResponse, int AStatus, std::string AContent) const {
  AResponse.Clear();
  AResponse.SetStatusCode(AStatus);
  AResponse.SetContentType((Converter.Options & soUTF8InHeader) ? "text/xml; charset=utf-8" : "text/xml");
  AResponse.SetContent(std::move(AContent));
}

void THTTPSoapInvoker::DispatchSOAP(std::string_view APath, std::string_view ASoapAction, std::string AContent,
                                    TWebResponse& AResponse, std::string_view AContentType) const {
  std::u16string Fault;
  TSoapFaultCode Code = TSoapFaultCode::Server;
  try {
    const TInterfaceEntry& Intf = BindInterface(APath, ASoapAction);
    const TIntfMethEntry* Method = nullptr;
    TSoapCall Call;
    {
      const TSoapRequest Request = ReadSoapRequest(AContent, AContentType);
      std::string().swap(AContent);
      Method = Intf.FindMethod(Request.OperationName);
      if (!Method)
        throw ESOAPRequestError(u"No operation named " + Quoted(Request.OperationName) + u" in interface " +
                                Intf.PublishedName());
      Call.Params.resize(Method->Params.size());
      for (size_t I = 0; I < Method->Params.size(); ++I) {
        const TIntfParamEntry& P = Method->Params[I];
        if (P.Out) continue;
        const std::optional<std::u16string> Text = Request.FindParam(P.Name);
        if (!Text) throw ESOAPRequestError(u"Parameter " + Quoted(P.Name) + u" is missing");
        Call.Params[I] = ParseSoapValue(P.Type, *Text, P.Name);
      }
    }  // the envelope's model goes before the operation runs
    TInvokableInstance Instance = InvRegistry().CreateInstance(Intf);
    // The service's own set-up, not the request, is at fault here.
    if (!Instance) throw Exception(u"No class implements interface " + Intf.PublishedName());
    Method->Invoke(Instance.Intf(), Call);
    Answer(AResponse, 200, WriteSoapResponse(Intf.Namespace, *Method, std::move(Call)));
    return;
  } catch (const ESOAPRequestError& E) {
    Code = TSoapFaultCode::Client;
    Fault = E.Message();
  } catch (const Exception& E) {
    Fault = E.Message();
  } catch (const std::bad_alloc&) {
    // Out of memory: the HTTP server answers 503 and ends the connection. A fault envelope would
    // need memory too, and a 500 would tell the client that its call was wrong.
    throw;
  } catch (const std::exception& E) {
    Fault = u"Internal error: " + Utf8ToUtf16(E.what());
  }
  Answer(AResponse, 500, WriteSoapFault(Code, Fault));
}

THTTPSoapDispatcher::THTTPSoapDispatcher() {
  WebDispatch.MethodType = mtPost;
  WebDispatch.PathInfo = "soap*";
}

bool THTTPSoapDispatcher::DispatchRequest(TWebModule*, TWebRequest& Request, TWebResponse& Response) {
  if (!Dispatcher) return false;
  const std::string ContentType = Request.ContentType();
  Dispatcher->DispatchSOAP(Request.PathInfo(), Request.FieldByName("SOAPAction"), Request.TakeContent(), Response,
                           ContentType);
  return true;
}
