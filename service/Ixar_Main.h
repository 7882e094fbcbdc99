// The Windows service object: it owns the HTTP server, starts it on the configured port when the
// service starts and stops it when the service stops; installing adds the description, the
// firewall rule and starts the service, uninstalling stops it and removes the rule.
#pragma once

#ifdef _WIN32

#include <memory>
#include <string>
#include <vector>

#include "web/http/IdHTTPWebBrokerBridge.h"
#include "svcframework/SvcMgr.h"

inline constexpr char16_t ZoruServiceName[] = u"ZoruLicNetService";
inline constexpr char16_t ZoruServiceDescription[] = u"Service for Zoru Net Licenses";
inline constexpr char16_t ZoruServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";

// The command with which installing starts the service and uninstalling stops it: the system
// folder's command interpreter with "/c" and the system folder's net with Verb ("start" or
// "stop") and the service name, as in cmd.exe /c "net start ZoruLicNetService", but with both
// programs named by their full paths, so that neither is looked for where a caller could have
// put a program of the same name.
struct TNetCommand {
  std::u16string Program;
  std::vector<std::u16string> Params;
};
TNetCommand NetCommand(const std::u16string& Verb, const std::u16string& ServiceName);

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
