// Reports of handles refused by the argument helpers (script/args.h): one stderr line
// per call site, so a wrong call in a hook shows once, not sixty times a second.
#include "script/args.h"

#include <cstdio>
#include <lua.hpp>
#include <string>
#include <unordered_set>

namespace {

constexpr size_t MAX_CALL_SITES = 1024;

// On the heap and never destroyed: a script may end the process from inside a call.
std::unordered_set<std::string>& reported() {
  static auto* sites = new std::unordered_set<std::string>;
  return *sites;
}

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
  std::unordered_set<std::string>& sites = reported();
  if (sites.size() >= MAX_CALL_SITES) return;
  const std::string site = call_site(L);
  if (!sites.insert(site + ' ' + function + ' ' + std::to_string(index)).second) return;
  std::fprintf(stderr, "stoat: %s: %s: argument %d is not %s\n", site.c_str(), function, index, kind);
  if (sites.size() == MAX_CALL_SITES)
    std::fprintf(stderr, "stoat: too many calls with bad handles; further ones are not shown\n");
  std::fflush(stderr);
}
