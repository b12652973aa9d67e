// Wall-clock pacing of the frame clock: the time scale from the real frame length with
// its cap, absolute deadlines that do not drift, and the way back to CPU-time pacing.
#include <gtest/gtest.h>

#include "app/frame_clock.h"

namespace {

constexpr int64_t BUDGET = 16'666'666;  // 60 frames per second
constexpr int64_t T0 = 7'000'000'000;

class WallPace : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameClock_Set_Pace(FRAME_PACE_WALL);
    FrameClock_Init(60);
  }
  void TearDown() override { FrameClock_Set_Pace(FRAME_PACE_CPU); }
};

}  // namespace

TEST_F(WallPace, TimeScaleIsTheRealLengthOfTheLastFrameCapped) {
  FrameClock_Wall_Begin_At(T0);
  EXPECT_EQ(FrameClock_Time_Scale(), 0.0f);  // Begin's CPU step is not run here
  struct Case {
    int64_t length_ns;
    float scale;
  } cases[] = {
      {BUDGET, 0.49999997f},           // on time at 60 per second
      {33'333'333, 1.0f},              // one 1/30 s step
      {50'000'000, 1.5f},              // a slow frame moves things further
      {2'000'000'000, 4.0f},           // a stall moves them at most 4 steps
      {1'000, 1'000 / 33'333'333.0f},  // very short frames are not rounded up
  };
  int64_t now = T0;
  for (const Case& c : cases) {
    now += c.length_ns;
    FrameClock_Wall_Begin_At(now);
    EXPECT_FLOAT_EQ(FrameClock_Time_Scale(), c.scale) << c.length_ns;
    EXPECT_EQ(frame_clock.frame_ns, c.length_ns);
    EXPECT_DOUBLE_EQ(FrameClock_Wall_Seconds(), c.length_ns / 1e9);
  }
  // The first frame keeps the exact 1.0 that the CPU clock gives it.
  FrameClock_Init(60);
  FrameClock_Begin_At(0);
  FrameClock_Wall_Begin_At(T0);
  EXPECT_EQ(FrameClock_Time_Scale(), 1.0f);
}

// Each deadline is one budget after the last, whatever the sleeps overshot: frame starts
// 0.4 ms late every frame stay 0.4 ms late after 6,000 frames.
TEST_F(WallPace, DeadlinesDoNotDrift) {
  int64_t start = T0;
  for (int frame = 1; frame <= 6000; ++frame) {
    FrameClock_Wall_Begin_At(start);
    const int64_t deadline = FrameClock_Wall_End_At(start + 5'000'000);  // 5 ms of work
    ASSERT_EQ(deadline, T0 + frame * BUDGET) << frame;
    start = deadline + 400'000;
  }
}

TEST_F(WallPace, LateFramesCatchUpWithinABudgetAndStartOverBeyondIt) {
  FrameClock_Wall_Begin_At(T0);
  EXPECT_EQ(FrameClock_Wall_End_At(T0 + 1'000'000), T0 + BUDGET);
  // Half a budget late: no sleep (the deadline has passed) and the schedule is kept.
  FrameClock_Wall_Begin_At(T0 + BUDGET);
  EXPECT_EQ(FrameClock_Wall_End_At(T0 + 2 * BUDGET + BUDGET / 2), T0 + 2 * BUDGET);
  FrameClock_Wall_Begin_At(T0 + 2 * BUDGET + BUDGET / 2);
  EXPECT_EQ(FrameClock_Wall_End_At(T0 + 3 * BUDGET - 1), T0 + 3 * BUDGET);
  // Far behind (a stall): no burst of frames to catch up, a new schedule from now.
  const int64_t stalled = T0 + 3 * BUDGET + 500'000'000;
  FrameClock_Wall_Begin_At(T0 + 3 * BUDGET);
  EXPECT_EQ(FrameClock_Wall_End_At(stalled), stalled);
  FrameClock_Wall_Begin_At(stalled);
  EXPECT_EQ(FrameClock_Wall_End_At(stalled + 1'000'000), stalled + BUDGET);
}

TEST_F(WallPace, ChangingThePacingStartsANewScheduleAndCpuPacingIsLeftAsItWas) {
  EXPECT_EQ(FrameClock_Pace(), FRAME_PACE_WALL);
  FrameClock_Wall_Begin_At(T0);
  EXPECT_EQ(FrameClock_Wall_End_At(T0 + 1'000'000), T0 + BUDGET);
  // Back to CPU time: the wall clock only measures; the time scale is the CPU clock's.
  FrameClock_Set_Pace(FRAME_PACE_CPU);
  FrameClock_Begin_At(100);
  FrameClock_End_At(100 + 1'000'000);
  FrameClock_Begin_At(200'000'000);
  FrameClock_Wall_Begin_At(T0 + 900'000'000);
  EXPECT_EQ(FrameClock_Time_Scale(), 0.49999997f);
  // And to the wall clock again: the next deadline counts from that frame's start.
  FrameClock_Set_Pace(FRAME_PACE_WALL);
  EXPECT_EQ(FrameClock_Wall_End_At(T0 + 901'000'000), T0 + 900'000'000 + BUDGET);
  // The pacing is the script's choice, made before the loop's clock starts: Init keeps it.
  FrameClock_Init(60);
  EXPECT_EQ(FrameClock_Pace(), FRAME_PACE_WALL);
}
