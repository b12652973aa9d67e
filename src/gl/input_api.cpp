// Script bindings of the input functions.
#include <cstdio>
#include <lua.hpp>

#include "gl/input.h"
#include "script/api.h"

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
