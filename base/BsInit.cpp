/*
 * Keeps two global lists, init and exit procedures, each entry tagged with its unit name.
 * Registration appends in call order, the accessors expose the lists, and startup and shutdown
 * both empty them.
 */
#include "BsInit.h"

namespace {
constinit TInitExitProcArray GInitProcs;
constinit TInitExitProcArray GExitProcs;

void Release(TInitExitProcArray& A) {
  A.clear();
  A.shrink_to_fit();
}
}  // namespace

void BsRegisterUnitProcs(TBsUnitProc InitProc, TBsUnitProc ExitProc, const std::u16string& UnitName) {
  // A null procedure is skipped, so a unit may register only an init or only an exit procedure.
  if (InitProc != nullptr) GInitProcs.push_back(TInitExitProc{UnitName, InitProc});
  if (ExitProc != nullptr) GExitProcs.push_back(TInitExitProc{UnitName, ExitProc});
}

const TInitExitProcArray& BsInitProcs() { return GInitProcs; }
const TInitExitProcArray& BsExitProcs() { return GExitProcs; }

void BsInitStartup() {
  Release(GInitProcs);
  Release(GExitProcs);
}

void BsInitShutdown() {
  Release(GInitProcs);
  Release(GExitProcs);
}
