// Registration of the table of global script functions into a Lua state.
#include "script/registry.h"

#include <lua.hpp>

void Script_Register_API(lua_State* state) {
  for (const ScriptGlobal& global : script_globals) {
    lua_pushcclosure(state, global.function, 0);
    lua_setfield(state, LUA_GLOBALSINDEX, global.name);
  }
}
