// stoat.show_errors, stoat.restart, stoat.pace and stoat.animations. Wrong arguments
// give nil; nothing here raises a Lua error.
#include "app/devtools_module.h"

#include <cstdio>
#include <cstring>
#include <lua.hpp>

#include "app/error_screen.h"
#include "app/frame_clock.h"
#include "app/restart.h"
#include "model/store.h"
#include "script/args.h"
#include "script/diagnostics.h"

namespace {

int push_nil(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

// stoat.show_errors([on]) -> whether the error screen is on, after setting it when a
// boolean is given; nil for another value.
int stoat_show_errors(lua_State* L) {
  if (lua_type(L, 1) == LUA_TBOOLEAN) {
    ErrorScreen_Enable(lua_toboolean(L, 1) != 0);
  } else if (!lua_isnoneornil(L, 1)) {
    return push_nil(L);
  }
  lua_pushboolean(L, ErrorScreen_Enabled());
  return 1;
}

// stoat.restart() -> true: the current frame is the last; then the program starts again.
int stoat_restart(lua_State* L) {
  Restart_Request();
  lua_pushboolean(L, 1);
  return 1;
}

const char* pace_name(FramePace pace) { return pace == FRAME_PACE_WALL ? "wall" : "cpu"; }

// stoat.pace(["wall" | "cpu"]) -> the pacing in force, after setting it when one is given;
// nil (and one line on stderr) for another value.
int stoat_pace(lua_State* L) {
  if (!lua_isnoneornil(L, 1)) {
    const char* mode = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    if (mode && std::strcmp(mode, "wall") == 0) {
      FrameClock_Set_Pace(FRAME_PACE_WALL);
    } else if (mode && std::strcmp(mode, "cpu") == 0) {
      FrameClock_Set_Pace(FRAME_PACE_CPU);
    } else {
      char text[160];
      if (mode)
        std::snprintf(text, sizeof text, "stoat.pace: unknown pacing \"%.40s\"; use \"wall\" or \"cpu\"",
                      mode);
      else
        std::snprintf(text, sizeof text,
                      "stoat.pace: the pacing must be the string \"wall\" or \"cpu\", not a %s",
                      luaL_typename(L, 1));
      Diagnostic_Warn(text);
      return push_nil(L);
    }
  }
  lua_pushstring(L, pace_name(FrameClock_Pace()));
  return 1;
}

// stoat.animations(set) -> { { name =, frames =, rate =, loop = }, ... } for every
// animation of a set from Animation_add, in file order; nil for anything else.
int stoat_animations(lua_State* L) {
  Animation* set = arg_animation(L, 1, "stoat.animations");
  if (!set) return push_nil(L);
  lua_createtable(L, static_cast<int>(set->anim_count < 1u << 24 ? set->anim_count : 0), 0);
  for (uint32_t i = 0; i < set->anim_count; ++i) {
    const IqmAnim& anim = set->anims[i];
    size_t length = 0;
    const char* name = Animation_Name(set, i, &length);
    lua_createtable(L, 0, 4);
    lua_pushlstring(L, name, length);
    lua_setfield(L, -2, "name");
    lua_pushnumber(L, anim.num_frames);
    lua_setfield(L, -2, "frames");
    lua_pushnumber(L, anim.framerate);
    lua_setfield(L, -2, "rate");
    lua_pushboolean(L, (anim.flags & IQM_ANIM_LOOP) != 0);
    lua_setfield(L, -2, "loop");
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

const luaL_Reg devtools_functions[] = {
    {"show_errors", stoat_show_errors}, {"restart", stoat_restart}, {"pace", stoat_pace},
    {"animations", stoat_animations},   {nullptr, nullptr},
};

}  // namespace

void Stoat_Module_Add_Devtools(lua_State* L) {
  for (const luaL_Reg* f = devtools_functions; f->name; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
}
