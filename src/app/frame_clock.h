// Paces the frame loop (by CPU time, or by the wall clock when asked) and publishes the time scale (frame
// length in 1/30 s).
#pragma once
#include <cstdint>
#include <ctime>

struct FrameClock {
  int32_t fps;
  int32_t base_fps;
  int64_t base_frame_ns;
  int64_t frame_ns;
  int64_t target_frame_ns;
  int64_t start_ns;
  int64_t end_ns;
  int64_t work_ns;
  float time_scale;
};
extern FrameClock frame_clock;

float* FrameClock_Init(int fps);
void FrameClock_Begin();
void FrameClock_End();

// The arithmetic of Begin and End on a given clock reading (tv_nsec), for tests.
void FrameClock_Begin_At(int64_t now_nsec);
timespec FrameClock_End_At(int64_t now_nsec);  // the sleep to take

// The wall-clock side: CLOCK_MONOTONIC at each frame's start, and the time between the
// last two starts (the real length of the last frame, sleep included). In the CPU-time
// pacing above it only measures; in wall pacing (below) it paces the loop too.
struct FrameWallClock {
  int64_t start_ns;           // 0 until the first frame starts
  double last_frame_seconds;  // 0 until a frame has ended
  int64_t deadline_ns;        // wall pacing: when the current frame's budget ends; 0: not set
};
extern FrameWallClock frame_wall_clock;
// The arithmetic of the wall clock at a frame's start on a given monotonic reading, for
// tests. Under wall pacing it also sets `frame_ns` and the time scale from the measured
// length (capped at FRAME_WALL_TIME_SCALE_MAX).
void FrameClock_Wall_Begin_At(int64_t monotonic_ns);
inline double FrameClock_Wall_Seconds() { return frame_wall_clock.last_frame_seconds; }

// How the loop is paced. CPU: the process CPU time of all threads, as above (the
// default). Wall: the monotonic clock, each frame's end an absolute deadline one budget
// after the previous one, so sleeps that overshoot do not add up; the time scale is the
// real length of the last frame. The mode outlives FrameClock_Init: a script sets it
// before the loop's clock starts.
enum FramePace { FRAME_PACE_CPU, FRAME_PACE_WALL };
void FrameClock_Set_Pace(FramePace pace);
FramePace FrameClock_Pace();
// A stall (a long load, a stopped process) moves things at most this many 1/30 s steps.
constexpr float FRAME_WALL_TIME_SCALE_MAX = 4;
// Wall pacing at a frame's end on a given monotonic reading, for tests: the deadline to
// sleep until (at or before `monotonic_ns` when there is nothing to sleep). A frame more
// than a whole budget late starts the schedule anew from now instead of catching up.
int64_t FrameClock_Wall_End_At(int64_t monotonic_ns);

// The current time scale, read by movement and animation.
inline float FrameClock_Time_Scale() { return frame_clock.time_scale; }
