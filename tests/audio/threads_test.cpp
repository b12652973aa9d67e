// The real output stream's callback running on PortAudio's thread while the main
// thread writes flag bytes and steers voices, with the decoder thread reading long
// sounds: built with ThreadSanitizer in CI. Output goes to ALSA's
// file plugin over the null device, so no sound card is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/audio.h"
#include "audio/mixer.h"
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

// Voices started, steered and stopped from the main thread while the callback mixes
// them and the decoder thread fills the rings of four streamed ones. Every voice ends:
// one-shots by themselves, the rest when stopped.
TEST(AudioThreads, VoicesStartSteerAndStopWhileTheCallbackMixes) {
  Audio_Reset();
  TempDir dir;
  std::string capture = use_alsa_file_sink(dir);
  Audio_Init_Library();
  ASSERT_TRUE(Audio_Library_Started());
  std::string reason;
  ASSERT_TRUE(Audio_Open_Output(&reason)) << reason;  // no grid: the voices open the stream
  std::string blip = write_noise_ogg(dir, "blip", 2, 0.02);
  std::string music = write_noise_ogg(dir, "music", 3, MIXER_CACHE_SECONDS + 0.2);
  std::vector<VoiceHandle> voices;
  int streamed = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 400; ++round) {
    VoiceHandle v{};
    const bool stream = round % 50 == 0 && streamed < 4;
    const VoiceOptions options{0.1f * static_cast<float>(round % 10),
                               0.2f * static_cast<float>(round % 11) - 1, stream || round % 7 == 0};
    if (Mixer_Play((stream ? music : blip).c_str(), options, &v, &reason)) {
      voices.push_back(v);
      streamed += stream;
    } else {
      ASSERT_NE(reason.find("voices are playing"), std::string::npos) << reason;
    }
    VoiceHandle& other = voices[static_cast<size_t>(round * 7919) % voices.size()];
    Mixer_Voice_Set_Volume(other, 0.5f);
    Mixer_Voice_Set_Pan(other, -0.5f);
    if (round % 5 == 0 && !(round % 50 == 0)) Mixer_Voice_Stop(other);
    if (round % 97 == 0) Mixer_Set_Master_Volume(0.25f * static_cast<float>(round % 4));
    if (round % 150 == 149) Mixer_Stop_All();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  EXPECT_EQ(streamed, 4);
  VoiceHandle once{};
  ASSERT_TRUE(Mixer_Play(blip.c_str(), {}, &once, &reason)) << reason;
  while (Mixer_Voice_Playing(once) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(Mixer_Voice_Playing(once)) << "a one-shot never ended";
  Mixer_Stop_All();
  while (Mixer_Voices_In_Use() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(Mixer_Voices_In_Use(), 0);
  Audio_Reset();
  EXPECT_GT(std::filesystem::file_size(capture), 0u);
}

}  // namespace
