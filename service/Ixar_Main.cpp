#include "Ixar_Main.h"

#ifdef _WIN32

#include "LicLicenseNetServicePort.h"
#include "LicSystem.h"
#include "WinExec.h"
#include "registry/Registry.h"

TZoruLicNetService* ZoruLicNetService = nullptr;

void WINAPI ServiceController(DWORD CtrlCode) {
  if (ZoruLicNetService != nullptr) ZoruLicNetService->Controller(CtrlCode);
}

TZoruLicNetService::TZoruLicNetService() : TService(ZoruServiceName) {
  DisplayName = ZoruServiceName;
  OnStart = [this](TService* Sender, bool& Started) { ServiceStart(Sender, Started); };
  OnStop = [this](TService* Sender, bool& Stopped) { ServiceStop(Sender, Stopped); };
  AfterInstall = [this](TService* Sender) { ServiceAfterInstall(Sender); };
  BeforeUninstall = [this](TService* Sender) { ServiceBeforeUninstall(Sender); };
  ServiceCreate(this);
}

TZoruLicNetService::~TZoruLicNetService() = default;

TServiceController TZoruLicNetService::GetServiceController() { return ServiceController; }

void TZoruLicNetService::ServiceCreate(TService*) { FServer = std::make_unique<TIdHTTPWebBrokerBridge>(); }

void TZoruLicNetService::ServiceStart(TService*, bool&) {
  if (FServer->Active()) return;
  // No bindings: every local address.
  FServer->Bindings().Clear();
  ReadPortNo(true);
  FServer->SetDefaultPort(ServicePort);
  // A port in use raises here; the framework logs it and reports the service stopped.
  FServer->SetActive(true);
}

void TZoruLicNetService::ServiceStop(TService*, bool&) {
  FServer->SetActive(false);
  FServer->Bindings().Clear();
}

void TZoruLicNetService::ServiceAfterInstall(TService*) {
  try {
    {
      TRegistry Reg(KEY_READ | KEY_WRITE);
      Reg.SetRootKey(HKEY_LOCAL_MACHINE);
      if (Reg.OpenKey(std::u16string(ZoruServicesKey) + Name, true))
        Reg.WriteString(u"Description", ZoruServiceDescription);
    }
    // The rule names the port the service will listen on: the local machine's "PortNo" that
    // the installer wrote, when it is valid.
    ReadPortNo(true);
    SetFirewallRule(Name, ZoruServiceDescription, ServicePort, false);
    ExecuteAndWait(u"cmd.exe", u"", u"", {u"/c", u"net start " + Name}, u"", SW_HIDE, nullptr);
  } catch (...) {
  }
}

void TZoruLicNetService::ServiceBeforeUninstall(TService*) {
  try {
    ExecuteAndWait(u"cmd.exe", u"", u"", {u"/c", u"net stop " + Name}, u"", SW_HIDE, nullptr);
    Sleep(3000);
    SetFirewallRule(Name, ZoruServiceDescription, ServicePort, true);
  } catch (...) {
  }
}

#endif
