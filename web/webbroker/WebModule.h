// Web modules: a module holds action items and dispatch components and routes one request at a
// time to them by path mask and request method.
//
// Routing of a request (HandleRequest):
//   1. the enabled action items whose method and path mask match, in order, until one handles;
//   2. the dispatch components whose method and path mask match, in order, until one handles;
//   3. the default action item, whatever the path.
// Masks are matched against the request path with a leading slash ("soap*" as "/soap*"); "*"
// stands for any run of characters, "?" for one; ASCII letter case is ignored.
// An exception that escapes a handler is answered with HTTP 500 and a page that does not show
// its text; a failed allocation (std::bad_alloc) passes on to the HTTP server, which answers it
// with 503 and ends the connection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "WebRequest.h"

class TWebModule;
class TWebActionItem;

// True when Path matches Mask (see above; the mask gets a leading slash when it has none).
bool WebPathMatches(std::string_view Mask, std::string_view Path);
// True when a handler for AWanted takes a request of method AGiven.
bool WebMethodMatches(TMethodType AWanted, TMethodType AGiven);

using THTTPMethodEvent =
    std::function<void(TWebActionItem* Sender, TWebRequest& Request, TWebResponse& Response, bool& Handled)>;

class TWebActionItem {
public:
  explicit TWebActionItem(std::string AName) : FName(std::move(AName)) {}

  const std::string& Name() const { return FName; }
  bool Default() const { return FDefault; }
  void SetDefault(bool V) { FDefault = V; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool V) { FEnabled = V; }
  const std::string& PathInfo() const { return FPathInfo; }
  void SetPathInfo(std::string V) { FPathInfo = std::move(V); }
  TMethodType MethodType() const { return FMethodType; }
  void SetMethodType(TMethodType V) { FMethodType = V; }
  void SetOnAction(THTTPMethodEvent V) { FOnAction = std::move(V); }

  // Runs OnAction; Handled starts true, as a handler that is called normally takes the request.
  bool DispatchAction(TWebRequest& Request, TWebResponse& Response);

private:
  std::string FName;
  bool FDefault = false;
  bool FEnabled = true;
  std::string FPathInfo;
  TMethodType FMethodType = mtAny;
  THTTPMethodEvent FOnAction;
};

// The routing settings of a dispatch component.
struct TWebDispatch {
  TMethodType MethodType = mtAny;
  std::string PathInfo;
};

// A component that a web module hands requests to by path mask and method.
class IWebDispatch {
public:
  virtual ~IWebDispatch() = default;
  virtual TMethodType DispatchMethodType() const = 0;
  virtual std::string DispatchMask() const = 0;
  // Answers the request; false when it did not take it.
  virtual bool DispatchRequest(TWebModule* Sender, TWebRequest& Request, TWebResponse& Response) = 0;
};

class TWebModule {
public:
  TWebModule();
  virtual ~TWebModule();
  TWebModule(const TWebModule&) = delete;
  TWebModule& operator=(const TWebModule&) = delete;

  // Adds an action item that the module owns.
  TWebActionItem* AddAction(std::string AName);
  const std::vector<std::unique_ptr<TWebActionItem>>& Actions() const { return FActions; }
  // Registers a dispatch component; the caller keeps it alive as long as the module.
  void AddDispatcher(IWebDispatch* ADispatch) { FDispatchList.push_back(ADispatch); }

  // Routes the request; answers it (404 when nothing takes it) unless memory runs out.
  void HandleRequest(TWebRequest& Request, TWebResponse& Response);

private:
  bool Dispatch(TWebRequest& Request, TWebResponse& Response);

  std::vector<std::unique_ptr<TWebActionItem>> FActions;
  std::vector<IWebDispatch*> FDispatchList;
};
