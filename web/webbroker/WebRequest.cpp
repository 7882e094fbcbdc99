/*
 * Compares header names ignoring ASCII case, maps method text to TMethodType, and looks header
 * fields up in the request's single CR LF-separated field text. It also splits a target into path
 * and query, and keeps response custom headers unique by name.
 */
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
  // The comparison is case-sensitive, so "get" gives mtAny.
  if (FMethod == "GET") return mtGet;
  if (FMethod == "PUT") return mtPut;
  if (FMethod == "POST") return mtPost;
  if (FMethod == "HEAD") return mtHead;
  return mtAny;
}

bool TWebRequest::FindField(std::string_view Name, std::string_view& Value) const {
  const std::string_view All(FFields);
  // Example: "Host:a\r\nAccept:b\r\n" yields the line "Host:a" (Start 0, End 6), then "Accept:b"
  // from Start 8. Start 18 then equals the size and ends the walk.
  for (size_t Start = 0; Start < All.size();) {
    size_t End = All.find("\r\n", Start);
    if (End == std::string_view::npos) End = All.size();
    const std::string_view Line = All.substr(Start, End - Start);
    // Lines without a colon are skipped. The name ends at the first colon, so a value may hold
    // colons.
    const size_t Colon = Line.find(':');
    if (Colon != std::string_view::npos && SameHeaderName(Line.substr(0, Colon), Name)) {
      Value = Line.substr(Colon + 1);
      return true;
    }
    Start = End + 2;
  }
  return false;
}

std::string TWebRequest::GetFieldByName(std::string_view Name) const { return std::string(FieldByName(Name)); }

std::string_view TWebRequest::FieldByName(std::string_view Name) const {
  std::string_view Value;
  return FindField(Name, Value) ? Value : std::string_view();
}

bool TWebRequest::HasField(std::string_view Name) const {
  std::string_view Value;
  return FindField(Name, Value);
}

void TWebRequest::AddHeader(std::string_view Name, std::string_view Value) {
  FFields.append(Name).append(1, ':').append(Value).append("\r\n");
}

void TWebRequest::SetTarget(std::string_view Target) {
  const size_t Q = Target.find('?');
  // Only the first "?" splits: "/a?b?c" gives path "/a" and query "b?c". With no "?", the query is
  // empty.
  FPathInfo = std::string(Target.substr(0, Q));
  FQuery = Q == std::string_view::npos ? std::string() : std::string(Target.substr(Q + 1));
}

void TWebResponse::SetCustomHeader(std::string Name, std::string Value) {
  // An existing name keeps its spelling and its place; only its value changes.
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
