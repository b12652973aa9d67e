// The real binary playing a sound into ALSA's file plugin: what reaches the device is
// exactly the independent decoder's output after the one silent block.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "ogg_writer.h"
#include "support/stoat_run.h"

namespace {

constexpr size_t BLOCK = 128;  // samples in one 64-frame stereo callback block

std::vector<int16_t> read_pcm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                  (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return pcm;
}

// ALSA's default device becomes a file over the null device in the game's HOME.
std::filesystem::path capture_into_file(const GameDir& dir) {
  std::filesystem::path capture = dir.file("capture.raw");
  dir.write("home/.asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" + capture.string() +
                                  "\" format \"raw\" }\n");
  return capture;
}

TEST(AudioE2E, PlayedSoundReachesTheDeviceSampleForSample) {
  GameDir dir;
  std::filesystem::path capture = capture_into_file(dir);
  ASSERT_TRUE(ogg_write_file(dir.file("sound.ogg").string(), noise_samples(11, 0.5, 0.4)));
  // The sound has played to its end once the callback served the rewind it asked for
  // there (loaded, started, rewound: 0x19); the script then ends the process while the
  // stream still runs.
  dir.write("script.lua", R"(
    local ffi = require("ffi")
    Audio_Configure(2, 2)
    local slot = Audio_SoundFile_add("sound.ogg", 1, 1, 3)
    local flags = ffi.cast("volatile uint8_t*", slot)
    local deadline = os.time() + 10
    while flags[0] ~= 0x19 and os.time() < deadline do end
    print("flags " .. flags[0])
    os.exit(0)
  )");
  RunResult r = run_stoat(dir);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "3\nflags 25\n");
  EXPECT_EQ(r.err, "");

  std::string command = "oggdec -Q -R -b 16 -e 0 -s 1 -o '" + dir.file("expected.raw").string() + "' '" +
                        dir.file("sound.ogg").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<int16_t> expected = read_pcm(dir.file("expected.raw"));
  std::vector<int16_t> got = read_pcm(capture);
  ASSERT_GT(expected.size(), 40 * BLOCK);
  ASSERT_EQ(got.size() % BLOCK, 0u);

  // Silence until the first heard block, which is the decoder's second: the call that
  // read the first one had not yet seen SOUND_STARTED.
  size_t start = 0;
  while (start < got.size() && got[start] == 0) ++start;
  ASSERT_LT(start, got.size()) << "nothing was played";
  ASSERT_EQ(start % BLOCK, 0u) << "sound starts inside a block";
  size_t heard = 0;
  while (start + heard < got.size() && BLOCK + heard < expected.size() &&
         got[start + heard] == expected[BLOCK + heard])
    ++heard;
  // Everything up to the end mark was heard in whole blocks, and nothing after it.
  EXPECT_EQ(heard % BLOCK, 0u) << "mismatch at sample " << heard;
  EXPECT_GT(heard, expected.size() / 2);
  EXPECT_LT(heard, expected.size() - BLOCK);
  for (size_t i = start + heard; i < got.size(); ++i) ASSERT_EQ(got[i], 0) << "after the end, sample " << i;
}

TEST(AudioE2E, ExitWhileALoopingSoundPlays) {
  for (int run = 0; run < 3; ++run) {
    GameDir dir;
    std::filesystem::path capture = capture_into_file(dir);
    ASSERT_TRUE(ogg_write_file(dir.file("loop.ogg").string(), tone_samples(440, 0.3)));
    dir.write("script.lua", R"(
      Audio_Configure(1, 3)
      Audio_SoundFile_add("loop.ogg", 0, 0, 7)
      Audio_SoundFile_add("loop.ogg", 0, 1, 0x47)
      local t = os.clock() + 0.05
      while os.clock() < t do end
      os.exit(0)
    )");
    RunResult r = run_stoat(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "7\n71\n");
    EXPECT_EQ(r.err, "");
    EXPECT_GT(std::filesystem::file_size(capture), 0u);
  }
}

}  // namespace
