// The service's whole request path in one process: an HTTP connection fed a client's byte stream
// from memory (fuzz/support/HttpFuzzStream.h: pieces of every size, at times a flood), the
// process's web request handler with the service's web module, the SOAP runtime and the real
// IZoruNetLicenseInfo implementation over a file key store in a temporary folder (the shipped
// example keys and a few more). Beside the framing checks:
//   - every answer of the handler that is text/xml (SOAP answers, the WSDL) is well-formed for
//     a standard parser (libxml2); a SOAP envelope has a Body with one element: a Fault with a
//     faultcode and a faultstring when the status is 500, the operation's answer when it is 200;
//     a 500 in text/xml is always such a fault, and an XML document is always text/xml;
//   - handling any request (also the WSDL and the pages, whose cost is fixed) asks the heap for
//     at most 48 bytes per byte of its body or of the largest status document, 3 per byte of the
//     largest .ini, and 128 KiB beside it (fuzz/support/ServiceFuzz.h).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "support/HttpFuzzStream.h"
#include "support/ServiceFuzz.h"

const char* const fuzz::FuzzerName = "soap";

namespace {

using namespace fuzz;

std::string Utf16LE(std::string_view Ascii) {
  std::string Bytes = "\xFF\xFE";
  for (char C : Ascii) Bytes += std::string{C, '\0'};
  return Bytes;
}

// The shipped example keys, and beside them a status document in UTF-16 with its byte-order
// mark, one without an .ini and with escapes, the largest identifier, and an .ini without a
// status document. Gives the size of the largest status document and of the largest .ini.
std::pair<size_t, size_t> MakeKeys(const fs::path& Folder) {
  for (const auto& Entry : fs::directory_iterator(ZORU_EXAMPLE_KEYS))
    fs::copy_file(Entry.path(), Folder / Entry.path().filename());
  WriteFile(Folder / "2_7.c2v", Utf16LE("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<keystatus><key id=\"7\" "
                                        "kind=\"2\"><memory size=\"16\">0a1b</memory></key></keystatus>\r\n"));
  WriteFile(Folder / "2_7.ini", "[Key]\r\nKeyType=2\r\nNetType=5\r\nUserNumber=1\r\nKeyNumber=2\r\nCodePage=1200\r\n");
  WriteFile(Folder / "3_0.c2v", "<keystatus><key id=\"0\" kind=\"3\" note=\"&amp; &#13; &#x0b; ]]&gt;\"/></keystatus>");
  WriteFile(Folder / "6_18446744073709551615.c2v", "<?xml version=\"1.0\"?>\n<keystatus>\n<key/>\n</keystatus>\n");
  WriteFile(Folder / "6_18446744073709551615.ini", "[Key]\nKeyType=6\nProductionDate=1899-12-30\n");
  WriteFile(Folder / "1_1.ini", "[Key]\nKeyType=1\n");
  size_t Document = 0, Ini = 0;
  for (const auto& Entry : fs::directory_iterator(Folder)) {
    size_t& Largest = Entry.path().extension() == ".c2v" ? Document : Ini;
    Largest = std::max(Largest, size_t(Entry.file_size()));
  }
  return {Document, Ini};
}

size_t LargestDocument = 0, LargestIni = 0;

// What the handler answered: text/xml must be read by a standard parser, and SOAP envelopes
// must have the shape their status calls for.
void CheckAnswer(const TSeenRequest& Request, int Status, std::string_view Head, std::string_view Body) {
  const std::string ContentType = LowerCase(HeaderValue(Head, "content-type"));
  if (ContentType.rfind("text/xml", 0) != 0) {
    // SOAP answers and the WSDL begin with an XML declaration; the pages never do.
    if (Body.substr(0, 5) == "<?xml") Fail("an XML document answered as " + ContentType, Body);
    return;
  }
  if (Request.Method == "HEAD") return;
  const TXmlDocPtr Doc = ReadXml(Body, "libxml2 rejects a text/xml answer");
  const xmlNode* Root = xmlDocGetRootElement(Doc.get());
  if (!IsNamed(Root, "Envelope", SoapEnvelopeNamespace)) {
    if (Status == 500) Fail("a 500 in text/xml that is no SOAP envelope", Body);
    return;
  }
  const std::vector<const xmlNode*> Parts = ChildElements(Root);
  if (Parts.empty() || !IsNamed(Parts.back(), "Body", SoapEnvelopeNamespace))
    Fail("an envelope without a Body as its last element", Body);
  const std::vector<const xmlNode*> Answers = ChildElements(Parts.back());
  if (Answers.size() != 1) Fail("a Body with " + std::to_string(Answers.size()) + " elements", Body);
  const bool IsFault = IsNamed(Answers[0], "Fault", SoapEnvelopeNamespace);
  if (Status == 500) {
    if (!IsFault) Fail("a 500 whose Body holds no Fault", Body);
    const std::vector<const xmlNode*> Fields = ChildElements(Answers[0]);
    const auto Has = [&](std::string_view Name) {
      return std::any_of(Fields.begin(), Fields.end(), [&](const xmlNode* F) { return IsNamed(F, Name); });
    };
    if (!Has("faultcode") || !Has("faultstring")) Fail("a Fault without faultcode or faultstring", Body);
  } else if (Status == 200) {
    if (IsFault) Fail("a Fault answered 200", Body);
  } else {
    Fail("a SOAP envelope answered " + std::to_string(Status), Body);
  }
}

void Serve(std::string_view Input) {
  TResponseChecker Checker;
  Checker.OnAnswer = CheckAnswer;
  ServeFuzzedConnection(reinterpret_cast<const uint8_t*>(Input.data()), Input.size(), Checker,
                        WatchedHandler(Checker, LargestDocument, LargestIni));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path Keys = MakeTemporaryFolder();
  std::tie(LargestDocument, LargestIni) = MakeKeys(Keys);
  StartService(Keys);
  // One request of each kind before the first input, so that what the process makes once (the
  // web module of the pool, the WSDL's description, the library's version) is not counted
  // against an input.
  Serve(std::string(WholeReceives) + "GET / HTTP/1.1\r\nHost: h\r\n\r\nGET /wsdl HTTP/1.1\r\nHost: h\r\n\r\n" +
        "GET /wsdl/IZoruNetLicenseInfo HTTP/1.1\r\nHost: h\r\n\r\n" +
        SoapPost("ReadC2V", "<KeyType>2</KeyType><KeyID>1234567890</KeyID>") + SoapPost("ReadDriverInfo", ""));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Serve(std::string_view(reinterpret_cast<const char*>(Data), Size));
  return 0;
}
