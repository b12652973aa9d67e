// The frame clock: CPU-time pacing of the loop and the time scale of each frame.
#include "app/frame_clock.h"

FrameClock frame_clock;
FrameWallClock frame_wall_clock;

static constexpr int64_t NS_PER_SECOND = 1000000000;

float* FrameClock_Init(int fps) {
  frame_clock.fps = fps;
  frame_clock.base_fps = 30;
  frame_clock.base_frame_ns = NS_PER_SECOND / frame_clock.base_fps;
  frame_clock.target_frame_ns = NS_PER_SECOND / fps;
  frame_clock.frame_ns = frame_clock.base_frame_ns;  // the first frame's scale is exactly 1
  frame_clock.time_scale = 0;
  frame_wall_clock = FrameWallClock{};
  return &frame_clock.time_scale;
}

// Only the nanosecond part of the process CPU clock is used; a frame's work is taken to be
// under one second, so one wrap of the counter is undone.
static int64_t clock_nsec() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_nsec;
}

void FrameClock_Begin_At(int64_t now_nsec) {
  frame_clock.start_ns = now_nsec;
  double base = static_cast<double>(frame_clock.base_frame_ns) / 1e9;
  double frame = static_cast<double>(frame_clock.frame_ns) / 1e9;
  frame_clock.time_scale = static_cast<float>(1.0 / (base / frame));
}

timespec FrameClock_End_At(int64_t now_nsec) {
  frame_clock.end_ns = now_nsec;
  if (frame_clock.start_ns <= frame_clock.end_ns)
    frame_clock.work_ns = frame_clock.end_ns - frame_clock.start_ns;
  else
    frame_clock.work_ns = NS_PER_SECOND - frame_clock.start_ns + frame_clock.end_ns;
  int64_t sleep_ns = frame_clock.target_frame_ns - frame_clock.work_ns;
  if (sleep_ns < 0) sleep_ns = 0;
  timespec sleep_time;
  if (sleep_ns > NS_PER_SECOND - 1) {
    sleep_time.tv_sec = sleep_ns / NS_PER_SECOND;
    sleep_time.tv_nsec = sleep_ns % NS_PER_SECOND;
  } else {
    sleep_time.tv_sec = 0;
    sleep_time.tv_nsec = sleep_ns;
  }
  frame_clock.frame_ns = sleep_ns + frame_clock.work_ns;
  return sleep_time;
}

void FrameClock_Wall_Begin_At(int64_t monotonic_ns) {
  if (frame_wall_clock.start_ns != 0)
    frame_wall_clock.last_frame_seconds = static_cast<double>(monotonic_ns - frame_wall_clock.start_ns) / 1e9;
  frame_wall_clock.start_ns = monotonic_ns;
}

static int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
}

void FrameClock_Begin() {
  FrameClock_Wall_Begin_At(monotonic_ns());
  FrameClock_Begin_At(clock_nsec());
}

void FrameClock_End() {
  timespec sleep_time = FrameClock_End_At(clock_nsec());
  nanosleep(&sleep_time, nullptr);
}
