// The native web tests' own operator new and delete: they count the heap bytes the program
// holds and can make allocations fail, so that tests see what a connection holds and what it
// does when memory runs out. Not on Windows, where the program's allocator is its own.
#pragma once

#ifndef _WIN32
#include <cstdint>

// Bytes that operator new has handed out and that are not yet deleted, on every thread.
int64_t LiveHeapBytes();
// While set, every operator new on the calling thread fails with std::bad_alloc.
void FailAllocationsOnThisThread(bool Fail);
#endif
