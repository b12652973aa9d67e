// The three audio script functions in a real LuaJIT state, with their printed lines.
#include "script/api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <lua.hpp>

#include "audio/audio.h"
#include "audio_fixtures.h"
#include "io/report.h"
#include "script/registry.h"

using namespace audio_test;

namespace {

// Each test gets one Lua state that lives across all its run() calls, so a global set in one
// chunk, such as h, can be read by a later chunk or by the test through lua_getglobal. Only the
// three audio bindings are registered, next to the standard libraries.
class AudioApi : public ::testing::Test {
 protected:
  void SetUp() override {
    Stoat_Reset_All();
    L = luaL_newstate();
    // The chunks rely on these libraries for assert and for require('ffi').
    luaL_openlibs(L);
    lua_register(L, "Audio_Configure", api_Audio_Configure);
    lua_register(L, "Audio_SoundFile_add", api_Audio_SoundFile_add);
    lua_register(L, "Audio_Sound_Set_Flag", api_Audio_Sound_Set_Flag);
    lua_pushstring(L, dir.path.c_str());
    lua_setglobal(L, "DIR");
  }
  void TearDown() override {
    lua_close(L);
    Stoat_Reset_All();
  }

  // Runs a chunk and returns what it printed to standard output (and, given `err`, to
  // standard error).
  std::string run(const std::string& chunk, std::string* err = nullptr) {
    // Text still buffered from before the chunk must leave now, or it would be written into the
    // sink files and counted as the chunk's output.
    std::fflush(stdout);
    std::fflush(stderr);
    // The capture works on descriptors 1 and 2, so it catches C printf output as well as Lua's.
    // The duplicates are what the real streams are restored from.
    int saved_out = dup(1), saved_err = dup(2);
    std::FILE* out_sink = std::fopen(dir.file("stdout.txt").c_str(), "w");
    // Opened and truncated even when err is null; standard error is then not redirected and the
    // file stays empty.
    std::FILE* err_sink = std::fopen(dir.file("stderr.txt").c_str(), "w");
    dup2(fileno(out_sink), 1);
    if (err) dup2(fileno(err_sink), 2);
    int status = luaL_dostring(L, chunk.c_str());
    // Flushed while the descriptors still point at the sinks; any later and the chunk's buffered
    // text would go to the real output and be absent from the returned string.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    std::fclose(out_sink);
    std::fclose(err_sink);
    // Checked only after the streams are restored, so a failure message reaches the test's real
    // output. A failed chunk leaves its error on the stack, where index -1 reads it.
    EXPECT_EQ(status, 0) << (status ? lua_tostring(L, -1) : "");
    auto slurp = [](const std::string& path) {
      std::ifstream in(path);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    if (err) *err = slurp(dir.file("stderr.txt"));
    return slurp(dir.file("stdout.txt"));
  }

  TempDir dir;
  lua_State* L = nullptr;
};

TEST_F(AudioApi, SoundFileAddPrintsTheSignedFlagByte) {
  write_noise_ogg(dir, "a", 1, 0.2);
  write_noise_ogg(dir, "b", 2, 0.2);
  // The printed number is the stored byte read as signed, with bit 0 set by a successful load:
  // 0x83 is 131 - 256 = -125, 6 becomes 7, and 0x1FE is cut to 0xFE, becomes 0xFF and prints -1.
  EXPECT_EQ(run(R"(
    Audio_Configure(2, 4)
    h1 = Audio_SoundFile_add(DIR .. "/a.ogg", 1, 3, 0x83)
    h2 = Audio_SoundFile_add(DIR .. "/a.ogg", 0, 0, 6)
    h2b = Audio_SoundFile_add(DIR .. "/b.ogg", 0, 0, 0)   -- already loaded: kept
    h3 = Audio_SoundFile_add(DIR .. "/a.ogg", 0, 1, 0x1FE)  -- low 8 bits only
  )"),
            "-125\n7\n7\n-1\n");
  lua_getglobal(L, "h1");
  EXPECT_EQ(lua_touserdata(L, -1), Audio_Find_Slot(1, 3));
  lua_getglobal(L, "h2");
  lua_getglobal(L, "h2b");
  // h2b is on top and h2 below it. Equal pointers show that adding another file to a loaded slot
  // hands back that same slot, with its flags still 7 rather than the 0 passed in.
  EXPECT_EQ(lua_touserdata(L, -1), lua_touserdata(L, -2));
  EXPECT_EQ(Audio_Slot_Flags(Audio_Find_Slot(0, 0)), 7);
  lua_settop(L, 0);
}

TEST_F(AudioApi, UnreadableFilesReportAndKeepTheSlotEmpty) {
  std::ofstream(dir.file("text.ogg")) << "not a vorbis stream\n";
  std::string err;
  std::string out = run(R"(
    Audio_Configure(1, 3)
    h = Audio_SoundFile_add(DIR .. "/missing.ogg", 0, 0, 3)
    t = Audio_SoundFile_add(DIR .. "/text.ogg", 0, 1, 3)
    n = Audio_SoundFile_add(nil, 0, 1, 3)
    Audio_SoundFile_add(DIR .. "/missing.ogg", 0, 2, 3)  -- the same reason is given once
  )",
                        &err);
  // The contract's lines on standard output, unchanged...
  EXPECT_EQ(out, "ERROR::AUDIO:: " + dir.file("missing.ogg") + " ?\n0\n" +
                     "ERROR::AUDIO:: " + dir.file("text.ogg") + " ?\n0\n" + "ERROR::AUDIO:: (null) ?\n0\n" +
                     "ERROR::AUDIO:: " + dir.file("missing.ogg") + " ?\n0\n");
  // ...and the reason, once per file, on standard error.
  EXPECT_EQ(err, "stoat: cannot load the sound " + dir.file("missing.ogg") + ": no such file\n" +
                     "stoat: cannot load the sound " + dir.file("text.ogg") + ": not an Ogg Vorbis file\n" +
                     "stoat: cannot load the sound (no path given): the path is not a string\n");
  // A failed load still returns the slot's address, unlike an index outside the grid, which gives
  // nil.
  lua_getglobal(L, "h");
  EXPECT_EQ(lua_touserdata(L, -1), Audio_Find_Slot(0, 0));
  lua_settop(L, 0);
  EXPECT_EQ(Audio_Slot_Flags(Audio_Find_Slot(0, 0)), 0);
  EXPECT_EQ(Audio_Slot_Flags(Audio_Find_Slot(0, 1)), 0);
}

TEST_F(AudioApi, EndlessDistinctBadPathsStopBeingReported) {
  std::string err;
  std::string out = run(R"(
    Audio_Configure(1, 1)
    for i = 1, 1100 do Audio_SoundFile_add(DIR .. "/missing" .. i .. ".ogg", 0, 0, 3) end
  )",
                        &err);
  // Standard output keeps every line of the contract...
  size_t out_lines = std::count(out.begin(), out.end(), '\n');
  // Two lines for each of the 1100 failed adds: the error and the flag byte 0. All of them can aim
  // at slot (0, 0) because a failed load leaves it empty.
  EXPECT_EQ(out_lines, 2200u);
  // ...while standard error stops, after a line that says so, at the channel's bound.
  EXPECT_EQ(size_t(std::count(err.begin(), err.end(), '\n')), REPORT_MAX_TEXTS + 1);
  // The number is spelled out here, so this text has to change together with REPORT_MAX_TEXTS; the
  // loop's 1100 paths must also stay above that bound.
  const std::string notice =
      "stoat: 1024 different messages shown; more messages suppressed, fix the ones above first\n";
  // Stops the test when err is shorter than the notice, since the unsigned subtraction below would
  // wrap and substr would throw.
  ASSERT_GE(err.size(), notice.size());
  EXPECT_EQ(err.substr(err.size() - notice.size()), notice);
}

TEST_F(AudioApi, SoundsNotStereoAt44100HzLoadWithOneWarning) {
  OggWriteOptions mono;
  mono.channels = 1;
  mono.rate = 22050;
  ASSERT_TRUE(ogg_write_file(dir.file("mono.ogg"), tone_samples(440, 0.2, 0.5, 1, 22050), mono));
  ASSERT_TRUE(write_chained_ogg(dir.file("chain.ogg"), {tone_samples(440, 0.2)}));
  // Appending turns chain.ogg into two links, of which only the second is mono. Logical streams in
  // one Ogg file need distinct serial numbers, hence the separate one.
  mono.append = true;
  mono.serial = 77;
  ASSERT_TRUE(ogg_write_file(dir.file("chain.ogg"), tone_samples(440, 0.2, 0.5, 1, 22050), mono));
  write_noise_ogg(dir, "fine", 1, 0.2);
  std::string err;
  EXPECT_EQ(run(R"(
    Audio_Configure(1, 4)
    Audio_SoundFile_add(DIR .. "/mono.ogg", 0, 0, 1)
    Audio_SoundFile_add(DIR .. "/mono.ogg", 0, 1, 1)
    Audio_SoundFile_add(DIR .. "/chain.ogg", 0, 2, 1)
    Audio_SoundFile_add(DIR .. "/fine.ogg", 0, 3, 1)
  )",
                &err),
            "1\n1\n1\n1\n");
  const std::string advice =
      " and plays as it is, at the wrong speed or garbled: sounds must be stereo at 44100 Hz; convert it "
      "with "
      "`stoat-import file.wav`, which writes a 44100 Hz stereo Ogg\n";
  EXPECT_EQ(err, "stoat: the sound " + dir.file("mono.ogg") + " is mono at 22050 Hz" + advice +
                     "stoat: link 2 of 2 of the sound " + dir.file("chain.ogg") + " is mono at 22050 Hz" +
                     advice);
}

TEST_F(AudioApi, IndicesOutsideTheGridDoNothingAndReturnNil) {
  write_noise_ogg(dir, "a", 1, 0.2);
  // After Audio_Configure(2, 4) the valid indices are 0 to 1 and 0 to 3, so 2 and 4 are the first
  // ones outside. 2^40 cut to 32 bits would be 0, a valid index, so it must be refused before any
  // such narrowing. The empty output shows that not even an error line is printed.
  EXPECT_EQ(run(R"(
    r = {}
    r[1] = Audio_SoundFile_add(DIR .. "/a.ogg", 0, 0, 3)  -- before any Audio_Configure
    Audio_Configure(2, 4)
    r[2] = Audio_SoundFile_add(DIR .. "/a.ogg", 2, 0, 3)
    r[3] = Audio_SoundFile_add(DIR .. "/a.ogg", 0, 4, 3)
    r[4] = Audio_SoundFile_add(DIR .. "/a.ogg", -1, 0, 3)
    r[5] = Audio_SoundFile_add(DIR .. "/a.ogg", 0, -1, 3)
    r[6] = Audio_SoundFile_add(DIR .. "/a.ogg", 2^40, 0, 3)
    Audio_Configure(-3, 2)
    r[7] = Audio_SoundFile_add(DIR .. "/a.ogg", 0, 0, 3)
    Audio_Configure(1e12, 1e12)
    r[8] = Audio_SoundFile_add(DIR .. "/a.ogg", 0, 0, 3)
    Audio_Configure()
    r[9] = Audio_SoundFile_add(DIR .. "/a.ogg", 0, 0, 3)
    for i = 1, 9 do assert(r[i] == nil, i) end
  )"),
            "");
}

TEST_F(AudioApi, SetFlagReplacesTheWholeByteOfAKnownSlot) {
  write_noise_ogg(dir, "a", 1, 0.2);
  EXPECT_EQ(run(R"(
    Audio_Configure(1, 2)
    h = Audio_SoundFile_add(DIR .. "/a.ogg", 0, 0, 3)
  )"),
            "3\n");
  SoundSlot* slot = Audio_Find_Slot(0, 0);
  int elsewhere = 0;
  // One byte past the slot's start: an address that lies near a real slot but is not the start of
  // one, so a plain range check on the table would not be enough to reject it.
  lua_pushlightuserdata(L, reinterpret_cast<char*>(slot) + 1);
  lua_setglobal(L, "inside");
  lua_pushlightuserdata(L, &elsewhere);
  lua_setglobal(L, "outside");
  struct Case {
    const char* chunk;
    uint8_t want;
  };
  // The cases run in order on one slot. The first five each replace the byte, keeping the low 8
  // bits (0x1C7 gives 0xC7) and dropping fractions; unlike a load, they do not force bit 0 on. The
  // rest expect the 0x07 left by the fifth, so reordering them changes the expected values.
  for (Case c :
       {Case{"Audio_Sound_Set_Flag(h, 0x23)", 0x23}, Case{"Audio_Sound_Set_Flag(h, 0x1C7)", 0xC7},
        Case{"Audio_Sound_Set_Flag(h, -1)", 0xFF}, Case{"Audio_Sound_Set_Flag(h)", 0x00},
        Case{"Audio_Sound_Set_Flag(h, 7.9)", 0x07},
        // Handles that are not slots of the table change nothing.
        Case{"Audio_Sound_Set_Flag(nil, 3)", 0x07},
        Case{"Audio_Sound_Set_Flag(Audio_Sound_Set_Flag, 3)", 0x07},
        Case{"Audio_Sound_Set_Flag(inside, 3)", 0x07}, Case{"Audio_Sound_Set_Flag(outside, 3)", 0x07}}) {
    EXPECT_EQ(run(c.chunk), "") << c.chunk;
    EXPECT_EQ(Audio_Slot_Flags(slot), c.want) << c.chunk;
  }
  // Scripts may also write the byte through the FFI; the engine sees it.
  run("local ffi = require('ffi'); ffi.cast('uint8_t*', h)[0] = 0x43");
  // This holds only while the flag byte is the first byte of the slot, which is where a script's
  // cast of the handle writes.
  EXPECT_EQ(Audio_Slot_Flags(slot), 0x43);
  // A fresh table: every slot empty again.
  run("Audio_Configure(1, 2)");
  // The slot is looked up again because the earlier pointer belongs to the table that was
  // replaced.
  EXPECT_EQ(Audio_Slot_Flags(Audio_Find_Slot(0, 0)), 0);
}

}  // namespace
