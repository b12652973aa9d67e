// Modules that every new script state can `require`: layers above script (app) register
// them at start-up, and Script_State_New puts them into each state's package.preload.
#pragma once

struct lua_State;
typedef int (*lua_CFunction)(lua_State*);

// Makes `require(name)` run `open` in every state created from now on; `open` returns the
// module's value. `name` must outlive the process (a literal). A name given twice keeps
// the later opener. Returns false when the table of modules is full.
bool Script_Add_Preload(const char* name, lua_CFunction open);
// Stores the registered openers into package.preload of `state` (called by Script_State_New).
void Script_Apply_Preloads(lua_State* state);
// Forgets every registered module (tests only).
void Script_Preloads_Reset();
