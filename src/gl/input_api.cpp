// Script bindings of the input functions and the window's title.
#include <cstdio>
#include <lua.hpp>

#include "gl/input.h"
#include "gl/window.h"
#include "script/api.h"
#include "script/module_rows.h"

int api_Get_Mouse(lua_State* L) {
  lua_pushnumber(L, input_state.mouse_x);
  lua_pushnumber(L, input_state.mouse_y);
  return 2;
}

int api_Get_API(lua_State* L) {
  InputApiTable* table = Input_Api_Table();
  std::printf("->%p\n", static_cast<void*>(table));
  std::printf("-->%p\n", reinterpret_cast<void*>(table->key_state));
  lua_pushlightuserdata(L, table);
  return 1;
}

// The module's functions of the window and input.
namespace {

// stoat.mouse_button(n) -> whether button n (1 left, 2 right, 3 middle) was held at the
// frame's poll; nil for anything else.
int stoat_mouse_button(lua_State* L) {
  if (lua_type(L, 1) != LUA_TNUMBER) return module_nil(L);
  lua_Number n = lua_tonumber(L, 1);
  if (!(n == 1 || n == 2 || n == 3)) return module_nil(L);
  lua_pushboolean(L, Input_Mouse_Button(static_cast<int>(n)));
  return 1;
}

// stoat.set_title(s) -> true, or nil for a value that is not a string (or number).
int stoat_set_title(lua_State* L) {
  size_t length = 0;
  const char* title = module_text(L, 1, &length);
  if (!Window_Set_Title(title)) return module_nil(L);
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

const luaL_Reg stoat_input_rows[] = {
    {"mouse_button", stoat_mouse_button},
    {"set_title", stoat_set_title},
    {nullptr, nullptr},
};
