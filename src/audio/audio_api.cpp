// Script bindings of the sound grid: read the arguments, call the core, push results.
#include <cstdio>
#include <lua.hpp>

#include "audio/audio.h"
#include "io/report.h"
#include "script/api.h"
#include "script/args.h"

// Audio_Configure(banks, slots_per_bank)
int api_Audio_Configure(lua_State* L) {
  Audio_Setup(static_cast<int64_t>(arg_integer(L, 1)), static_cast<int64_t>(arg_integer(L, 2)));
  return 0;
}

// Audio_SoundFile_add(path, bank, slot, flags) -> slot handle; nil outside the grid.
int api_Audio_SoundFile_add(lua_State* L) {
  lua_Integer bank = arg_integer(L, 2);
  lua_Integer index = arg_integer(L, 3);
  lua_Integer flags = arg_integer(L, 4);
  const char* path = arg_string(L, 1);
  SoundSlot* slot = Audio_Find_Slot(bank, index);
  if (!slot) {
    lua_pushnil(L);
    return 1;
  }
  Load_Report_Begin();
  if (Audio_Load_Sound(path, slot, static_cast<uint8_t>(flags & 0xFF)) < 0)
    Load_Report_Failure("sound", path);
  std::printf("%d\n", static_cast<int>(static_cast<int8_t>(Audio_Slot_Flags(slot))));
  lua_pushlightuserdata(L, slot);
  return 1;
}

// Audio_Sound_Set_Flag(slot, flags): replaces the whole flag byte.
int api_Audio_Sound_Set_Flag(lua_State* L) {
  SoundSlot* slot = arg_sound_slot(L, 1);
  if (!slot) return 0;
  Audio_Slot_Set_Flags(slot, static_cast<uint8_t>(arg_integer(L, 2) & 0xFF));
  return 0;
}
