// Script bindings of entities, movement, triggers and sensors. A null entity handle
// does nothing and gives no result.
#include <cstdint>
#include <lua.hpp>

#include "nav/nav.h"
#include "scene/entity.h"
#include "scene/trigger.h"
#include "script/api.h"
#include "script/args.h"
#include "script/script.h"

namespace {

Entity* entity_arg(lua_State* L, int index) { return arg_handle<Entity>(L, index); }

}  // namespace

int api_Entity_Create(lua_State* L) {
  int given = lua_gettop(L);
  EntitySpec desc{};
  desc.id = arg_int32(L, 1);
  desc.position = Vec2{arg_float(L, 2), arg_float(L, 3)};
  desc.angle = arg_float(L, 4);
  desc.speed = arg_float(L, 5);
  desc.turn_rate = arg_float(L, 6);
  desc.size = arg_float(L, 7);
  ScriptState* state = arg_handle<ScriptState>(L, 8);
  // A closed or foreign state would be called every frame: such a hook does nothing.
  desc.hook_state = Script_State_Is_Live(state) ? state : nullptr;
  desc.hook_name = given >= 9 ? arg_string(L, 9) : nullptr;
  desc.instance = given >= 10 ? arg_handle<VramInstance>(L, 10) : nullptr;
  desc.instance_scale = given >= 11 ? arg_float(L, 11) : 1.0f;
  lua_pushlightuserdata(L, entity_create(&desc));
  return 1;
}

int api_Entity_Set_VRAM_Instance(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->instance = arg_handle<VramInstance>(L, 2);
  return 0;
}

int api_Entity_Set_VRAM_Scale(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->instance_scale = arg_float(L, 2);
  return 0;
}

int api_Entity_Get_Instance(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  lua_pushlightuserdata(L, entity->instance);
  return 1;
}

int api_Entity_Teleport(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->body->position = Vec2{arg_float(L, 2), arg_float(L, 3)};
  entity->angle = arg_float(L, 4);
  return 0;
}

int api_Entity_Get_Position(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  lua_pushlightuserdata(L, &entity->body->position);
  return 1;
}

int api_Entity_Get_Position_EXT(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  lua_pushnumber(L, entity->body->position.x);
  lua_pushnumber(L, entity->body->position.y);
  return 2;
}

int api_Entity_Get_ID(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  lua_pushinteger(L, entity->id);
  return 1;
}

int api_Entity_Get_Data(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  lua_pushlightuserdata(L, entity->data);
  return 1;
}

int api_Entity_Set_Data(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->data = arg_handle<void>(L, 2);
  return 0;
}

int api_Entity_Set_Direction(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->angle = arg_float(L, 2);
  return 0;
}

int api_Entity_Movement(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->move_input = arg_float(L, 2);
  entity->turn_input = arg_float(L, 3);
  entity_apply_motion(entity);
  return 0;
}

int api_Entity_Goto(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  const Vec2* target = arg_handle<const Vec2>(L, 2);
  if (!entity || !target) return 0;
  Vec2 point = *target;  // the target may be the entity's own position
  float move = arg_float_or(L, 4, 1.0f);
  float turn = arg_float_or(L, 5, -1.0f);
  lua_pushboolean(L, entity_step_towards(entity, &point, move, turn));
  return 1;
}

int api_Entity_Goto_EXT(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  Vec2 point{arg_float(L, 2), arg_float(L, 3)};
  float move = arg_float_or(L, 4, 1.0f);
  float turn = arg_float_or(L, 5, -1.0f);
  lua_pushboolean(L, entity_step_towards(entity, &point, move, turn));
  return 1;
}

int api_Entity_Path_Set(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->path = arg_handle<Path>(L, 2);
  return 0;
}

int api_Entity_Path_Clear(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  uint8_t destroy = lua_gettop(L) >= 2 ? static_cast<uint8_t>(arg_integer(L, 2)) : 1;
  if (destroy == 1) path_destroy(entity->path);
  entity->path = nullptr;
  return 0;
}

int api_Entity_Get_Path(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity || !entity->path) return 0;
  lua_pushlightuserdata(L, entity->path);
  return 1;
}

int api_Entity_Path_Get_XY(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  Vec2 point = entity_path_lookahead(entity);
  lua_pushnumber(L, point.x);
  lua_pushnumber(L, point.y);
  return 2;
}

int api_Entity_Set_Sensor(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->sensor_fov = arg_float(L, 2);
  entity->sensor_range = arg_float(L, 3);
  return 0;
}

int api_Entity_Sensor_Check_Entity(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  Entity* other = entity_arg(L, 2);
  if (!entity || !other) return 0;
  lua_pushboolean(L, sensor_sees(entity, other));
  return 1;
}

int api_Entity_Sensor_Update(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  lua_pushboolean(L, entity_sensor_update(entity));
  return 1;
}

int api_Scene_Trigger_add(lua_State* L) {
  Vec2 first{arg_float(L, 1), arg_float(L, 2)};
  Vec2 second{arg_float(L, 3), arg_float(L, 4)};
  const char* name = arg_string(L, 5);  // null (no string): an empty name
  lua_pushlightuserdata(L, trigger_add(&first, &second, name, arg_handle<void>(L, 6)));
  return 1;
}
