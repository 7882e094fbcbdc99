#include "BsLibrary.h"

#include <exception>

#include "BsClasses.h"
#include "BsCmdLine.h"
#include "BsError.h"
#include "BsInit.h"
#include "BsLocale.h"
#include "BsMath.h"
#include "BsStream.h"
#include "BsStrings.h"
#include "BsSystem.h"

namespace {

bool GStarted = false;

// Runs one exit routine; the first exception is kept for the caller and the remaining exit
// routines still run, so that one failed exit check does not leak the rest.
template <typename F>
void RunExit(F Exit, std::exception_ptr& First) {
  try {
    Exit();
  } catch (...) {
    if (!First) First = std::current_exception();
  }
}

}  // namespace

void BsLibraryStartup() {
  if (GStarted) return;
  // The standard hook is in place before the first unit's start-up, so its checks report
  // through it.
  BsErrorStartup();
  // Units in module order.
  BsInitStartup();
  BsStringsStartup();
  BsMathStartup();
  BsStreamStartup();
  // Registers TBsPolymorphicObject, which creates the class registry.
  BsClassesStartup();
  BsLocaleStartup();
  GStarted = true;
}

void BsLibraryShutdown() {
  if (!GStarted) return;
  GStarted = false;
  std::exception_ptr First;
  // Exit routines in reverse module order.
  // Frees the process-wide command line.
  RunExit(&BsCmdLineShutdown, First);
  RunExit(&BsClassesShutdown, First);
  // Frees the class registry.
  RunExit(&BsStreamShutdown, First);
  RunExit(&BsMathShutdown, First);
  RunExit(&BsSystemShutdown, First);
  RunExit(&BsStringsShutdown, First);
  RunExit(&BsInitShutdown, First);
  // The hook goes last, after every exit-time check has reported through it.
  BsErrorShutdown();
  if (First) std::rethrow_exception(First);
}

bool BsLibraryStarted() { return GStarted; }
