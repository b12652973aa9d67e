// The frame clock's wall-clock side: the time between frame starts, 0 until there is one,
// and untouched CPU-time pacing.
#include <gtest/gtest.h>

#include "app/frame_clock.h"

TEST(FrameWallClock, LastFrameIsTheTimeBetweenTwoStarts) {
  FrameClock_Init(60);
  EXPECT_EQ(FrameClock_Wall_Seconds(), 0.0);
  FrameClock_Wall_Begin_At(5'000'000'000);
  EXPECT_EQ(FrameClock_Wall_Seconds(), 0.0);  // no frame has ended yet
  FrameClock_Wall_Begin_At(5'020'000'000);
  EXPECT_DOUBLE_EQ(FrameClock_Wall_Seconds(), 0.020);
  // A long stall counts whole: the wall clock has no one-second wrap.
  FrameClock_Wall_Begin_At(8'520'000'000);
  EXPECT_DOUBLE_EQ(FrameClock_Wall_Seconds(), 3.5);
  // The CPU-time pacing is not changed by it.
  EXPECT_EQ(frame_clock.frame_ns, frame_clock.base_frame_ns);
  // A new clock starts over.
  FrameClock_Init(60);
  EXPECT_EQ(FrameClock_Wall_Seconds(), 0.0);
  FrameClock_Wall_Begin_At(9'000'000'000);
  EXPECT_EQ(FrameClock_Wall_Seconds(), 0.0);
}
