// Reports of handles refused by the argument helpers (script/args.h): one stderr line
// per call site through the report-once channel, so a wrong call in a hook shows once,
// not sixty times a second.
#include "script/args.h"

#include <cstdio>
#include <lua.hpp>
#include <string>

#include "io/report.h"

namespace {

// "file:line" of the nearest Lua function on the call stack (pcall and other C functions
// in between are skipped), or "?" when no Lua code is calling.
std::string call_site(lua_State* L) {
  lua_Debug ar;
  for (int level = 1; level < 16 && lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "Sl", &ar) || ar.currentline <= 0) continue;
    return std::string(ar.short_src) + ':' + std::to_string(ar.currentline);
  }
  return "?";
}

// The name of the running C function as luaL_argerror finds it: what the caller called it
// (a global, a field, a local), else the first in name order of the globals holding it
// (a call through pcall has no name of its own), else "?".
std::string running_function_name(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar)) return "?";
  if (lua_getinfo(L, "n", &ar) && ar.name) return ar.name;
  if (!lua_getinfo(L, "f", &ar)) return "?";
  std::string best;
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX)) {
    if (lua_type(L, -2) == LUA_TSTRING && lua_rawequal(L, -1, -3)) {
      const char* name = lua_tostring(L, -2);
      if (best.empty() || best > name) best = name;
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);  // the function
  return best.empty() ? "?" : best;
}

}  // namespace

void arg_report_kind(lua_State* L, const char* function, int index, const char* kind) {
  const std::string name = function ? function : running_function_name(L);
  Report_Oncef("stoat: %s: %s: argument %d is not %s", call_site(L).c_str(), name.c_str(), index, kind);
}
