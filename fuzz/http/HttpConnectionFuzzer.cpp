// Serves one HTTP connection from memory: a client's byte stream, cut into receives and at times
// repeated into a flood, as fuzz/support/HttpFuzzStream.h describes. The handler answers every
// request 200 with a short text. Whatever the bytes, the connection sends complete HTTP/1.x
// responses (checked there), and no request reaches the handler with a body over
// HttpMaxContentSize. libFuzzer's -malloc_limit_mb (scripts/fuzz.sh) makes a connection whose
// buffers grow with what it receives a finding.
#include <cstdint>
#include <string>

#include "HttpConnection.h"
#include "support/HttpFuzzStream.h"

const char* const fuzz::FuzzerName = "http";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::TResponseChecker Checker;
  const THTTPRequestHandler Handler = [&Checker](TWebRequest& Request, TWebResponse& Response) {
    if (Request.Content().size() > HttpMaxContentSize)
      fuzz::Fail("the handler got a body of " + std::to_string(Request.Content().size()) + " bytes");
    Checker.Requests.push_back({Request.Method(), 200});
    Response.SetContent(Request.Method() + " " + Request.PathInfo() + " " + Request.Host() + " " +
                        std::to_string(Request.Content().size()));
  };
  fuzz::ServeFuzzedConnection(Data, Size, Checker, Handler);
  return 0;
}
