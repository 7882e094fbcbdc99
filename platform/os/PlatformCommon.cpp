/*
 * Provides shared platform helpers: GUID equality compared field by field, GUID text in braces
 * with upper-case hex groups, and language IDs that come from the system unless a process-wide
 * override is set. Each override lives in an atomic that holds -1 for none, so any thread may set
 * or read it.
 */
#include <atomic>

#include "os/Platform.h"
#include "runtime/Format.h"

namespace {
std::atomic<int32_t> GUserLangOverride{-1};
std::atomic<int32_t> GSystemLangOverride{-1};
}  // namespace

// Defined by the Windows or the POSIX side.
uint16_t PlatformSystemUserDefaultLangID();
uint16_t PlatformSystemSystemDefaultLangID();

bool operator==(const TGUID& A, const TGUID& B) {
  if (A.D1 != B.D1 || A.D2 != B.D2 || A.D3 != B.D3) return false;
  for (int I = 0; I < 8; ++I)
    if (A.D4[I] != B.D4[I]) return false;
  return true;
}

std::u16string GUIDToString(const TGUID& G) {
  // Example: D1 = 0x1A becomes the first group "0000001A", since %.8X pads to eight digits.
  return Format(u"{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}",
                {G.D1, G.D2, G.D3, G.D4[0], G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]});
}

uint16_t PlatformGetUserDefaultLangID() {
  // Any non-negative value, 0 included, counts as an override; every uint16_t fits in int32_t, so
  // -1 never collides with one.
  int32_t V = GUserLangOverride.load();
  return V >= 0 ? uint16_t(V) : PlatformSystemUserDefaultLangID();
}

uint16_t PlatformGetSystemDefaultLangID() {
  int32_t V = GSystemLangOverride.load();
  return V >= 0 ? uint16_t(V) : PlatformSystemSystemDefaultLangID();
}

void PlatformOverrideDefaultLangIDs(std::optional<uint16_t> User, std::optional<uint16_t> System) {
  GUserLangOverride = User ? int32_t(*User) : -1;
  GSystemLangOverride = System ? int32_t(*System) : -1;
}
