// Fixtures from findings in the instances' playback slots.
#include <gtest/gtest.h>

#include "model/playback.h"
#include "render/vram.h"

namespace {

// Found by the misuse test under ASan: Instance_Animations(instance, 4294967295) asked
// for 192 GB. Where memory is overcommitted that succeeds, and every frame then walks
// four billion slots; such counts now fail like an allocation that cannot be had.
TEST(RegressPlayback, AbsurdSlotCountsFailAndKeepTheSlots) {
  VramInstance instance{};
  ASSERT_EQ(Instance_Animations_Set_Capacity(&instance, 3), 1);
  InstanceAnimation* slots = instance.slots;
  for (uint32_t count : {0xFFFFFFFFu, 0x80000000u, (1u << 16) + 1}) {
    EXPECT_EQ(Instance_Animations_Set_Capacity(&instance, count), 0) << count;
    EXPECT_EQ(instance.slots, slots);
    EXPECT_EQ(instance.slot_count, 3u);
  }
  EXPECT_EQ(Instance_Animations_Set_Capacity(&instance, 1u << 16), 1);
  EXPECT_EQ(instance.slot_count, 1u << 16);
  EXPECT_EQ(Instance_Animations_Set_Capacity(&instance, 0), 1);
  EXPECT_EQ(instance.slots, nullptr);
}

}  // namespace
