// Fixtures from loader findings: files that open but are not what a loader can read.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/audio.h"
#include "model/model.h"
#include "nav/nav.h"
#include "render/dds.h"

namespace {

// Found by the misuse test under ASan: fopen succeeds on a directory, and the IQM loader
// took the size its stream reported (near 2^63) as the bytes to allocate.
TEST(RegressLoaders, EveryLoaderRefusesADirectory) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string path = dir.string();
  ModelLoadRecord record{};
  EXPECT_EQ(iqm_load(&record, path.c_str()), -1);
  EXPECT_EQ(iqm_load(&record, "."), -1);
  // Fails on the header read, before any GL call, so no context is needed.
  EXPECT_EQ(DDS_Load(path.c_str(), 0x2600, 0x2600), 0u);
  SceneMap_Reset();
  EXPECT_EQ(scene_map_load(path.c_str()), 0);
  EXPECT_EQ(scene_map.triangle_count, 0);
  Audio_Reset();
  Audio_Setup(1, 1);
  SoundSlot* slot = Audio_Find_Slot(0, 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(Audio_Load_Sound(path.c_str(), slot, SOUND_PLAYING), 0);
  EXPECT_EQ(Audio_Slot_Flags(slot), 0);
  Audio_Reset();
}

}  // namespace
