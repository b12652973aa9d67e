// Sensor cones: reach and opening angle in front of an entity.
#include <cmath>

#include "scene/entity.h"

bool sensor_sees(const Entity* entity, const Entity* other) {
  const Vec2* from = &entity->body->position;
  const Vec2* to = &other->body->position;
  // Comparisons with a NaN are false, so a NaN anywhere means "not seen".
  bool in_range = entity->sensor_range >= vec2_distance(from, to);
  float bearing;
  vec2_angle_to(from, to, &bearing);
  double off = 180.0 - std::fabs(std::fabs(static_cast<double>(entity->angle) - bearing) - 180.0);
  bool in_cone = 0.5 * static_cast<double>(entity->sensor_fov) >= off;
  return in_range && in_cone;
}

bool entity_sensor_update(const Entity* entity) {
  for (const Entity* other = scene_entities.entity_head; other; other = other->next) {
    if (other == entity) continue;
    if (sensor_sees(entity, other)) return true;
  }
  return false;
}
