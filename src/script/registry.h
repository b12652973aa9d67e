// Registration of the global script functions into a Lua state.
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
