/*
 * Matches paths against wildcard masks and methods against wanted ones, and routes a request
 * through a module's action items and dispatch components. HandleRequest wraps Dispatch: an
 * untaken request gets a fresh 404 page, any other exception a 500 page, and std::bad_alloc is
 * rethrown unchanged.
 */
#include "WebModule.h"

#include <exception>
#include <new>

namespace {

char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

bool MatchFrom(std::string_view M, std::string_view S) {
  // Iterative wildcard match with backtracking to the last "*".
  size_t Mi = 0, Si = 0, StarM = std::string_view::npos, StarS = 0;
  // Example: mask "/a*c", path "/abbc": the star is recorded after "/a". "c" fails on each "b", so
  // the star takes one more unit each time until "c" matches the last unit and the mask is used
  // up.
  while (Si < S.size()) {
    if (Mi < M.size() && M[Mi] == '*') {
      StarM = Mi++;
      StarS = Si;
    } else if (Mi < M.size() && (M[Mi] == '?' || LowerAscii(M[Mi]) == LowerAscii(S[Si]))) {
      ++Mi;
      ++Si;
    } else if (StarM != std::string_view::npos) {
      Mi = StarM + 1;
      Si = ++StarS;
    } else {
      return false;
    }
  }
  while (Mi < M.size() && M[Mi] == '*') ++Mi;
  return Mi == M.size();
}

void InternalServerError(TWebResponse& Response) {
  Response.Clear();
  Response.SetStatusCode(500);
  Response.SetContentType("text/html; charset=utf-8");
  Response.SetContent(
      "<!DOCTYPE html>\r\n<html><head><title>500 Internal Server Error</title></head>"
      "<body><h1>Internal Server Error</h1><p>The request could not be completed.</p></body></html>\r\n");
}

}  // namespace

bool WebPathMatches(std::string_view Mask, std::string_view Path) {
  // An empty mask takes every path, so an item without PathInfo catches every request of its
  // method in the first pass.
  if (Mask.empty()) return true;
  if (Mask.front() != '/') {
    std::string WithSlash = "/";
    WithSlash += Mask;
    return MatchFrom(WithSlash, Path);
  }
  return MatchFrom(Mask, Path);
}

// A request whose method maps to mtAny, such as DELETE, is taken only by handlers that want mtAny.
bool WebMethodMatches(TMethodType AWanted, TMethodType AGiven) { return AWanted == mtAny || AWanted == AGiven; }

bool TWebActionItem::DispatchAction(TWebRequest& Request, TWebResponse& Response) {
  // A handler declines by setting Handled to false. Without a handler the item never takes the
  // request, and Dispatch goes on to the next candidate.
  bool Handled = true;
  if (FOnAction) FOnAction(this, Request, Response, Handled);
  else Handled = false;
  return Handled;
}

TWebModule::TWebModule() = default;
TWebModule::~TWebModule() = default;

TWebActionItem* TWebModule::AddAction(std::string AName) {
  FActions.push_back(std::make_unique<TWebActionItem>(std::move(AName)));
  return FActions.back().get();
}

bool TWebModule::Dispatch(TWebRequest& Request, TWebResponse& Response) {
  const TMethodType Method = Request.MethodType();
  for (const auto& A : FActions)
    if (A->Enabled() && WebMethodMatches(A->MethodType(), Method) && WebPathMatches(A->PathInfo(), Request.PathInfo()) &&
        A->DispatchAction(Request, Response))
      return true;
  for (IWebDispatch* D : FDispatchList)
    if (WebMethodMatches(D->DispatchMethodType(), Method) && WebPathMatches(D->DispatchMask(), Request.PathInfo()) &&
        D->DispatchRequest(this, Request, Response))
      return true;
  // This pass looks at neither the method nor the path.
  for (const auto& A : FActions)
    if (A->Default() && A->Enabled() && A->DispatchAction(Request, Response)) return true;
  return false;
}

void TWebModule::HandleRequest(TWebRequest& Request, TWebResponse& Response) {
  try {
    if (!Dispatch(Request, Response)) {
      // Clear drops whatever declining handlers wrote into the response before the 404 page
      // replaces it.
      Response.Clear();
      Response.SetStatusCode(404);
      Response.SetContentType("text/html; charset=utf-8");
      Response.SetContent("<!DOCTYPE html>\r\n<html><head><title>404 Not Found</title></head>"
                          "<body><h1>Not Found</h1></body></html>\r\n");
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: the HTTP server answers 503 and ends the connection; an error page built
    // here would need memory too.
    throw;
  } catch (...) {
    InternalServerError(Response);
  }
}
