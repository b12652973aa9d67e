// Optional timing of the phases of a frame on the main thread, for benchmarks. Off by
// default: every phase then costs one test of a flag. When on, the wall time of each phase
// is summed, a nested phase's time taken out of the phase around it, and the main
// thread's CPU time up to the draw is summed as well.
#pragma once
#include <cstdint>
#include <ctime>

enum FramePhase : uint8_t {
  FRAME_PHASE_OTHER,      // frame clock, input polls, camera
  FRAME_PHASE_HOOKS,      // entity hooks, less what they spend in the phases below
  FRAME_PHASE_PATH,       // path look-ahead (Entity_Path_Get_XY)
  FRAME_PHASE_MOVEMENT,   // wall and entity collision, the bodies' moves
  FRAME_PHASE_TRIGGERS,   // trigger line tests and trigger calls
  FRAME_PHASE_SYNC,       // entity positions into instance transforms
  FRAME_PHASE_ANIMATION,  // animation slot advance
  FRAME_PHASE_SKINNING,   // skinning into the mapped position streams
  FRAME_PHASE_DRAW,       // clear, program, draw calls
  FRAME_PHASE_SWAP,       // buffer swap and event poll
  FRAME_PHASE_COUNT
};

struct FramePhases {
  bool enabled;
  FramePhase current;
  int64_t mark_ns;  // when `current` was entered
  int64_t ns[FRAME_PHASE_COUNT];
  int64_t work_cpu_ns;  // main thread CPU time from each frame's start to its draw
  int64_t cpu_mark_ns;
  int64_t frames;
};
inline FramePhases frame_phases;

inline int64_t frame_phases_clock(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Charges the time since the last change to the current phase and makes `phase` current;
// returns the phase that was current.
inline FramePhase frame_phases_enter(FramePhase phase) {
  const int64_t now = frame_phases_clock(CLOCK_MONOTONIC);
  frame_phases.ns[frame_phases.current] += now - frame_phases.mark_ns;
  const FramePhase was = frame_phases.current;
  frame_phases.current = phase;
  frame_phases.mark_ns = now;
  return was;
}

// Turns the timing on with all sums at zero (on false: off, sums kept).
inline void FramePhases_Enable(bool on) {
  if (on) {
    frame_phases = FramePhases{};
    frame_phases.mark_ns = frame_phases_clock(CLOCK_MONOTONIC);
  }
  frame_phases.enabled = on;
}

// Called by the frame loop at the start of a frame, where its work begins...
inline void FramePhases_Frame_Begin() {
  if (!frame_phases.enabled) return;
  frame_phases.current = FRAME_PHASE_OTHER;
  frame_phases.mark_ns = frame_phases_clock(CLOCK_MONOTONIC);
  frame_phases.cpu_mark_ns = frame_phases_clock(CLOCK_THREAD_CPUTIME_ID);
  ++frame_phases.frames;
}
// ...and just before its draw. What follows the last phase of a frame (its sleep) is
// not counted.
inline void FramePhases_Work_End() {
  if (!frame_phases.enabled) return;
  frame_phases.work_cpu_ns += frame_phases_clock(CLOCK_THREAD_CPUTIME_ID) - frame_phases.cpu_mark_ns;
}

// The phase of a block: entered at construction, left (back to the phase around it) at
// destruction. Main thread only.
class FramePhaseScope {
 public:
  explicit FramePhaseScope(FramePhase phase) {
    if (!frame_phases.enabled) return;
    active_ = true;
    outer_ = frame_phases_enter(phase);
  }
  ~FramePhaseScope() {
    if (active_) frame_phases_enter(outer_);
  }
  // The rest of the block belongs to `phase`.
  void next(FramePhase phase) {
    if (active_) frame_phases_enter(phase);
  }
  FramePhaseScope(const FramePhaseScope&) = delete;
  FramePhaseScope& operator=(const FramePhaseScope&) = delete;

 private:
  bool active_ = false;
  FramePhase outer_ = FRAME_PHASE_OTHER;
};
