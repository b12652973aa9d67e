// Entities: creating them with their bodies and hooks, motion, instance sync, the frame step.
#include "scene/entity.h"

#include <cstdlib>

#include "math/list.h"
#include "render/vram.h"
#include "scene/script_link.h"

SceneEntities scene_entities;
float scene_time_scale;

void Scene_Step(float time_scale) {
  scene_time_scale = time_scale;
  SceneScript_Hooks_Run();
  scene_step_bodies();
  entity_sync_instances();
}

Entity* entity_create(const EntitySpec* desc) {
  Entity* entity = static_cast<Entity*>(std::calloc(1, sizeof(Entity)));
  EntityBody* body = static_cast<EntityBody*>(std::calloc(1, sizeof(EntityBody)));
  EntityHook* hook = entity ? SceneScript_Hook_New(desc->hook_state, desc->hook_name, entity) : nullptr;
  if (!entity || !body || !hook) {
    std::free(entity);
    std::free(body);
    if (hook) SceneScript_Hook_Free(hook);
    return nullptr;
  }

  entity->id = desc->id;
  entity->hook = hook;
  entity->instance_scale = desc->instance_scale;
  entity->instance = desc->instance;
  entity->turn_rate = desc->turn_rate;
  entity->angle = desc->angle;
  entity->move_speed = desc->speed;
  entity->body = body;

  body->position = desc->position;
  body->half_size = Vec2{desc->size, desc->size};
  body->owner = entity;

  list_append(scene_entities.entity_head, scene_entities.entity_tail, entity);
  list_append(scene_entities.body_head, scene_entities.body_tail, body);
  SceneScript_Hook_Append(hook);

  entity_apply_motion(entity);
  return entity;
}

void entity_apply_motion(Entity* entity) {
  float ts = Scene_Time_Scale();
  entity->angle = entity->angle + entity->turn_input * entity->turn_rate * ts;
  Vec2 forward{entity->move_input * entity->move_speed * ts, 0.0f};
  vec2_rotate(&forward, &entity->angle, &entity->body->displacement);

  VramInstance* instance = entity->instance;
  if (!instance) return;
  Mat4 scale;
  mat4_identity(&scale);
  if (!(entity->instance_scale == 1.0f)) {
    scale.m[0] *= entity->instance_scale;
    scale.m[5] *= entity->instance_scale;
    scale.m[10] *= entity->instance_scale;
  }
  const Vec3 up{0.0f, 0.0f, 1.0f};
  Quat q;
  quat_from_axis_angle(&up, &q, entity->angle + 90.0f);
  Mat4 rotation;
  quat_to_mat4(&q, &rotation);
  mat4_mul(&scale, &rotation, &instance->transform);
}

void entity_sync_instances() {
  for (Entity* entity = scene_entities.entity_head; entity; entity = entity->next) {
    if (!entity->instance) continue;
    entity->instance->transform.m[12] = entity->body->position.x;
    entity->instance->transform.m[13] = entity->body->position.y;
  }
}

void SceneEntities_Reset() {
  Entity* entity = scene_entities.entity_head;
  while (entity) {
    Entity* next = entity->next;
    SceneScript_Hook_Free(entity->hook);
    std::free(entity->body);
    std::free(entity);
    entity = next;
  }
  scene_entities = SceneEntities{};
  // Every hook in the script host's list belongs to an entity freed above.
  SceneScript_Hooks_Forget();
}
