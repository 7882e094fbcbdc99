// SOAP 1.1 envelopes of RPC-style calls with SOAP encoding: reading a request and writing a
// response or a fault. Both go through the XML library's document model.
#pragma once

#include <cstdint>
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

// Reads a request envelope. Its encoding is found as the XML library finds it: a byte-order mark,
// the zero bytes of UTF-16 or UTF-32, or the encoding named in the XML declaration. A body that
// says nothing of its encoding is read in the charset of AContentType (the request's Content-Type
// header) when the library knows that name, else in UTF-8. Raises ESOAPRequestError when the
// bytes cannot be decoded, the text is not XML, is not a SOAP 1.1 envelope or has no operation
// element in its body.
TSoapRequest ReadSoapRequest(std::string_view AContent, std::string_view AContentType = {});

// The code page with which ReadSoapRequest reads a body: 9998 (the XML library's detection) when
// the body names its encoding by a mark, its zero bytes or its declaration; otherwise the code
// page of the Content-Type charset, or 65001.
int32_t SoapRequestCodePage(std::string_view AContent, std::string_view AContentType);

// The charset parameter of a Content-Type header value, quotes removed; empty without one.
std::string ContentTypeCharset(std::string_view AContentType);

// Text with every character that XML 1.0 does not allow in a document (the C0 controls other
// than TAB, LF and CR, U+FFFE, U+FFFF and a surrogate that is not part of a pair) replaced by
// U+FFFD. Not even a character reference may stand for such a character.
std::u16string XmlAllowedText(std::u16string AText);

// The response envelope of a call: the element "<operation>Response" in the interface's
// namespace, holding "return" and then the out parameters. UTF-8 bytes; every CR of a string
// value is written as the character reference &#13;, so that the client gets it back; a
// character that XML 1.0 cannot carry is sent as U+FFFD (XmlAllowedText). The call's strings are
// moved into the envelope, so that a long answer is not held twice.
std::string WriteSoapResponse(const std::u16string& ANamespace, const TIntfMethEntry& AMethod, TSoapCall ACall);

// A fault envelope with faultcode SOAP-ENV:Server and the fault string, in which a character that
// XML 1.0 cannot carry (for example one quoted from the client's request) is sent as U+FFFD.
std::string WriteSoapFault(const std::u16string& AFaultString);

// Conversions of the wire types; Parse raises ESOAPRequestError naming the parameter.
TSoapValue ParseSoapValue(TSoapType AType, std::u16string_view AText, std::u16string_view AParamName);
std::u16string SoapValueText(const TSoapValue& AValue);
// The XML schema type name, "xsd:" + local name.
const char16_t* SoapTypeName(TSoapType AType);
