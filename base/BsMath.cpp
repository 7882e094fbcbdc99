/*
 * Keeps the saved floating-point control words and the unit's interface reference in file-scope
 * globals. Start-up resets the words and registers an exit procedure with BsInit; exit checks
 * their balance before releasing the reference.
 */
#include "BsMath.h"

#include "BsError.h"
#include "BsInit.h"

namespace {
// constinit: initialised before any code runs, whatever the start-up order.
constinit BsFPU::TGlobals GFPU;
std::shared_ptr<void> GInterface;

void InitNothing() {}
void ReleaseInterface() { GInterface.reset(); }
}  // namespace

BsFPU::TGlobals& BsFPU::Globals() { return GFPU; }

void BsFPU::InitializeGlobals() {
  GFPU.ControlWords.clear();
  GFPU.ControlWords.shrink_to_fit();
  GFPU.Depth = -1;
}

void BsFPU::FinalizeGlobals() {
  BsAssert(GFPU.Depth == -1, u"BsMath#4:BsFPU.FinalizeGlobals - unbalanced Begin/EndLocalControlWord calls");
  GFPU.ControlWords.clear();
  GFPU.ControlWords.shrink_to_fit();
}

std::shared_ptr<void>& BsMathInterface() { return GInterface; }

void BsMathStartup() {
  BsFPU::InitializeGlobals();
  BsRegisterUnitProcs(&InitNothing, &ReleaseInterface, u"BsMath");
}

void BsMathShutdown() {
  // The interface reference is released even when the balance check fails.
  struct ReleaseAtEnd {
    ~ReleaseAtEnd() { ReleaseInterface(); }
  } Release;
  BsFPU::FinalizeGlobals();
}
