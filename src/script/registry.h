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
