// The script side of the scene's link (scene/script_link.h): hook records in the script
// host's list, and trigger calls into the scene script.
#include <cstdlib>
#include <cstring>
#include <lua.hpp>

#include "math/frame_phases.h"
#include "scene/script_link.h"
#include "scene/trigger.h"
#include "script/script.h"

EntityHook* SceneScript_Hook_New(void* state, const char* name, Entity* entity) {
  EntityHook* hook = static_cast<EntityHook*>(std::calloc(1, sizeof(EntityHook)));
  if (!hook) return nullptr;
  hook->state = static_cast<ScriptState*>(state);
  if (hook->state) {
    const char* text = name ? name : "";
    size_t length = strnlen(text, sizeof hook->function_name - 1);
    std::memcpy(hook->function_name, text, length);
    hook->function_name[length] = '\0';
    hook->entity = entity;
  }
  return hook;
}

void SceneScript_Hook_Append(EntityHook* hook) { EntityHook_Append(hook); }

void SceneScript_Hook_Free(EntityHook* hook) { std::free(hook); }

void SceneScript_Hooks_Forget() {
  script_host.hook_head = nullptr;
  script_host.hook_tail = nullptr;
}

void SceneScript_Hooks_Run() {
  FramePhaseScope phase(FRAME_PHASE_HOOKS);
  EntityHooks_Run();
}

void SceneScript_Trigger_Fire(const Trigger* trigger, Entity* entity) {
  ScriptState* state = script_host.scene_script;
  if (!state) return;
  lua_getfield(state, LUA_GLOBALSINDEX, trigger->function_name);
  lua_pushlightuserdata(state, entity);
  lua_pushlightuserdata(state, trigger->data);
  // Pops the function's error, if any, and reports it once.
  Script_Protected_Call(state, 2, "trigger", trigger->function_name);
}
