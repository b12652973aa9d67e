// Entities, their collision bodies and per-frame movement.
#pragma once
#include <cstdint>

#include "math/vmath.h"

struct Path;
struct VramInstance;
struct Entity;

// One per-frame script call, made with its entity and never removed from the hook list
// before the entities are reset. The scene only keeps these records; the script layer runs
// the list (EntityHooks_Run), and the frame loop calls it before the scene step.
struct EntityHook {
  void* state;  // a script state, opaque here; null: the hook does nothing
  char function_name[8];
  Entity* entity;
  EntityHook* next;
  EntityHook* previous;
  // Kept for the script layer: a registry reference of `function_name` in `state`, made at
  // the first call (0: not made yet).
  int name_ref;
};

struct EntityBody {
  Vec2 position;  // first field: a position handle points here
  Vec2 displacement;
  Vec2 half_size;
  Entity* owner;
  EntityBody* next;
  EntityBody* previous;
};

struct Entity {
  int32_t id;
  void* data;
  float sensor_fov;
  float sensor_range;
  EntityHook* hook;
  Path* path;
  float instance_scale;
  VramInstance* instance;
  float move_input;
  float turn_input;
  float turn_rate;
  float angle;
  float move_speed;
  EntityBody* body;
  Entity* next;
  Entity* previous;
};

struct SceneEntities {
  Entity* entity_head;
  Entity* entity_tail;
  EntityBody* body_head;
  EntityBody* body_tail;
  EntityHook* hook_head;
  EntityHook* hook_tail;
};
extern SceneEntities scene_entities;

// Appends a hook at the tail of the hook list (Entity_Create does so for each entity).
void EntityHook_Append(EntityHook* hook);

// What Entity_Create was given; the presence rules are applied by the binding.
struct EntitySpec {
  int32_t id;
  Vec2 position;
  float angle;
  float speed;
  float turn_rate;
  float size;             // half the side of the square box
  void* hook_state;       // a script state (opaque here); null: no hook
  const char* hook_name;  // null: empty name
  VramInstance* instance;
  float instance_scale;
};

// Entities and bodies are records of two fixed ranges (see entity.cpp): at most this many.
constexpr uint32_t ENTITY_MAX = 1u << 20;

// Makes the entity, its body and its hook and links them at the tails of their lists.
// Returns null (and links nothing) when a record cannot be allocated or ENTITY_MAX
// entities exist.
Entity* entity_create(const EntitySpec* desc);
// The entity behind a script handle, or null when the handle is not the address of an
// entity made by entity_create (since the last reset). Constant time: no search.
Entity* Entity_From_Handle(const void* handle);
// The body whose position a script handle points at (Entity_Get_Position), or null.
EntityBody* Body_From_Handle(const void* handle);
void entity_apply_motion(Entity* entity);
void entity_sync_instances();
// Frees every entity's hook, forgets the entities and their bodies, empties the lists
// and destroys the paths given to scripts (tests only).
void SceneEntities_Reset();

// Paths given to scripts (Path_Find). The scene keeps the set of live ones and how many
// entities follow each, so a path is never freed while an entity still points at it.
// Takes the path into the set; false (path not taken) when memory runs out.
bool ScenePath_Adopt(Path* path);
// The path behind a script handle: one in the set (found and not yet destroyed), or null.
// Constant time on average.
Path* Path_From_Handle(const void* handle);
// The entity follows `path` (null: none); the path it followed before is let go: freed
// when it was released with followers left and this was the last of them.
void entity_path_set(Entity* entity, Path* path);
// Detaches the entity's path. With `destroy` the path is released: freed now when no
// other entity follows it, otherwise once its last follower lets go of it.
void entity_path_clear(Entity* entity, bool destroy);
// Detaches the path from every entity that follows it, then frees it. A path that is not
// in the set is left alone.
void ScenePath_Destroy(Path* path);
// Frees every path of the set (tests only).
void ScenePaths_Reset();

// Movement and steering.
float angle_wrap(float x);
float angle_distance(float a, float b);
int angle_turn_sign(float a, float b);
bool entity_step_towards(Entity* entity, const Vec2* target, float move, float turn);
Vec2 entity_path_lookahead(const Entity* entity);

// Sensors: whether `other` lies in the cone of `entity`'s sensor.
bool sensor_sees(const Entity* entity, const Entity* other);
bool entity_sensor_update(const Entity* entity);

void scene_step_bodies();

// The time scale of the current frame (frame length in 1/30 s), read by movement and
// steering, the entity hooks' calls included. Set by the frame loop before the hooks run
// (Scene_Set_Time_Scale); tests may set it by hand.
extern float scene_time_scale;
inline float Scene_Time_Scale() { return scene_time_scale; }
inline void Scene_Set_Time_Scale(float time_scale) { scene_time_scale = time_scale; }
// The scene's part of a frame, after the entity hooks: the bodies' movement with collisions
// and triggers, then the instances moved to their bodies.
void Scene_Step();
