// The three audio script functions in a real LuaJIT state, with their printed lines.
#include "script/api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <lua.hpp>

#include "audio/audio.h"
#include "audio_fixtures.h"

using namespace audio_test;

namespace {

class AudioApi : public ::testing::Test {
 protected:
  void SetUp() override {
    Audio_Reset();
    L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "Audio_Configure", api_Audio_Configure);
    lua_register(L, "Audio_SoundFile_add", api_Audio_SoundFile_add);
    lua_register(L, "Audio_Sound_Set_Flag", api_Audio_Sound_Set_Flag);
    lua_pushstring(L, dir.path.c_str());
    lua_setglobal(L, "DIR");
  }
  void TearDown() override {
    lua_close(L);
    Audio_Reset();
  }

  // Runs a chunk and returns what it printed to standard output.
  std::string run(const std::string& chunk) {
    std::string capture = dir.file("stdout.txt");
    std::fflush(stdout);
    int saved = dup(1);
    std::FILE* sink = std::fopen(capture.c_str(), "w");
    dup2(fileno(sink), 1);
    int status = luaL_dostring(L, chunk.c_str());
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(sink);
    EXPECT_EQ(status, 0) << (status ? lua_tostring(L, -1) : "");
    std::ifstream in(capture);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  TempDir dir;
  lua_State* L = nullptr;
};

TEST_F(AudioApi, SoundFileAddPrintsTheSignedFlagByte) {
  write_noise_ogg(dir, "a", 1, 0.2);
  write_noise_ogg(dir, "b", 2, 0.2);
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
  EXPECT_EQ(lua_touserdata(L, -1), lua_touserdata(L, -2));
  EXPECT_EQ(Audio_Slot_Flags(Audio_Find_Slot(0, 0)), 7);
  lua_settop(L, 0);
}

TEST_F(AudioApi, UnreadableFilesReportAndKeepTheSlotEmpty) {
  std::ofstream(dir.file("text.ogg")) << "not a vorbis stream\n";
  std::string out = run(R"(
    Audio_Configure(1, 2)
    h = Audio_SoundFile_add(DIR .. "/missing.ogg", 0, 0, 3)
    t = Audio_SoundFile_add(DIR .. "/text.ogg", 0, 1, 3)
    n = Audio_SoundFile_add(nil, 0, 1, 3)
  )");
  EXPECT_EQ(out, "ERROR::AUDIO:: " + dir.file("missing.ogg") + " ?\n0\n" +
                     "ERROR::AUDIO:: " + dir.file("text.ogg") + " ?\n0\n" + "ERROR::AUDIO:: (null) ?\n0\n");
  lua_getglobal(L, "h");
  EXPECT_EQ(lua_touserdata(L, -1), Audio_Find_Slot(0, 0));
  lua_settop(L, 0);
  EXPECT_EQ(Audio_Slot_Flags(Audio_Find_Slot(0, 0)), 0);
  EXPECT_EQ(Audio_Slot_Flags(Audio_Find_Slot(0, 1)), 0);
}

TEST_F(AudioApi, IndicesOutsideTheGridDoNothingAndReturnNil) {
  write_noise_ogg(dir, "a", 1, 0.2);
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
  lua_pushlightuserdata(L, reinterpret_cast<char*>(slot) + 1);
  lua_setglobal(L, "inside");
  lua_pushlightuserdata(L, &elsewhere);
  lua_setglobal(L, "outside");
  struct Case {
    const char* chunk;
    uint8_t want;
  };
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
  EXPECT_EQ(Audio_Slot_Flags(slot), 0x43);
  // A fresh table: every slot empty again.
  run("Audio_Configure(1, 2)");
  EXPECT_EQ(Audio_Slot_Flags(Audio_Find_Slot(0, 0)), 0);
}

}  // namespace
