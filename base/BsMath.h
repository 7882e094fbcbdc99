// Saved floating-point control words. Begin/end calls must balance: the unit's exit checks
// that nothing is left saved.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct BsFPU {
  // The saved control words and the depth of the innermost saved one; -1 when nothing is saved.
  struct TGlobals {
    std::vector<uint16_t> ControlWords;
    int32_t Depth = -1;
  };
  static TGlobals& Globals();

  // Empties the saved control words; the depth becomes -1.
  static void InitializeGlobals();
  // Checks the balance ("BsMath#4:BsFPU.FinalizeGlobals - unbalanced Begin/EndLocalControlWord
  // calls"), then empties the saved control words.
  static void FinalizeGlobals();
};

// The unit's process-wide interface reference; released by its exit.
std::shared_ptr<void>& BsMathInterface();

// Unit start-up (BsFPU.InitializeGlobals; registers its procedures with BsInit) and exit
// (BsFPU.FinalizeGlobals; releases the interface reference).
void BsMathStartup();
void BsMathShutdown();
