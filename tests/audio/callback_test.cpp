// The stream callback driven by hand over real Ogg Vorbis files, against an
// independent decode of the same files.
#include <gtest/gtest.h>

#include "audio/audio.h"
#include "audio_fixtures.h"

using namespace audio_test;

namespace {

class AudioCallback : public ::testing::Test {
 protected:
  void SetUp() override { Audio_Reset(); }
  void TearDown() override { Audio_Reset(); }

  SoundSlot* load(const std::string& path, int bank, int slot, uint8_t flags) {
    SoundSlot* s = Audio_Find_Slot(bank, slot);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(Audio_Load_Sound(path.c_str(), s, flags), 1);
    return s;
  }

  TempDir dir;
};

TEST_F(AudioCallback, SilentUntilStartedThenTheDecodersBlocks) {
  Audio_Setup(2, 3);
  std::string path = write_noise_ogg(dir, "a", 1);
  std::vector<int16_t> pcm = decode_all(path);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(is_silent(run_callback())) << "empty table, call " << i;

  SoundSlot* slot = load(path, 1, 2, SOUND_LOADED);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(is_silent(run_callback())) << "loaded, not playing";
  EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED);

  // The first call after the switch reads block 0 without sending it: the snapshot
  // lacks SOUND_STARTED. A stopped slot must not have advanced before that.
  Audio_Slot_Set_Flags(slot, SOUND_LOADED | SOUND_PLAYING);
  EXPECT_TRUE(is_silent(run_callback()));
  EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_PLAYING | SOUND_STARTED);
  for (size_t b = 1; b < 40; ++b) ASSERT_EQ(run_callback(), block_of(pcm, b)) << "block " << b;

  // 0x01 stops and keeps the position; 0x03 goes on from there after one silent call.
  Audio_Slot_Set_Flags(slot, SOUND_LOADED);
  EXPECT_TRUE(is_silent(run_callback()));
  Audio_Slot_Set_Flags(slot, SOUND_LOADED | SOUND_PLAYING);
  EXPECT_TRUE(is_silent(run_callback()));
  EXPECT_EQ(run_callback(), block_of(pcm, 41));
}

TEST_F(AudioCallback, FirstAudibleSlotInBankOrderIsHeardAndEveryPlayingSlotAdvances) {
  Audio_Setup(2, 3);
  std::string path_a = write_noise_ogg(dir, "a", 1);
  std::string path_b = write_noise_ogg(dir, "b", 2);
  std::vector<int16_t> pcm_a = decode_all(path_a);
  std::vector<int16_t> pcm_b = decode_all(path_b);
  // Bank order beats slot order: bank 0 slot 2 comes before bank 1 slot 0.
  SoundSlot* first = load(path_a, 0, 2, SOUND_PLAYING);
  SoundSlot* second = load(path_b, 1, 0, SOUND_PLAYING);

  EXPECT_TRUE(is_silent(run_callback()));
  for (size_t b = 1; b < 10; ++b) ASSERT_EQ(run_callback(), block_of(pcm_a, b)) << "block " << b;

  // Muting the first lets the second be heard from the next call, at its own position.
  Audio_Slot_Set_Flags(first, SOUND_LOADED | SOUND_PLAYING | SOUND_STARTED | SOUND_MUTED);
  EXPECT_EQ(run_callback(), block_of(pcm_b, 10));
  EXPECT_EQ(run_callback(), block_of(pcm_b, 11));

  // A muted slot alone is silent but keeps advancing.
  Audio_Slot_Set_Flags(second, SOUND_LOADED);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(is_silent(run_callback()));
  Audio_Slot_Set_Flags(first, SOUND_LOADED | SOUND_PLAYING | SOUND_STARTED);
  EXPECT_EQ(run_callback(), block_of(pcm_a, 17));

  // The enable rule: the heard slot's block goes out when any audible slot had
  // SOUND_STARTED, even a later one.
  Audio_Slot_Set_Flags(first, SOUND_LOADED | SOUND_PLAYING);
  Audio_Slot_Set_Flags(second, SOUND_LOADED | SOUND_PLAYING | SOUND_STARTED);
  EXPECT_EQ(run_callback(), block_of(pcm_a, 18));
  // ...but not a muted one.
  Audio_Slot_Set_Flags(first, SOUND_LOADED | SOUND_PLAYING);
  Audio_Slot_Set_Flags(second, SOUND_LOADED | SOUND_PLAYING | SOUND_STARTED | SOUND_MUTED);
  EXPECT_TRUE(is_silent(run_callback()));
}

// Plays a non-looping slot to its end; returns the number of heard blocks.
size_t play_to_end(SoundSlot* slot, const std::vector<int16_t>& pcm) {
  EXPECT_TRUE(is_silent(run_callback()));
  size_t b = 1;
  for (; b < block_count(pcm) + 8 && (Audio_Slot_Flags(slot) & SOUND_PLAYING); ++b) {
    Block heard = run_callback();
    EXPECT_EQ(heard, block_of(pcm, b)) << "block " << b;
    if (heard != block_of(pcm, b)) break;
  }
  return b - 1;
}

TEST_F(AudioCallback, StreamEndStopsAndRewindsThenReplaysFromTheStart) {
  Audio_Setup(1, 1);
  std::string path = write_noise_ogg(dir, "a", 3);
  std::vector<int16_t> pcm = decode_all(path);
  SoundSlot* slot = load(path, 0, 0, SOUND_PLAYING);

  size_t heard = play_to_end(slot, pcm);
  // The end mark is tested before the read, so the tail of the last page is dropped.
  EXPECT_LT(heard + 1, block_count(pcm));
  EXPECT_GT(heard, block_count(pcm) / 2);
  EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_STARTED | SOUND_REWIND);
  // The next call serves the rewind and stays silent.
  EXPECT_TRUE(is_silent(run_callback()));
  EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_STARTED | SOUND_REWOUND);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(is_silent(run_callback()));

  // Stopped at its first sample: 0x03 plays it again from the start...
  Audio_Slot_Set_Flags(slot, SOUND_LOADED | SOUND_PLAYING);
  EXPECT_EQ(play_to_end(slot, pcm), heard);

  // ...and so does 0x23, both from the end and from the middle.
  run_callback();
  for (int from_middle = 0; from_middle < 2; ++from_middle) {
    for (int i = 0; i < 20 * from_middle; ++i) run_callback();
    Audio_Slot_Set_Flags(slot, SOUND_LOADED | SOUND_PLAYING | SOUND_REWIND);
    EXPECT_TRUE(is_silent(run_callback()));
    EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_PLAYING | SOUND_STARTED);
    for (size_t b = 1; b < 5; ++b)
      EXPECT_EQ(run_callback(), block_of(pcm, b)) << "from middle " << from_middle;
  }
}

TEST_F(AudioCallback, LoopingStreamRestartsAtSampleZero) {
  Audio_Setup(1, 1);
  std::string path = write_noise_ogg(dir, "a", 4);
  std::vector<int16_t> pcm = decode_all(path);
  SoundSlot* slot = load(path, 0, 0, SOUND_PLAYING | SOUND_LOOP);
  EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_PLAYING | SOUND_LOOP);
  EXPECT_TRUE(is_silent(run_callback()));
  size_t b = 1;
  Block heard{};
  for (; b < block_count(pcm); ++b) {
    heard = run_callback();
    if (heard != block_of(pcm, b)) break;
  }
  ASSERT_LT(b, block_count(pcm)) << "never wrapped";
  EXPECT_GT(b, block_count(pcm) / 2);
  EXPECT_EQ(heard, block_of(pcm, 0)) << "wrapped at block " << b;
  for (size_t again = 1; again < 20; ++again) EXPECT_EQ(run_callback(), block_of(pcm, again));
  EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_PLAYING | SOUND_LOOP | SOUND_STARTED);
}

TEST_F(AudioCallback, FlagsOnASlotWithoutAFileNeverDecodeIt) {
  Audio_Setup(1, 3);
  std::string path = write_noise_ogg(dir, "a", 5);
  std::vector<int16_t> pcm = decode_all(path);
  SoundSlot* empty = Audio_Find_Slot(0, 0);
  SoundSlot* real = load(path, 0, 1, SOUND_PLAYING);
  for (uint8_t flags : {uint8_t{0xFF}, uint8_t{0x2B}, uint8_t{0x23}, uint8_t{0x0B}}) {
    Audio_Slot_Set_Flags(empty, flags);
    // Untouched: a decode would have set SOUND_STARTED or served the rewind.
    run_callback();
    EXPECT_EQ(Audio_Slot_Flags(empty), flags);
  }
  // The empty slot is neither heard nor enables the output; the real one is.
  Audio_Slot_Set_Flags(real, SOUND_LOADED | SOUND_PLAYING);
  EXPECT_TRUE(is_silent(run_callback()));
  EXPECT_EQ(run_callback(), block_of(pcm, 5));
  // Nor does it block a load: its decoder was never opened.
  Audio_Slot_Set_Flags(empty, 0);
  EXPECT_EQ(Audio_Load_Sound(path.c_str(), empty, SOUND_PLAYING | SOUND_STARTED), 1);
  EXPECT_EQ(run_callback(), block_of(pcm, 0));
}

TEST_F(AudioCallback, ReloadingAClearedSlotReplacesItsFile) {
  Audio_Setup(1, 1);
  std::string path_a = write_noise_ogg(dir, "a", 6);
  std::string path_b = write_noise_ogg(dir, "b", 7);
  std::vector<int16_t> pcm_b = decode_all(path_b);
  SoundSlot* slot = load(path_a, 0, 0, SOUND_PLAYING);
  for (int i = 0; i < 10; ++i) run_callback();
  // An already loaded slot keeps its file.
  EXPECT_EQ(Audio_Load_Sound(path_b.c_str(), slot, SOUND_PLAYING), 0);
  // Without SOUND_LOADED it takes the new one, from its start, and closes the old.
  Audio_Slot_Set_Flags(slot, 0);
  int files = open_file_count();
  EXPECT_EQ(Audio_Load_Sound(path_b.c_str(), slot, SOUND_PLAYING | SOUND_STARTED), 1);
  EXPECT_EQ(open_file_count(), files);
  for (size_t b = 0; b < 5; ++b) EXPECT_EQ(run_callback(), block_of(pcm_b, b));
  // A failed reload leaves the slot without a file, and silent whatever its flags.
  Audio_Slot_Set_Flags(slot, 0);
  EXPECT_EQ(Audio_Load_Sound(dir.file("missing.ogg").c_str(), slot, SOUND_PLAYING), 0);
  Audio_Slot_Set_Flags(slot, 0x2B);
  EXPECT_TRUE(is_silent(run_callback()));
  EXPECT_EQ(Audio_Slot_Flags(slot), 0x2B);
}

TEST_F(AudioCallback, ReadsThatEndEarlyFillTheBlockWithSilence) {
  // A file cut short has no end mark: the decoder runs dry and the block holding the
  // last samples is padded with zeros, then every block is silent while the slot
  // still plays. The file is mono (taken as it comes, two bytes a frame) so that the
  // data can end inside a block.
  OggWriteOptions mono;
  mono.channels = 1;
  std::string whole = dir.file("whole.ogg");
  ASSERT_TRUE(ogg_write_file(whole, noise_samples(8, 1.0, 0.4, 1), mono));
  std::ifstream in(whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string cut = dir.file("cut.ogg");
  std::vector<int16_t> pcm;
  for (int percent = 50; percent < 90; percent += 3) {
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() * percent / 100);
    pcm = decode_all(cut);
    if (!pcm.empty() && pcm.size() % BLOCK_SAMPLES != 0) break;
  }
  ASSERT_NE(pcm.size() % BLOCK_SAMPLES, 0u) << "no cut ends inside a block";
  Audio_Setup(1, 1);
  SoundSlot* slot = load(cut, 0, 0, SOUND_PLAYING | SOUND_STARTED);
  for (size_t b = 0; b < block_count(pcm) + 10; ++b)
    ASSERT_EQ(run_callback(), block_of(pcm, b)) << "block " << b;
  EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_PLAYING | SOUND_STARTED);
}

TEST_F(AudioCallback, ConfigureBoundsTheGridAndReleasesTheOldFiles) {
  struct Case {
    int64_t banks, slots;
    int32_t want_banks;
    int32_t want_last_slots;  // slots of the last bank
  };
  for (Case c : {Case{2, 4, 2, 4}, Case{-1, 4, 0, 0}, Case{3, -5, 3, 0}, Case{AUDIO_MAX_BANKS + 1, 1, 0, 0},
                 Case{1, AUDIO_MAX_SLOTS + 1, 1, 0}, Case{3, AUDIO_MAX_SLOTS / 2, 3, 0},
                 Case{INT64_MAX, INT64_MAX, 0, 0}, Case{INT64_MIN, 2, 0, 0}}) {
    Audio_Setup(c.banks, c.slots);
    EXPECT_EQ(sound_bank_table.bank_count, c.want_banks) << c.banks << " x " << c.slots;
    if (c.want_banks > 0) {
      EXPECT_EQ(sound_bank_table.banks[c.want_banks - 1].sound_slot_count, c.want_last_slots)
          << c.banks << " x " << c.slots;
    }
    EXPECT_EQ(Audio_Find_Slot(c.want_banks, 0), nullptr);
    EXPECT_EQ(Audio_Find_Slot(-1, 0), nullptr);
  }

  Audio_Setup(2, 2);
  std::string path = write_noise_ogg(dir, "a", 9, 0.2);
  int before = open_file_count();
  for (int b = 0; b < 2; ++b)
    for (int s = 0; s < 2; ++s) load(path, b, s, SOUND_PLAYING);
  EXPECT_EQ(open_file_count(), before + 4);
  Audio_Setup(2, 2);
  EXPECT_EQ(open_file_count(), before);
  EXPECT_EQ(Audio_Slot_Flags(Audio_Find_Slot(1, 1)), 0);
  EXPECT_TRUE(is_silent(run_callback()));
}

}  // namespace
