// Voices mixed over the sound grid, through the real stream callback driven by hand,
// against oggdec's decode of the same files summed here.
#include "audio/mixer.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/audio.h"
#include "audio/voice_stream.h"
#include "audio_fixtures.h"

using namespace audio_test;

namespace {

class Mixer : public ::testing::Test {
 protected:
  void SetUp() override { Audio_Reset(); }
  void TearDown() override { Audio_Reset(); }

  VoiceHandle play(const std::string& path, VoiceOptions options = {}) {
    VoiceHandle voice{};
    std::string reason;
    EXPECT_TRUE(Mixer_Play(path.c_str(), options, &voice, &reason)) << reason;
    return voice;
  }

  std::string write(const std::string& name, const std::vector<int16_t>& samples, int channels = 2) {
    std::string path = dir.file(name + ".ogg");
    OggWriteOptions options;
    options.channels = channels;
    EXPECT_TRUE(ogg_write_file(path, samples, options));
    return path;
  }

  TempDir dir;
};

int16_t saturate(long value) { return static_cast<int16_t>(std::clamp(value, -32768L, 32767L)); }

// Call k hears the grid's block k (its first call is silent) plus block k of each voice,
// saturated: quiet sounds add exactly, loud ones clip at both limits.
TEST_F(Mixer, GridAndTwoVoicesAddSampleExactlyAndSaturate) {
  struct Case {
    const char* name;
    double amplitude;
    bool clips;
  };
  for (const Case& c : {Case{"quiet", 0.3, false}, Case{"loud", 0.9, true}}) {
    SCOPED_TRACE(c.name);
    Audio_Reset();
    Audio_Setup(1, 1);
    std::string grid = write(std::string("grid-") + c.name, tone_samples(440, 0.5, c.amplitude));
    std::string a = write(std::string("a-") + c.name, tone_samples(300, 0.4, c.amplitude));
    std::string b = write(std::string("b-") + c.name, tone_samples(520, 0.3, c.amplitude));
    std::vector<int16_t> pcm_grid = oggdec_decode(grid), pcm_a = oggdec_decode(a), pcm_b = oggdec_decode(b);
    ASSERT_EQ(Audio_Load_Sound(grid.c_str(), Audio_Find_Slot(0, 0), SOUND_PLAYING), 1);
    play(a);
    play(b);
    bool high = false, low = false;
    for (size_t k = 0; k < block_count(pcm_grid) + 2; ++k) {
      Block got = run_callback();
      Block g = k ? block_of(pcm_grid, k) : Block{}, va = block_of(pcm_a, k), vb = block_of(pcm_b, k);
      for (size_t i = 0; i < BLOCK_SAMPLES; ++i) {
        const long sum = long(g[i]) + va[i] + vb[i];
        high |= sum > 32767;
        low |= sum < -32768;
        ASSERT_EQ(got[i], saturate(sum)) << "call " << k << " sample " << i;
      }
    }
    EXPECT_EQ(high && low, c.clips);
  }
}

// Gains against the documented laws: mono at constant power, stereo whole at the centre
// and fading on the far side, all scaled by the voice's volume and the master volume.
TEST_F(Mixer, VolumeAndPanFigures) {
  const double q = M_PI / 4;
  struct Case {
    int channels;
    float volume, pan, master;
    double left, right;
  };
  const Case cases[] = {
      {1, 1, 0, 1, std::cos(q), std::sin(q)},
      {1, 1, -1, 1, 1, 0},
      {1, 0.8f, 1, 1, 0, 0.8},
      {1, 1, 0.5f, 1, std::cos(1.5 * q), std::sin(1.5 * q)},
      {2, 0.5f, 0, 1, 0.5, 0.5},
      {2, 1, 1, 1, 0, 1},
      {2, 1, -0.5f, 1, 1, std::sqrt(2.0) * std::sin(0.5 * q)},
      {2, 0.5f, 0, 0.5f, 0.25, 0.25},
      {2, 0, 0, 1, 0, 0},
  };
  std::string paths[3];
  std::vector<int16_t> pcm[3];
  for (int ch : {1, 2}) {
    paths[ch] = write("tone" + std::to_string(ch), tone_samples(500, 0.2, 0.8, ch), ch);
    pcm[ch] = decode_all(paths[ch]);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, volume " << c.volume << ", pan " << c.pan
                                    << ", master " << c.master);
    if (c.channels == 1) {
      EXPECT_NEAR(c.left * c.left + c.right * c.right, double(c.volume) * c.volume, 1e-6) << "constant power";
    }
    Mixer_Set_Master_Volume(c.master);
    play(paths[c.channels], {c.volume, c.pan, false});
    const std::vector<int16_t>& src = pcm[c.channels];
    for (size_t k = 0; k < 20; ++k) {
      Block got = run_callback();
      for (size_t f = 0; f < 64; ++f) {
        const size_t frame = k * 64 + f;
        const double l = src[frame * c.channels], r = src[frame * c.channels + c.channels - 1];
        ASSERT_NEAR(got[2 * f], l * c.left, 1.0) << "left, frame " << frame;
        ASSERT_NEAR(got[2 * f + 1], r * c.right, 1.0) << "right, frame " << frame;
      }
    }
    Mixer_Stop_All();
    run_callback();
  }
}

// A one-shot ends with the block holding its last sample; a loop goes on from its first
// sample inside the same block.
TEST_F(Mixer, OneShotEndsAfterItsLastSampleAndALoopWrapsWithoutAGap) {
  // 1000 frames: the last block holds 40 of them.
  std::string path = write("short", noise_samples(3, 1000.0 / 44100, 0.4));
  std::vector<int16_t> pcm = oggdec_decode(path);
  ASSERT_EQ(pcm.size(), 2000u);
  VoiceHandle once = play(path);
  for (size_t k = 0; k < 16; ++k) {
    EXPECT_TRUE(Mixer_Voice_Playing(once)) << "before block " << k;
    ASSERT_EQ(run_callback(), block_of(pcm, k)) << "block " << k;
  }
  EXPECT_FALSE(Mixer_Voice_Playing(once));
  EXPECT_TRUE(is_silent(run_callback()));

  VoiceHandle loop = play(path, {1, 0, true});
  for (size_t k = 0; k < 3 * 16 + 5; ++k) ASSERT_EQ(run_callback(), looped_block_of(pcm, k)) << "block " << k;
  EXPECT_TRUE(Mixer_Voice_Playing(loop));
}

// A sound longer than the cache takes streams through its ring: the voice's blocks, with
// any block the decoder thread was late for left silent, are the whole decode in order,
// looped without a seam. Nothing of it is kept by path.
TEST_F(Mixer, LongSoundStreamsEverySampleAndLoops) {
  std::string path = write("long", noise_samples(5, MIXER_CACHE_SECONDS + 0.3, 0.3));
  std::vector<int16_t> pcm = oggdec_decode(path);
  play(path, {1, 0, true});
  EXPECT_FALSE(Mixer_Sound_Cached(path.c_str()));
  const size_t wanted = block_count(pcm) + 200;  // into the second pass
  size_t heard = 0, silent = 0;
  while (heard < wanted && silent < 100000) {
    Block got = run_callback();
    if (is_silent(got)) {
      ++silent;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    ASSERT_EQ(got, looped_block_of(pcm, heard)) << "block " << heard;
    ++heard;
  }
  EXPECT_EQ(heard, wanted);
}

// A decoder thread that falls behind (held here, as when the disk does not answer) costs
// the voice silent blocks, never a stuck stream or lost samples: the grid's block goes
// out alone meanwhile, and once the thread reads again the voice goes on where it was.
TEST_F(Mixer, UnderrunIsSilentForItsBlocksAndThenPlaysOn) {
  Audio_Setup(1, 1);
  std::string grid = write("grid", noise_samples(4, 3.0, 0.2));
  std::string path = write("long", noise_samples(6, MIXER_CACHE_SECONDS + 0.5, 0.2));
  std::vector<int16_t> pcm_grid = decode_all(grid), pcm = oggdec_decode(path);
  ASSERT_EQ(Audio_Load_Sound(grid.c_str(), Audio_Find_Slot(0, 0), SOUND_PLAYING), 1);
  run_callback();  // the grid's silent first call
  size_t g = 1;
  auto expect_sum = [&](size_t voice_block, bool voice_heard) {
    Block got = run_callback(), want = block_of(pcm_grid, g++), voice = block_of(pcm, voice_block);
    for (size_t i = 0; i < BLOCK_SAMPLES; ++i)
      ASSERT_EQ(got[i], want[i] + (voice_heard ? voice[i] : 0)) << "grid block " << g - 1 << " sample " << i;
  };
  Streams_Hold(true);
  play(path);
  const size_t prefilled = STREAM_PREFILL_FRAMES / 64;
  size_t k = 0;
  for (; k < prefilled; ++k) expect_sum(k, true);
  for (int i = 0; i < 50; ++i) expect_sum(k, false);
  Streams_Hold(false);
  size_t late = 0;
  while (k < prefilled + 300 && late < 100000) {
    Block got = run_callback();
    Block want = block_of(pcm_grid, g++);
    if (got == want) {  // still waiting for the thread
      ++late;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    Block voice = block_of(pcm, k++);
    for (size_t i = 0; i < BLOCK_SAMPLES; ++i)
      ASSERT_EQ(got[i], want[i] + voice[i]) << "voice block " << k - 1;
  }
  EXPECT_EQ(k, prefilled + 300);
}

TEST_F(Mixer, StopVolumeAndTheThirtyThirdVoice) {
  std::string path = write("tone", tone_samples(440, 0.2, 0.5));
  std::vector<int16_t> pcm = decode_all(path);
  VoiceHandle voices[MIXER_MAX_VOICES];
  for (VoiceHandle& v : voices) v = play(path, {1, 0, true});
  VoiceHandle extra{};
  std::string reason;
  EXPECT_FALSE(Mixer_Play(path.c_str(), {}, &extra, &reason));
  EXPECT_NE(reason.find("32 voices"), std::string::npos) << reason;
  EXPECT_EQ(Mixer_Voices_In_Use(), MIXER_MAX_VOICES);
  run_callback();

  // Stopped: not playing at once; the slot is free once the callback has let go of it.
  Mixer_Voice_Stop(voices[7]);
  EXPECT_FALSE(Mixer_Voice_Playing(voices[7]));
  EXPECT_FALSE(Mixer_Play(path.c_str(), {}, &extra, &reason));
  run_callback();
  VoiceHandle reused = play(path, {0.5f, 0, false});
  EXPECT_EQ(reused.slot, voices[7].slot);
  // The old handle answers for nothing in its reused slot.
  EXPECT_FALSE(Mixer_Voice_Playing(voices[7]));
  Mixer_Voice_Stop(voices[7]);
  Mixer_Voice_Set_Volume(voices[7], 0);
  EXPECT_TRUE(Mixer_Voice_Playing(reused));

  // 31 loops at volume 1 from block 1 on, the new one-shot at 0.5 from block 0; then
  // silence the loops and halve the new one again.
  Mixer_Stop_All();
  run_callback();
  EXPECT_EQ(Mixer_Voices_In_Use(), 0);
  VoiceHandle v = play(path);
  Block got = run_callback();
  EXPECT_EQ(got, block_of(pcm, 0));
  Mixer_Voice_Set_Volume(v, 0.5f);
  got = run_callback();
  for (size_t i = 0; i < BLOCK_SAMPLES; ++i) ASSERT_EQ(got[i], std::lrint(0.5f * block_of(pcm, 1)[i]));
  Mixer_Voice_Stop(v);
  EXPECT_TRUE(is_silent(run_callback()));
  Mixer_Voice_Set_Volume(v, 1);  // a stopped voice stays stopped
  EXPECT_TRUE(is_silent(run_callback()));
}

// Ten thousand plays of a short sound, each to its end, keep the heap where the first
// hundred left it: cached samples are shared and the slots are reused.
TEST_F(Mixer, VoiceMemoryIsReusedOverTenThousandPlays) {
  std::string path = write("blip", tone_samples(880, 0.01, 0.5));
  auto play_to_end = [&](int times) {
    for (int i = 0; i < times; ++i) {
      VoiceHandle v = play(path, {0.5f, float(i % 3) - 1, false});
      while (Mixer_Voice_Playing(v)) run_callback();
    }
  };
  play_to_end(100);
  const size_t before = mallinfo2().uordblks;
  play_to_end(10000);
  EXPECT_LE(mallinfo2().uordblks, before + 4096);
}

// With no voice playing, the callback's bytes are the grid's alone, byte for byte: while
// a voice at volume 0 plays, after one was stopped, and after one ended.
TEST_F(Mixer, GridAloneIsByteIdenticalWithTheMixerIdle) {
  Audio_Setup(1, 1);
  std::string grid = write("grid", noise_samples(8, 1.0, 0.4));
  std::string voice_path = write("voice", noise_samples(9, 0.05, 0.4));
  std::vector<int16_t> pcm = decode_all(grid);
  ASSERT_EQ(Audio_Load_Sound(grid.c_str(), Audio_Find_Slot(0, 0), SOUND_PLAYING), 1);
  EXPECT_TRUE(is_silent(run_callback()));
  size_t k = 1;
  VoiceHandle muted = play(voice_path, {0, 0, true});
  for (; k < 60; ++k) ASSERT_EQ(run_callback(), block_of(pcm, k)) << "volume 0, block " << k;
  Mixer_Voice_Stop(muted);
  for (; k < 120; ++k) ASSERT_EQ(run_callback(), block_of(pcm, k)) << "stopped, block " << k;
  VoiceHandle ends = play(voice_path);
  while (Mixer_Voice_Playing(ends)) run_callback(), ++k;
  for (size_t end = k + 60; k < end; ++k) ASSERT_EQ(run_callback(), block_of(pcm, k)) << "ended, block " << k;
}

// Files stoat-import does not write are refused with a reason that names it; a short
// sound is kept by path, so its second play opens nothing.
TEST_F(Mixer, RefusesOtherLayoutsAndKeepsShortSoundsByPath) {
  struct Case {
    const char* name;
    int channels, rate;
    const char* layout;
  };
  for (const Case& c :
       {Case{"low", 2, 22050, "22050 Hz stereo"}, Case{"six", 6, 44100, "44100 Hz with 6 channels"}}) {
    std::string path = dir.file(std::string(c.name) + ".ogg");
    OggWriteOptions options;
    options.channels = c.channels;
    options.rate = c.rate;
    ASSERT_TRUE(ogg_write_file_in_child(path, tone_samples(440, 0.1, 0.5, c.channels, c.rate), options));
    VoiceHandle v{};
    std::string reason;
    EXPECT_FALSE(Mixer_Play(path.c_str(), {}, &v, &reason));
    EXPECT_NE(reason.find(c.layout), std::string::npos) << reason;
    EXPECT_NE(reason.find("stoat-import"), std::string::npos) << reason;
  }
  EXPECT_EQ(Mixer_Voices_In_Use(), 0);

  std::string path = write("kept", tone_samples(440, 0.1));
  const int files = open_file_count();
  play(path);
  EXPECT_TRUE(Mixer_Sound_Cached(path.c_str()));
  EXPECT_EQ(open_file_count(), files);
  std::filesystem::remove(path);
  play(path);
}

}  // namespace
