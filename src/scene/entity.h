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

void entity_apply_motion(Entity* entity);
void entity_sync_instances();
void scene_step_bodies();
