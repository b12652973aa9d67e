// The collision passes as plain loops over every wall edge and every ordered pair of
// bodies: the oracle for the indexed passes in src/scene/collision.cpp.
#pragma once
#include <cstring>

#include "nav/nav.h"
#include "scene/collision.h"
#include "scene/entity.h"
#include "scene/trigger.h"

// Returns 0 once a full pass finds no contact, even if earlier responses changed the displacement.
// 1 means a contact remained, or the response limit was reached.
inline int map_sweep_walls_literal(EntityBody* body, WallTest test, WallResponse response) {
  const WallEdge* edges = scene_map.wall_edges;
  int32_t count = edges ? scene_map.wall_edge_count : 0;
  for (int responses = 0;;) {
    WallHit best{WALL_NO_HIT, {0.0f, 0.0f}};
    for (int32_t k = 0; k < count; ++k) {
      WallHit hit;
      // The strict comparison leaves ties with the earlier edge.
      if (test(body, &edges[k], &hit) && hit.t < best.t) best = hit;
    }
    if (best.t == WALL_NO_HIT) return 0;
    if (!response) return 1;
    Vec2 before = body->displacement;
    response(body, &best);
    // A bitwise unchanged displacement would meet the same contact again on every pass, so the
    // loop ends here.
    if (std::memcmp(&before, &body->displacement, sizeof before) == 0) return 1;
    if (++responses >= WALL_MAX_RESPONSES) {
      body->displacement = Vec2{0.0f, 0.0f};
      return 1;
    }
  }
}

// Each pair is visited in both roles and only i is cut. Slides apply in place, so later pairs see
// displacements already shortened, which makes list order part of the result.
inline void scene_collide_bodies_literal() {
  for (EntityBody* i = scene_entities.body_head; i; i = i->next) {
    for (EntityBody* j = scene_entities.body_head; j; j = j->next) {
      if (i == j) continue;
      WallHit hit;
      if (body_box_sweep(i, j, &hit)) wall_slide(i, &hit);
    }
  }
}

inline void scene_step_bodies_literal() {
  for (EntityBody* body = scene_entities.body_head; body; body = body->next)
    map_sweep_walls_literal(body, wall_edge_test, wall_slide);
  scene_collide_bodies_literal();
  // Triggers get the path from the old position, so positions advance in a separate loop
  // afterwards.
  for (EntityBody* body = scene_entities.body_head; body; body = body->next) {
    Vec2 segment[2];
    segment[0] = body->position;
    vec2_add(&body->position, &body->displacement, &segment[1]);
    triggers_check(segment, body->owner);
  }
  for (EntityBody* body = scene_entities.body_head; body; body = body->next)
    vec2_add(&body->position, &body->displacement, &body->position);
}
