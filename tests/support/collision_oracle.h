// The collision passes and the path look-ahead written out plainly, for comparing with the
// runtime's indexed versions: every wall edge and every ordered pair of bodies in list
// order, and a narrow phase of its own (no call into the runtime's sweep, slide or
// vector helpers), so that a fault in the runtime's formulas shows as a disagreement.
// Float operations are done in the order the formulas give them (-ffp-contract=off), so
// agreement is bit for bit.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "nav/nav.h"
#include "scene/collision.h"
#include "scene/entity.h"
#include "scene/trigger.h"

namespace oracle {

inline bool same_vec2(Vec2 a, Vec2 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline Vec2 unit(float x, float y) {
  float len = std::sqrt(x * x + y * y);
  return Vec2{x / len, y / len};
}

// Box against box, j moving relative to i. Each axis gives the window of times in which
// the two intervals touch; an axis with v < 0 is mirrored (every coordinate negated) so
// that only the v > 0 form is written. The hit is the start of the common window.
inline int box_sweep(const EntityBody* i, const EntityBody* j, WallHit* hit) {
  const float v[2] = {j->displacement.x - i->displacement.x, j->displacement.y - i->displacement.y};
  const float ic[2] = {i->position.x, i->position.y}, ih[2] = {i->half_size.x, i->half_size.y};
  const float jc[2] = {j->position.x, j->position.y}, jh[2] = {j->half_size.x, j->half_size.y};
  float window_start = 0.0f, window_end = 1.0f;
  for (int k = 0; k < 2; ++k) {
    float i_lo = ic[k] - ih[k], i_hi = ic[k] + ih[k];
    float j_lo = jc[k] - jh[k], j_hi = jc[k] + jh[k];
    float speed = v[k];
    if (speed != speed) continue;  // not a number: the axis sets no bound
    if (speed == 0.0f) {
      if (j_lo > i_hi || i_lo > j_hi) return 0;
      continue;
    }
    if (speed < 0.0f) {
      float lo = -i_hi, hi = -i_lo;
      i_lo = lo, i_hi = hi;
      lo = -j_hi, hi = -j_lo;
      j_lo = lo, j_hi = hi;
      speed = -speed;
    }
    if (j_lo > i_hi) return 0;  // ahead of i and moving away
    // j's leading side reaches i's trailing side; its trailing side leaves i's leading one.
    if (i_lo > j_hi) {
      float start = (i_lo - j_hi) / speed;
      if (start > window_start) window_start = start;
    }
    if (i_hi > j_lo) {
      float end = (i_hi - j_lo) / speed;
      if (end < window_end) window_end = end;
    }
  }
  if (window_start > window_end) return 0;
  hit->t = window_start;
  hit->point = Vec2{j->position.x + v[0] * window_start, j->position.y + v[1] * window_start};
  return 1;
}

// The box's face against the wall line a -> b, reachable from the walkable (left) side only.
inline int edge_test(const EntityBody* body, const WallEdge* edge, WallHit* hit) {
  const float px = body->position.x, py = body->position.y;
  const float vx = body->displacement.x, vy = body->displacement.y;
  const float hx = body->half_size.x, hy = body->half_size.y;
  float ax = edge->a.x, ay = edge->a.y;
  float dx = edge->b.x - edge->a.x, dy = edge->b.y - edge->a.y;
  const Vec2 n = unit(-dy, dx);
  const float vn = n.x * vx + n.y * vy;
  if (!(vn < 0.0f)) return 0;
  const float e = std::fabs(n.x) * hx + std::fabs(n.y) * hy;
  const float t = (e + (n.x * ax + n.y * ay) - (n.x * px + n.y * py)) / vn;
  if (t < 0.0f || t > 1.0f || t != t) return 0;
  if (n.x == 0.0f || n.y == 0.0f) {
    const Vec2 u = unit(dx, dy);
    const float ox = u.x * hx, oy = u.y * hy;
    ax = ax - ox, ay = ay - oy;
    dx = dx + ox * 2.0f, dy = dy + oy * 2.0f;
  }
  const float qx = (px + vx * t) - n.x * e, qy = (py + vy * t) - n.y * e;
  const float along = dx * (qx - ax) + dy * (qy - ay);
  if (along < 0.0f || dx * dx + dy * dy < along) return 0;
  hit->t = t;
  hit->point = Vec2{qx, qy};
  return 1;
}

// Keeps only the part of the displacement along the contact.
inline void slide(EntityBody* body, const WallHit* hit) {
  const float cx = body->position.x + body->displacement.x * hit->t;
  const float cy = body->position.y + body->displacement.y * hit->t;
  const Vec2 normal = unit(cx - hit->point.x, cy - hit->point.y);
  if (normal.x != normal.x || normal.y != normal.y) return;
  const Vec2 tangent = unit(1.0f * normal.y, -1.0f * normal.x);
  const float along = body->displacement.x * tangent.x + body->displacement.y * tangent.y;
  body->displacement = Vec2{tangent.x * along, tangent.y * along};
}

// Every edge in array order, nearest hit first (the earlier edge on a tie), sliding
// until nothing is hit; a slide that changes nothing, or too many of them, ends it.
inline int sweep_walls(EntityBody* body, bool respond) {
  const WallEdge* edges = scene_map.wall_edges;
  const int32_t count = edges ? scene_map.wall_edge_count : 0;
  for (int responses = 0;;) {
    WallHit best{WALL_NO_HIT, {0.0f, 0.0f}};
    for (int32_t k = 0; k < count; ++k) {
      WallHit hit;
      if (edge_test(body, &edges[k], &hit) && hit.t < best.t) best = hit;
    }
    if (best.t == WALL_NO_HIT) return 0;
    if (!respond) return 1;
    const Vec2 before = body->displacement;
    slide(body, &best);
    if (same_vec2(before, body->displacement)) return 1;
    if (++responses >= WALL_MAX_RESPONSES) {
      body->displacement = Vec2{0.0f, 0.0f};
      return 1;
    }
  }
}

// Every ordered pair in list order; a displacement that the pairs changed is swept
// against the walls again before the next body's pairs. With a cap (a crowd whose every
// body is capped) a body's pairs end once that many have touched it.
inline void collide_bodies(uint32_t cap = UINT32_MAX) {
  for (EntityBody* i = scene_entities.body_head; i; i = i->next) {
    const Vec2 before = i->displacement;
    uint32_t responses = 0;
    for (EntityBody* j = scene_entities.body_head; j && responses < cap; j = j->next) {
      if (i == j) continue;
      WallHit hit;
      if (box_sweep(i, j, &hit)) slide(i, &hit), ++responses;
    }
    if (!same_vec2(before, i->displacement)) sweep_walls(i, true);
  }
}

inline void step_bodies(uint32_t cap = UINT32_MAX) {
  for (EntityBody* body = scene_entities.body_head; body; body = body->next) sweep_walls(body, true);
  collide_bodies(cap);
  for (EntityBody* body = scene_entities.body_head; body; body = body->next) {
    Vec2 segment[2] = {body->position, Vec2{body->position.x + body->displacement.x,
                                            body->position.y + body->displacement.y}};
    triggers_check(segment, body->owner);
  }
  for (EntityBody* body = scene_entities.body_head; body; body = body->next)
    body->position = Vec2{body->position.x + body->displacement.x, body->position.y + body->displacement.y};
}

// The farthest point of the entity's path that its box reaches in a straight line: the
// end, else the points from the goal back, else where it stands.
inline Vec2 path_lookahead(const Entity* entity) {
  const EntityBody* body = entity->body;
  const Path* path = entity->path;
  if (!path) return body->position;
  EntityBody probe = *body;
  probe.displacement = Vec2{path->end.x - body->position.x, path->end.y - body->position.y};
  if (!sweep_walls(&probe, false)) return path->end;
  for (const PathPoint* point = path->tail; point; point = point->previous) {
    if (!point->point) continue;
    probe.displacement = Vec2{point->point->x - body->position.x, point->point->y - body->position.y};
    if (!sweep_walls(&probe, false)) return *point->point;
  }
  return body->position;
}

}  // namespace oracle
