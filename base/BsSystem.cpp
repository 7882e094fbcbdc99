#include "BsSystem.h"

namespace {
constinit std::vector<std::u16string> GStrings;
constinit std::u16string GString;
}  // namespace

std::vector<std::u16string>& BsSystemStrings() { return GStrings; }
std::u16string& BsSystemString() { return GString; }

void BsSystemShutdown() {
  GStrings.clear();
  GStrings.shrink_to_fit();
  GString.clear();
  GString.shrink_to_fit();
}
