// The service's TCP port: the process-wide value, its registry value "PortNo" and the
// install-time port switch.
#pragma once

#include <cstdint>
#include <string>

class TBsCommandLine;

constexpr uint16_t DefaultServicePort = 51727;
constexpr int32_t MinServicePort = 49152;
constexpr int32_t MaxServicePort = 65535;

// The key below HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER that holds "PortNo".
extern const char16_t* const ServicePortRegistryKey;

// The port the service listens on. Written on the main thread at start-up and installation and
// on the service thread before the HTTP server starts; never read by the server's threads.
extern uint16_t ServicePort;

// Reads "PortNo" (REG_DWORD only) from the local machine's branch (true) or the current
// user's (false) into ServicePort when it lies in 49152..65535. Never raises.
bool ReadPortNo(bool LocalMachine);
// Writes ServicePort as "PortNo", creating the key when missing. Failures are silent.
void WritePortNo(bool LocalMachine);

// Unit start-up: ServicePort = 51727, then the current user's "PortNo" when it is valid.
void LicLicenseNetServicePortStartup();

// Install-time port switch: the value of the process's "PORT" switch, with every "=" removed,
// replaces ServicePort when it is a number in 49152..65535; ServicePort is then always written
// to the local machine's "PortNo".
void HandlePortSwitch();
// The same for a given command line.
void HandlePortSwitch(const TBsCommandLine& CommandLine);
// The same for a switch value already read ("" when the switch is absent).
void HandlePortSwitchValue(const std::u16string& SwitchValue);
