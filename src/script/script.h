// Lua states, running script files and calling script functions from the engine.
#pragma once
#include <cstdint>

struct lua_State;
using ScriptState = lua_State;
struct Entity;
struct EntityHook;

struct ScriptHost {
  ScriptState* main_state;
  ScriptState* scene_script;  // receives trigger calls; null until set
};
extern ScriptHost script_host;

// How deep Script_Load and Scene_Set_Script_File may nest (a file run by one of them
// calling one of them, and so on); a load beyond it is refused.
constexpr int SCRIPT_LOAD_DEPTH_MAX = 64;

ScriptState* Script_State_New();
// Runs the file at `path` in `state`; a file that cannot be loaded is fatal, followed by
// "stoat: <missing_hint>" when one is given and nothing exists at `path`.
void Script_Run_File(ScriptState* state, const char* path, const char* missing_hint = nullptr);
// luaL_loadfile for a regular file of at most SCRIPT_MAX_FILE_BYTES only: a file of
// another kind (a named pipe would block in open()) or a larger one is refused as Lua
// refuses a file it cannot open, "cannot open <path>: <reason>" pushed and LUA_ERRFILE
// returned.
int Script_Load_File(ScriptState* state, const char* path);
constexpr long long SCRIPT_MAX_FILE_BYTES = 64ll << 20;
// The fatal report of the error on top of the stack, then "stoat: <after>" when given; exits 1.
[[noreturn]] void Script_Fatal(ScriptState* state, const char* text, const char* after = nullptr);
// Calls every hook of the scene's hook list once, in list order (the frame's hooks phase).
void EntityHooks_Run();
// The state behind a script handle: one made by Script_State_New and not yet closed, or
// null. Constant time on average.
ScriptState* ScriptState_From_Handle(const void* handle);
// Calls `nargs` values already pushed above a function in protected mode, pops the
// error value of a failed call and reports it once per distinct message on stderr.
// `what` and the optional `name` say where the call came from. Returns the lua_pcall status.
int Script_Protected_Call(ScriptState* state, int nargs, const char* what, const char* name = nullptr);
// Closes every state and empties the host (tests only).
void ScriptHost_Reset();
