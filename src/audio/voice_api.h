// The voice functions of the `stoat` module (play, stop_sounds, master_volume) and the
// methods of the voices that play returns.
#pragma once

struct lua_State;

// Sets the voice functions into the module table on top of the stack.
void Voice_Api_Add(lua_State* L);
