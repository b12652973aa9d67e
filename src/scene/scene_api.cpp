// Script bindings of entities, movement, triggers and sensors. A null entity handle
// does nothing and gives no result; so does any handle that is not a live entity (it is
// reported once per call site by the argument helpers).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <lua.hpp>
#include <unordered_map>

#include "base/frame_phases.h"
#include "nav/nav.h"
#include "scene/entity.h"
#include "scene/trigger.h"
#include "script/api.h"
#include "script/args.h"
#include "script/diagnostics.h"
#include "script/module_rows.h"
#include "script/script.h"

int api_Entity_Create(lua_State* L) {
  int given = lua_gettop(L);
  EntitySpec desc{};
  desc.id = arg_int32(L, 1);
  desc.position = Vec2{arg_float(L, 2), arg_float(L, 3)};
  desc.angle = arg_float(L, 4);
  desc.speed = arg_float(L, 5);
  desc.turn_rate = arg_float(L, 6);
  desc.size = arg_float(L, 7);
  // A closed or foreign state would be called every frame: such a hook does nothing.
  desc.hook_state = arg_script_state(L, 8);
  desc.hook_name = given >= 9 ? arg_string(L, 9) : nullptr;
  if (desc.hook_state && given >= 9) Diagnostic_Hook_Argument(L, 9, sizeof(EntityHook::function_name) - 1);
  desc.instance = given >= 10 ? arg_instance(L, 10) : nullptr;
  desc.instance_scale = given >= 11 ? arg_float(L, 11) : 1.0f;
  Entity* entity = entity_create(&desc);
  if (entity)
    Diagnostic_Off_Floor(L, "Entity_Create", "entity", desc.id, "created at", desc.position,
                         "it finds no node or path there: create it on the floor");
  lua_pushlightuserdata(L, entity);
  return 1;
}

int api_Entity_Set_VRAM_Instance(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  // Anything but an instance record would have its "transform" written at every motion.
  entity->instance = arg_instance(L, 2);
  return 0;
}

int api_Entity_Set_VRAM_Scale(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  entity->instance_scale = arg_float(L, 2);
  return 0;
}

int api_Entity_Get_Instance(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  lua_pushlightuserdata(L, entity->instance);
  return 1;
}

int api_Entity_Teleport(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  entity->body->position = Vec2{arg_float(L, 2), arg_float(L, 3)};
  entity->angle = arg_float(L, 4);
  Diagnostic_Off_Floor(L, "Entity_Teleport", "entity", entity->id, "teleported to", entity->body->position,
                       "it finds no node or path there: teleport it onto the floor");
  return 0;
}

int api_Entity_Get_Position(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  lua_pushlightuserdata(L, &entity->body->position);
  return 1;
}

int api_Entity_Get_Position_EXT(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  lua_pushnumber(L, entity->body->position.x);
  lua_pushnumber(L, entity->body->position.y);
  return 2;
}

int api_Entity_Get_ID(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  lua_pushinteger(L, entity->id);
  return 1;
}

int api_Entity_Get_Data(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  lua_pushlightuserdata(L, entity->data);
  return 1;
}

int api_Entity_Set_Data(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  entity->data = arg_handle<void>(L, 2);
  return 0;
}

int api_Entity_Set_Direction(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  entity->angle = arg_float(L, 2);
  return 0;
}

int api_Entity_Movement(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  entity->move_input = arg_float(L, 2);
  entity->turn_input = arg_float(L, 3);
  entity_apply_motion(entity);
  return 0;
}

int api_Entity_Goto(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  const Vec2* target = arg_position(L, 2);
  if (!entity || !target) return 0;
  Vec2 point = *target;  // the target may be the entity's own position
  float move = arg_float_or(L, 4, 1.0f);
  float turn = arg_float_or(L, 5, -1.0f);
  lua_pushboolean(L, entity_step_towards(entity, &point, move, turn));
  return 1;
}

int api_Entity_Goto_EXT(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  Vec2 point{arg_float(L, 2), arg_float(L, 3)};
  float move = arg_float_or(L, 4, 1.0f);
  float turn = arg_float_or(L, 5, -1.0f);
  lua_pushboolean(L, entity_step_towards(entity, &point, move, turn));
  return 1;
}

int api_Entity_Path_Set(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  // A path that is not live (destroyed, or another kind of record) leaves no path.
  entity_path_set(entity, arg_path(L, 2));
  return 0;
}

int api_Entity_Path_Clear(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  uint8_t destroy = lua_gettop(L) >= 2 ? static_cast<uint8_t>(arg_integer(L, 2)) : 1;
  // A path that other entities still follow stays until the last of them lets go.
  entity_path_clear(entity, destroy == 1);
  return 0;
}

int api_Entity_Get_Path(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity || !entity->path) return 0;
  lua_pushlightuserdata(L, entity->path);
  return 1;
}

namespace {

// A follower whose box is too wide for the narrowest place of its path can stop for good
// there, unable to reach any further point; it is told once why.
// What was last checked per entity, so that a stalled follower costs the check (every
// point against every wall) once, not every frame.
struct StallCheck {
  const Path* path;
  float half_size;
  int32_t id;
};
std::unordered_map<const Entity*, StallCheck> stall_checks;

void check_stall(const Entity* entity) {
  const Path* path = entity->path;
  bool has_points = false;
  for (const PathPoint* p = path ? path->head : nullptr; p && !has_points; p = p->next) has_points = p->point;
  if (!has_points) return;
  const float half = std::max(entity->body->half_size.x, entity->body->half_size.y);
  auto [it, fresh] = stall_checks.try_emplace(entity, StallCheck{path, half, entity->id});
  if (!fresh && it->second.path == path && it->second.half_size == half && it->second.id == entity->id)
    return;
  it->second = StallCheck{path, half, entity->id};
  const float clearance = path_wall_clearance(path);
  if (!(half >= clearance)) return;  // the box fits everywhere: it is held up by something else
  char text[256];
  std::snprintf(
      text, sizeof text,
      "entity %d (half size %.2f) can reach no point of its path; its points lie %.2f from the walls: "
      "use a half size below that or a finer floor",
      static_cast<int>(entity->id), static_cast<double>(half),
      std::floor(static_cast<double>(clearance) * 100.0) / 100.0);
  Diagnostic_Warn(text);
}

}  // namespace

int api_Entity_Path_Get_XY(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  FramePhaseScope phase(FRAME_PHASE_PATH);
  Vec2 point = entity_path_lookahead(entity);
  // Its own position and not the end: from here the box reaches no other point of the
  // path, and standing still it never will.
  const Vec2 at = entity->body->position;
  if (entity->path && point.x == at.x && point.y == at.y &&
      !(point.x == entity->path->end.x && point.y == entity->path->end.y))
    check_stall(entity);
  lua_pushnumber(L, point.x);
  lua_pushnumber(L, point.y);
  return 2;
}

int api_Entity_Set_Sensor(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  entity->sensor_fov = arg_float(L, 2);
  entity->sensor_range = arg_float(L, 3);
  return 0;
}

int api_Entity_Sensor_Check_Entity(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  Entity* other = arg_entity(L, 2);
  if (!entity || !other) return 0;
  lua_pushboolean(L, sensor_sees(entity, other));
  return 1;
}

int api_Entity_Sensor_Update(lua_State* L) {
  Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  lua_pushboolean(L, entity_sensor_update(entity));
  return 1;
}

// The stored name holds at most 7 characters, so "OpenDoor" would look up the global "OpenDoo".
// The sixth argument is passed back to that function unchecked, after the entity.
int api_Scene_Trigger_add(lua_State* L) {
  Vec2 first{arg_float(L, 1), arg_float(L, 2)};
  Vec2 second{arg_float(L, 3), arg_float(L, 4)};
  const char* name = arg_string(L, 5);  // null (no string): an empty name
  lua_pushlightuserdata(L, trigger_add(&first, &second, name, arg_handle<void>(L, 6)));
  return 1;
}

// The module's functions of the scene.
namespace {

// stoat.heading(entity) -> the entity's angle in degrees (as the movement functions keep
// it, not wrapped), or nil for anything that is not an entity.
int stoat_heading(lua_State* L) {
  Entity* entity = arg_entity(L, 1, "stoat.heading");
  if (!entity) return module_nil(L);
  lua_pushnumber(L, entity->angle);
  return 1;
}

}  // namespace

const luaL_Reg stoat_scene_rows[] = {
    {"heading", stoat_heading},
    {nullptr, nullptr},
};
