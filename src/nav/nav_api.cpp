// Script bindings of the scene map, the node search and the path search.
#include <lua.hpp>

#include "nav/nav.h"
#include "script/api.h"
#include "script/args.h"

int api_Scene_Set_Map(lua_State* L) {
  lua_pushinteger(L, scene_map_load(arg_string(L, 1)));
  return 1;
}

int api_Scene_Find_Node_EXT(lua_State* L) {
  const Vec2 p{arg_float(L, 1), arg_float(L, 2)};
  lua_pushlightuserdata(L, nav_find_node(&p));
  return 1;
}

int api_Scene_Find_Node(lua_State* L) {
  const Vec2* p = arg_handle<const Vec2>(L, 1);
  if (!p) return 0;
  lua_pushlightuserdata(L, nav_find_node(p));
  return 1;
}

int api_Path_Find(lua_State* L) {
  const int n = lua_gettop(L);
  NavNode* start = arg_handle<NavNode>(L, 1);
  NavNode* goal = arg_handle<NavNode>(L, 2);
  (void)lua_tonumber(L, 3);  // read, and without effect
  Path* path = nav_find_path(start, goal);
  if (!path) {
    // No path (unreachable goal, or a point off the map gave a null node): nil, so
    // `if path then` is the script's test.
    lua_pushnil(L);
    return 1;
  }
  if (n == 4) {
    const Vec2* end = arg_handle<const Vec2>(L, 4);
    if (end) path->end = *end;
  } else if (n >= 5) {
    path->end = Vec2{arg_float(L, 4), arg_float(L, 5)};
  }
  lua_pushlightuserdata(L, path);
  return 1;
}

int api_Path_Destroy(lua_State* L) {
  path_destroy(arg_handle<Path>(L, 1));
  return 0;
}
