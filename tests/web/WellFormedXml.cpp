/*
 * Checks with libxml2, when built with it, that a text parses as an XML document from memory with
 * network access off and diagnostics unprinted. A failure reports libxml2's last error and the
 * text. Without libxml2 the check always passes.
 */
#include "WellFormedXml.h"

#ifdef ZORU_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

::testing::AssertionResult IsWellFormedXml(const std::string& Utf8OrMarked) {
  // No network, no entity expansion beyond the predefined ones, errors collected, not printed.
  xmlResetLastError();
  xmlDocPtr Doc = xmlReadMemory(Utf8OrMarked.data(), int(Utf8OrMarked.size()), "answer.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (Doc != nullptr) {
    xmlFreeDoc(Doc);
    return ::testing::AssertionSuccess();
  }
  // The last error was reset before parsing, so it belongs to this parse; it can be null.
  const xmlError* Error = xmlGetLastError();
  return ::testing::AssertionFailure() << "libxml2 rejects the text"
                                       << (Error && Error->message ? std::string(": ") + Error->message : std::string())
                                       << "\n" << Utf8OrMarked;
}

#else

::testing::AssertionResult IsWellFormedXml(const std::string&) { return ::testing::AssertionSuccess(); }

#endif
