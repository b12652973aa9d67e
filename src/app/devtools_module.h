// The stoat module's rows for working on a game: the error screen, restart, the pacing
// of the frame loop, and the animations of a loaded set by name.
#pragma once

struct lua_State;

// Adds show_errors, restart, pace and animations to the module table on top of the stack.
void Stoat_Module_Add_Devtools(lua_State* L);
