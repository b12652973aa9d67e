// The frame phase timer: nothing is summed while it is off, and a nested phase's time is
// taken out of the phase around it.
#include "base/frame_phases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

void nested_frame() {
  FramePhases_Frame_Begin();
  FramePhaseScope outer(FRAME_PHASE_MOVEMENT);
  {
    FramePhaseScope inner(FRAME_PHASE_TRIGGERS);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  outer.next(FRAME_PHASE_SYNC);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TEST(FramePhases, OffSumsNothingAndOnChargesEachPhaseItsOwnTime) {
  FramePhases_Enable(false);
  frame_phases = FramePhases{};
  nested_frame();
  FramePhases_Work_End();
  for (int64_t ns : frame_phases.ns) EXPECT_EQ(ns, 0);
  EXPECT_EQ(frame_phases.frames, 0);
  EXPECT_EQ(frame_phases.work_cpu_ns, 0);

  FramePhases_Enable(true);
  nested_frame();
  FramePhases_Work_End();
  FramePhases_Enable(false);
  EXPECT_EQ(frame_phases.frames, 1);
  EXPECT_EQ(frame_phases.current, FRAME_PHASE_OTHER);  // the scopes gave it back
  EXPECT_GE(frame_phases.ns[FRAME_PHASE_TRIGGERS], 30000000);
  EXPECT_GE(frame_phases.ns[FRAME_PHASE_SYNC], 10000000);
  // The movement phase itself did nothing: far less than the sleep nested in it.
  EXPECT_LT(frame_phases.ns[FRAME_PHASE_MOVEMENT], 20000000);
  // Sleeping costs no CPU time.
  EXPECT_LT(frame_phases.work_cpu_ns, 20000000);
}
