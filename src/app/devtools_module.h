// The stoat module's rows for working on a game: the error screen, restart, and the pacing
// of the frame loop.
#pragma once

#include <lua.hpp>

// show_errors, restart and pace, ended by {nullptr, nullptr}.
extern const luaL_Reg stoat_devtools_rows[];
