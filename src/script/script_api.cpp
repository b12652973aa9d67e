// Script bindings of the script host and the small 2D vector functions.
#include <cstdio>
#include <lua.hpp>

#include "math/vmath.h"
#include "scene/trigger.h"
#include "script/api.h"
#include "script/args.h"
#include "script/registry.h"
#include "script/script_internal.h"

namespace {

// Files run by Script_Load and Scene_Set_Script_File from inside such files, counted so
// that a script loading itself ends at SCRIPT_LOAD_DEPTH_MAX instead of at the end of
// the C stack.
int load_depth = 0;

struct LoadDepth {
  LoadDepth() { ++load_depth; }
  ~LoadDepth() { --load_depth; }
};

// True (with one line on stderr per function) when one more nested load is refused.
bool load_refused(const char* function) {
  if (load_depth < SCRIPT_LOAD_DEPTH_MAX) return false;
  char message[128];
  std::snprintf(message, sizeof message,
                "more than %d script files loading one another; the file is not loaded (does a script "
                "load itself?)",
                SCRIPT_LOAD_DEPTH_MAX);
  Script_Report(function, message);
  return true;
}

}  // namespace

int api_Script_Load(lua_State* L) {
  const char* path = arg_string(L, 1);
  if (load_refused("Script_Load")) {
    lua_pushlightuserdata(L, nullptr);
    return 1;
  }
  ScriptState* state = Script_State_New();
  if (!state || !path || Script_Load_File(state, path) != 0) {
    if (state && path) {
      // Show why the file did not load (missing, not a regular file, a syntax error).
      const char* message = lua_tostring(state, -1);
      Script_Report("Script_Load", message ? message : "cannot load the file");
    }
    if (state) Script_Close(state);
    lua_pushlightuserdata(L, nullptr);
    return 1;
  }
  Script_Register_API(state);
  {
    LoadDepth nested;
    Script_Protected_Call(state, 0, path);
  }
  lua_pushlightuserdata(L, state);
  return 1;
}

int api_Script_This(lua_State* L) {
  lua_pushlightuserdata(L, Script_Owner(L));
  return 1;
}

int api_Script_Destroy(lua_State* L) {
  ScriptState* state = arg_script_state(L, 1);
  if (!state) return 0;
  if (const char* refusal = Script_Destroy_Refusal(state, L)) {
    char message[96];
    std::snprintf(message, sizeof message, "the state is left open: %s", refusal);
    Script_Report("Script_Destroy", message);
    return 0;
  }
  Script_Close(state);
  return 0;
}

int api_Scene_Set_Script_File(lua_State* L) {
  const char* path = arg_string(L, 1);
  if (load_refused("Scene_Set_Script_File")) return 0;
  ScriptState* state = Script_State_New();
  if (!state) return 0;
  script_host.scene_script = state;
  int status = path ? Script_Load_File(state, path) : LUA_ERRFILE;
  trigger_list_clear();
  Script_Register_API(state);
  if (status == 0) {
    LoadDepth nested;
    Script_Protected_Call(state, 0, path);
  } else {
    // Nothing runs; show why the file did not load.
    const char* message = path ? lua_tostring(state, -1) : "no path given";
    Script_Report("Scene_Set_Script_File", message ? message : "cannot load the file");
    lua_settop(state, 0);
  }
  return 0;
}

int api_Scene_Set_Script(lua_State* L) {
  // nil unsets the scene script; a closed or foreign state changes nothing.
  if (!lua_touserdata(L, 1)) {
    script_host.scene_script = nullptr;
    return 0;
  }
  ScriptState* state = arg_script_state(L, 1);
  if (!state) return 0;
  script_host.scene_script = state;
  return 0;
}

int api_V2Distance(lua_State* L) {
  Vec2 a, b;
  if (!arg_point(L, 1, &a) || !arg_point(L, 2, &b)) return 0;
  lua_pushnumber(L, vec2_distance(&a, &b));
  return 1;
}

int api_V2Length_EXT(lua_State* L) {
  Vec2 origin{0, 0};
  Vec2 v{arg_float(L, 1), arg_float(L, 2)};
  lua_pushnumber(L, vec2_distance(&origin, &v));
  return 1;
}

int api_V2Degrees_EXT(lua_State* L) {
  Vec2 v{arg_float(L, 1), arg_float(L, 2)};
  float angle;
  vec2_angle(&v, &angle);
  lua_pushnumber(L, angle);
  return 1;
}

int api_V2Normalize_EXT(lua_State* L) {
  Vec2 v{arg_float(L, 1), arg_float(L, 2)};
  // A zero x leaves the vector as it is, so the zero vector never divides by zero.
  if (!(v.x == 0.0f)) vec2_normalize(&v, &v);
  lua_pushnumber(L, v.x);
  lua_pushnumber(L, v.y);
  return 2;
}

// Reports one result without pushing one: the script receives its last argument.
int api_print2D(lua_State* L) {
  if (lua_gettop(L) == 0) return 0;
  Vec2 p;
  if (arg_point(L, 1, &p)) std::printf("(%f,%f)\n", p.x, p.y);
  return 1;
}
