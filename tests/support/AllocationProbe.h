// The native tests' own operator new and delete: they count the heap bytes the program holds,
// keep the peak of that count, and can make allocations fail, so that tests see what a
// connection or a document holds and what it does when memory runs out. Not on Windows, where
// the program's allocator is its own. Linked into the web and XML test programs.
#pragma once

#ifndef _WIN32
#include <cstdint>

// Bytes that operator new has handed out and that are not yet deleted, on every thread.
int64_t LiveHeapBytes();
// The largest LiveHeapBytes since the last reset (or the start).
int64_t PeakHeapBytes();
void ResetPeakHeapBytes();
// While set, every operator new on the calling thread fails with std::bad_alloc.
void FailAllocationsOnThisThread(bool Fail);
// Counts the calling thread's allocations from now on and makes the N-th of them fail (N from
// 1), and every later one too when AndAfter. N = 0 ends the plan.
void FailNthAllocationOnThisThread(int64_t N, bool AndAfter);
// How many allocations of the calling thread the plan has made fail so far.
int64_t FailedAllocationsOnThisThread();
// While one lives, the calling thread's allocations are neither counted by the plan nor made
// to fail (by the plan or by FailAllocationsOnThisThread): for a test's own work amid a planned
// run, such as a fake channel collecting the output.
class TAllocationPlanPause {
public:
  TAllocationPlanPause();
  ~TAllocationPlanPause();
  TAllocationPlanPause(const TAllocationPlanPause&) = delete;
  TAllocationPlanPause& operator=(const TAllocationPlanPause&) = delete;
};
#endif
