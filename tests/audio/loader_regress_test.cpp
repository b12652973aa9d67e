// Fixtures from findings in the sound loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/audio.h"

namespace {

// Found by the misuse test under ASan: fopen succeeds on a directory.
TEST(RegressAudio, SoundLoaderRefusesADirectory) {
  const std::string path = std::filesystem::temp_directory_path().string();
  Audio_Reset();
  Audio_Setup(1, 1);
  SoundSlot* slot = Audio_Find_Slot(0, 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(Audio_Load_Sound(path.c_str(), slot, SOUND_PLAYING), -1);
  EXPECT_EQ(Audio_Slot_Flags(slot), 0);
  Audio_Reset();
}

}  // namespace
