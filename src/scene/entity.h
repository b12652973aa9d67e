// Entities, their collision bodies and per-frame movement.
#pragma once
#include <cstdint>

#include "math/vmath.h"

struct EntityHook;
struct Path;
struct VramInstance;
struct Entity;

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
};
extern SceneEntities scene_entities;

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

// Makes the entity, its body and its hook and links them at the tails of their lists.
// Returns null (and links nothing) when a record cannot be allocated.
Entity* entity_create(const EntitySpec* desc);
void entity_apply_motion(Entity* entity);
void entity_sync_instances();
// Frees every entity with its body and hook and empties the lists (tests only).
void SceneEntities_Reset();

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

// The time scale of the current scene step (frame length in 1/30 s), read by movement and
// steering. Set by Scene_Step; tests may set it by hand.
extern float scene_time_scale;
inline float Scene_Time_Scale() { return scene_time_scale; }
// One frame of the scene with the frame clock's time scale: the entity hooks, the bodies'
// movement with collisions and triggers, then the instances moved to their bodies.
void Scene_Step(float time_scale);
