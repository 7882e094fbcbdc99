#include "WebRequest.h"

namespace {
char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }
}  // namespace

bool SameHeaderName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (LowerAscii(A[I]) != LowerAscii(B[I])) return false;
  return true;
}

TMethodType TWebRequest::MethodType() const {
  if (FMethod == "GET") return mtGet;
  if (FMethod == "PUT") return mtPut;
  if (FMethod == "POST") return mtPost;
  if (FMethod == "HEAD") return mtHead;
  return mtAny;
}

std::string TWebRequest::GetFieldByName(std::string_view Name) const {
  for (const auto& H : FHeaders)
    if (SameHeaderName(H.first, Name)) return H.second;
  return {};
}

bool TWebRequest::HasField(std::string_view Name) const {
  for (const auto& H : FHeaders)
    if (SameHeaderName(H.first, Name)) return true;
  return false;
}

void TWebRequest::SetTarget(std::string_view Target) {
  const size_t Q = Target.find('?');
  FPathInfo = std::string(Target.substr(0, Q));
  FQuery = Q == std::string_view::npos ? std::string() : std::string(Target.substr(Q + 1));
}

void TWebResponse::SetCustomHeader(std::string Name, std::string Value) {
  for (auto& H : FCustomHeaders)
    if (SameHeaderName(H.first, Name)) {
      H.second = std::move(Value);
      return;
    }
  FCustomHeaders.emplace_back(std::move(Name), std::move(Value));
}

void TWebResponse::Clear() {
  FStatusCode = 200;
  FContentType = "text/html";
  FContent.clear();
  FCustomHeaders.clear();
}
