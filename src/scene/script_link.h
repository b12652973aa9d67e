// What the scene needs from scripts, declared here and implemented by the script layer
// (script/scene_link.cpp): the per-entity hook records and the calls of trigger functions.
// The scene holds hooks and script states only as opaque pointers and never names Lua.
#pragma once

struct Entity;
struct EntityHook;
struct Trigger;

// A hook record for `entity`, not yet in the hook list: each frame it calls the function
// `name` (null: an empty name) in the script state `state`; a null state makes a hook that
// does nothing. Null when out of memory.
EntityHook* SceneScript_Hook_New(void* state, const char* name, Entity* entity);
// Appends a record made by SceneScript_Hook_New at the tail of the hook list.
void SceneScript_Hook_Append(EntityHook* hook);
// Frees a record made by SceneScript_Hook_New.
void SceneScript_Hook_Free(EntityHook* hook);
// Empties the hook list without freeing its records (they go with their entities).
void SceneScript_Hooks_Forget();
// Calls every hook of the list once, in list order.
void SceneScript_Hooks_Run();
// Calls the trigger's function in the scene script, when there is one, with the entity
// and the trigger's data.
void SceneScript_Trigger_Fire(const Trigger* trigger, Entity* entity);
