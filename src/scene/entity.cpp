// Entities: creating them with their bodies and hooks, motion, instance sync, the frame step.
#include "scene/entity.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "base/frame_phases.h"
#include "base/list.h"
#include "base/record.h"
#include "render/vram.h"
#include "scene/collision.h"

SceneEntities scene_entities;
float scene_time_scale;

namespace {

// Entity and body records come from two address ranges reserved once, record k of the
// one belonging with record k of the other. Records never move and are never freed, and
// a script handle is checked by its place in a range: inside, on a record boundary,
// below the count.
struct EntityPool {
  Entity* entities;
  EntityBody* bodies;
  uint32_t count;
};
EntityPool pool;

bool pool_reserve() {
  if (pool.entities) return true;
  // Pages are only backed once touched.
  void* entities = mmap(nullptr, size_t(ENTITY_MAX) * sizeof(Entity), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (entities == MAP_FAILED) return false;
  void* bodies = mmap(nullptr, size_t(ENTITY_MAX) * sizeof(EntityBody), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (bodies == MAP_FAILED) {
    munmap(entities, size_t(ENTITY_MAX) * sizeof(Entity));
    return false;
  }
  pool.entities = static_cast<Entity*>(entities);
  pool.bodies = static_cast<EntityBody*>(bodies);
  return true;
}

}  // namespace

Entity* Entity_From_Handle(const void* handle) { return Record_At(handle, pool.entities, pool.count); }

EntityBody* Body_From_Handle(const void* handle) { return Record_At(handle, pool.bodies, pool.count); }

void EntityHook_Append(EntityHook* hook) {
  list_append(scene_entities.hook_head, scene_entities.hook_tail, hook);
}

// A hook with no live state (refused by the binding) keeps neither name nor entity.
static EntityHook* hook_new(void* state, const char* name, Entity* entity) {
  EntityHook* hook = static_cast<EntityHook*>(std::calloc(1, sizeof(EntityHook)));
  if (!hook || !state) return hook;
  hook->state = state;
  const char* text = name ? name : "";
  size_t length = strnlen(text, sizeof hook->function_name - 1);
  std::memcpy(hook->function_name, text, length);
  hook->function_name[length] = '\0';
  hook->entity = entity;
  return hook;
}

void Scene_Step() {
  FramePhaseScope phase(FRAME_PHASE_MOVEMENT);
  scene_step_bodies();
  phase.next(FRAME_PHASE_SYNC);
  entity_sync_instances();
}

Entity* entity_create(const EntitySpec* desc) {
  if (pool.count >= ENTITY_MAX || !pool_reserve()) return nullptr;
  Entity* entity = &pool.entities[pool.count];
  EntityBody* body = &pool.bodies[pool.count];
  EntityHook* hook = hook_new(desc->hook_state, desc->hook_name, entity);
  if (!hook) return nullptr;
  // A record used before a reset (tests) still holds its old contents.
  std::memset(static_cast<void*>(entity), 0, sizeof(Entity));
  std::memset(static_cast<void*>(body), 0, sizeof(EntityBody));
  ++pool.count;

  entity->id = desc->id;
  entity->hook = hook;
  entity->instance_scale = desc->instance_scale;
  entity->instance = desc->instance;
  entity->turn_rate = desc->turn_rate;
  entity->angle = desc->angle;
  entity->move_speed = desc->speed;
  entity->body = body;

  body->position = desc->position;
  const float half = body_half_size(desc->size);
  body->half_size = Vec2{half, half};
  body->owner = entity;

  list_append(scene_entities.entity_head, scene_entities.entity_tail, entity);
  list_append(scene_entities.body_head, scene_entities.body_tail, body);
  EntityHook_Append(hook);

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
  for (Entity* entity = scene_entities.entity_head; entity; entity = entity->next) std::free(entity->hook);
  pool.count = 0;
  // Every hook of the list belonged to an entity freed above.
  scene_entities = SceneEntities{};
  ScenePaths_Reset();
}
