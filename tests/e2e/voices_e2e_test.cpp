// Voices of the stoat module through the real binary and the real output stream, captured
// by ALSA's file plugin: the grid and two voices summed sample for sample against
// oggdec's decodes, the first play opening the stream by itself, and every kind of bad
// argument with its result and its one line on stderr.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_fixtures.h"
#include "ogg_writer.h"
#include "support/stoat_run.h"

namespace {

using audio_test::BLOCK_SAMPLES;

std::filesystem::path capture_into_file(const GameDir& dir) {
  std::filesystem::path capture = dir.file("capture.raw");
  dir.write("home/.asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" + capture.string() +
                                  "\" format \"raw\" }\n");
  return capture;
}

// Stereo frames of one source laid into the output: `left` and `right` per frame.
struct Part {
  std::vector<int16_t> left, right;
};

Part stereo_part(const std::vector<int16_t>& pcm) {
  Part p;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    p.left.push_back(pcm[i]);
    p.right.push_back(pcm[i + 1]);
  }
  return p;
}

// The first 64-frame block at or after `from` with a sample other than 0 in the chosen
// channels; the end of the residual when there is none.
size_t first_sounding_block(const Part& residual, size_t from, bool left, bool right) {
  const size_t frames = residual.left.size();
  for (size_t f = from * 64; f < frames; ++f)
    if ((left && residual.left[f]) || (right && residual.right[f])) return f / 64;
  return frames / 64;
}

// Takes `part` out of `residual` from block `at` on.
void subtract(Part* residual, const Part& part, size_t at) {
  for (size_t f = 0; f < part.left.size() && at * 64 + f < residual->left.size(); ++f) {
    residual->left[at * 64 + f] -= part.left[f];
    residual->right[at * 64 + f] -= part.right[f];
  }
}

// Every source starts on a block boundary (the callback takes a voice at the start of a
// block), so the capture is unmixed one source at a time in the order they started: the
// grid, then the stereo voice (alone on the right), then the mono one panned fully left.
// What is left must be silence, to the last sample: nothing was lost, added or rounded.
TEST(Voices, GridAndTwoVoicesReachTheDeviceSampleExact) {
  for (bool grid : {true, false}) {
    SCOPED_TRACE(grid ? "with the grid" : "no grid: the first play opens the stream");
    GameDir dir;
    std::filesystem::path capture = capture_into_file(dir);
    const std::string grid_path = dir.file("grid.ogg").string(), a_path = dir.file("a.ogg").string(),
                      b_path = dir.file("b.ogg").string();
    ASSERT_TRUE(ogg_write_file(grid_path, noise_samples(21, 1.0, 0.25)));
    ASSERT_TRUE(ogg_write_file(a_path, noise_samples(22, 0.7, 0.25)));
    OggWriteOptions mono;
    mono.channels = 1;
    ASSERT_TRUE(ogg_write_file(b_path, noise_samples(23, 0.4, 0.25, 1), mono));
    std::string script = R"(
      local ffi = require("ffi")
      local stoat = require("stoat")
      local deadline = os.time() + 20
      local flags
      if GRID then
        Audio_Configure(1, 1)
        flags = ffi.cast("volatile uint8_t*", Audio_SoundFile_add("grid.ogg", 0, 0, 3))
        while bit.band(flags[0], 8) == 0 and os.time() < deadline do end
      end
      local a = stoat.play("a.ogg")
      local b = stoat.play("b.ogg", {pan = -1})
      while (a:playing() or b:playing()) and os.time() < deadline do end
      if GRID then while flags[0] ~= 0x19 and os.time() < deadline do end end
      print("ended", a:playing(), b:playing())
      os.exit(0)
    )";
    script.insert(0, std::string("local GRID = ") + (grid ? "true" : "false") + "\n");
    dir.write("script.lua", script);
    RunResult r = run_stoat(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, grid ? "3\nended\tfalse\tfalse\n" : "ended\tfalse\tfalse\n");
    EXPECT_EQ(r.err, "");

    Part residual = stereo_part(audio_test::read_raw_pcm(capture));
    ASSERT_GT(residual.left.size(), 0u);
    size_t at = 0;
    if (grid) {
      // The grid's first call reads its first block unheard.
      std::vector<int16_t> pcm = audio_test::oggdec_decode(grid_path);
      pcm.erase(pcm.begin(), pcm.begin() + BLOCK_SAMPLES);
      at = first_sounding_block(residual, 0, true, true);
      subtract(&residual, stereo_part(pcm), at);
    }
    at = first_sounding_block(residual, at, false, true);
    subtract(&residual, stereo_part(audio_test::oggdec_decode(a_path)), at);
    std::vector<int16_t> b = audio_test::oggdec_decode(b_path);
    at = first_sounding_block(residual, at, true, false);
    ASSERT_LT(at, residual.left.size() / 64) << "the second voice was not heard";
    subtract(&residual, Part{b, std::vector<int16_t>(b.size(), 0)}, at);
    for (size_t f = 0; f < residual.left.size(); ++f) {
      ASSERT_EQ(residual.left[f], 0) << "left, frame " << f;
      ASSERT_EQ(residual.right[f], 0) << "right, frame " << f;
    }
  }
}

// Each bad argument: what the call gives the script and the one line stderr gets.
TEST(Voices, BadArgumentsGiveTheirResultAndOneLine) {
  struct Case {
    const char* call;
    const char* result;  // what `show` prints: the results, tab-separated
    const char* line;    // in the stderr line of this call
  };
  const Case cases[] = {
      {"stoat.play('missing.ogg')", "nil\tcannot play missing.ogg: no such file", "stoat.play: cannot play"},
      {"stoat.play('text.ogg')", "nil\tcannot play text.ogg: not an Ogg Vorbis file; voices play Ogg Vorbis",
       "convert it with `stoat-import text.ogg`"},
      {"stoat.play('low.ogg')", "nil\tcannot play low.ogg: it is 22050 Hz stereo; voices play",
       "`stoat-import low.ogg`"},
      {"stoat.play('six.ogg')", "nil\tcannot play six.ogg: it is 44100 Hz with 6 channels; voices play",
       "`stoat-import six.ogg`"},
      {"stoat.play('folder')", "nil\tcannot play folder: ", "cannot play folder"},
      {"stoat.play('pipe.ogg')", "nil\tcannot play pipe.ogg: is a named pipe, not a regular file",
       "named pipe"},
      {"stoat.play(42)", "nil\tthe path must be a string, not number", "not number"},
      {"stoat.play()", "nil\tthe path must be a string, not no value", "not no value"},
      {"stoat.play('ok.ogg', 0.5)", "nil\tthe options must be a table", "not number"},
      {"stoat.play('ok.ogg', {volume = 0/0})",
       "nil\tcannot play ok.ogg: the volume must be a number from 0 to 1, not nan", "not nan"},
      {"stoat.play('ok.ogg', {volume = 'loud'})",
       "nil\tcannot play ok.ogg: the volume must be a number from 0 to 1, not string", "not string"},
      {"stoat.play('ok.ogg', {volume = math.huge})", "voice (playing)",
       "the volume inf is outside 0 to 1; 1 is used"},
      {"stoat.play('ok.ogg', {volume = -1})", "voice (playing)",
       "the volume -1 is outside 0 to 1; 0 is used"},
      {"stoat.play('ok.ogg', {volume = 2})", "voice (playing)", "the volume 2 is outside 0 to 1; 1 is used"},
      {"stoat.play('ok.ogg', {pan = 3})", "voice (playing)", "the pan 3 is outside -1 to 1; 1 is used"},
      {"stoat.play('ok.ogg', {pan = -1.5})", "voice (playing)",
       "the pan -1.5 is outside -1 to 1; -1 is used"},
      {"stoat.play('ok.ogg', {volum = 0.5})", "voice (playing)", "the option volum is not one of"},
      {"v:set_volume(0/0)", "", "voice:set_volume: the volume must be a number from 0 to 1, not nan"},
      {"v:set_volume(-3)", "", "the volume -3 is outside 0 to 1; 0 is used"},
      {"v:set_pan(4)", "", "the pan 4 is outside -1 to 1; 1 is used"},
      {"v.stop()", "", "voice:stop: call it with a colon"},
      {"v:playing(), v.playing(5)", "true\tfalse", "voice:playing: call it with a colon"},
      {"stoat.master_volume(2)", "1", "the volume 2 is outside 0 to 1; 1 is used"},
      {"stoat.master_volume(0/0)", "1", "stoat.master_volume: the volume must be a number"},
  };
  GameDir dir;
  capture_into_file(dir);
  ASSERT_TRUE(ogg_write_file(dir.file("ok.ogg").string(), tone_samples(440, 0.2)));
  dir.write("text.ogg", "this is not a sound\n");
  OggWriteOptions low;
  low.rate = 22050;
  ASSERT_TRUE(ogg_write_file(dir.file("low.ogg").string(), tone_samples(440, 0.2, 0.5, 2, 22050), low));
  OggWriteOptions six;
  six.channels = 6;
  ASSERT_TRUE(
      audio_test::ogg_write_file_in_child(dir.file("six.ogg").string(), tone_samples(440, 0.2, 0.5, 6), six));
  std::filesystem::create_directory(dir.file("folder"));
  ASSERT_EQ(mkfifo(dir.file("pipe.ogg").c_str(), 0600), 0);

  std::string script = R"(
local stoat = require("stoat")
local v = stoat.play("ok.ogg", {loop = true})
local function show(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
  print("> " .. table.concat(parts, "\t"))
end
)";
  for (const Case& c : cases) script += std::string("show(") + c.call + ")\n";
  script += "os.exit(0)\n";
  dir.write("script.lua", script);
  RunResult r = run_stoat(dir);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);

  std::istringstream out(r.out), err(r.err);
  std::string got, line;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_TRUE(std::getline(out, got));
    EXPECT_EQ(got.rfind(std::string("> ") + c.result, 0), 0u) << got;
    ASSERT_TRUE(std::getline(err, line));
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
    EXPECT_EQ(line.rfind("stoat: script.lua:", 0), 0u) << line;
  }
  EXPECT_FALSE(std::getline(err, line)) << "a further line: " << line;
}

}  // namespace
