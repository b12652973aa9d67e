// The table of modules put into package.preload of each new script state.
#include "script/preload.h"

#include <cstring>
#include <lua.hpp>

namespace {

// Openers wait in one process-wide array and are copied into package.preload of each state given
// to Script_Apply_Preloads, so a later registration does not reach a state already filled.
struct Preload {
  const char* name;
  lua_CFunction open;
};

constexpr int MAX_PRELOADS = 8;
struct PreloadTable {
  Preload entries[MAX_PRELOADS];
  int count;
};
PreloadTable preloads;

}  // namespace

bool Script_Add_Preload(const char* name, lua_CFunction open) {
  if (!name || !open) return false;
  for (int i = 0; i < preloads.count; ++i) {
    if (std::strcmp(preloads.entries[i].name, name) == 0) {
      preloads.entries[i].open = open;
      return true;
    }
  }
  // Checked only after the search for the name, so a known module can still get a new opener when
  // all 8 entries are taken.
  if (preloads.count == MAX_PRELOADS) return false;
  preloads.entries[preloads.count++] = Preload{name, open};
  return true;
}

void Script_Apply_Preloads(lua_State* state) {
  if (preloads.count == 0) return;
  lua_getfield(state, LUA_GLOBALSINDEX, "package");
  // Without a package table nothing is stored, and the pops still leave the stack balanced.
  if (lua_istable(state, -1)) {
    lua_getfield(state, -1, "preload");
    if (lua_istable(state, -1)) {
      for (int i = 0; i < preloads.count; ++i) {
        lua_pushcfunction(state, preloads.entries[i].open);
        lua_setfield(state, -2, preloads.entries[i].name);
      }
    }
    lua_pop(state, 1);
  }
  lua_pop(state, 1);
}

void Script_Preloads_Reset() { preloads = PreloadTable{}; }
