// The frame clock: CPU-time or wall-clock pacing of the loop and the time scale of each frame.
#include "app/frame_clock.h"

FrameClock frame_clock;
FrameWallClock frame_wall_clock;
static FramePace frame_pace = FRAME_PACE_CPU;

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
  const int64_t previous = frame_wall_clock.start_ns;
  frame_wall_clock.start_ns = monotonic_ns;
  if (previous == 0) return;  // the first frame keeps the scale Init gave it
  const int64_t length = monotonic_ns - previous;
  frame_wall_clock.last_frame_seconds = static_cast<double>(length) / 1e9;
  if (frame_pace != FRAME_PACE_WALL) return;
  frame_clock.frame_ns = length;
  const double scale = static_cast<double>(length) / static_cast<double>(frame_clock.base_frame_ns);
  frame_clock.time_scale =
      static_cast<float>(scale < FRAME_WALL_TIME_SCALE_MAX ? scale : FRAME_WALL_TIME_SCALE_MAX);
}

int64_t FrameClock_Wall_End_At(int64_t monotonic_ns) {
  const int64_t budget = frame_clock.target_frame_ns;
  int64_t& deadline = frame_wall_clock.deadline_ns;
  deadline = deadline == 0 ? frame_wall_clock.start_ns + budget : deadline + budget;
  if (monotonic_ns - deadline > budget) deadline = monotonic_ns;
  return deadline;
}

void FrameClock_Set_Pace(FramePace pace) {
  if (pace != frame_pace) frame_wall_clock.deadline_ns = 0;  // a new schedule from the next frame's end
  frame_pace = pace;
}

FramePace FrameClock_Pace() { return frame_pace; }

static int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
}

// Both clocks are read at every start, so that a change of pacing in the middle of a frame
// finds the reading it needs at that frame's end.
void FrameClock_Begin() {
  FrameClock_Begin_At(clock_nsec());
  FrameClock_Wall_Begin_At(monotonic_ns());
}

void FrameClock_End() {
  if (frame_pace == FRAME_PACE_WALL) {
    const int64_t deadline = FrameClock_Wall_End_At(monotonic_ns());
    const timespec until{static_cast<time_t>(deadline / NS_PER_SECOND),
                         static_cast<long>(deadline % NS_PER_SECOND)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    return;
  }
  timespec sleep_time = FrameClock_End_At(clock_nsec());
  nanosleep(&sleep_time, nullptr);
}
