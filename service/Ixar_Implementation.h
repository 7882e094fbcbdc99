// The implementation of IZoruNetLicenseInfo. One instance serves one call; the operations
// share no state and report every failure in their result and out text.
#pragma once

#include <cstdint>
#include <string>

#include "Ixar_Interface.h"
#include "LicKeyInfoEx.h"
#include "web/soap/Invokable.h"

class TZoruNetLicenseInfo : public TInvokableClass, public IZoruNetLicenseInfo {
public:
  // The key's status document with the "zoru" element appended to its root. False with
  // "Error reading info." when the kind is not served or the status cannot be read, or with
  // "Exception <class name>:<message>" when an error is raised.
  bool ReadC2V(uint16_t KeyType, uint64_t KeyID, std::u16string& C2V) override;
  // The "driverinfo" document with the versions of the vendor's driver package and library
  // and of this executable. False with "Exception <class name>:<message>" on an error.
  bool ReadDriverInfo(std::u16string& Info) override;
};

// Parses C2V, appends to its root the element "zoru" with the key's net type (key kinds 2
// and 3 only), legacy numbers, versions and production date, and writes the document back
// into C2V. A U+000B of the document (which the XML library reads from and writes as the
// reference "&#x0b;", a character XML 1.0 forbids) is written as U+FFFD, so that standard
// parsers read the answer. Errors of the XML library pass to the caller; a document without a root element
// raises EXmlException.
void AddKeyInfoElement(std::u16string& C2V, const TLicKeyInfo& KeyInfo, uint16_t UserNo, uint16_t KeyNo);

// The status text in UTF-16, decoded from its code page as the system decodes the whole text.
// An unknown code page raises the system's error.
std::u16string LicStatusToUnicode(const TLicAnsiText& Status);

// Unit start-up: registers TZoruNetLicenseInfo with the invocation registry as the class that
// implements IZoruNetLicenseInfo (a new instance for each call). Runs after
// Ixar_InterfaceStartup; idempotent.
void Ixar_ImplementationStartup();

// The answer texts.
inline constexpr char16_t LicErrorReadingInfo[] = u"Error reading info.";
