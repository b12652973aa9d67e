// Script host operations used by its own bindings.
#pragma once
#include "script/script.h"

// The state a Lua thread belongs to (the state made by Script_State_New).
ScriptState* Script_Owner(lua_State* L);
const char* Script_Destroy_Refusal(ScriptState* state, lua_State* caller);
void Script_Close(ScriptState* state);
// Shows a message about a script on stderr, once per distinct text.
void Script_Report(const char* what, const char* message);
struct Entity;
struct Trigger;
// The scene's trigger handler: calls the trigger's function in the scene script, when
// there is one, with the entity and the trigger's data.
void Script_Trigger_Fire(void* context, const Trigger* trigger, Entity* entity);
