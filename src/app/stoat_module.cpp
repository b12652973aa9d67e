// The `stoat` Lua module: on-screen text, the last frame's wall-clock length, mouse
// buttons, an entity's heading, screenshots, the window title and the runtime's version.
// Wrong argument types or handles give nil; nothing here raises a Lua error.
#include "app/stoat_module.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <lua.hpp>

#include "app/devtools_module.h"
#include "app/frame_clock.h"
#include "gl/input.h"
#include "gl/window.h"
#include "render/screenshot.h"
#include "render/text.h"
#include "scene/entity.h"
#include "script/args.h"
#include "script/preload.h"

#ifndef STOAT_VERSION
#define STOAT_VERSION "0.0.0"
#endif

namespace {

// The entity at `index`, or null when it is not one made by Entity_Create (a handle of
// another kind is reported once per script line, as for the globals).
Entity* module_entity(lua_State* L, int index) { return arg_entity(L, index, "stoat.heading"); }

int push_nil(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

// A number argument that, converted to float, is finite.
bool finite_number(lua_State* L, int index, float* out) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  *out = static_cast<float>(lua_tonumber(L, index));
  return std::isfinite(*out);
}

// An optional number: absent or nil gives `fallback`; another type fails.
bool optional_number(lua_State* L, int index, float fallback, float* out) {
  if (lua_isnoneornil(L, index)) {
    *out = fallback;
    return true;
  }
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  *out = static_cast<float>(lua_tonumber(L, index));
  return true;
}

// A string, or a number shown as one (as print does).
const char* text_argument(lua_State* L, int index, size_t* length) {
  int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return nullptr;
  return lua_tolstring(L, index, length);
}

// stoat.text(x, y, s [, size [, r, g, b, a]]) -> true, or nil when nothing was queued.
int stoat_text(lua_State* L) {
  float x, y, size;
  TextColour colour;
  size_t length = 0;
  const char* s = text_argument(L, 3, &length);
  if (!finite_number(L, 1, &x) || !finite_number(L, 2, &y) || !s) return push_nil(L);
  if (!optional_number(L, 4, TEXT_DEFAULT_SIZE, &size) || !(size > 0)) return push_nil(L);
  if (!optional_number(L, 5, 1, &colour.r) || !optional_number(L, 6, 1, &colour.g) ||
      !optional_number(L, 7, 1, &colour.b) || !optional_number(L, 8, 1, &colour.a))
    return push_nil(L);
  if (!Text_Queue(x, y, s, length, size, colour)) return push_nil(L);
  lua_pushboolean(L, 1);
  return 1;
}

// stoat.text_width(s [, size]) -> pixels (0 without a font), or nil for bad arguments.
int stoat_text_width(lua_State* L) {
  size_t length = 0;
  float size;
  const char* s = text_argument(L, 1, &length);
  if (!s || !optional_number(L, 2, TEXT_DEFAULT_SIZE, &size) || !(size > 0)) return push_nil(L);
  lua_pushnumber(L, Text_Width(s, length, size));
  return 1;
}

// stoat.dt() -> seconds of wall-clock time between the last two frame starts.
int stoat_dt(lua_State* L) {
  lua_pushnumber(L, FrameClock_Wall_Seconds());
  return 1;
}

// stoat.mouse_button(n) -> whether button n (1 left, 2 right, 3 middle) was held at the
// frame's poll; nil for anything else.
int stoat_mouse_button(lua_State* L) {
  if (lua_type(L, 1) != LUA_TNUMBER) return push_nil(L);
  lua_Number n = lua_tonumber(L, 1);
  if (!(n == 1 || n == 2 || n == 3)) return push_nil(L);
  lua_pushboolean(L, Input_Mouse_Button(static_cast<int>(n)));
  return 1;
}

// stoat.heading(entity) -> the entity's angle in degrees (as the movement functions keep
// it, not wrapped), or nil for anything that is not an entity.
int stoat_heading(lua_State* L) {
  Entity* entity = module_entity(L, 1);
  if (!entity) return push_nil(L);
  lua_pushnumber(L, entity->angle);
  return 1;
}

// stoat.screenshot(path) -> true, or nil and the reason the file cannot be written.
int stoat_screenshot(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) {
    lua_pushnil(L);
    lua_pushliteral(L, "the path must be a string");
    return 2;
  }
  char reason[512];
  if (!Screenshot_Request(lua_tostring(L, 1), reason, sizeof reason)) {
    lua_pushnil(L);
    lua_pushstring(L, reason);
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

// stoat.set_title(s) -> true, or nil for a value that is not a string (or number).
int stoat_set_title(lua_State* L) {
  size_t length = 0;
  const char* title = text_argument(L, 1, &length);
  if (!title || !current_window) return push_nil(L);
  glfwSetWindowTitle(current_window, title);
  lua_pushboolean(L, 1);
  return 1;
}

const luaL_Reg stoat_functions[] = {
    {"text", stoat_text},
    {"text_width", stoat_text_width},
    {"dt", stoat_dt},
    {"mouse_button", stoat_mouse_button},
    {"heading", stoat_heading},
    {"screenshot", stoat_screenshot},
    {"set_title", stoat_set_title},
    {nullptr, nullptr},
};

}  // namespace

int Stoat_Module_Open(lua_State* L) {
  lua_createtable(L, 0, 12);
  for (const luaL_Reg* f = stoat_functions; f->name; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  lua_pushliteral(L, STOAT_VERSION);
  lua_setfield(L, -2, "version");
  Stoat_Module_Add_Devtools(L);
  return 1;
}

void Stoat_Module_Register() { Script_Add_Preload("stoat", Stoat_Module_Open); }
