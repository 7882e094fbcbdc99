// A key's two files as the file key store reads them, through ReadC2V. The input is the key's
// kind (byte 0: its value modulo 8, so 7 is a kind the store does not serve), then the .ini's
// bytes, a line "--c2v--", and the status document's bytes; without that line there is no .ini
// and the rest is the status document. Both files are written to a temporary folder under the
// key's name, and the key is asked for twice: with ReadC2V of the real implementation, and with
// a ReadC2V request served by the service's web module on an in-memory connection. Checks:
//   - ReadC2V answers true with a document whose root's last element is "zoru", or false with
//     "Error reading info." or "Exception <class>:..."; when a standard parser (libxml2) reads
//     the status document, it reads the document that ReadC2V gives too (what the service
//     hands over as it got it, an XML declaration of a version that libxml2 does not know, say,
//     is the key's own);
//   - the SOAP answer is well-formed, and its result and string are the direct call's, to the
//     character, once the parser has undone the escapes;
//   - the answer is at most 10 times the status document and 1 KiB more, and the request asks
//     the heap for at most 48 bytes per byte of the document, 3 per byte of the .ini and 128 KiB
//     beside them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Ixar_Implementation.h"
#include "runtime/TextUtils.h"
#include "support/HttpFuzzStream.h"
#include "support/ServiceFuzz.h"

const char* const fuzz::FuzzerName = "keystore";

namespace {

using namespace fuzz;

constexpr std::string_view Separator = "\n--c2v--\n";
constexpr uint64_t KeyID = 4242;

fs::path Keys;

struct TAnswer {
  bool Seen = false;
  size_t Size = 0;  // head and body
  std::string Result, C2V;
};

// The ReadC2V answer's result and string, read by libxml2.
void ReadAnswer(std::string_view Body, TAnswer& Answer) {
  const TXmlDocPtr Doc = ReadXml(Body, "libxml2 rejects the ReadC2V answer");
  const xmlNode* Root = xmlDocGetRootElement(Doc.get());
  const std::vector<const xmlNode*> Parts = ChildElements(Root);
  if (Parts.empty()) Fail("an answer without a Body", Body);
  const std::vector<const xmlNode*> Answers = ChildElements(Parts.back());
  if (Answers.size() != 1 || !IsNamed(Answers[0], "ReadC2VResponse", ServiceNamespace))
    Fail("an answer that is not ReadC2V's", Body);
  for (const xmlNode* Field : ChildElements(Answers[0])) {
    if (IsNamed(Field, "return")) Answer.Result = TextOf(Field);
    if (IsNamed(Field, "C2V")) Answer.C2V = TextOf(Field);
  }
}

TAnswer AskThroughTheWebModule(uint16_t Kind, size_t DocumentSize, size_t IniSize) {
  TResponseChecker Checker;
  TAnswer Answer;
  Checker.OnAnswer = [&Answer](const TSeenRequest&, int Status, std::string_view Head, std::string_view Body) {
    if (Status != 200) Fail("ReadC2V answered " + std::to_string(Status), Body);
    Answer.Seen = true;
    Answer.Size = Head.size() + 2 + Body.size();
    ReadAnswer(Body, Answer);
  };
  const std::string Input =
      std::string(WholeReceives) +
      SoapPost("ReadC2V", "<KeyType>" + std::to_string(Kind) + "</KeyType><KeyID>" + std::to_string(KeyID) + "</KeyID>");
  ServeFuzzedConnection(reinterpret_cast<const uint8_t*>(Input.data()), Input.size(), Checker,
                        WatchedHandler(Checker, DocumentSize, IniSize));
  if (!Answer.Seen) Fail("no answer to ReadC2V");
  return Answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Keys = MakeTemporaryFolder();
  StartService(Keys);
  // The web module of the pool is made once, before the first input.
  for (uint16_t Kind = 0; Kind < 8; ++Kind) AskThroughTheWebModule(Kind, 0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint16_t Kind = Data[0] % 8;
  const std::string_view Files(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  const size_t At = Files.find(Separator);
  const std::string_view Document = At == std::string_view::npos ? Files : Files.substr(At + Separator.size());
  const std::string Name = std::to_string(Kind) + "_" + std::to_string(KeyID);
  std::error_code Ignored;
  fs::remove(Keys / (Name + ".ini"), Ignored);
  if (At != std::string_view::npos) WriteFile(Keys / (Name + ".ini"), Files.substr(0, At));
  WriteFile(Keys / (Name + ".c2v"), Document);

  std::u16string C2V;
  const bool Result = TZoruNetLicenseInfo().ReadC2V(Kind, KeyID, C2V);
  const std::string Text = Utf16ToUtf8(C2V);
  if (Result && TryReadXml(Document)) {
    const TXmlDocPtr Doc = ReadXml(Text, "libxml2 reads the status document but not what ReadC2V gives", true);
    const std::vector<const xmlNode*> Children = ChildElements(xmlDocGetRootElement(Doc.get()));
    if (Children.empty() || !IsNamed(Children.back(), "zoru")) Fail("no zoru element last in the root", Text);
  } else if (Result) {
    if (Text.find("<zoru ") == std::string::npos) Fail("no zoru element", Text);
  } else if (C2V != LicErrorReadingInfo && C2V.rfind(u"Exception ", 0) != 0) {
    Fail("ReadC2V is false with an unexpected text", Text);
  }

  const size_t IniSize = At == std::string_view::npos ? 0 : At;
  const TAnswer Answer = AskThroughTheWebModule(Kind, Document.size(), IniSize);
  if (Answer.Result != (Result ? "true" : "false") || Answer.C2V != Text)
    Fail("the SOAP answer (" + Answer.Result + ") differs from the call (" + (Result ? "true" : "false") +
             "); its string:\n" + Shown(Answer.C2V) + "\n---- the call's",
         Text);
  const size_t AnswerBound = 10 * Document.size() + 1024;
  if (Answer.Size > AnswerBound)
    Fail("an answer of " + std::to_string(Answer.Size) + " bytes to a document of " + std::to_string(Document.size()));
  return 0;
}
