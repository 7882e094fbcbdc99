// The process-wide web request handler: creates web modules of the class it is given, keeps a
// pool of them and lets each handle one request at a time.
//
// At most MaxConnections modules exist at a time. A request that finds every module busy waits
// for one up to ModuleWaitTimeout (the number of waiting requests is bounded by the HTTP
// server's connection cap); when none becomes free it is answered with 503 Service Unavailable.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "WebModule.h"
#include "WebRequest.h"
#include "runtime/SlimLock.h"

// A class reference for web modules: the class's name and how to create one.
struct TWebModuleClass {
  const char16_t* ClassName = nullptr;
  std::unique_ptr<TWebModule> (*Create)() = nullptr;
  explicit operator bool() const { return Create != nullptr; }
};

class TWebRequestHandler {
public:
  static constexpr int DefaultMaxConnections = 32;
  static constexpr std::chrono::milliseconds DefaultModuleWaitTimeout{5000};

  TWebRequestHandler() = default;
  ~TWebRequestHandler();
  TWebRequestHandler(const TWebRequestHandler&) = delete;
  TWebRequestHandler& operator=(const TWebRequestHandler&) = delete;

  // Set before requests arrive; modules of an earlier class are freed.
  void SetWebModuleClass(TWebModuleClass AClass);
  TWebModuleClass WebModuleClass() const;
  int MaxConnections() const;
  void SetMaxConnections(int V);
  void SetModuleWaitTimeout(std::chrono::milliseconds V);
  // Modules in use and modules in the pool.
  int ActiveCount() const;
  int InactiveCount() const;

  // Answers the request with a module of the pool. Throws nothing but a failed allocation
  // (std::bad_alloc), in the module or in making one, after the request's place has been given
  // back (and its module to the pool): the HTTP server answers that with 503 and ends the
  // connection.
  void HandleRequest(TWebRequest& Request, TWebResponse& Response);

private:
  std::unique_ptr<TWebModule> Acquire(unsigned& AGeneration);
  void Release(std::unique_ptr<TWebModule> AModule, unsigned AGeneration) noexcept;

  mutable TSlimMutex FLock;
  TSlimCondition FFreed;
  TWebModuleClass FClass;
  int FMaxConnections = DefaultMaxConnections;
  std::chrono::milliseconds FWaitTimeout = DefaultModuleWaitTimeout;
  int FActive = 0;
  unsigned FGeneration = 0;
  std::vector<std::unique_ptr<TWebModule>> FInactive;
};

// The process-wide handler, created on first use.
TWebRequestHandler* WebRequestHandler();
