/*
 * Implements the Windows slim mutex and condition on the system's SRW lock and condition variable,
 * each kept in place in the class's pointer field, whose zero start is the system's initial state.
 */
#include "runtime/SlimLock.h"

#include <windows.h>

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the slim lock and condition keep the system's object in one pointer");

namespace {

PSRWLOCK Srw(void*& State) { return reinterpret_cast<PSRWLOCK>(&State); }

}  // namespace

void TSlimMutex::lock() { AcquireSRWLockExclusive(Srw(FLock)); }

bool TSlimMutex::try_lock() { return TryAcquireSRWLockExclusive(Srw(FLock)) != 0; }

void TSlimMutex::unlock() { ReleaseSRWLockExclusive(Srw(FLock)); }

void TSlimCondition::notify_one() { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&FCondition)); }

void TSlimCondition::notify_all() { WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&FCondition)); }

// A Milliseconds of ~0u, as the plain wait passes, waits without a time limit; flag 0 retakes the
// lock in exclusive mode, as lock() takes it.
void TSlimCondition::Block(std::unique_lock<TSlimMutex>& Lock, unsigned Milliseconds) {
  // A wake-up without a notification, or a timeout, both return here; the callers check
  // their condition again either way.
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&FCondition), Srw(Lock.mutex()->FLock),
                            Milliseconds == ~0u ? INFINITE : DWORD(Milliseconds), 0);
}
