// The `stoat` Lua module: the rows each binding file contributes (script/module_rows.h),
// the last frame's wall-clock length and the runtime's version, and the developer tools.
// Wrong argument types or handles give nil; nothing here raises a Lua error.
#include "app/stoat_module.h"

#include <lua.hpp>

#include "app/devtools_module.h"
#include "app/frame_clock.h"
#include "script/module_rows.h"
#include "script/preload.h"

#ifndef STOAT_VERSION
#define STOAT_VERSION "0.0.0"
#endif

namespace {

// stoat.dt() -> seconds of wall-clock time between the last two frame starts.
int stoat_dt(lua_State* L) {
  lua_pushnumber(L, FrameClock_Wall_Seconds());
  return 1;
}

const luaL_Reg stoat_app_rows[] = {
    {"dt", stoat_dt},
    {nullptr, nullptr},
};

// Every table of rows, in the order the fields are set.
const luaL_Reg* const stoat_row_tables[] = {stoat_render_rows,  stoat_app_rows,   stoat_input_rows,
                                            stoat_scene_rows,   stoat_model_rows, stoat_voice_rows,
                                            stoat_devtools_rows};

}  // namespace

int Stoat_Module_Open(lua_State* L) {
  lua_createtable(L, 0, 20);
  for (const luaL_Reg* rows : stoat_row_tables) {
    for (const luaL_Reg* f = rows; f->name; ++f) {
      lua_pushcfunction(L, f->func);
      lua_setfield(L, -2, f->name);
    }
  }
  lua_pushliteral(L, STOAT_VERSION);
  lua_setfield(L, -2, "version");
  return 1;
}

void Stoat_Module_Register() { Script_Add_Preload("stoat", Stoat_Module_Open); }
