// The web module with the real IZoruNetLicenseInfo implementation: what the operations answer
// reaches the client unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef ZORU_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "WebTestSupport.h"
#include "web/http/IdHTTPWebBrokerBridge.h"
#include "web/soap/InvokeRegistry.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class RealImplementationTest : public RealServerTest {};

TEST_F(RealImplementationTest, ReadDriverInfoAnswerArrivesUnchanged) {
  std::u16string Direct;
  const bool DirectResult = TZoruNetLicenseInfo().ReadDriverInfo(Direct);
  const THttpResult R = Call("ReadDriverInfo", {});
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(ElementText(R.Body, "return"), DirectResult ? "true" : "false");
  EXPECT_EQ(ElementText(R.Body, "Info"), ToU8(Direct));
}

TEST_F(RealImplementationTest, ReadC2VOfAKindNotServedIsFalseWithTheErrorText) {
  for (const char* Kind : {"7", "65535"}) {
    SCOPED_TRACE(Kind);
    const THttpResult R = Call("ReadC2V", {{"KeyType", Kind}, {"KeyID", "1"}});
    ASSERT_EQ(R.Status, 200) << R.Body;
    EXPECT_EQ(ElementText(R.Body, "return"), "false");
    EXPECT_EQ(ElementText(R.Body, "C2V"), "Error reading info.");
  }
}

TEST_F(RealImplementationTest, ReadC2VAnswerArrivesUnchanged) {
  std::u16string Direct;
  const bool DirectResult = TZoruNetLicenseInfo().ReadC2V(0, 1, Direct);
  const THttpResult R = Call("ReadC2V", {{"KeyType", "0"}, {"KeyID", "1"}});
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(ElementText(R.Body, "return"), DirectResult ? "true" : "false");
  EXPECT_EQ(ElementText(R.Body, "C2V"), ToU8(Direct));
}

#ifdef ZORU_HAVE_LIBXML2
// The owner's name as libxml2 reads it from the bytes of the text.
std::string OwnerReadFromBytes(const std::string& Utf8) {
  xmlDocPtr Doc = xmlReadMemory(Utf8.data(), int(Utf8.size()), "c2v.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!Doc) return "(not read)";
  std::string Name = "(no owner)";
  for (xmlNodePtr N = xmlDocGetRootElement(Doc)->children; N; N = N->next)
    if (N->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(N->name)) == "owner") {
      xmlChar* V = xmlGetProp(N, BAD_CAST "name");
      Name = V ? reinterpret_cast<const char*>(V) : "";
      xmlFree(V);
    }
  xmlFreeDoc(Doc);
  return Name;
}
#endif

// The string keeps the declaration of the document's own encoding although the caller gets
// characters: read as bytes it must lose that declaration first.
TEST_F(RealImplementationTest, TheC2VStringKeepsTheDeclarationOfTheKeysEncoding) {
  // A status document written in code page 1252 that says so in its declaration.
  SetLicKeyInfoComponent(std::make_shared<TFixedStatusKeys>(TLicAnsiText{
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<keystatus><owner name=\"Soci\xE9t\xE9 \x80\" /></keystatus>",
      1252}));
  const THttpResult R = Call("ReadC2V", {{"KeyType", "3"}, {"KeyID", "4242"}});
  SetLicKeyInfoComponent(nullptr);
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(ElementText(R.Body, "return"), "true");
  const std::string C2V = ElementText(R.Body, "C2V");
  const std::string Declaration = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>";
  ASSERT_THAT(C2V, StartsWith(Declaration));
  EXPECT_THAT(C2V, HasSubstr("<owner name=\"Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\" />"));
#ifdef ZORU_HAVE_LIBXML2
  // As it is, its UTF-8 is decoded as windows-1252: garbled.
  EXPECT_EQ(OwnerReadFromBytes(C2V), "Soci\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9 \xC3\xA2\xE2\x80\x9A\xC2\xAC");
  // Without the declaration's encoding, or with the declaration set to UTF-8, it reads right.
  const std::string Rest = C2V.substr(Declaration.size());
  for (const std::string& Head : {std::string("<?xml version=\"1.0\"?>"), std::string(""),
                                  std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>")}) {
    SCOPED_TRACE(Head);
    EXPECT_EQ(OwnerReadFromBytes(Head + Rest), "Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
  }
#endif
}

}  // namespace
