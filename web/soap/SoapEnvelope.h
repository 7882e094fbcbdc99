// SOAP 1.1 envelopes of RPC-style calls with SOAP encoding: reading a request and writing a
// response or a fault. Both go through the XML library's document model.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "InvokeRegistry.h"
#include "runtime/Exceptions.h"

// A request that cannot be taken: its message is the fault string.
ZORU_DECLARE_EXCEPTION(ESOAPRequestError, Exception)

inline constexpr char16_t SoapEnvelopeNamespace[] = u"http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char16_t SoapEncodingNamespace[] = u"http://schemas.xmlsoap.org/soap/encoding/";

// The operation element of a request's body.
struct TSoapRequest {
  std::u16string OperationNamespace;
  std::u16string OperationName;  // local name
  // Its parameter elements by local name, each with its text as read; a
  // parameter marked xsi:nil="true" is left out. Multi-reference parameters (href="#id") are
  // resolved.
  std::vector<std::pair<std::u16string, std::u16string>> Params;
  // Parameter elements whose value is not a simple value or whose reference does not resolve,
  // with the reason.
  std::vector<std::pair<std::u16string, std::u16string>> Unreadable;

  // The text of a parameter; null when it is absent or nil. A parameter listed as unreadable
  // raises ESOAPRequestError with its reason.
  const std::u16string* FindParam(std::u16string_view AName) const;
};

// Reads a request envelope (UTF-8 bytes, an optional byte-order mark). Raises ESOAPRequestError
// when the text is not XML, is not a SOAP 1.1 envelope or has no operation element in its body.
TSoapRequest ReadSoapRequest(std::string_view AContent);

// The response envelope of a call: the element "<operation>Response" in the interface's
// namespace, holding "return" and then the out parameters. UTF-8 bytes; every CR of a string
// value is written as the character reference &#13;, so that the client gets it back.
std::string WriteSoapResponse(const std::u16string& ANamespace, const TIntfMethEntry& AMethod, const TSoapCall& ACall);

// A fault envelope with faultcode SOAP-ENV:Server and the fault string.
std::string WriteSoapFault(const std::u16string& AFaultString);

// Conversions of the wire types; Parse raises ESOAPRequestError naming the parameter.
TSoapValue ParseSoapValue(TSoapType AType, std::u16string_view AText, std::u16string_view AParamName);
std::u16string SoapValueText(const TSoapValue& AValue);
// The XML schema type name, "xsd:" + local name.
const char16_t* SoapTypeName(TSoapType AType);
