// Registration of the global script functions into a Lua state. The table names every
// binding, so registry.cpp and registry_table.cpp compile into stoat_bindings with them.
#pragma once

struct lua_State;
typedef int (*ScriptFunction)(lua_State*);

struct ScriptGlobal {
  const char* name;
  ScriptFunction function;
};

constexpr int SCRIPT_GLOBAL_COUNT = 68;
extern const ScriptGlobal script_globals[SCRIPT_GLOBAL_COUNT];

// Stores every global of the table, in table order, into the state's globals.
void Script_Register_API(lua_State* state);

// Every subsystem's process-wide state back to a fresh process's: the scripts' states,
// entities, hooks, triggers, collision, the map, models and animation sets, instances and
// batches, camera, text, pending screenshots, sounds, input and the messages said. The
// one reset for test fixtures (the frame clock and the window are the app's). Text and
// batches release GL objects: call it with the context current when a test drew.
void Stoat_Reset_All();
