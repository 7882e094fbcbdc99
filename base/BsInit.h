// Registry of unit procedures: init and exit procedures recorded by unit name, in order of
// registration. Nothing runs them; the registry only records them.
#pragma once

#include <string>
#include <vector>

using TBsUnitProc = void (*)();

struct TInitExitProc {
  std::u16string UnitName;
  TBsUnitProc Proc = nullptr;
};
using TInitExitProcArray = std::vector<TInitExitProc>;

// Appends (UnitName, InitProc) to the init list when InitProc is given, then (UnitName,
// ExitProc) to the exit list when ExitProc is given.
void BsRegisterUnitProcs(TBsUnitProc InitProc, TBsUnitProc ExitProc, const std::u16string& UnitName);

const TInitExitProcArray& BsInitProcs();
const TInitExitProcArray& BsExitProcs();

// Unit start-up (both lists empty) and exit (both lists released).
void BsInitStartup();
void BsInitShutdown();
