#include "BsLibrary.h"

#include "BsError.h"

namespace {
bool GStarted = false;
}  // namespace

void BsLibraryStartup() {
  if (GStarted) return;
  // The standard hook is in place before the first unit's start-up, so its checks report
  // through it.
  BsErrorStartup();
  GStarted = true;
}

void BsLibraryShutdown() {
  if (!GStarted) return;
  GStarted = false;
  // Exit routines run in reverse order; the hook goes last, after every exit-time check.
  BsErrorShutdown();
}

bool BsLibraryStarted() { return GStarted; }
