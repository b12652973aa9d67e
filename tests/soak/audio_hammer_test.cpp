// A script hammering the flag bytes of playing slots, through Audio_Sound_Set_Flag and
// through plain FFI stores, while the real stream's callback updates the same bytes on
// PortAudio's thread. Run under ThreadSanitizer in CI. A write of the script must never
// be undone by the callback: once the script has stopped a slot, no later callback may
// bring its play or loop bit back.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "audio/audio.h"
#include "ogg_writer.h"
#include "script/registry.h"
#include "script/script.h"
#include "soak_home.h"
#include "support/stoat_run.h"

namespace {

const char* const HAMMER_SCRIPT = R"LUA(
local ffi = require("ffi")
local path, rounds = ...
Audio_Configure(2, 3)
local slots = {
  Audio_SoundFile_add(path, 0, 0, 7),     -- looping
  Audio_SoundFile_add(path, 0, 1, 0x43),  -- muted
  Audio_SoundFile_add(path, 1, 0, 3),     -- plays once, then stops and rewinds itself
  Audio_SoundFile_add(path, 1, 1, 0x27),  -- from the start, looping
}
-- A muted looping slot late in the grid: its STARTED bit coming back after being cleared
-- proves that a whole callback has run since.
local clock = Audio_SoundFile_add(path, 1, 2, 0x47)
local bytes = {}
for k, s in ipairs(slots) do bytes[k] = ffi.cast("volatile uint8_t*", s) end
local clock_byte = ffi.cast("volatile uint8_t*", clock)

local function callback_passed()
  Audio_Sound_Set_Flag(clock, 0x47)
  local deadline = os.clock() + 20
  while clock_byte[0] ~= 0x4f do
    if os.clock() > deadline then return false end
  end
  return true
end
if not callback_passed() then return "the stream's callback never ran" end

local patterns = {0x07, 0x23, 0x03, 0x27, 0x43, 0x0f, 0x25, 0x63, 0x87, 0x3f, 0xff, 0x02, 0x20}
local lost = 0
for round = 1, rounds do
  -- A burst of writes of both kinds while the callback works on the same slots.
  for i = 1, 400 do
    local k = 1 + (i + round) % #slots
    local v = patterns[1 + (i * 7 + round) % #patterns]
    if i % 2 == 0 then Audio_Sound_Set_Flag(slots[k], v) else bytes[k][0] = v end
  end
  -- Stop every slot, half of them each way, and let a whole callback pass.
  for k = 1, #slots do
    if (k + round) % 2 == 0 then Audio_Sound_Set_Flag(slots[k], 0x01) else bytes[k][0] = 0x01 end
  end
  if not callback_passed() then return "the callback stopped running in round " .. round end
  for k = 1, #slots do
    if bit.band(bytes[k][0], 0x06) ~= 0 or bit.band(bytes[k][0], 0x01) == 0 then
      lost = lost + 1
      print("round " .. round .. " slot " .. k .. " flags " .. bytes[k][0])
    end
  end
end
return "lost " .. lost
)LUA";

TEST(AudioScriptHammer, ScriptFlagWritesAreNeverLostWhileTheStreamRuns) {
  soak_home();
  Audio_Reset();
  Audio_Init_Library();
  ASSERT_TRUE(Audio_Library_Started());
  GameDir dir;
  ASSERT_TRUE(ogg_write_file(dir.file("hammer.ogg").string(), tone_samples(500, 0.3, 0.4)));

  lua_State* state = Script_State_New();
  Script_Register_API(state);
  ASSERT_EQ(luaL_loadstring(state, HAMMER_SCRIPT), 0) << lua_tostring(state, -1);
  lua_pushstring(state, dir.file("hammer.ogg").c_str());
  lua_pushinteger(state, 2000);
  ASSERT_EQ(lua_pcall(state, 2, 1, 0), 0) << lua_tostring(state, -1);
  EXPECT_STREQ(lua_tostring(state, -1), "lost 0");
  lua_settop(state, 0);
  Audio_Reset();  // closes the stream before the state and the table go
  ScriptHost_Reset();
}

}  // namespace
