// The argument helpers of every binding, holding the lenient argument rules once:
// - a missing argument, or one of another type, reads as 0 (null for handles and strings);
// - numbers taken as integers have their fractions cut toward zero;
// - no reader ever raises a Lua error;
// - truncation to 32 bits stays defined for NaN and for numbers beyond the range;
// - a handle is checked for its kind and liveness before anything reads through it, by
//   one function per kind below, each a constant-time test.
#pragma once
#include <cmath>
#include <cstdint>
#include <lua.hpp>

#include "audio/sound_handle.h"
#include "math/vmath.h"
#include "model/store.h"
#include "nav/nav.h"
#include "render/vram.h"
#include "scene/entity.h"
#include "script/script.h"

// The number at `index` as a float (0 when missing or not a number).
inline float arg_float(lua_State* L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

// As arg_float, but `fallback` when fewer than `index` arguments were given.
inline float arg_float_or(lua_State* L, int index, float fallback) {
  return lua_gettop(L) >= index ? arg_float(L, index) : fallback;
}

// The number at `index` as an integer, the fraction cut toward zero (0 when missing).
inline lua_Integer arg_integer(lua_State* L, int index) { return lua_tointeger(L, index); }

// Truncation toward zero that stays defined for NaN (0) and numbers beyond 32 bits (clamped).
inline int32_t truncate_to_int32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// The number at `index` truncated to 32 bits by truncate_to_int32.
inline int32_t arg_int32(lua_State* L, int index) { return truncate_to_int32(lua_tonumber(L, index)); }

// The light userdata (or userdata) at `index` as an opaque value, never read through
// (Entity_Set_Data, trigger data); null otherwise. Handles that are read through come
// from the checked readers below.
template <typename T>
inline T* arg_handle(lua_State* L, int index) {
  return static_cast<T*>(lua_touserdata(L, index));
}

// Reports on stderr, once per call site (the script line that called the function), that
// argument `index` is not `kind` ("an entity"). The function is named as Lua's auxiliary
// library names it in an argument error: the name the caller used, else the global that
// holds the running function; `function` names it instead where Lua cannot know the name
// a developer wrote (the fields of a module: "stoat.heading"). Used by the checked readers.
void arg_report_kind(lua_State* L, const char* function, int index, const char* kind);

// Checked handle readers. Each returns the record behind the handle at `index`, or null
// when there is none: a missing argument, a value that is not a userdata, and a null
// handle read as null quietly; any other address that is not a live record of the kind
// (another kind, a freed record, a foreign pointer) reads as null too, and is reported
// through arg_report_kind. Nothing reads through the handle before its kind's
// X_From_Handle has passed it.
template <typename T>
inline T* arg_checked(lua_State* L, int index, const char* function, const char* kind,
                      T* (*check)(const void*)) {
  void* handle = lua_touserdata(L, index);
  if (!handle) return nullptr;
  T* record = check(handle);
  if (!record) arg_report_kind(L, function, index, kind);
  return record;
}

// An entity made by Entity_Create.
inline Entity* arg_entity(lua_State* L, int index, const char* function = nullptr) {
  return arg_checked<Entity>(L, index, function, "an entity", Entity_From_Handle);
}

// A point: an entity position handle (Entity_Get_Position) or a navigation node, whose
// centroid is its first field.
inline const Vec2* arg_position(lua_State* L, int index, const char* function = nullptr) {
  return arg_checked<const Vec2>(L, index, function, "a position", [](const void* h) -> const Vec2* {
    if (EntityBody* body = Body_From_Handle(h)) return &body->position;
    if (NavNode* node = NavNode_From_Handle(h)) return &node->centroid;
    return nullptr;
  });
}

// The point at `index` copied to `out`; false when there is none (see arg_position).
inline bool arg_point(lua_State* L, int index, Vec2* out) {
  const Vec2* p = arg_position(L, index);
  if (!p) return false;
  *out = *p;
  return true;
}

// A navigation node (Scene_Find_Node).
inline NavNode* arg_node(lua_State* L, int index, const char* function = nullptr) {
  return arg_checked<NavNode>(L, index, function, "a navigation node", NavNode_From_Handle);
}

// A path from Path_Find, not yet destroyed.
inline Path* arg_path(lua_State* L, int index, const char* function = nullptr) {
  return arg_checked<Path>(L, index, function, "a path", Path_From_Handle);
}

// A record of the instance table (VRAM_Instance_Create), below its current count.
inline VramInstance* arg_instance(lua_State* L, int index, const char* function = nullptr) {
  return arg_checked<VramInstance>(L, index, function, "an instance", Instance_From_Handle);
}

// A model from Model_add (a deleted one included: it is empty, and draws nothing).
inline Model* arg_model(lua_State* L, int index, const char* function = nullptr) {
  return arg_checked<Model>(L, index, function, "a model", Model_From_Handle);
}

// An animation set from Animation_add.
inline Animation* arg_animation(lua_State* L, int index, const char* function = nullptr) {
  return arg_checked<Animation>(L, index, function, "an animation set", Animation_From_Handle);
}

// A slot of the current sound grid (Audio_SoundFile_add).
inline SoundSlot* arg_sound_slot(lua_State* L, int index, const char* function = nullptr) {
  return arg_checked<SoundSlot>(L, index, function, "a sound slot", SoundSlot_From_Handle);
}

// An open script state (Script_Load, Script_This).
inline ScriptState* arg_script_state(lua_State* L, int index, const char* function = nullptr) {
  return arg_checked<ScriptState>(L, index, function, "a script state", ScriptState_From_Handle);
}

// The string (or number, converted) at `index`; null otherwise.
inline const char* arg_string(lua_State* L, int index) { return lua_tolstring(L, index, nullptr); }

// The truth of the value at `index` (false when missing, nil or false).
inline bool arg_bool(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }
