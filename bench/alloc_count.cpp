// The allocation counter of alloc_count.h: the program's malloc family, forwarding to
// glibc's own allocator, so every library the program loads is counted as well.
#include "alloc_count.h"

#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STOAT_ALLOC_COUNT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// This test sits in an #if of its own because a preprocessor without __has_feature could not parse
// the call, even after a defined() check on the same line.
#define STOAT_ALLOC_COUNT 0
#endif
#endif
#ifndef STOAT_ALLOC_COUNT
#define STOAT_ALLOC_COUNT 1
#endif

namespace {

// While this is false, note() returns before it reads the thread, the phase or the trace budget.
std::atomic<bool> counting{false};
pthread_t counted_thread;
std::atomic<uint64_t> thread_count{0}, other_count{0};
std::atomic<uint64_t> phase_count[FRAME_PHASE_COUNT];
int traces_left = 0;
bool tracing = false;  // inside backtrace(), which may allocate on its first use

// Runs inside an allocation call on the counted thread. If backtrace() allocates, that call
// reaches note() again, and `tracing` makes the nested call return at once instead of recursing.
void print_trace() {
  if (tracing || traces_left <= 0) return;
  tracing = true;
  --traces_left;
  void* frames[24];
  int n = backtrace(frames, 24);
  static const char line[] = "-- allocation on the counted thread:\n";
  // write() and backtrace_symbols_fd() go straight to the descriptor without using malloc, which
  // stdio or backtrace_symbols() might do here.
  ssize_t ignored = write(2, line, sizeof line - 1);
  (void)ignored;
  backtrace_symbols_fd(frames, n, 2);
  tracing = false;
}

inline void note() {
  if (!counting.load(std::memory_order_relaxed)) return;
  if (pthread_equal(pthread_self(), counted_thread)) {
    thread_count.fetch_add(1, std::memory_order_relaxed);
    // Each call on the counted thread adds to the total and to one phase, so the phases sum to the
    // total.
    phase_count[frame_phases.current].fetch_add(1, std::memory_order_relaxed);
    const FramePhase phase = frame_phases.current;
    if (traces_left > 0 && phase != FRAME_PHASE_DRAW && phase != FRAME_PHASE_SWAP) print_trace();
  } else {
    other_count.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

bool alloc_count_available() { return STOAT_ALLOC_COUNT != 0; }

void alloc_count_start(int trace) {
  counting.store(false);
  if (trace > 0) {
    // The first backtrace loads the unwinder, which allocates: not on the count.
    void* frame;
    backtrace(&frame, 1);
  }
  thread_count = 0;
  other_count = 0;
  for (auto& c : phase_count) c = 0;
  counted_thread = pthread_self();
  traces_left = trace;
  // Switched on last, once the counters are zero and the thread and trace budget are set.
  counting.store(true);
}

AllocCounts alloc_count_stop() {
  counting.store(false);
  AllocCounts counts{};
  counts.thread = thread_count.load();
  counts.other_threads = other_count.load();
  for (int p = 0; p < FRAME_PHASE_COUNT; ++p) counts.by_phase[p] = phase_count[p].load();
  return counts;
}

#if STOAT_ALLOC_COUNT
extern "C" {
// glibc's own entry points. Calling them by name avoids recursion into the replacements below and
// needs no dlsym(), which may itself allocate.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) noexcept {
  note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  note();
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) noexcept {
  note();
  return __libc_realloc(block, size);
}
// Not counted, but replaced with the rest so that blocks go back to the allocator they came from.
void free(void* block) noexcept { __libc_free(block); }
void* memalign(size_t alignment, size_t size) noexcept {
  note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  // Errors are returned, not put in errno, and a refused call is not counted. With 8-byte
  // pointers, 4 fails the first test and 24 the second (24 & 23 is 16).
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  note();
  void* block = __libc_memalign(alignment, size);
  // A null block for size 0 counts as success; on failure *out is left untouched.
  if (!block && size) return ENOMEM;
  *out = block;
  return 0;
}
}
#endif
