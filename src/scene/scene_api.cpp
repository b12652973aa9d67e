// Script bindings of entities, movement, triggers and sensors. A null entity handle
// does nothing and gives no result.
#include <cmath>
#include <cstdint>
#include <lua.hpp>

#include "nav/nav.h"
#include "scene/entity.h"
#include "scene/trigger.h"
#include "script/api.h"
#include "script/script.h"

namespace {

Entity* entity_arg(lua_State* L, int index) { return static_cast<Entity*>(lua_touserdata(L, index)); }

float float_arg(lua_State* L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

float float_arg_or(lua_State* L, int index, float fallback) {
  return lua_gettop(L) >= index ? float_arg(L, index) : fallback;
}

// Truncation toward zero that stays defined for NaN and numbers beyond 32 bits.
int32_t truncate_to_int32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

int api_Entity_Create(lua_State* L) {
  int given = lua_gettop(L);
  EntitySpec desc{};
  desc.id = truncate_to_int32(lua_tonumber(L, 1));
  desc.position = Vec2{float_arg(L, 2), float_arg(L, 3)};
  desc.angle = float_arg(L, 4);
  desc.speed = float_arg(L, 5);
  desc.turn_rate = float_arg(L, 6);
  desc.size = float_arg(L, 7);
  ScriptState* state = static_cast<ScriptState*>(lua_touserdata(L, 8));
  // A closed or foreign state would be called every frame: such a hook does nothing.
  desc.hook_state = Script_State_Is_Live(state) ? state : nullptr;
  desc.hook_name = given >= 9 ? lua_tolstring(L, 9, nullptr) : nullptr;
  desc.instance = given >= 10 ? static_cast<VramInstance*>(lua_touserdata(L, 10)) : nullptr;
  desc.instance_scale = given >= 11 ? float_arg(L, 11) : 1.0f;
  lua_pushlightuserdata(L, entity_create(&desc));
  return 1;
}

int api_Entity_Set_VRAM_Instance(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->instance = static_cast<VramInstance*>(lua_touserdata(L, 2));
  return 0;
}

int api_Entity_Set_VRAM_Scale(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->instance_scale = float_arg(L, 2);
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
  entity->body->position = Vec2{float_arg(L, 2), float_arg(L, 3)};
  entity->angle = float_arg(L, 4);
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
  entity->data = lua_touserdata(L, 2);
  return 0;
}

int api_Entity_Set_Direction(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->angle = float_arg(L, 2);
  return 0;
}

int api_Entity_Movement(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->move_input = float_arg(L, 2);
  entity->turn_input = float_arg(L, 3);
  entity_apply_motion(entity);
  return 0;
}

int api_Entity_Goto(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  const Vec2* target = static_cast<const Vec2*>(lua_touserdata(L, 2));
  if (!entity || !target) return 0;
  Vec2 point = *target;  // the target may be the entity's own position
  float move = float_arg_or(L, 4, 1.0f);
  float turn = float_arg_or(L, 5, -1.0f);
  lua_pushboolean(L, entity_step_towards(entity, &point, move, turn));
  return 1;
}

int api_Entity_Goto_EXT(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  Vec2 point{float_arg(L, 2), float_arg(L, 3)};
  float move = float_arg_or(L, 4, 1.0f);
  float turn = float_arg_or(L, 5, -1.0f);
  lua_pushboolean(L, entity_step_towards(entity, &point, move, turn));
  return 1;
}

int api_Entity_Path_Set(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  entity->path = static_cast<Path*>(lua_touserdata(L, 2));
  return 0;
}

int api_Entity_Path_Clear(lua_State* L) {
  Entity* entity = entity_arg(L, 1);
  if (!entity) return 0;
  uint8_t destroy = lua_gettop(L) >= 2 ? static_cast<uint8_t>(lua_tointeger(L, 2)) : 1;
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
  entity->sensor_fov = float_arg(L, 2);
  entity->sensor_range = float_arg(L, 3);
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
  Vec2 first{float_arg(L, 1), float_arg(L, 2)};
  Vec2 second{float_arg(L, 3), float_arg(L, 4)};
  const char* name = lua_tolstring(L, 5, nullptr);  // null (no string): an empty name
  lua_pushlightuserdata(L, trigger_add(&first, &second, name, lua_touserdata(L, 6)));
  return 1;
}
