// The real binary playing sounds into ALSA's file plugin: what reaches the device is
// exactly oggdec's decode after the one silent block, to the last sample, and a loop
// repeats it without a seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio/audio_fixtures.h"
#include "ogg_writer.h"
#include "support/stoat_run.h"

namespace {

using audio_test::BLOCK_SAMPLES;

// ALSA's default device becomes a file over the null device in the game's HOME.
std::filesystem::path capture_into_file(const GameDir& dir) {
  std::filesystem::path capture = dir.file("capture.raw");
  dir.write("home/.asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" + capture.string() +
                                  "\" format \"raw\" }\n");
  return capture;
}

// Where the sound starts in the capture: the block boundary before its first sample
// that is not zero (the device may have played silence before the stream's first call).
size_t sound_start(const std::vector<int16_t>& got) {
  size_t first = 0;
  while (first < got.size() && got[first] == 0) ++first;
  return first / BLOCK_SAMPLES * BLOCK_SAMPLES;
}

struct PlayCase {
  const char* name;
  std::vector<std::vector<int16_t>> links;  // more than one: a chained file
  int audio_pages;                          // -1: not pinned
};

// A one-shot sound through the real binary: after the one silent block, the device gets
// exactly blocks 1 to the last of oggdec's decode (the last one padded with silence)
// and nothing but silence after it.
TEST(AudioE2E, OneShotReachesTheDeviceToItsLastSample) {
  const PlayCase cases[] = {
      {"tone 0.3 s, one audio page", {tone_samples(440, 0.3)}, 1},
      {"noise 3 s", {noise_samples(11, 3.0, 0.4)}, -1},
      // The first link fits in one page, which vorbisfile's open steps over.
      {"chained 0.6 s + 0.6 s", {tone_samples(660, 0.6), noise_samples(12, 0.6, 0.4)}, -1},
  };
  for (const PlayCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameDir dir;
    std::filesystem::path capture = capture_into_file(dir);
    std::string sound = dir.file("sound.ogg").string();
    ASSERT_TRUE(audio_test::write_chained_ogg(sound, c.links));
    if (c.audio_pages >= 0) {
      EXPECT_EQ(audio_test::ogg_audio_pages(sound), c.audio_pages);
    }
    // The sound has played to its end once the callback served the rewind it asked for
    // there (loaded, started, rewound: 0x19); the script then ends the process while
    // the stream still runs.
    dir.write("script.lua", R"(
      local ffi = require("ffi")
      Audio_Configure(2, 2)
      local slot = Audio_SoundFile_add("sound.ogg", 1, 1, 3)
      local flags = ffi.cast("volatile uint8_t*", slot)
      local deadline = os.time() + 20
      while flags[0] ~= 0x19 and os.time() < deadline do end
      print("flags " .. flags[0])
      os.exit(0)
    )");
    RunResult r = run_stoat(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "3\nflags 25\n");
    EXPECT_EQ(r.err, "");

    std::vector<int16_t> expected = c.links.size() > 1 ? audio_test::oggdec_decode_links(sound, c.links)
                                                       : audio_test::oggdec_decode(sound);
    std::vector<int16_t> got = audio_test::read_raw_pcm(capture);
    ASSERT_EQ(got.size() % BLOCK_SAMPLES, 0u);
    const size_t start = sound_start(got);
    ASSERT_LT(start, got.size()) << "nothing was played";
    const size_t heard_end = audio_test::block_count(expected) * BLOCK_SAMPLES;  // in decode samples
    ASSERT_GE(got.size() - start + BLOCK_SAMPLES, heard_end) << "the capture ends before the sound";
    for (size_t i = 0; i < got.size() - start; ++i) {
      size_t at = i + BLOCK_SAMPLES;  // the first block was read by the silent call
      int16_t want = at < expected.size() ? expected[at] : 0;
      ASSERT_EQ(got[start + i], want) << "sample " << at << " of " << expected.size() << " (block "
                                      << at / BLOCK_SAMPLES << " of " << heard_end / BLOCK_SAMPLES << ")";
    }
  }
}

// A looping sound through the real binary: three passes and more heard as one unbroken
// repetition of oggdec's decode.
TEST(AudioE2E, LoopReachesTheDeviceAsAnUnbrokenRepetition) {
  GameDir dir;
  std::filesystem::path capture = capture_into_file(dir);
  std::string sound = dir.file("loop.ogg").string();
  ASSERT_TRUE(ogg_write_file(sound, tone_samples(550, 0.3)));
  std::vector<int16_t> expected = audio_test::oggdec_decode(sound);
  ASSERT_EQ(audio_test::ogg_audio_pages(sound), 1);
  // The callback clears bit 0x80 with every block it reads: the script counts blocks by
  // setting it and waiting, and leaves after more than three passes.
  const size_t blocks = 3 * audio_test::block_count(expected) + 10;
  std::string script = R"(
    local ffi = require("ffi")
    Audio_Configure(1, 1)
    local slot = Audio_SoundFile_add("loop.ogg", 0, 0, 7)
    local flags = ffi.cast("volatile uint8_t*", slot)
    local deadline = os.time() + 20
    -- The first read, unheard, comes before the counting: its writes set SOUND_STARTED.
    while flags[0] ~= 0x0F and os.time() < deadline do end
    for i = 1, BLOCKS do
      Audio_Sound_Set_Flag(slot, 0x8F)
      while flags[0] >= 0x80 and os.time() < deadline do end
    end
    print("flags " .. flags[0])
    os.exit(0)
  )";
  script.replace(script.find("BLOCKS"), 6, std::to_string(blocks));
  dir.write("script.lua", script);
  RunResult r = run_stoat(dir);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "7\nflags 15\n");
  EXPECT_EQ(r.err, "");

  std::vector<int16_t> got = audio_test::read_raw_pcm(capture);
  const size_t start = sound_start(got);
  size_t heard = 0;
  while (start + heard < got.size() &&
         got[start + heard] == expected[(BLOCK_SAMPLES + heard) % expected.size()])
    ++heard;
  EXPECT_GE(heard, 3 * expected.size()) << "the repetition breaks at sample " << heard;
  // Whatever follows the break is the device's silence after the stream closed.
  for (size_t i = start + heard; i < got.size(); ++i) ASSERT_EQ(got[i], 0) << "after the loop, sample " << i;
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

// Runs stoat with the open-files limit lowered, as `ulimit -n` does for a user, and with
// only standard input, output and error open, as from a shell; killed after 30 s.
RunResult run_stoat_with_open_files(const GameDir& dir, int limit) {
  const std::string out_path = dir.file("out.txt").string(), err_path = dir.file("err.txt").string();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.path.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    rlimit files{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(127);
    setenv("HOME", dir.file("home").c_str(), 1);
    // LeakSanitizer's check at exit needs file descriptors of its own.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    execl(STOAT_BINARY, STOAT_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  RunResult r;
  if (pid < 0) return r;
  int status = 0;
  for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 20) {
    if (waited_ms > 30000) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(20000);
  }
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream out(out_path), err(err_path);
  r.out.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  r.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return r;
}

// Without usable audio the game starts at once, says once on stderr that there will be
// no sound, runs its script with working sound slots, and exits normally; the next
// start with audio is not held up by anything the silent one left behind.
TEST(AudioE2E, StartsSilentAndSaysSoOnceWithoutUsableAudio) {
  struct Case {
    const char* name;
    int open_files;  // 0: no limit
    const char* asoundrc;
    const char* out;  // "ERROR" is the contract's line for an audio library that did not start
    const char* message;
  };
  const Case cases[] = {
      {"ulimit -n 12", 12, nullptr, "ERROR\n", "file descriptors are free"},
      {"ulimit -n 8", 8, nullptr, "ERROR\n", "file descriptors are free"},
      {"no such output device", 0, "pcm.!default { type hw card 99 }\n", "", "there will be no sound"},
  };
  const char* script = R"(
    Audio_Configure(1, 2)
    local slot = Audio_SoundFile_add("sound.ogg", 0, 0, 7)
    Audio_Configure(1, 2)
    Audio_SoundFile_add("sound.ogg", 0, 1, 3)
    print("ran")
    os.exit(0)
  )";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameDir dir;
    ASSERT_TRUE(ogg_write_file(dir.file("sound.ogg").string(), tone_samples(440, 0.3)));
    dir.write("script.lua", script);
    if (c.asoundrc) dir.write("home/.asoundrc", c.asoundrc);
    RunResult r = c.open_files ? run_stoat_with_open_files(dir, c.open_files) : run_stoat(dir);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.out) + "7\n3\nran\n");
    // One line, the audio area's, with the reason.
    EXPECT_EQ(r.err.rfind("ERROR::AUDIO: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

    // The next start, with a device and no limit, plays at once.
    std::filesystem::path capture = capture_into_file(dir);
    r = run_stoat(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "7\n3\nran\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::exists(capture));
  }
}

}  // namespace
