// The service's SOAP interface, IZoruNetLicenseInfo, and its registration with the SOAP runtime.
//
// Namespace urn:Ixar_Interface-IZoruNetLicenseInfo; SOAP actions are the namespace, "#" and the
// operation's name. Both operations report failure by a false result and a text in their out
// string, never by an exception.
#pragma once

#include <cstdint>
#include <string>

#include "web/soap/Invokable.h"

class IZoruNetLicenseInfo : public IInvokable {
public:
  // KeyType: the key kind; KeyID: the key identifier; C2V: the key's status document, or an
  // error text when the result is false.
  virtual bool ReadC2V(uint16_t KeyType, uint64_t KeyID, std::u16string& C2V) = 0;
  // Info: the "driverinfo" document, or an error text when the result is false.
  virtual bool ReadDriverInfo(std::u16string& Info) = 0;
};

inline constexpr char16_t IZoruNetLicenseInfoIID[] = u"{ABBE0FBB-3F85-4688-B86A-7F3B4E536E81}";

// Unit start-up: registers IZoruNetLicenseInfo with the invocation registry (empty namespace,
// encoding, documentation and external name, so the runtime derives them). Idempotent.
void Ixar_InterfaceStartup();
