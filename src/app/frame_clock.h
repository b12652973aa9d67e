// Paces the frame loop by CPU time and publishes the time scale (frame length in 1/30 s).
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
// last two starts (the real length of the last frame, sleep included). Kept apart from
// the CPU-time pacing above, which it does not change.
struct FrameWallClock {
  int64_t start_ns;           // 0 until the first frame starts
  double last_frame_seconds;  // 0 until a frame has ended
};
extern FrameWallClock frame_wall_clock;
// The arithmetic of the wall clock at a frame's start on a given monotonic reading, for tests.
void FrameClock_Wall_Begin_At(int64_t monotonic_ns);
inline double FrameClock_Wall_Seconds() { return frame_wall_clock.last_frame_seconds; }

// The current time scale, read by movement and animation.
inline float FrameClock_Time_Scale() { return frame_clock.time_scale; }
