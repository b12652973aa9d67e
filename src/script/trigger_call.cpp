// The scene's trigger handler: a crossing calls its function in the scene script.
#include <cstring>
#include <lua.hpp>

#include "scene/trigger.h"
#include "script/script.h"
#include "script/script_internal.h"

void Script_Trigger_Fire(void*, const Trigger* trigger, Entity* entity) {
  ScriptState* state = script_host.scene_script;
  if (!state) return;
  // The function may load a new scene script, which frees this record: what the error
  // report needs is copied first.
  char name[sizeof trigger->function_name];
  std::memcpy(name, trigger->function_name, sizeof name);
  name[sizeof name - 1] = '\0';
  lua_getfield(state, LUA_GLOBALSINDEX, name);
  lua_pushlightuserdata(state, entity);
  lua_pushlightuserdata(state, trigger->data);
  // Pops the function's error, if any, and reports it once.
  Script_Protected_Call(state, 2, "trigger", name);
}
