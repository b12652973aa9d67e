// stoat.show_errors, stoat.restart and stoat.pace. Wrong arguments
// give nil; nothing here raises a Lua error.
#include "app/devtools_module.h"

#include <cstdio>
#include <cstring>
#include <lua.hpp>

#include "app/error_screen.h"
#include "app/frame_clock.h"
#include "app/restart.h"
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

}  // namespace

const luaL_Reg stoat_devtools_rows[] = {
    {"show_errors", stoat_show_errors},
    {"restart", stoat_restart},
    {"pace", stoat_pace},
    {nullptr, nullptr},
};
