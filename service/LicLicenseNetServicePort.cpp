#include "LicLicenseNetServicePort.h"

#include "base/BsCmdLine.h"
#include "runtime/Exceptions.h"
#include "runtime/TextUtils.h"

#ifdef _WIN32
#include "registry/Registry.h"
#endif

const char16_t* const ServicePortRegistryKey = u"SOFTWARE\\Zoru\\ZoruLicNetService";

uint16_t ServicePort = DefaultServicePort;

namespace {

bool IsValidPort(int32_t Value) { return Value >= MinServicePort && Value <= MaxServicePort; }

}  // namespace

#ifdef _WIN32

bool ReadPortNo(bool LocalMachine) {
  try {
    TRegistry Reg;
    Reg.SetRootKey(LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER);
    if (!Reg.OpenKeyReadOnly(ServicePortRegistryKey)) return false;
    // A missing value or one of another type raises here; the accessor closes the key.
    int32_t Value = Reg.ReadInteger(u"PortNo");
    Reg.CloseKey();
    if (!IsValidPort(Value)) return false;
    ServicePort = uint16_t(Value);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void WritePortNo(bool LocalMachine) {
  try {
    TRegistry Reg;
    Reg.SetRootKey(LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER);
    if (Reg.OpenKey(ServicePortRegistryKey, true)) Reg.WriteInteger(u"PortNo", int32_t(ServicePort));
  } catch (const Exception&) {
  }
}

#else

// The native build has no registry: nothing is stored, so the port stays at its default.
bool ReadPortNo(bool) { return false; }
void WritePortNo(bool) {}

#endif

void LicLicenseNetServicePortStartup() {
  ServicePort = DefaultServicePort;
  ReadPortNo(false);
}

void HandlePortSwitchValue(const std::u16string& SwitchValue) {
  // Both /PORT=50000 and /PORT50000 give 50000.
  std::u16string Text;
  for (char16_t C : SwitchValue)
    if (C != u'=') Text += C;
  int32_t Value = 0;
  if (TryStrToInt(Text, Value) && IsValidPort(Value)) ServicePort = uint16_t(Value);
  WritePortNo(true);
}

void HandlePortSwitch(const TBsCommandLine& CommandLine) { HandlePortSwitchValue(CommandLine.SwitchValueDef(u"PORT", u"")); }

void HandlePortSwitch() { HandlePortSwitch(BsCommandLine()); }
