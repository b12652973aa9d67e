// Wall and body collision. The per-pair and per-edge tests are the plain formulas; the
// passes use two uniform grids (wall edges, rebuilt when the map changes; body boxes,
// rebuilt in any frame in which a box changed) only to skip what cannot touch, so the
// results are exactly those of testing every edge and every ordered pair. Sweeps walk
// the wall cells along the box's path; a sweep without a response stops at its first hit.
#include "scene/collision.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/report.h"
#include "scene/cell_grid.h"
#include "scene/trigger.h"

namespace {

// The wall's normal (unit length, pointing to the walkable side) and its direction.
inline void edge_normal(const WallEdge* edge, Vec2* n, Vec2* d) {
  vec2_sub(&edge->b, &edge->a, d);
  vec2_perp_scale(d, n, -1.0f);
  vec2_normalize(n, n);
}

// What an edge's test works out apart from the displacement: the box's reach e along the
// normal, the numerator of the contact time, and the stretch (from a along d) that the
// contact point must fall on.
struct EdgeReach {
  float e, num;
  Vec2 a, d, to_face;
};
inline void edge_reach(const EntityBody* body, const WallEdge* edge, Vec2 n, Vec2 d, EdgeReach* r) {
  const Vec2 p = body->position;
  const float hx = body->half_size.x;
  const float hy = body->half_size.y;
  r->a = edge->a;
  r->d = d;
  r->e = std::fabs(n.x) * hx + std::fabs(n.y) * hy;
  r->num = r->e + vec2_dot(&n, &r->a) - vec2_dot(&n, &p);
}
// The rest, needed once the contact time is known to lie in the move.
inline void edge_stretch(const EntityBody* body, Vec2 n, EdgeReach* r) {
  const float hx = body->half_size.x;
  const float hy = body->half_size.y;
  if (n.x == 0.0f || n.y == 0.0f) {
    // An axis-aligned wall reaches past its ends by the box, so a box cannot slip
    // past the corner where two such walls meet.
    Vec2 u;
    vec2_normalize(&r->d, &u);
    Vec2 off{u.x * hx, u.y * hy};
    vec2_sub(&r->a, &off, &r->a);
    Vec2 twice;
    vec2_scale(&off, &twice, 2.0f);
    vec2_add(&r->d, &twice, &r->d);
  }
  vec2_scale(&n, &r->to_face, r->e);
}

}  // namespace

int wall_edge_test(const EntityBody* body, const WallEdge* edge, WallHit* hit) {
  const Vec2 p = body->position;
  const Vec2 v = body->displacement;
  Vec2 n, d;
  edge_normal(edge, &n, &d);
  float vn = vec2_dot(&n, &v);
  if (!(vn < 0.0f)) return 0;
  EdgeReach r;
  edge_reach(body, edge, n, d, &r);
  float t = r.num / vn;
  if (t < 0.0f || t > 1.0f || std::isnan(t)) return 0;
  edge_stretch(body, n, &r);
  Vec2 centre;
  vec2_scale(&v, &centre, t);
  vec2_add(&p, &centre, &centre);
  Vec2 q;
  vec2_sub(&centre, &r.to_face, &q);
  Vec2 w;
  vec2_sub(&q, &r.a, &w);
  float along = vec2_dot(&r.d, &w);
  if (along < 0.0f || vec2_dot(&r.d, &r.d) < along) return 0;
  hit->t = t;
  hit->point = q;
  return 1;
}

// wall_edge_test with displacement v rounds every step to float (u = 2^-24 of each
// result): vn = n.v, t = num / vn, the centre p + v t, q, w and along = d.w. A
// displacement is taken as blocked only where the exact values on the same float inputs
// clear every comparison of the test by twice the rounding bounds below; the float test
// then takes the same branches and reports a hit. With v1 = |v.x| + |v.y| (components of
// n at most 1 + 2u):
// - num <= 0 (the box is in front of the wall's line) and vn_f < 0 make t_f >= 0, not NaN;
// - |vn_f - vn| <= 2.02u v1, so vn < num - 2.1u v1 gives vn_f < 0 and num / vn_f <= 1,
//   which rounds to t_f <= 1;
// - asking |vn| >= v1 / 16 keeps the relative error of t below 1.15 * 2.02u * 16 + u,
//   so v t errs by at most 38u |v_i| per component; the roundings of v t, the centre,
//   q and w add 1.01u (4|v_i| + 3|p_i| + 2|to_face_i| + |a_i|); and along's own product
//   and sum 2.01u sum |d_i| |w_i|, with |w_i| <= |p_i| + |v_i| + |to_face_i| + |a_i|.
//   In all, |along_f - along| <= u (48 sum |d_i||v_i| + 6 sum |d_i| (|p_i| + |to_face_i|
//   + |a_i|)).
// Exactly, along = c0 + t (d.v) with c0 = d.(p - to_face - a); multiplied by -vn > 0 the
// two comparisons of along need no division. Double precision evaluates each of these
// with products of floats exact and a relative error near 2^-52 elsewhere, far inside the
// doubled bounds.
bool wall_shadow_make(const EntityBody* body, int32_t edge, WallShadow* s) {
  s->usable = false;
  s->edge = edge;
  const WallEdge* edges = scene_map.wall_edges;
  const int32_t count = edges ? scene_map.wall_edge_count : 0;
  if (edge < 0 || edge >= count) return false;
  Vec2 n, d;
  edge_normal(&edges[edge], &n, &d);
  EdgeReach r;
  edge_reach(body, &edges[edge], n, d, &r);
  edge_stretch(body, n, &r);
  const float dd = vec2_dot(&r.d, &r.d);
  const Vec2 p = body->position;
  const float all[] = {n.x, n.y, r.num, r.a.x, r.a.y, r.d.x, r.d.y, r.to_face.x, r.to_face.y, dd, p.x, p.y};
  for (float x : all)
    if (!std::isfinite(x)) return false;
  if (!(r.num <= 0.0f)) return false;  // the box overlaps the line already: the test never hits
  constexpr double u = 0x1p-24;
  s->nx = n.x;
  s->ny = n.y;
  s->dx = r.d.x;
  s->dy = r.d.y;
  s->num = r.num;
  s->dd = dd;
  const double ox = static_cast<double>(p.x) - r.to_face.x - r.a.x,
               oy = static_cast<double>(p.y) - r.to_face.y - r.a.y;
  s->c0 = s->dx * ox + s->dy * oy;
  s->along_fixed = 2.0 * 6.0 * u *
                   (std::fabs(s->dx) * (std::fabs(p.x) + std::fabs(r.to_face.x) + std::fabs(r.a.x)) +
                    std::fabs(s->dy) * (std::fabs(p.y) + std::fabs(r.to_face.y) + std::fabs(r.a.y)));
  s->usable = true;
  return true;
}

bool wall_shadow_blocks(const WallShadow& s, Vec2 v) {
  constexpr double u = 0x1p-24;
  const double vx = v.x, vy = v.y;
  const double v1 = std::fabs(vx) + std::fabs(vy);
  const double vn = s.nx * vx + s.ny * vy;
  // Not finite, not steep enough, or not reaching the line: false (NaN fails each test).
  if (!s.usable || !(v1 < INFINITY) || !(vn <= v1 * (-1.0 / 16.0)) || !(vn < s.num - 2.0 * 2.1 * u * v1))
    return false;
  const double push = -vn, dv = s.dx * vx + s.dy * vy;
  const double along_err = s.along_fixed + 2.0 * 48.0 * u * (std::fabs(s.dx * vx) + std::fabs(s.dy * vy));
  // along * push, with along = c0 + (-num / push) dv.
  const double scaled = s.c0 * push - s.num * dv;
  return scaled >= along_err * push && scaled <= (s.dd - along_err) * push;
}

void wall_slide(EntityBody* body, const WallHit* hit) {
  Vec2 centre;
  vec2_scale(&body->displacement, &centre, hit->t);
  vec2_add(&body->position, &centre, &centre);
  Vec2 normal;
  vec2_sub(&centre, &hit->point, &normal);
  vec2_normalize(&normal, &normal);
  // The centre is on the contact point (a box of no size), or the difference overflowed:
  // there is no direction to slide along.
  if (std::isnan(normal.x) || std::isnan(normal.y)) return;
  Vec2 tangent;
  vec2_perp_scale(&normal, &tangent, 1.0f);
  vec2_normalize(&tangent, &tangent);
  float along = vec2_dot(&body->displacement, &tangent);
  vec2_scale(&tangent, &body->displacement, along);
}

int body_box_sweep(const EntityBody* i, const EntityBody* j, WallHit* hit) {
  Vec2 v;
  vec2_sub(&j->displacement, &i->displacement, &v);
  float t_enter = 0.0f;
  float t_exit = 1.0f;
  const float vk[2] = {v.x, v.y};
  const float ip[2] = {i->position.x, i->position.y};
  const float ih[2] = {i->half_size.x, i->half_size.y};
  const float jp[2] = {j->position.x, j->position.y};
  const float jh[2] = {j->half_size.x, j->half_size.y};
  for (int k = 0; k < 2; ++k) {
    float jmin = jp[k] - jh[k];
    float jmax = jp[k] + jh[k];
    float imin = ip[k] - ih[k];
    float imax = ip[k] + ih[k];
    if (vk[k] < 0.0f) {
      if (imin > jmax) return 0;
      if (jmin > imax) {
        float enter = (imax - jmin) / vk[k];
        if (enter > t_enter) t_enter = enter;
      }
      if (jmax > imin) {
        float exit = (imin - jmax) / vk[k];
        if (exit < t_exit) t_exit = exit;
      }
    } else if (vk[k] > 0.0f) {
      if (jmin > imax) return 0;
      if (imin > jmax) {
        float enter = (imin - jmax) / vk[k];
        if (enter > t_enter) t_enter = enter;
      }
      if (imax > jmin) {
        float exit = (imax - jmin) / vk[k];
        if (exit < t_exit) t_exit = exit;
      }
    } else if (vk[k] == 0.0f) {
      if (imin > jmax || jmin > imax) return 0;
    }
    if (t_enter > t_exit) return 0;
  }
  hit->t = t_enter;
  Vec2 moved;
  vec2_scale(&v, &moved, t_enter);
  vec2_add(&j->position, &moved, &hit->point);
  return 1;
}

CollisionCounters collision_counters;

float body_half_size(float size) {
  if (!(size >= 0.0f)) return 0.0f;
  return size > BODY_MAX_HALF_SIZE ? BODY_MAX_HALF_SIZE : size;
}

namespace {

// Float error in the tests stays far below this share of the magnitudes involved; the
// grids widen every query by it so that rounding never hides a real contact.
constexpr double RELATIVE_SLACK = 1e-4;
constexpr double ABSOLUTE_SLACK = 1e-30;
// Displacements only shrink when they slide; this covers rounding in the projection.
constexpr double GROWTH_SLACK = 1e-3;

constexpr int32_t MIN_GRID_EDGES = 32;
constexpr size_t MIN_GRID_BODIES = 24;

struct CollisionState {
  // Wall grid of the map it was built for.
  bool walls_built = false;
  const WallEdge* edges = nullptr;
  int32_t edge_count = 0;
  uint32_t generation = 0;
  double edge_magnitude = 0;  // the largest finite edge coordinate
  CellGrid wall_grid;
  std::vector<Vec2> wall_normals;  // per edge, the normal its test computes (same bits)
  Stamps wall_stamps;
  std::vector<uint32_t> wall_candidates;

  // Body pass scratch, reused every frame.
  std::vector<EntityBody*> bodies;
  std::vector<Box> body_boxes;
  std::vector<double> body_reach;
  std::vector<uint8_t> body_wild;
  std::vector<uint32_t> late_always;
  CellGrid body_grid;
  Stamps body_stamps;
  std::vector<uint32_t> body_candidates;
  std::vector<EntityBody*> grid_bodies;  // the bodies body_grid was built for
  bool response_cap_reported = false;

  // Per-caller hints for map_walls_block.
  std::unordered_map<const void*, std::vector<int32_t>> hints;
};
CollisionState collision;

void wall_grid_sync() {
  CollisionState& s = collision;
  const WallEdge* edges = scene_map.wall_edges;
  int32_t count = edges ? scene_map.wall_edge_count : 0;
  if (s.walls_built && s.edges == edges && s.edge_count == count && s.generation == scene_map.generation)
    return;
  s.walls_built = true;
  s.edges = edges;
  s.edge_count = count;
  s.generation = scene_map.generation;
  s.edge_magnitude = 0;
  s.wall_grid.clear();
  if (count < MIN_GRID_EDGES) return;
  std::vector<Box> boxes(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    const WallEdge& edge = edges[k];
    Box& b = boxes[static_cast<size_t>(k)];
    b.x0 = std::min<double>(edge.a.x, edge.b.x);
    b.x1 = std::max<double>(edge.a.x, edge.b.x);
    b.y0 = std::min<double>(edge.a.y, edge.b.y);
    b.y1 = std::max<double>(edge.a.y, edge.b.y);
    if (box_is_finite(b))
      s.edge_magnitude =
          std::max({s.edge_magnitude, std::fabs(b.x0), std::fabs(b.x1), std::fabs(b.y0), std::fabs(b.y1)});
  }
  s.wall_grid.build(boxes);
  s.wall_normals.resize(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    Vec2 d;
    edge_normal(&edges[k], &s.wall_normals[static_cast<size_t>(k)], &d);
  }
}

// False only where wall_edge_test of the body against edge k comes out 0 in its first two
// comparisons: the move does not approach the wall's front (the same float n.v as the
// test, from the same normal), or the contact time rounds to below 0 or above 1. The
// quotient is compared through products in double: num / vn <= -2^-100 leaves a float
// quotient below 0, and a quotient above 1 + 2^-20 a float one above 1, far beyond the
// 2^-53 by which double rounds these products.
bool wall_may_hit(const EntityBody* body, uint32_t k) {
  const CollisionState& s = collision;
  const Vec2 n = s.wall_normals[k];
  const Vec2 v = body->displacement;
  const float vn = vec2_dot(&n, &v);
  if (!(vn < 0.0f)) return false;
  const Vec2 p = body->position;
  const Vec2 a = s.edges[k].a;
  const float e = std::fabs(n.x) * body->half_size.x + std::fabs(n.y) * body->half_size.y;
  const float num = e + vec2_dot(&n, &a) - vec2_dot(&n, &p);
  const double push = -static_cast<double>(vn), reach = num;
  if (reach >= push * 0x1p-100) return false;         // t below 0
  if (-reach > push * (1.0 + 0x1p-20)) return false;  // t above 1
  return true;
}

bool body_is_finite(const EntityBody* body) {
  return std::isfinite(body->position.x) && std::isfinite(body->position.y) &&
         std::isfinite(body->displacement.x) && std::isfinite(body->displacement.y) &&
         std::isfinite(body->half_size.x) && std::isfinite(body->half_size.y);
}

void keep_nearer(const WallHit& hit, uint32_t index, WallHit* best, uint32_t* best_index) {
  // Lowest t wins; among equal t the earliest edge, as a scan in array order keeps it.
  if (hit.t < best->t || (hit.t == best->t && index < *best_index)) {
    *best = hit;
    *best_index = index;
  }
}

// Calls visit(k) once for every wall edge that the body's sweep can hit: the `always`
// edges, then those in the cells that the box's path crosses, row by row from its start
// and along each row in the direction of travel (so that a search for any hit ends
// early). visit returns true to stop. False when the grid cannot bound the search (no
// grid, a body that is not finite or of negative size).
template <class Visit>
bool visit_wall_candidates(const EntityBody* body, Visit&& visit) {
  CollisionState& s = collision;
  const CellGrid& grid = s.wall_grid;
  if (grid.cell_start.empty() && grid.always.empty()) return false;
  if (!body_is_finite(body)) return false;
  // A box of negative size shortens axis-aligned edges instead of lengthening them, down
  // to nothing, and then touches them anywhere along their line: no region bounds its
  // contacts, so every edge is tested.
  if (body->half_size.x < 0.0f || body->half_size.y < 0.0f) return false;

  const double px = body->position.x, py = body->position.y;
  const double vx = body->displacement.x, vy = body->displacement.y;
  const double hx = std::fabs(static_cast<double>(body->half_size.x));
  const double hy = std::fabs(static_cast<double>(body->half_size.y));
  // The contact point lies within hx + hy of the centre's path, and an axis-aligned edge
  // reaches max(hx, hy) past its ends.
  double slack = RELATIVE_SLACK * (std::fabs(px) + std::fabs(py) + std::fabs(vx) + std::fabs(vy) + hx + hy +
                                   s.edge_magnitude) +
                 ABSOLUTE_SLACK;
  // A box that holds every finite edge well inside it has each edge's line crossing it:
  // the contact time of every such edge comes out negative, so only `always` can be hit.
  double inside = slack + ABSOLUTE_SLACK;
  bool holds_all = px - hx + inside <= grid.all_x0 && grid.all_x1 <= px + hx - inside &&
                   py - hy + inside <= grid.all_y0 && grid.all_y1 <= py + hy - inside;
  double grow = hx + hy + std::max(hx, hy) + slack;
  Box query{std::min(px, px + vx) - grow, std::min(py, py + vy) - grow, std::max(px, px + vx) + grow,
            std::max(py, py + vy) + grow};
  if (!box_is_finite(query)) return false;
  ++collision_counters.wall_sweeps;

  s.wall_stamps.begin(static_cast<size_t>(s.edge_count));
  for (uint32_t k : grid.always)
    if (visit(k)) return true;
  if (holds_all || grid.nx == 0 || query.x1 < grid.origin_x || query.x0 > grid.end_x ||
      query.y1 < grid.origin_y || query.y0 > grid.end_y)
    return true;
  // The path thickened by `grow` meets row r where the centre is within `grow` of the
  // row's band; the columns are those of the centre's x over that stretch, widened.
  const int64_t r0 = grid.row(query.y0), r1 = grid.row(query.y1);
  const int64_t c_lo = grid.column(query.x0), c_hi = grid.column(query.x1);
  const bool up = vy >= 0.0, right = vx >= 0.0;
  for (int64_t step = 0; step <= r1 - r0; ++step) {
    const int64_t r = up ? r0 + step : r1 - step;
    double s0 = 0.0, s1 = 1.0;
    if (vy != 0.0) {
      const double y0 = r == 0 ? -INFINITY : grid.origin_y + static_cast<double>(r) * grid.cell - grow;
      const double y1 =
          r == grid.ny - 1 ? INFINITY : grid.origin_y + static_cast<double>(r + 1) * grid.cell + grow;
      double a = (y0 - py) / vy, b = (y1 - py) / vy;
      if (a > b) std::swap(a, b);
      s0 = std::max(s0, a);
      s1 = std::min(s1, b);
      if (!(s0 <= s1)) continue;
    }
    const double xa = px + s0 * vx, xb = px + s1 * vx;
    const int64_t ca = std::max(c_lo, grid.column(std::min(xa, xb) - grow));
    const int64_t cb = std::min(c_hi, grid.column(std::max(xa, xb) + grow));
    for (int64_t i = 0; i <= cb - ca; ++i) {
      const size_t cell = static_cast<size_t>(r * grid.nx + (right ? ca + i : cb - i));
      for (uint32_t at = grid.cell_start[cell]; at < grid.cell_start[cell + 1]; ++at) {
        const uint32_t k = grid.cell_items[at];
        if (!s.wall_stamps.first_visit(k)) continue;
        if (visit(k)) return true;
      }
    }
  }
  return true;
}

// The nearest hit among the edges near the body's path; false when the grid cannot
// bound the search.
bool sweep_walls_grid(const EntityBody* body, WallHit* best) {
  const WallEdge* edges = collision.edges;
  uint32_t best_index = UINT32_MAX;
  WallHit hit;
  return visit_wall_candidates(body, [&](uint32_t k) {
    if (!wall_may_hit(body, k)) return false;
    ++collision_counters.edge_tests;
    if (wall_edge_test(body, &edges[k], &hit)) keep_nearer(hit, k, best, &best_index);
    return false;
  });
}

void sweep_walls_all(const EntityBody* body, WallTest test, const WallEdge* edges, int32_t count,
                     WallHit* best) {
  ++collision_counters.wall_sweeps;
  ++collision_counters.full_wall_scans;
  collision_counters.edge_tests += static_cast<uint64_t>(count);
  WallHit hit;
  for (int32_t k = 0; k < count; ++k) {
    if (test(body, &edges[k], &hit) && hit.t < best->t) *best = hit;
  }
}

// In double the squares of floats are exact and the sum is off by one rounding at most.
double displacement_length(const EntityBody* body) {
  const double x = body->displacement.x, y = body->displacement.y;
  return std::sqrt(x * x + y * y);
}

double displacement_square(const EntityBody* body) {
  const double x = body->displacement.x, y = body->displacement.y;
  return x * x + y * y;
}

void collide_pair(EntityBody* i, const EntityBody* j) {
  ++collision_counters.pair_tests;
  WallHit hit;
  if (body_box_sweep(i, j, &hit)) wall_slide(i, &hit);
}

// A slide along another box may point the displacement at a wall that the first pass
// kept it off; sweeping it again keeps the body on the floor.
void recheck_walls(EntityBody* body, Vec2 before) {
  if (std::memcmp(&before, &body->displacement, sizeof before) != 0)
    map_sweep_walls(body, wall_edge_test, wall_slide);
}

}  // namespace

int map_walls_block(const EntityBody* body, int32_t* hint) {
  const WallEdge* edges = scene_map.wall_edges;
  int32_t count = edges ? scene_map.wall_edge_count : 0;
  if (count <= 0) return 0;
  // Standing still: n . v is zero for every edge, and no edge is hit.
  if (body->displacement.x == 0.0f && body->displacement.y == 0.0f) return 0;
  WallHit hit;
  if (hint && *hint >= 0 && *hint < count) {
    ++collision_counters.edge_tests;
    if (wall_edge_test(body, &edges[*hint], &hit)) return 1;
  }
  wall_grid_sync();
  int64_t found = -1;
  bool bounded = visit_wall_candidates(body, [&](uint32_t k) {
    if (!wall_may_hit(body, k)) return false;
    ++collision_counters.edge_tests;
    if (!wall_edge_test(body, &edges[k], &hit)) return false;
    found = k;
    return true;
  });
  if (!bounded) {
    ++collision_counters.wall_sweeps;
    ++collision_counters.full_wall_scans;
    for (int32_t k = 0; k < count && found < 0; ++k) {
      ++collision_counters.edge_tests;
      if (wall_edge_test(body, &edges[k], &hit)) found = k;
    }
  }
  if (found < 0) return 0;
  if (hint) *hint = static_cast<int32_t>(found);
  return 1;
}

std::vector<int32_t>& collision_hints(const void* key) { return collision.hints[key]; }

int map_sweep_walls(EntityBody* body, WallTest test, WallResponse response) {
  const WallEdge* edges = scene_map.wall_edges;
  int32_t count = edges ? scene_map.wall_edge_count : 0;
  if (count <= 0) return 0;
  bool grid = test == wall_edge_test;
  // Without a response only whether some edge is hit counts.
  if (grid && !response) return map_walls_block(body, nullptr);
  // Standing still: n . v is zero for every edge, and no edge is hit.
  if (grid && body->displacement.x == 0.0f && body->displacement.y == 0.0f) return 0;
  if (grid) wall_grid_sync();
  for (int responses = 0;;) {
    WallHit best{WALL_NO_HIT, {0.0f, 0.0f}};
    if (!grid || !sweep_walls_grid(body, &best)) sweep_walls_all(body, test, edges, count, &best);
    if (best.t == WALL_NO_HIT) return 0;
    if (!response) return 1;
    Vec2 before = body->displacement;
    response(body, &best);
    // A response that changes nothing would meet the same edge forever.
    if (std::memcmp(&before, &body->displacement, sizeof before) == 0) return 1;
    if (++responses >= WALL_MAX_RESPONSES) {
      body->displacement = Vec2{0.0f, 0.0f};
      return 1;
    }
  }
}

namespace {

// The candidates of one body's pairs in list order, each once: the grid's `always` list,
// the late ones and the items of the cells under its query. Every list is in increasing
// order, so they are merged as they are read; a crowd in a few cells is never sorted
// whole, and a body that reaches its response cap stops reading.
class BodyCandidates {
 public:
  void start(CellGrid::Query found, int64_t c0, int64_t c1, int64_t r0, int64_t r1) {
    CollisionState& s = collision;
    runs_.clear();
    size_t total = 0;
    auto add = [&](const uint32_t* first, const uint32_t* last) {
      if (first == last) return;
      runs_.push_back(Run{first, last});
      total += static_cast<size_t>(last - first);
    };
    add(s.body_grid.always.data(), s.body_grid.always.data() + s.body_grid.always.size());
    add(s.late_always.data(), s.late_always.data() + s.late_always.size());
    if (found == CellGrid::Query::Cells) {
      const CellGrid& grid = s.body_grid;
      for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c) {
          const size_t cell = static_cast<size_t>(r * grid.nx + c);
          add(grid.cell_items.data() + grid.cell_start[cell],
              grid.cell_items.data() + grid.cell_start[cell + 1]);
        }
    }
    crowded_ = total > CROWD_CELL_BODIES;
    sorted_ = runs_.size() > 1 && total <= SORT_LIMIT;
    if (!sorted_) return;
    // Few items over many cells: collected and sorted in one go.
    s.body_stamps.begin(s.bodies.size());
    s.body_candidates.clear();
    for (const Run& run : runs_)
      for (const uint32_t* at = run.at; at != run.end; ++at)
        if (s.body_stamps.first_visit(*at)) s.body_candidates.push_back(*at);
    std::sort(s.body_candidates.begin(), s.body_candidates.end());
    runs_.clear();
    runs_.push_back(Run{s.body_candidates.data(), s.body_candidates.data() + s.body_candidates.size()});
  }

  // Whether the cells under the query hold a crowd (see BODY_CROWD_RESPONSES).
  bool crowded() const { return crowded_; }

  // The next candidate, or false when there is none.
  bool next(uint32_t* out) {
    if (runs_.size() == 1 || sorted_) {
      if (runs_.empty() || runs_[0].at == runs_[0].end) return false;
      *out = *runs_[0].at++;
      return true;
    }
    if (runs_.empty()) return false;
    uint32_t lowest = UINT32_MAX;
    for (const Run& run : runs_) lowest = std::min(lowest, *run.at);
    // A box over several cells is in each of them: every run at it moves on.
    for (size_t k = 0; k < runs_.size();) {
      if (*runs_[k].at == lowest && ++runs_[k].at == runs_[k].end) {
        runs_[k] = runs_.back();
        runs_.pop_back();
      } else {
        ++k;
      }
    }
    *out = lowest;
    return true;
  }

 private:
  static constexpr size_t SORT_LIMIT = 1024;  // never more than CROWD_CELL_BODIES
  struct Run {
    const uint32_t* at;
    const uint32_t* end;
  };
  std::vector<Run> runs_;
  bool sorted_ = false;
  bool crowded_ = false;
};
BodyCandidates candidate_walk;

// Counts one response of a body to another and says whether the body has reached its cap.
bool response_cap_reached(uint32_t* responses, uint32_t cap) {
  if (++*responses < cap) return false;
  CollisionState& s = collision;
  if (!s.response_cap_reported) {
    s.response_cap_reported = true;
    Report_Oncef(
        "stoat: more than %zu entities crowd one spot; each of them responds to only %u of the "
        "others per frame, so the crowd may overlap: create entities apart from each other",
        CROWD_CELL_BODIES, BODY_CROWD_RESPONSES);
  }
  return true;
}

}  // namespace

namespace {

// Collects the bodies in list order, each with the box that holds it over the whole frame
// for any displacement no longer than the one it has now (in the entity pass a body's
// displacement only changes by slides, which never lengthen it). With `walls` each body
// is first swept against the walls: that pass reads and changes nothing but the body, so
// it shares the walk. Returns whether any box differs from the last call's.
bool collect_bodies(bool walls) {
  CollisionState& s = collision;
  s.bodies.clear();
  bool changed = false;
  size_t k = 0;
  for (EntityBody* body = scene_entities.body_head; body; body = body->next, ++k) {
    if (walls && (body->displacement.x != 0.0f || body->displacement.y != 0.0f))
      map_sweep_walls(body, wall_edge_test, wall_slide);
    s.bodies.push_back(body);
    double reach = displacement_length(body) * (1.0 + GROWTH_SLACK);
    double px = body->position.x, py = body->position.y;
    double hx = std::fabs(static_cast<double>(body->half_size.x));
    double hy = std::fabs(static_cast<double>(body->half_size.y));
    double slack = RELATIVE_SLACK * (std::fabs(px) + std::fabs(py) + hx + hy + reach) + ABSOLUTE_SLACK;
    Box b{px - hx - reach - slack, py - hy - reach - slack, px + hx + reach + slack, py + hy + reach + slack};
    uint8_t wild = 0;
    if (!body_is_finite(body) || !box_is_finite(b)) {
      wild = 1;
      b = Box{NAN, NAN, NAN, NAN};  // into the grid's `always` list
    }
    if (k == s.body_boxes.size()) {
      s.body_boxes.push_back(b);
      s.body_reach.push_back(reach);
      s.body_wild.push_back(wild);
      changed = true;
      continue;
    }
    if (!changed && (k >= s.grid_bodies.size() || s.grid_bodies[k] != body ||
                     std::memcmp(&b, &s.body_boxes[k], sizeof b) != 0))
      changed = true;
    s.body_boxes[k] = b;
    s.body_reach[k] = reach;
    s.body_wild[k] = wild;
  }
  if (k != s.body_boxes.size()) changed = true;
  s.body_boxes.resize(k);
  s.body_reach.resize(k);
  s.body_wild.resize(k);
  return changed || s.grid_bodies.size() != k;
}

void collide_collected(bool boxes_changed) {
  CollisionState& s = collision;
  const size_t n = s.bodies.size();
  if (n < MIN_GRID_BODIES) {
    for (size_t i = 0; i < n; ++i) {
      const Vec2 before = s.bodies[i]->displacement;
      for (size_t j = 0; j < n; ++j)
        if (i != j) collide_pair(s.bodies[i], s.bodies[j]);
      recheck_walls(s.bodies[i], before);
    }
    s.grid_bodies.clear();  // the grid was not kept up to date
    return;
  }
  // The grid of the last frame serves again when no box changed (bodies that stand
  // still keep theirs).
  if (boxes_changed || s.grid_bodies.size() != n) {
    s.body_grid.build(s.body_boxes);
    s.grid_bodies = s.bodies;
    ++collision_counters.body_grid_builds;
  }
  s.late_always.clear();

  for (size_t i = 0; i < n; ++i) {
    EntityBody* body = s.bodies[i];
    const Vec2 before = body->displacement;
    size_t literal_from = n;  // pairs from this index on are tested without the grid
    uint32_t responses = 0, cap = UINT32_MAX;
    bool capped = false;
    // Compared without a square root after every slide; the box's slack covers the
    // difference in rounding.
    const double reach_square = s.body_reach[i] * s.body_reach[i];
    int64_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;
    CellGrid::Query found = CellGrid::Query::TooWide;
    if (!s.body_wild[i])
      found = s.body_grid.cells_of_item(static_cast<uint32_t>(i), s.body_boxes[i], &c0, &c1, &r0, &r1);
    if (found == CellGrid::Query::TooWide) {
      literal_from = 0;
      ++collision_counters.full_pair_scans;
    } else {
      candidate_walk.start(found, c0, c1, r0, r1);
      if (candidate_walk.crowded()) cap = BODY_CROWD_RESPONSES;
      for (uint32_t j; !capped && candidate_walk.next(&j);) {
        if (j == i) continue;
        if (!s.body_wild[j] && !boxes_overlap(s.body_boxes[i], s.body_boxes[j])) continue;
        WallHit hit;
        ++collision_counters.pair_tests;
        if (!body_box_sweep(body, s.bodies[j], &hit)) continue;
        wall_slide(body, &hit);
        capped = response_cap_reached(&responses, cap);
        if (!capped && !(displacement_square(body) <= reach_square)) {
          // Rounding lengthened it past its box: test the rest of the list in full.
          literal_from = j + 1;
          break;
        }
      }
    }
    for (size_t j = literal_from; j < n && !capped; ++j) {
      if (j == i) continue;
      ++collision_counters.pair_tests;
      WallHit hit;
      if (!body_box_sweep(body, s.bodies[j], &hit)) continue;
      wall_slide(body, &hit);
      capped = response_cap_reached(&responses, cap);
    }
    recheck_walls(body, before);
    // Later bodies meet this one with its final displacement; if that outgrew its box,
    // every later body tests it.
    if (!s.body_wild[i] && !(displacement_length(body) <= s.body_reach[i])) {
      s.body_wild[i] = 1;
      s.late_always.push_back(static_cast<uint32_t>(i));
    }
  }
}

}  // namespace

void scene_collide_bodies() { collide_collected(collect_bodies(false)); }

void scene_step_bodies() {
  collide_collected(collect_bodies(true));
  // A trigger function may create entities or move them; the walks follow the list as
  // it is when they reach each body. With no trigger at all nothing can fire.
  for (EntityBody* body = trigger_list.head ? scene_entities.body_head : nullptr; body; body = body->next) {
    Vec2 segment[2];
    segment[0] = body->position;
    vec2_add(&body->position, &body->displacement, &segment[1]);
    triggers_check(segment, body->owner);
  }
  for (EntityBody* body = scene_entities.body_head; body; body = body->next)
    vec2_add(&body->position, &body->displacement, &body->position);
}

void SceneCollision_Reset() {
  collision = CollisionState{};
  collision_counters = CollisionCounters{};
}
