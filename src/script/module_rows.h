// The rows of the `stoat` module that each binding file owns, as the globals' functions
// live beside their cores: a subsystem's module functions end its *_api.cpp in one table.
// The module (app/stoat_module.cpp) puts every table's rows into what require returns.
// Each table ends with {nullptr, nullptr}. The argument rules of the module's functions:
// a wrong type gives nil, nothing raises a Lua error.
#pragma once
#include <lua.hpp>

extern const luaL_Reg stoat_render_rows[];  // text, text_width, screenshot (render_api.cpp)
extern const luaL_Reg stoat_input_rows[];   // mouse_button, set_title (gl/input_api.cpp)
extern const luaL_Reg stoat_scene_rows[];   // heading (scene_api.cpp)
extern const luaL_Reg stoat_model_rows[];   // animations (model_api.cpp)
extern const luaL_Reg stoat_voice_rows[];   // play, stop_sounds, master_volume (audio/voice_api.cpp)

// Returns nil (one result), the module functions' answer to a wrong argument.
inline int module_nil(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

// A string, or a number shown as one (as print does); null otherwise.
inline const char* module_text(lua_State* L, int index, size_t* length) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return nullptr;
  return lua_tolstring(L, index, length);
}
