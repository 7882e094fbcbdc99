// What the fuzzers of the service's request path share: the service's start-up over a file key
// store in a temporary folder, the web request handler watched for the heap it asks for, and
// reading answers with a standard XML parser (libxml2).
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BsLibrary.h"
#include "HttpConnection.h"
#include "Ixar_Implementation.h"
#include "Ixar_Interface.h"
#include "Ixar_WM.h"
#include "LicKeyInfoEx.h"
#include "XmlLibrary.h"
#include "runtime/TextUtils.h"
#include "support/HeapPeak.h"
#include "support/HttpFuzzStream.h"
#include "web/webbroker/WebRequestHandler.h"

namespace fuzz {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& Path, std::string_view Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), std::streamsize(Bytes.size()));
  if (!Out) Fail("cannot write " + Path.string());
}

// A new folder in the system's temporary folder, removed with what it holds when the process
// exits.
inline fs::path MakeTemporaryFolder() {
  static std::vector<fs::path> Made;
  std::string Template = (fs::temp_directory_path() / (std::string("zoru-") + FuzzerName + "-fuzz-XXXXXX")).string();
  if (mkdtemp(Template.data()) == nullptr) Fail("cannot make a temporary folder");
  if (Made.empty())
    std::atexit([] {
      std::error_code Ignored;
      for (const fs::path& P : Made) fs::remove_all(P, Ignored);
    });
  Made.push_back(Template);
  return Made.back();
}

// libxml2 prints some errors (of encodings) whatever the parser's options say; the fuzzers judge
// its results, and its messages would only fill their logs.
inline void IgnoreLibxml2Message(void*, const char*, ...) {}

// The service as it starts, with its web module and the real implementation, its keys read from
// KeyFolder; the heap hooks installed.
inline void StartService(const fs::path& KeyFolder) {
  BsLibraryStartup();
  XmlLibraryStartup();
  Ixar_InterfaceStartup();
  Ixar_ImplementationStartup();
  WebRequestHandler()->SetWebModuleClass(WebModuleClass);
  SetLicKeyInfoComponent(std::make_shared<TLicFileKeyStore>(Utf8ToUtf16(KeyFolder.string())));
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, IgnoreLibxml2Message);
  InstallHeapHooks();
}

// A request's heap: at most HeapPerByte bytes per byte of its body or of the largest status
// document it may read, HeapPerIniByte per byte of the largest key .ini, and HeapBeside beside
// them (the bounds the README gives a SOAP request and a ReadC2V request), counted from what was
// held when the handler began.
constexpr int64_t HeapBeside = 128 * 1024;
constexpr int64_t HeapPerByte = 48;
constexpr int64_t HeapPerIniByte = 3;

// The process's web request handler, watched: the status it gives each request goes to Checker,
// and a request that asks the heap for more than its bound is a finding.
inline THTTPRequestHandler WatchedHandler(TResponseChecker& Checker, size_t LargestDocument, size_t LargestIni) {
  return [&Checker, LargestDocument, LargestIni](TWebRequest& Request, TWebResponse& Response) {
    const size_t BodySize = Request.Content().size();
    if (BodySize > HttpMaxContentSize) Fail("the handler got a body of " + std::to_string(BodySize) + " bytes");
    Checker.Requests.push_back({Request.Method(), -1});
    const int64_t Before = LiveHeapBytes();
    ResetPeakHeapBytes();
    WebRequestHandler()->HandleRequest(Request, Response);
    const int64_t Asked = PeakHeapBytes() - Before;
    const int64_t Bound =
        HeapPerByte * int64_t(std::max(BodySize, LargestDocument)) + HeapPerIniByte * int64_t(LargestIni) + HeapBeside;
    if (Asked > Bound)
      Fail(Request.Method() + " " + Request.PathInfo() + " with a body of " + std::to_string(BodySize) +
           " bytes asked the heap for " + std::to_string(Asked) + " bytes more, over its bound of " +
           std::to_string(Bound));
    Checker.Requests.back().Status = Response.StatusCode();
  };
}

using TXmlDocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// The text read by libxml2, or null when it cannot read it. IgnoreDeclaredEncoding reads the
// bytes as UTF-8 whatever their declaration says, as a client does with a string it has already
// decoded.
inline TXmlDocPtr TryReadXml(std::string_view Text, bool IgnoreDeclaredEncoding = false) {
  xmlResetLastError();
  return TXmlDocPtr(xmlReadMemory(Text.data(), int(Text.size()), "answer.xml", IgnoreDeclaredEncoding ? "UTF-8" : nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                      (IgnoreDeclaredEncoding ? XML_PARSE_IGNORE_ENC : 0)),
                    &xmlFreeDoc);
}

// The same, and a finding (What, the parser's message and the text) when it cannot read it.
inline TXmlDocPtr ReadXml(std::string_view Text, const std::string& What, bool IgnoreDeclaredEncoding = false) {
  TXmlDocPtr Doc = TryReadXml(Text, IgnoreDeclaredEncoding);
  if (!Doc) {
    const xmlError* Error = xmlGetLastError();
    Fail(What + ": " + (Error && Error->message ? Error->message : "libxml2 gives no reason"), Text);
  }
  return Doc;
}

inline bool IsNamed(const xmlNode* Node, std::string_view Name, std::string_view Namespace = {}) {
  if (Node == nullptr || Node->type != XML_ELEMENT_NODE || Name != reinterpret_cast<const char*>(Node->name))
    return false;
  if (Namespace.empty()) return true;
  return Node->ns != nullptr && Node->ns->href != nullptr && Namespace == reinterpret_cast<const char*>(Node->ns->href);
}

inline std::vector<const xmlNode*> ChildElements(const xmlNode* Node) {
  std::vector<const xmlNode*> Children;
  for (const xmlNode* C = Node->children; C != nullptr; C = C->next)
    if (C->type == XML_ELEMENT_NODE) Children.push_back(C);
  return Children;
}

inline std::string TextOf(const xmlNode* Node) {
  std::unique_ptr<xmlChar, void (*)(xmlChar*)> Text(xmlNodeGetContent(Node), [](xmlChar* P) { xmlFree(P); });
  return Text ? std::string(reinterpret_cast<const char*>(Text.get())) : std::string();
}

inline std::string LowerCase(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
  return R;
}

// The value of a header field in a response head (lines ending in CR LF), empty when missing.
inline std::string HeaderValue(std::string_view Head, std::string_view Name) {
  size_t Pos = Head.find("\r\n");
  while (Pos != std::string_view::npos && Pos + 2 < Head.size()) {
    const size_t Start = Pos + 2;
    Pos = Head.find("\r\n", Start);
    const std::string_view Line = Head.substr(Start, Pos - Start);
    const size_t Colon = Line.find(':');
    if (LowerCase(Line.substr(0, Colon)) != Name) continue;
    std::string_view Value = Line.substr(Colon + 1);
    while (!Value.empty() && (Value.front() == ' ' || Value.front() == '\t')) Value.remove_prefix(1);
    while (!Value.empty() && (Value.back() == ' ' || Value.back() == '\t')) Value.remove_suffix(1);
    return std::string(Value);
  }
  return {};
}

inline constexpr std::string_view SoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view ServiceNamespace = "urn:Ixar_Interface-IZoruNetLicenseInfo";

// A POST of an operation's envelope with its parameters (name, text), as an RPC/encoded client
// writes it, on a connection that stays open.
inline std::string SoapPost(std::string_view Operation, const std::string& Params) {
  const std::string Op(Operation), Ns(ServiceNamespace);
  const std::string Envelope = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" +
                               std::string(SoapEnvelopeNamespace) + "\"><SOAP-ENV:Body><ns1:" + Op + " xmlns:ns1=\"" +
                               Ns + "\">" + Params + "</ns1:" + Op + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return "POST /soap HTTP/1.1\r\nHost: h\r\nSOAPAction: \"" + Ns + "#" + Op + "\"\r\nContent-Length: " +
         std::to_string(Envelope.size()) + "\r\n\r\n" + Envelope;
}

// The header that ServeFuzzedConnection reads, for a stream handed out in whole receives.
inline constexpr std::string_view WholeReceives{"\x7f\xff\0\0", 4};

}  // namespace fuzz
