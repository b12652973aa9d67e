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

// Fixtures whose end the callback must hit exactly: the number of frames and the number
// of audio pages are known, and the oracle is oggdec's decode.
struct EndCase {
  const char* name;
  std::vector<std::vector<int16_t>> links;  // more than one: a chained file
  int channels;
  int audio_pages;  // -1: not pinned
};

std::vector<EndCase> end_cases() {
  return {
      // One audio page: a sound that never reached the device while the end mark was
      // tested before the read.
      {"tone 0.3 s", {tone_samples(440, 0.3)}, 2, 1},
      // Ends exactly on a block boundary (200 blocks): no empty block after it.
      {"noise 12800 frames", {noise_samples(21, 12800.0 / 44100, 0.4)}, 2, -1},
      {"noise 3 s", {noise_samples(22, 3.0, 0.4)}, 2, -1},
      // Two streams one after the other: every link is heard.
      {"chained 0.6 s + 0.6 s", {noise_samples(23, 0.6, 0.4), tone_samples(660, 0.6)}, 2, -1},
      // A first link of one page, which vorbisfile's open steps over.
      {"chained 0.6 s in one page + 0.6 s", {tone_samples(660, 0.6), noise_samples(25, 0.6, 0.4)}, 2, -1},
      // Shorter than a block: a loop wraps several times inside one.
      {"tone 40 frames", {tone_samples(440, 40.0 / 44100)}, 2, 1},
      // Mono data is taken as it comes: 128 frames a block, ending inside one.
      {"mono noise 0.5 s", {noise_samples(24, 0.5, 0.4, 1)}, 1, -1},
  };
}

std::string write_case(const TempDir& dir, const EndCase& c, int index) {
  std::string path = dir.file("end" + std::to_string(index) + ".ogg");
  OggWriteOptions options;
  options.channels = c.channels;
  EXPECT_TRUE(c.links.size() > 1 ? write_chained_ogg(path, c.links)
                                 : ogg_write_file(path, c.links[0], options));
  return path;
}

TEST_F(AudioCallback, OneShotPlaysEverySampleThenStopsRewoundAndReplays) {
  std::vector<EndCase> cases = end_cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const EndCase& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = write_case(dir, c, static_cast<int>(i));
    std::vector<int16_t> pcm = c.links.size() > 1 ? oggdec_decode_links(path, c.links) : oggdec_decode(path);
    size_t written = 0;
    for (const auto& link : c.links) written += link.size();
    ASSERT_EQ(pcm.size(), written);
    if (c.audio_pages >= 0) {
      EXPECT_EQ(ogg_audio_pages(path), c.audio_pages);
    }
    const size_t blocks = block_count(pcm);
    if (blocks < 2) continue;  // the only block is read by the silent first call

    Audio_Setup(1, 2);
    SoundSlot* slot = load(path, 0, 1, SOUND_PLAYING);
    for (int pass = 0; pass < 2; ++pass) {
      // The first call reads block 0 unheard; then blocks 1 .. blocks-1 and the call
      // that sends the last one stops the slot and asks for the rewind.
      EXPECT_TRUE(is_silent(run_callback()));
      size_t b = 1;
      for (; b < blocks; ++b) {
        ASSERT_EQ(Audio_Slot_Flags(slot) & SOUND_PLAYING, SOUND_PLAYING) << "stopped before block " << b;
        ASSERT_EQ(run_callback(), block_of(pcm, b)) << "pass " << pass << " block " << b << " of " << blocks;
      }
      EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_STARTED | SOUND_REWIND)
          << "after the last block";
      // The next call serves the rewind; the slot stays stopped and silent.
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(is_silent(run_callback()));
      EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_STARTED | SOUND_REWOUND);
      // 0x03 plays it again from its first sample.
      Audio_Slot_Set_Flags(slot, SOUND_LOADED | SOUND_PLAYING);
    }
  }
}

TEST_F(AudioCallback, LoopGoesFromTheLastSampleStraightToTheFirst) {
  std::vector<EndCase> cases = end_cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const EndCase& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = write_case(dir, c, static_cast<int>(i));
    std::vector<int16_t> pcm = c.links.size() > 1 ? oggdec_decode_links(path, c.links) : oggdec_decode(path);
    ASSERT_FALSE(pcm.empty());
    Audio_Setup(1, 1);
    SoundSlot* slot = load(path, 0, 0, SOUND_PLAYING | SOUND_LOOP);
    EXPECT_TRUE(is_silent(run_callback()));
    // Three passes heard as one unbroken repetition: the block holding the last samples
    // goes on with the first ones, none skipped, none repeated, nothing silent between.
    const size_t calls = 3 * block_count(pcm) + 2;
    for (size_t b = 1; b < calls; ++b)
      ASSERT_EQ(run_callback(), looped_block_of(pcm, b))
          << "block " << b << " of a " << pcm.size() << "-sample loop";
    EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_PLAYING | SOUND_LOOP | SOUND_STARTED);
  }
}

TEST_F(AudioCallback, RewindRequestPlaysFromTheStartFromAnywhere) {
  Audio_Setup(1, 1);
  std::string path = write_noise_ogg(dir, "a", 3, 0.5);
  std::vector<int16_t> pcm = decode_all(path);
  SoundSlot* slot = load(path, 0, 0, SOUND_PLAYING);
  // 0x23 from the middle, and again once the slot has stopped at its end.
  for (size_t from : {size_t{20}, block_count(pcm) + 5}) {
    for (size_t i = 0; i < from; ++i) run_callback();
    Audio_Slot_Set_Flags(slot, SOUND_LOADED | SOUND_PLAYING | SOUND_REWIND);
    EXPECT_TRUE(is_silent(run_callback()));
    EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_PLAYING | SOUND_STARTED);
    for (size_t b = 1; b < 5; ++b) EXPECT_EQ(run_callback(), block_of(pcm, b)) << "from " << from;
  }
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
  EXPECT_EQ(Audio_Load_Sound(dir.file("missing.ogg").c_str(), slot, SOUND_PLAYING), -1);
  Audio_Slot_Set_Flags(slot, 0x2B);
  EXPECT_TRUE(is_silent(run_callback()));
  EXPECT_EQ(Audio_Slot_Flags(slot), 0x2B);
}

TEST_F(AudioCallback, FileCutShortPlaysWhatItHoldsThenStops) {
  // A file cut inside its data has no end mark: the decoder runs dry, the block holding
  // the last samples is padded with silence, and the slot stops there like any other.
  // The file is mono (taken as it comes, two bytes a frame) so that the data can end
  // inside a block.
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
  for (size_t b = 0; b < block_count(pcm); ++b) ASSERT_EQ(run_callback(), block_of(pcm, b)) << "block " << b;
  EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_STARTED | SOUND_REWIND);
  EXPECT_TRUE(is_silent(run_callback()));
  EXPECT_EQ(Audio_Slot_Flags(slot), SOUND_LOADED | SOUND_STARTED | SOUND_REWOUND);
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
