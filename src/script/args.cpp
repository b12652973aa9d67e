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

}  // namespace

void arg_report_kind(lua_State* L, const char* function, int index, const char* kind) {
  Report_Oncef("stoat: %s: %s: argument %d is not %s", call_site(L).c_str(), function, index, kind);
}
