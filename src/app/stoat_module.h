// The `stoat` Lua module: what a game can ask for beyond the 68 globals.
#pragma once

struct lua_State;

// Makes `require("stoat")` available in every script state created from now on (the main
// state, Script_Load and scene-script states). Adds no global.
void Stoat_Module_Register();
// The module's opener: pushes a new module table (what require returns).
int Stoat_Module_Open(lua_State* L);
