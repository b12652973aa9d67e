// The scene's one call into Lua: a trigger's function in the scene script.
#include <lua.hpp>

#include "scene/trigger.h"
#include "script/script.h"

void trigger_fire(const Trigger* trigger, lua_State* state, Entity* entity) {
  if (!state) return;
  lua_getfield(state, LUA_GLOBALSINDEX, trigger->function_name);
  lua_pushlightuserdata(state, entity);
  lua_pushlightuserdata(state, trigger->data);
  // Pops the function's error, if any, and reports it once.
  Script_Protected_Call(state, 2, "trigger", trigger->function_name);
}
