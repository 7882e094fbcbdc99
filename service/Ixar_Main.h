// The Windows service object: it owns the HTTP server, starts it on the configured port when the
// service starts and stops it when the service stops; installing adds the description, the
// firewall rule and starts the service, uninstalling stops it and removes the rule.
#pragma once

#ifdef _WIN32

#include <memory>

#include "web/http/IdHTTPWebBrokerBridge.h"
#include "svcframework/SvcMgr.h"

inline constexpr char16_t ZoruServiceName[] = u"ZoruLicNetService";
inline constexpr char16_t ZoruServiceDescription[] = u"Service for Zoru Net Licenses";
inline constexpr char16_t ZoruServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";

class TZoruLicNetService : public TService {
public:
  TZoruLicNetService();
  ~TZoruLicNetService() override;

  TServiceController GetServiceController() override;

  // Event handlers, bound by the constructor.
  void ServiceCreate(TService* Sender);
  void ServiceStart(TService* Sender, bool& Started);
  void ServiceStop(TService* Sender, bool& Stopped);
  void ServiceAfterInstall(TService* Sender);
  void ServiceBeforeUninstall(TService* Sender);

  TIdHTTPWebBrokerBridge* Server() const { return FServer.get(); }

private:
  std::unique_ptr<TIdHTTPWebBrokerBridge> FServer;
};

// The process-wide service object, filled when the application creates it.
extern TZoruLicNetService* ZoruLicNetService;

// The control handler registered for the service: forwards to the service object.
void WINAPI ServiceController(DWORD CtrlCode);

#endif
