#include "LicKeyInfoEx.h"

// The native build has no common application-data folder: keys are found only in a folder
// given to the store.
std::u16string LicDefaultKeyFolder() { return {}; }
