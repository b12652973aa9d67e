// Steering towards points and following paths.
#include <cmath>
#include <cstring>

#include "nav/nav.h"
#include "scene/collision.h"
#include "scene/entity.h"

float angle_wrap(float x) {
  float quotient = x / 360.0f;
  double wrapped = static_cast<double>(x) - 360.0 * std::floor(static_cast<double>(quotient));
  return static_cast<float>(wrapped);
}

float angle_distance(float a, float b) { return 180.0f - std::fabs(std::fabs(a - b) - 180.0f); }

int angle_turn_sign(float a, float b) {
  float d = b - a;
  if (d < -180.0f) d = d + 360.0f;
  if (d > 180.0f) d = d - 360.0f;
  if (d > 0.0f) return 1;
  if (d < 0.0f) return -1;
  return 0;
}

bool entity_step_towards(Entity* entity, const Vec2* target, float move, float turn) {
  float ts = Scene_Time_Scale();
  Vec2* position = &entity->body->position;
  float step = entity->move_speed * move * ts;
  float distance = vec2_distance(position, target);
  if (step >= distance) {
    // The last bit of the way is swept against the walls like any move: a target nearer
    // a wall than the box is wide (a centroid beside a wall) would leave the box in the
    // wall, where the sweep no longer meets it. The body's displacement is left as it was.
    Vec2 way;
    vec2_sub(target, position, &way);
    EntityBody probe = *entity->body;
    probe.displacement = way;
    map_sweep_walls(&probe, wall_edge_test, wall_slide);
    if (std::memcmp(&way, &probe.displacement, sizeof way) == 0) {
      *position = *target;
    } else {
      vec2_add(position, &probe.displacement, position);
    }
    return true;
  }

  float bearing;
  vec2_angle_to(position, target, &bearing);
  float heading = angle_wrap(bearing);
  float current = angle_wrap(entity->angle);
  float turn_step = entity->turn_rate * turn * ts;
  float difference = angle_distance(current, heading);
  if (turn >= 0.0f) {
    if (turn_step >= difference) turn = turn_step == 0.0f ? 0.0f : difference / turn_step;
    if (angle_turn_sign(current, heading) == -1) turn = -turn;
  } else {
    // Negative or not a number: face the target at once.
    turn = 0.0f;
    entity->angle = heading;
  }
  entity->move_input = move;
  entity->turn_input = turn;
  entity_apply_motion(entity);
  return false;
}

// The walk from the goal back usually meets the same blocked points frame after frame,
// each stopped by the same wall: the entity's hints remember that wall per point (the end
// first, then the points from the goal). Most of those points lie deep in the wall's
// shadow as seen from the entity, which the wall's shadow shows for many points at once
// without a test each; the rest are tested, hint first.
Vec2 entity_path_lookahead(const Entity* entity) {
  const EntityBody* body = entity->body;
  Vec2 result = body->position;
  const Path* path = entity->path;
  if (!path) return result;

  std::vector<int32_t>& hints = collision_hints(entity);
  if (hints.empty()) hints.push_back(-1);
  EntityBody probe = *body;
  // The shadows of the last few hinted walls (neighbouring points mostly share one).
  constexpr int SHADOWS = 4;
  WallShadow shadows[SHADOWS];
  int shadow_count = 0, oldest = 0;
  auto blocked = [&](int32_t* hint) {
    if (*hint >= 0) {
      const WallShadow* s = nullptr;
      for (int k = 0; k < shadow_count && !s; ++k)
        if (shadows[k].edge == *hint) s = &shadows[k];
      if (!s) {
        WallShadow& slot = shadows[shadow_count < SHADOWS ? shadow_count++ : (oldest++ % SHADOWS)];
        wall_shadow_make(body, *hint, &slot);
        slot.edge = *hint;
        s = &slot;
      }
      if (wall_shadow_blocks(*s, probe.displacement)) return true;
    }
    return map_walls_block(&probe, hint) != 0;
  };
  vec2_sub(&path->end, &body->position, &probe.displacement);
  if (!blocked(&hints[0])) return path->end;

  size_t k = 1;
  for (const PathPoint* point = path->tail; point; point = point->previous, ++k) {
    if (!point->point) continue;
    if (k == hints.size()) hints.push_back(-1);
    vec2_sub(point->point, &body->position, &probe.displacement);
    if (!blocked(&hints[k])) return *point->point;
  }
  return result;
}
