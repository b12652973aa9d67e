// The real output stream's callback running on PortAudio's thread while the main
// thread writes flag bytes: built with ThreadSanitizer in CI. Output goes to ALSA's
// file plugin over the null device, so no sound card is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/audio.h"
#include "audio_fixtures.h"

using namespace audio_test;

namespace {

// Waits until `bits` are all set in the slot's flags; false after a few seconds.
bool wait_for_bits(const SoundSlot* slot, uint8_t bits) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((Audio_Slot_Flags(slot) & bits) != bits) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(AudioThreads, ScriptWritesAreNeverLostToTheCallback) {
  Audio_Reset();
  TempDir dir;
  std::string capture = use_alsa_file_sink(dir);
  Audio_Init_Library();
  ASSERT_TRUE(Audio_Library_Started());
  Audio_Setup(1, 2);
  std::string path = write_noise_ogg(dir, "a", 1, 0.3);
  SoundSlot* played = Audio_Find_Slot(0, 0);
  SoundSlot* clock = Audio_Find_Slot(0, 1);  // tells the main thread a call has passed
  ASSERT_EQ(Audio_Load_Sound(path.c_str(), played, 0), 1);
  ASSERT_EQ(Audio_Load_Sound(path.c_str(), clock, SOUND_PLAYING | SOUND_LOOP | SOUND_MUTED), 1);
  ASSERT_TRUE(wait_for_bits(clock, SOUND_STARTED)) << "the stream's callback never ran";

  for (int round = 0; round < 300; ++round) {
    Audio_Slot_Set_Flags(played, SOUND_LOADED | SOUND_PLAYING | SOUND_LOOP | (round % 3 ? SOUND_REWIND : 0));
    ASSERT_TRUE(wait_for_bits(played, SOUND_STARTED)) << "round " << round;
    // Stop it while the callback is busy with it; its bit updates may add
    // SOUND_STARTED, but the cleared play and loop bits must stay cleared.
    Audio_Slot_Set_Flags(played, SOUND_LOADED);
    // Any call that reaches the later slot after this point has finished with the
    // first one, including a call that took its snapshot before the write.
    Audio_Slot_Set_Flags(clock, SOUND_LOADED | SOUND_PLAYING | SOUND_LOOP | SOUND_MUTED);
    ASSERT_TRUE(wait_for_bits(clock, SOUND_STARTED));
    uint8_t flags = Audio_Slot_Flags(played);
    ASSERT_EQ(flags & (SOUND_PLAYING | SOUND_LOOP | SOUND_REWIND), 0)
        << "round " << round << " flags " << int(flags);
    ASSERT_EQ(flags & SOUND_LOADED, SOUND_LOADED);
  }
  // Reconfiguring closes the running stream before it frees the slots.
  Audio_Setup(2, 2);
  ASSERT_EQ(Audio_Load_Sound(path.c_str(), Audio_Find_Slot(1, 1), SOUND_PLAYING | SOUND_STARTED), 1);
  ASSERT_TRUE(wait_for_bits(Audio_Find_Slot(1, 1), SOUND_REWOUND | SOUND_STARTED));
  Audio_Reset();
  EXPECT_GT(std::filesystem::file_size(capture), 0u);
}

}  // namespace
