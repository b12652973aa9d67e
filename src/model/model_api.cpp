// Script bindings of the model store and the instances' playback slots.
#include <lua.hpp>

#include "io/report.h"
#include "model/playback.h"
#include "model/store.h"
#include "render/vram.h"
#include "script/api.h"
#include "script/args.h"
#include "script/module_rows.h"

namespace {

// The slot named by an instance (argument 1) and a slot index (argument 2).
InstanceAnimation* slot_arg(lua_State* L) { return Instance_Slot(arg_instance(L, 1), arg_integer(L, 2)); }

int set_flag(lua_State* L, uint8_t flag) {
  InstanceAnimation_Set_Flag(slot_arg(L), flag, arg_bool(L, 3));
  return 0;
}

}  // namespace

// Model_add(path) -> model handle, nil when the file cannot be loaded.
int api_Model_add(lua_State* L) {
  const char* path = arg_string(L, 1);
  Load_Report_Begin();
  Model* model = Model_Add(path);
  if (!model) {
    Load_Report_Failure("model", path);
    return 0;
  }
  lua_pushlightuserdata(L, model);
  return 1;
}

int api_Model_delete_all(lua_State*) {
  Model_Delete_All();
  return 0;
}

// Model_delete_Stack(n): the argument is not used.
int api_Model_delete_Stack(lua_State*) {
  Model_Delete_All();
  return 0;
}

// Animation_add(path) -> animation handle, nil when the file cannot be loaded.
int api_Animation_add(lua_State* L) {
  const char* path = arg_string(L, 1);
  Load_Report_Begin();
  Animation* animation = Animation_Add(path);
  if (!animation) {
    Load_Report_Failure("animation set", path);
    return 0;
  }
  lua_pushlightuserdata(L, animation);
  return 1;
}

// Instance_Animations_Set_Capacity / Instance_Animations(instance, count)
int api_Instance_Animations_Set_Capacity(lua_State* L) {
  lua_Integer count = arg_integer(L, 2);
  if (count < 0 || count > lua_Integer(UINT32_MAX)) return 0;
  Instance_Animations_Set_Capacity(arg_instance(L, 1), uint32_t(count));
  return 0;
}

// Instance_Set_Animation(instance, slot, animation, number [, speed])
int api_Instance_Set_Animation(lua_State* L) {
  InstanceAnimation* slot = slot_arg(L);
  // Anything but a kept animation set (a model handle, say) would be read as frames.
  Animation* animation = arg_animation(L, 3);
  if (!slot || !animation) return 0;
  float speed = arg_float_or(L, 5, 1.0f);
  InstanceAnimation_Bind(slot, animation, uint32_t(arg_integer(L, 4)), speed);
  return 0;
}

int api_Instance_Animation_Set_Frame(lua_State* L) {
  InstanceAnimation_Set_Frame(slot_arg(L), float(arg_integer(L, 3)));
  return 0;
}

int api_Instance_Animation_Set_Speed(lua_State* L) {
  InstanceAnimation* slot = slot_arg(L);
  if (slot) slot->speed = arg_float(L, 3);
  return 0;
}

int api_Instance_Animation_Set_Play(lua_State* L) { return set_flag(L, ANIM_PLAY); }
int api_Instance_Animation_Set_Loop(lua_State* L) { return set_flag(L, ANIM_LOOP); }
int api_Instance_Animation_Set_Reverse(lua_State* L) { return set_flag(L, ANIM_REVERSE); }
// Also registered as Instance_Animation_Set_Backwards: both set the interpolation bit.
int api_Instance_Animation_Set_Interpolation(lua_State* L) { return set_flag(L, ANIM_INTERPOLATE); }
int api_Instance_Animation_Set_Ignore(lua_State* L) { return set_flag(L, ANIM_IGNORE); }

// The module's functions of the model store.
namespace {

// stoat.animations(set) -> { { name =, frames =, rate =, loop = }, ... } for every
// animation of a set from Animation_add, in file order; nil for anything else.
int stoat_animations(lua_State* L) {
  Animation* set = arg_animation(L, 1, "stoat.animations");
  if (!set) return module_nil(L);
  lua_createtable(L, static_cast<int>(set->anim_count < 1u << 24 ? set->anim_count : 0), 0);
  for (uint32_t i = 0; i < set->anim_count; ++i) {
    const IqmAnim& anim = set->anims[i];
    size_t length = 0;
    const char* name = Animation_Name(set, i, &length);
    lua_createtable(L, 0, 4);
    lua_pushlstring(L, name, length);
    lua_setfield(L, -2, "name");
    lua_pushnumber(L, anim.num_frames);
    lua_setfield(L, -2, "frames");
    lua_pushnumber(L, anim.framerate);
    lua_setfield(L, -2, "rate");
    lua_pushboolean(L, (anim.flags & IQM_ANIM_LOOP) != 0);
    lua_setfield(L, -2, "loop");
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

}  // namespace

const luaL_Reg stoat_model_rows[] = {
    {"animations", stoat_animations},
    {nullptr, nullptr},
};
