// The native build has no shell folders, registry or version resources: no vendor software is
// installed there, so every version reads as empty.
#include "LicSystem.h"

std::u16string GetVendorSharedFolder() { return {}; }
std::u16string ReadVendorLibVersion() { return {}; }
std::u16string ReadDriverPackageVersion() { return {}; }
