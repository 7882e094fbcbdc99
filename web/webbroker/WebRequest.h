// One HTTP request as the web modules see it, and the response they fill.
//
// Header values, paths and bodies are bytes as they came over the wire (HTTP/1.1 header text is
// ASCII; the body's encoding is named by its content type).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The request methods a dispatch component or an action item can ask for.
enum TMethodType : uint8_t { mtAny, mtGet, mtPut, mtPost, mtHead };

// ASCII case-insensitive equality of header names and of the tokens in header values.
bool SameHeaderName(std::string_view A, std::string_view B);

class TWebRequest {
public:
  using THeaders = std::vector<std::pair<std::string, std::string>>;

  TWebRequest() = default;

  const std::string& Method() const { return FMethod; }
  // mtAny when the method is none of GET, PUT, POST and HEAD.
  TMethodType MethodType() const;
  // The path of the target without the query string, as sent.
  const std::string& PathInfo() const { return FPathInfo; }
  const std::string& Query() const { return FQuery; }
  // HTTP version as major * 10 + minor (11 for HTTP/1.1).
  unsigned ProtocolVersion() const { return FVersion; }
  const std::string& Content() const { return FContent; }
  // Hands the body over to a handler that reads it once, so that it can free it when it is
  // read; the request's content is empty from then on.
  std::string TakeContent() {
    std::string Taken;
    Taken.swap(FContent);
    return Taken;
  }
  // The value of the first header with that name (letter case ignored); empty when absent.
  std::string GetFieldByName(std::string_view Name) const;
  // The same without a copy: a view of the request's own head, valid while the request lives
  // and no header is added to it.
  std::string_view FieldByName(std::string_view Name) const;
  bool HasField(std::string_view Name) const;
  std::string Host() const { return GetFieldByName("Host"); }
  std::string ContentType() const { return GetFieldByName("Content-Type"); }
  // The local address (without brackets) and port the request came to, and the peer's address.
  const std::string& LocalAddr() const {
    LookUpAddresses();
    return FLocalAddr;
  }
  uint16_t ServerPort() const {
    LookUpAddresses();
    return FServerPort;
  }
  const std::string& RemoteAddr() const {
    LookUpAddresses();
    return FRemoteAddr;
  }

  // Filled by the HTTP server.
  void SetMethod(std::string V) { FMethod = std::move(V); }
  // Splits a request target into path and query.
  void SetTarget(std::string_view Target);
  void SetProtocolVersion(unsigned V) { FVersion = V; }
  void SetContent(std::string V) { FContent = std::move(V); }
  // The header fields as one text: each field "Name:Value" and CR LF, the name a token and the
  // value without the blanks around it. One text rather than a string pair per field keeps a
  // head of thousands of small fields within its own size.
  void SetFields(std::string V) { FFields = std::move(V); }
  // Appends one field to that text.
  void AddHeader(std::string_view Name, std::string_view Value);
  // The server looks the addresses up when they are first asked for (most requests never need
  // them, and each is a system call). The lookup is called on the thread that handles the
  // request, while it is handled.
  using TAddressLookup = std::function<void(std::string& LocalAddr, uint16_t& LocalPort, std::string& RemoteAddr)>;
  void SetAddressLookup(TAddressLookup V) { FAddressLookup = std::move(V); }

private:
  std::string FMethod;
  std::string FPathInfo;
  std::string FQuery;
  unsigned FVersion = 11;
  std::string FContent;
  std::string FFields;
  // The value of the first field with that name; false when there is none.
  bool FindField(std::string_view Name, std::string_view& Value) const;
  void LookUpAddresses() const {
    if (!FAddressLookup) return;
    const TAddressLookup Lookup = std::move(FAddressLookup);
    FAddressLookup = nullptr;
    Lookup(FLocalAddr, FServerPort, FRemoteAddr);
  }

  mutable std::string FLocalAddr;
  mutable uint16_t FServerPort = 0;
  mutable std::string FRemoteAddr;
  mutable TAddressLookup FAddressLookup;
};

class TWebResponse {
public:
  int StatusCode() const { return FStatusCode; }
  void SetStatusCode(int V) { FStatusCode = V; }
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(std::string V) { FContentType = std::move(V); }
  const std::string& Content() const { return FContent; }
  void SetContent(std::string V) { FContent = std::move(V); }
  // Extra response headers (Content-Type and Content-Length are set by the server).
  const TWebRequest::THeaders& CustomHeaders() const { return FCustomHeaders; }
  void SetCustomHeader(std::string Name, std::string Value);
  // Back to a fresh 200 response without content.
  void Clear();

private:
  int FStatusCode = 200;
  std::string FContentType = "text/html";
  std::string FContent;
  TWebRequest::THeaders FCustomHeaders;
};
