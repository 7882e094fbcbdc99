#include "WebRequestHandler.h"

#include <exception>
#include <new>

namespace {

void ServiceUnavailable(TWebResponse& Response) {
  Response.Clear();
  Response.SetStatusCode(503);
  Response.SetContentType("text/html; charset=utf-8");
  Response.SetCustomHeader("Retry-After", "1");
  Response.SetContent("<!DOCTYPE html>\r\n<html><head><title>503 Service Unavailable</title></head>"
                      "<body><h1>Service Unavailable</h1><p>Too many concurrent requests; try again later.</p>"
                      "</body></html>\r\n");
}

}  // namespace

TWebRequestHandler::~TWebRequestHandler() = default;

void TWebRequestHandler::SetWebModuleClass(TWebModuleClass AClass) {
  std::vector<std::unique_ptr<TWebModule>> Old;
  {
    std::lock_guard<TSlimMutex> G(FLock);
    FClass = AClass;
    ++FGeneration;
    Old.swap(FInactive);
  }
}

TWebModuleClass TWebRequestHandler::WebModuleClass() const {
  std::lock_guard<TSlimMutex> G(FLock);
  return FClass;
}

int TWebRequestHandler::MaxConnections() const {
  std::lock_guard<TSlimMutex> G(FLock);
  return FMaxConnections;
}

void TWebRequestHandler::SetMaxConnections(int V) {
  std::lock_guard<TSlimMutex> G(FLock);
  FMaxConnections = V < 1 ? 1 : V;
  FFreed.notify_all();
}

void TWebRequestHandler::SetModuleWaitTimeout(std::chrono::milliseconds V) {
  std::lock_guard<TSlimMutex> G(FLock);
  FWaitTimeout = V;
}

int TWebRequestHandler::ActiveCount() const {
  std::lock_guard<TSlimMutex> G(FLock);
  return FActive;
}

int TWebRequestHandler::InactiveCount() const {
  std::lock_guard<TSlimMutex> G(FLock);
  return static_cast<int>(FInactive.size());
}

std::unique_ptr<TWebModule> TWebRequestHandler::Acquire(unsigned& AGeneration) {
  std::unique_lock<TSlimMutex> G(FLock);
  if (!FClass) return nullptr;
  if (!FFreed.wait_for(G, FWaitTimeout, [this] { return FActive < FMaxConnections; })) return nullptr;
  if (!FInactive.empty()) {
    ++FActive;
    AGeneration = FGeneration;
    auto M = std::move(FInactive.back());
    FInactive.pop_back();
    return M;
  }
  // The pool takes room for every module that may exist before one is made, so that giving a
  // module back never needs memory. A failure here changes nothing and passes on.
  FInactive.reserve(static_cast<size_t>(FMaxConnections));
  ++FActive;
  AGeneration = FGeneration;
  const TWebModuleClass Class = FClass;
  G.unlock();
  std::unique_ptr<TWebModule> M;
  bool OutOfMemory = false;
  try {
    M = Class.Create();
  } catch (const std::bad_alloc&) {
    OutOfMemory = true;
  } catch (...) {
  }
  if (M) return M;
  G.lock();
  --FActive;
  FFreed.notify_one();
  G.unlock();
  // A module that could not get its memory ends the connection as any failed allocation does
  // (503 and close, by the HTTP server); any other failure to make one is answered 503 here.
  if (OutOfMemory) throw std::bad_alloc();
  return nullptr;
}

void TWebRequestHandler::Release(std::unique_ptr<TWebModule> AModule, unsigned AGeneration) noexcept {
  {
    std::lock_guard<TSlimMutex> G(FLock);
    --FActive;
    // A module of an earlier class, or one beyond the pool's size, is freed outside the lock; so
    // is one for which the pool took no room (its size was raised since), as growing it here
    // would need memory.
    if (AGeneration == FGeneration && static_cast<int>(FInactive.size()) + FActive < FMaxConnections &&
        FInactive.size() < FInactive.capacity())
      FInactive.push_back(std::move(AModule));
    FFreed.notify_one();
  }
  AModule.reset();
}

void TWebRequestHandler::HandleRequest(TWebRequest& Request, TWebResponse& Response) {
  bool NoClass = false;
  {
    std::lock_guard<TSlimMutex> G(FLock);
    NoClass = !FClass;
  }
  if (NoClass) {
    Response.Clear();
    Response.SetStatusCode(500);
    Response.SetContentType("text/html; charset=utf-8");
    Response.SetContent("<!DOCTYPE html>\r\n<html><head><title>500 Internal Server Error</title></head>"
                        "<body><h1>Internal Server Error</h1><p>No web module class.</p></body></html>\r\n");
    return;
  }
  unsigned Generation = 0;
  std::unique_ptr<TWebModule> Module = Acquire(Generation);
  if (!Module) {
    ServiceUnavailable(Response);
    return;
  }
  // The module goes back to the pool on every path, a failed allocation's too.
  struct TReleaser {
    TWebRequestHandler& Handler;
    std::unique_ptr<TWebModule>& Module;
    unsigned Generation;
    ~TReleaser() { Handler.Release(std::move(Module), Generation); }
  } Releaser{*this, Module, Generation};
  Module->HandleRequest(Request, Response);
}

TWebRequestHandler* WebRequestHandler() {
  static TWebRequestHandler Handler;
  return &Handler;
}
