#include "BsSystem.h"

namespace {
constinit std::vector<std::u16string> GStrings;
}  // namespace

std::vector<std::u16string>& BsSystemStrings() { return GStrings; }

std::u16string& BsSystemString() {
  // Made on first use rather than declared constinit: clang (up to 16 at least) does not take
  // libstdc++'s string constructor as a constant initializer, and a first use before this
  // unit's dynamic initialisation would otherwise see an unmade string.
  static std::u16string GString;
  return GString;
}

void BsSystemShutdown() {
  GStrings.clear();
  GStrings.shrink_to_fit();
  std::u16string& String = BsSystemString();
  String.clear();
  String.shrink_to_fit();
}
