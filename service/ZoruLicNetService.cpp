// The program's entry: installs the service (ZORU_INSTALL, with an optional PORT switch),
// uninstalls it (ZORU_UNINSTALL), or runs under the service framework, which runs the service
// or handles its own "/INSTALL" and "/UNINSTALL" switches.
#include "Ixar_Implementation.h"
#include "Ixar_Interface.h"
#include "Ixar_Main.h"
#include "Ixar_WM.h"
#include "LicLicenseNetServicePort.h"
#include "LicSystem.h"
#include "SystemImports.h"
#include "base/BsCmdLine.h"
#include "base/BsLibrary.h"
#include "svcframework/SvcMgr.h"
#include "web/webbroker/WebRequestHandler.h"
#include "xml/XmlLibrary.h"

namespace {

// Start-up in a fixed order: the libraries, then the service's units.
void Startup() {
  BsLibraryStartup();
  XmlLibraryStartup();
  LicLicenseNetServicePortStartup();
  Ixar_InterfaceStartup();
  Ixar_ImplementationStartup();
}

// Library exit in reverse order when the entry returns.
struct TShutdown {
  ~TShutdown() {
    XmlLibraryShutdown();
    BsLibraryShutdown();
  }
};

constexpr char16_t InstallSubFolder[] = u"Common";

}  // namespace

int main() {
  // Before anything can load a library: only from the system folder.
  RestrictLibrarySearch();
  Startup();
  TShutdown Shutdown;
  const TBsCommandLine& CommandLine = BsCommandLine();
  const bool Install = CommandLine.SwitchIs(u"ZORU_INSTALL");
  if (Install || CommandLine.SwitchIs(u"ZORU_UNINSTALL"))
    // One installer run of the service at a time, from the port's registry value to the log.
    return RunInstallerAlone(ZoruServiceName, LicInstallerWaitBound, [&CommandLine, Install] {
      if (Install) HandlePortSwitch(CommandLine);
      return InstallOrUninstall(Install, ZoruServiceName, InstallSubFolder, ServicePort);
    });

  // Service framework: the web modules of the requests, the application, the service object.
  if (TWebRequestHandler* Handler = WebRequestHandler()) Handler->SetWebModuleClass(WebModuleClass);
  if (!Application().DelayInitialize || Application().Installing()) Application().Initialize();
  Application().CreateForm(ZoruLicNetService);
  return Application().Run();
}
