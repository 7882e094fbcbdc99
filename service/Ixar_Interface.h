// The service's SOAP interface.
#pragma once

#include <cstdint>
#include <string>

class IZoruNetLicenseInfo {
public:
  virtual ~IZoruNetLicenseInfo() = default;
  virtual bool ReadC2V(uint16_t KeyType, uint64_t KeyID, std::u16string& C2V) = 0;
  virtual bool ReadDriverInfo(std::u16string& Info) = 0;
};
