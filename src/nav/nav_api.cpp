// Script bindings of the scene map, the node search and the path search.
#include <lua.hpp>

#include "io/report.h"
#include "nav/nav.h"
#include "scene/entity.h"
#include "script/api.h"
#include "script/args.h"
#include "script/diagnostics.h"

int api_Scene_Set_Map(lua_State* L) {
  const char* path = arg_string(L, 1);
  Load_Report_Begin();
  const int loaded = scene_map_load(path);
  if (!loaded) Load_Report_Failure("floor", path, "the previous map stays");
  lua_pushinteger(L, loaded);
  return 1;
}

int api_Scene_Find_Node_EXT(lua_State* L) {
  const Vec2 p{arg_float(L, 1), arg_float(L, 2)};
  lua_pushlightuserdata(L, nav_find_node(&p));
  return 1;
}

int api_Scene_Find_Node(lua_State* L) {
  const Vec2* p = arg_position(L, 1);
  if (!p) return 0;
  lua_pushlightuserdata(L, nav_find_node(p));
  return 1;
}

int api_Path_Find(lua_State* L) {
  const int n = lua_gettop(L);
  NavNode* start = arg_node(L, 1);
  NavNode* goal = arg_node(L, 2);
  (void)lua_tonumber(L, 3);  // read, and without effect
  if (!lua_touserdata(L, 1) || !lua_touserdata(L, 2))
    Diagnostic_Floor_Warn(L, "Path_Find",
                          !lua_touserdata(L, 1)
                              ? "the start node is null (Scene_Find_Node of a point off the floor?): no path"
                              : "the goal node is null (Scene_Find_Node of a point off the floor?): no path");
  Path* path = nav_find_path(start, goal);
  if (path && !ScenePath_Adopt(path)) {
    path_destroy(path);
    path = nullptr;
  }
  if (!path) {
    // No path (unreachable goal, or a point off the map gave a null node): nil, so
    // `if path then` is the script's test.
    lua_pushnil(L);
    return 1;
  }
  if (n == 4) {
    const Vec2* end = arg_position(L, 4);
    if (end) path->end = *end;
  } else if (n >= 5) {
    path->end = Vec2{arg_float(L, 4), arg_float(L, 5)};
  }
  if (n >= 4)
    Diagnostic_Off_Floor(L, "Path_Find", "the path's end", -1, "is", path->end,
                         "entities following it walk off the floor");
  lua_pushlightuserdata(L, path);
  return 1;
}

// A path that entities follow is taken from them first; a destroyed path, or anything
// that is not a path, is left alone.
int api_Path_Destroy(lua_State* L) {
  ScenePath_Destroy(arg_path(L, 1));
  return 0;
}
