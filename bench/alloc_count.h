// Counting of heap allocations in the benchmark program: malloc, calloc, realloc and the
// aligned allocations (and so operator new) are counted for one chosen thread, by frame
// phase, and for all other threads together.
#pragma once
#include <cstdint>

#include "base/frame_phases.h"

struct AllocCounts {
  uint64_t thread;                       // on the thread that started the count
  uint64_t by_phase[FRAME_PHASE_COUNT];  // the same, by the frame phase current at the call
  uint64_t other_threads;
};

// False in sanitizer builds, whose runtimes bring their own allocator: nothing is counted.
bool alloc_count_available();
// Starts a fresh count with the calling thread as the counted one. `trace` > 0 prints the
// call stacks of that many of its first counted allocations outside draw submission and
// swap (the GL driver's) on stderr.
void alloc_count_start(int trace = 0);
// Stops counting and returns the counts.
AllocCounts alloc_count_stop();
