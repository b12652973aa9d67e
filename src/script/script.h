// Lua states, running script files and calling script functions from the engine.
#pragma once
#include <cstdint>

struct lua_State;
using ScriptState = lua_State;
struct Entity;

// One per-frame script call, appended by Entity_Create and never removed.
struct EntityHook {
  ScriptState* state;  // null: the hook does nothing
  char function_name[8];
  Entity* entity;
  EntityHook* next;
  EntityHook* previous;
  // Registry reference of `function_name` as a Lua string in `state`, made at the first
  // call (0: not made yet), so each call looks the global up by name without hashing.
  int name_ref;
};

struct ScriptHost {
  ScriptState* main_state;
  ScriptState* scene_script;  // receives trigger calls; null until set
  EntityHook* hook_head;
  EntityHook* hook_tail;
};
extern ScriptHost script_host;

// How deep Script_Load and Scene_Set_Script_File may nest (a file run by one of them
// calling one of them, and so on); a load beyond it is refused.
constexpr int SCRIPT_LOAD_DEPTH_MAX = 64;

ScriptState* Script_State_New();
void Script_Run_File(ScriptState* state, const char* path);
[[noreturn]] void Script_Fatal(ScriptState* state, const char* text);
void EntityHooks_Run();

// Appends a hook at the tail of the hook list (used by Entity_Create).
void EntityHook_Append(EntityHook* hook);
// True for a state made by Script_State_New and not yet closed.
bool Script_State_Is_Live(ScriptState* state);
// Calls `nargs` values already pushed above a function in protected mode, pops the
// error value of a failed call and reports it once per distinct message on stderr.
// `what` and the optional `name` say where the call came from. Returns the lua_pcall status.
int Script_Protected_Call(ScriptState* state, int nargs, const char* what, const char* name = nullptr);
// Closes every state and empties the host (tests only).
void ScriptHost_Reset();
