// SOAP 1.1 envelopes of RPC-style calls with SOAP encoding: reading a request and writing a
// response or a fault. Both go through the XML library's document model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "InvokeRegistry.h"
#include "runtime/Exceptions.h"

class TXmlElement;
class TXmlSimpleFile;

// A request that cannot be taken as it was sent: its message is the fault string, and the fault
// blames the client.
ZORU_DECLARE_EXCEPTION(ESOAPRequestError, Exception)

// Whom a fault blames. Client: the request itself is at fault (it names no interface or
// operation of the service, its envelope cannot be read, a parameter is missing or out of
// range) and sending it again unchanged fails again. Server: the service could not answer a
// request that may well be right.
enum class TSoapFaultCode { Client, Server };

inline constexpr char16_t SoapEnvelopeNamespace[] = u"http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char16_t SoapEncodingNamespace[] = u"http://schemas.xmlsoap.org/soap/encoding/";

// The operation element of a request's body, in the envelope as read. The parameters are read
// from the envelope when they are asked for, not copied beside it; the request holds the
// envelope's model until it is freed.
class TSoapRequest {
public:
  TSoapRequest();
  TSoapRequest(TSoapRequest&&) noexcept;
  ~TSoapRequest();

  std::u16string OperationNamespace;
  std::u16string OperationName;  // local name

  // The text of the first parameter element of that local name whose value can be read; a
  // parameter marked xsi:nil="true" is passed over, and a multi-reference parameter
  // (href="#id") is resolved. Nothing when no such element has a value; when one of them has
  // a value that is not a simple value or a reference that does not resolve, and none has a
  // value, raises ESOAPRequestError with the reason of the first of them.
  std::optional<std::u16string> FindParam(std::u16string_view AName) const;

private:
  friend TSoapRequest ReadSoapRequest(std::string_view AContent, std::string_view AContentType);
  // An element of the body that has an id, and the last search (FindParam) that judged its
  // value.
  struct TIdEntry {
    std::u16string_view Id;
    const TXmlElement* Element;
    uint32_t JudgedIn;
  };
  TIdEntry* Dereference(const TXmlElement& AParam) const;
  TIdEntry* ElementWithId(std::u16string_view AnId) const;
  void IndexIds() const;

  std::unique_ptr<TXmlSimpleFile> FEnvelope;
  const TXmlElement* FBody = nullptr;
  const TXmlElement* FOperation = nullptr;
  // The body's elements that have an id, by id, once a reference has been followed.
  mutable std::vector<TIdEntry> FIds;
  mutable uint32_t FSearches = 0;
  mutable bool FIdsIndexed = false;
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

// A fault envelope with faultcode SOAP-ENV:Client or SOAP-ENV:Server and the fault string, in
// which a character that XML 1.0 cannot carry (for example one quoted from the client's request)
// is sent as U+FFFD.
std::string WriteSoapFault(TSoapFaultCode ACode, const std::u16string& AFaultString);

// Conversions of the wire types; Parse raises ESOAPRequestError naming the parameter.
TSoapValue ParseSoapValue(TSoapType AType, std::u16string_view AText, std::u16string_view AParamName);
std::u16string SoapValueText(const TSoapValue& AValue);
// The XML schema type name, "xsd:" + local name.
const char16_t* SoapTypeName(TSoapType AType);
