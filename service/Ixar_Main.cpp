#include "Ixar_Main.h"

#ifdef _WIN32

#include "LicLicenseNetServicePort.h"
#include "LicSystem.h"
#include "WinExec.h"
#include "registry/Registry.h"

TZoruLicNetService* ZoruLicNetService = nullptr;

TNetCommand NetCommand(const std::u16string& Verb, const std::u16string& ServiceName) {
  std::u16string Net = SystemProgramPath(u"net.exe");
  // The interpreter drops the outer quotes of its "/c" text, so a path with a blank keeps its own.
  if (Net.find(u' ') != std::u16string::npos) Net = u'"' + Net + u'"';
  return {SystemProgramPath(u"cmd.exe"), {u"/c", Net + u" " + Verb + u" " + ServiceName}};
}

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
    const TNetCommand Start = NetCommand(u"start", Name);
    ExecuteAndWait(Start.Program, u"", u"", Start.Params, u"", SW_HIDE, nullptr);
  } catch (...) {
  }
}

void TZoruLicNetService::ServiceBeforeUninstall(TService*) {
  try {
    // The command may return before the service has stopped (it does under Wine), and the copy
    // can be deleted only once its process has ended: wait for both, within the bound.
    const TServiceProcess Running(Name);
    const TNetCommand Stop = NetCommand(u"stop", Name);
    ExecuteAndWait(Stop.Program, u"", u"", Stop.Params, u"", SW_HIDE, nullptr);
    Running.WaitStopped(LicServiceStopBound);
    Sleep(3000);
    SetFirewallRule(Name, ZoruServiceDescription, ServicePort, true);
  } catch (...) {
  }
}

#endif
