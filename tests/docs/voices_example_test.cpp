// The reference's voices example, as printed, in the real binary: the music loops at half
// volume through the real stream, and a key press starts the effect.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/audio_fixtures.h"
#include "ogg_writer.h"
#include "support/stoat_run.h"

namespace {

// The Lua block under the reference's "### Voices".
std::string voices_example() {
  std::ifstream in(STOAT_SOURCE_DIR "/docs/reference.md");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t section = text.find("\n### Voices\n");
  const size_t start = section == std::string::npos ? section : text.find("```lua\n", section);
  const size_t end = start == std::string::npos ? start : text.find("\n```\n", start);
  if (end == std::string::npos) return "";
  return text.substr(start + 7, end - start - 6);
}

// Appended to the example, so it sees the example's locals: the key reads as held for
// one call of the hook, and each play the example makes is printed.
const char* const PROBE = R"(
local real_play = stoat.play
stoat.play = function(path, options)
  local voice, reason = real_play(path, options)
  print("played " .. path .. " " .. tostring(voice) .. " " .. tostring(reason))
  return voice, reason
end
Player(nil)
local until_press = os.clock() + 0.1  -- the music's first 4410 frames or more, alone
while os.clock() < until_press do end
input = {key_state = function() return 1 end}
Player(nil)
Player(nil)  -- still held: no second effect
print("music " .. tostring(music:playing()))
os.exit(0)
)";

TEST(ReferenceExample, VoicesExampleLoopsTheMusicAtHalfVolumeAndPlaysTheEffectOnAPress) {
  const std::string example = voices_example();
  ASSERT_NE(example.find("stoat.play"), std::string::npos)
      << "no Lua block under the reference's \"### Voices\"";
  GameDir dir;
  const std::filesystem::path capture = dir.file("capture.raw");
  dir.write("home/.asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" + capture.string() +
                                  "\" format \"raw\" }\n");
  const std::string music = dir.file("music.ogg").string();
  ASSERT_TRUE(ogg_write_file(music, noise_samples(31, 0.25, 0.5)));
  ASSERT_TRUE(ogg_write_file(dir.file("jump.ogg").string(), tone_samples(880, 0.1)));
  dir.write("script.lua", example + PROBE);
  RunResult r = run_stoat(dir);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  const size_t at = r.out.find("played ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at), "played jump.ogg voice (playing) nil\nmusic true\n");
  EXPECT_EQ(r.err, "");

  // The music's first pass at half volume, before the effect joins it.
  const std::vector<int16_t> got = audio_test::read_raw_pcm(capture), pcm = audio_test::oggdec_decode(music);
  size_t start = 0;
  while (start < got.size() && got[start] == 0) ++start;
  start = start / audio_test::BLOCK_SAMPLES * audio_test::BLOCK_SAMPLES;
  ASSERT_LT(start + 2048, got.size());
  for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(got[start + i], std::lrint(0.5f * pcm[i])) << "sample " << i;
}

}  // namespace
