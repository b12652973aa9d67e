// Frame clock arithmetic: time scale and sleep from given clock readings.
#include "app/frame_clock.h"

#include <gtest/gtest.h>

#include <cstring>

// Feeds chosen nanosecond readings to the shared frame clock, so its arithmetic is checked without
// waiting. Each test starts with FrameClock_Init, and the scale is read after the Begin that
// follows an ended frame.
static uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(FrameClock, FirstFrameScaleIsExactlyOne) {
  float* scale = FrameClock_Init(60);
  EXPECT_EQ(*scale, 0.0f);
  EXPECT_EQ(frame_clock.base_frame_ns, 33333333);
  EXPECT_EQ(frame_clock.target_frame_ns, 16666666);
  FrameClock_Begin_At(500);
  EXPECT_EQ(*scale, 1.0f);
}

TEST(FrameClock, LightFrameSleepsTheRestAndHalvesTheScale) {
  FrameClock_Init(60);
  FrameClock_Begin_At(1000);
  timespec sleep = FrameClock_End_At(1000 + 4000000);
  EXPECT_EQ(sleep.tv_sec, 0);
  EXPECT_EQ(sleep.tv_nsec, 16666666 - 4000000);
  FrameClock_Begin_At(2000);
  // 4000000 of work plus 12666666 of sleep fill the 16666666 target. The bits are compared because
  // EXPECT_FLOAT_EQ would also accept 0.5.
  EXPECT_EQ(bits(frame_clock.time_scale), bits(0.49999997f));
}

TEST(FrameClock, HeavyFrameDoesNotSleep) {
  FrameClock_Init(60);
  FrameClock_Begin_At(0);
  timespec sleep = FrameClock_End_At(20000000);
  EXPECT_EQ(sleep.tv_sec, 0);
  EXPECT_EQ(sleep.tv_nsec, 0);
  FrameClock_Begin_At(0);
  EXPECT_FLOAT_EQ(frame_clock.time_scale, 20000000.0f / 33333333.0f);
}

TEST(FrameClock, WorkAcrossTheSecondWrap) {
  FrameClock_Init(60);
  FrameClock_Begin_At(999000000);
  FrameClock_End_At(2000000);
  // The end reading is below the start: 1000000 up to the full second plus 2000000 after it.
  EXPECT_EQ(frame_clock.work_ns, 3000000);
}

TEST(FrameClock, OneFramePerSecondSleepsOneWholeSecond) {
  FrameClock_Init(1);
  FrameClock_Begin_At(100);
  timespec sleep = FrameClock_End_At(100);
  EXPECT_EQ(sleep.tv_sec, 1);
  EXPECT_EQ(sleep.tv_nsec, 0);
}
