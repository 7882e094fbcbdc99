// Fixes the user and system default languages for the lifetime of the object.
#pragma once

#include <cstdint>
#include <optional>

#include "os/Platform.h"

class DefaultLangs {
public:
  DefaultLangs(uint16_t User, uint16_t System) { PlatformOverrideDefaultLangIDs(User, System); }
  ~DefaultLangs() { PlatformOverrideDefaultLangIDs(std::nullopt, std::nullopt); }
  DefaultLangs(const DefaultLangs&) = delete;
  DefaultLangs& operator=(const DefaultLangs&) = delete;
};
