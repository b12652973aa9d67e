// How near the points of a path come to the walls, measured as an axis-aligned square box
// measures it: the largest half side a box centred on the nearest point can have without
// touching a wall edge.
#include <algorithm>
#include <cmath>

#include "nav/nav.h"

namespace {

// The distance in the max norm from p to the segment a-b, which is the half side of the
// smallest box centred on p that touches it. Along the segment the larger of the two
// coordinate gaps is convex and piecewise linear, so its least value lies at an end, where
// one gap vanishes, or where the two gaps are equal.
double max_norm_distance(Vec2 p, Vec2 a, Vec2 b) {
  const double ax = static_cast<double>(a.x) - p.x, ay = static_cast<double>(a.y) - p.y;
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  auto at = [&](double s) {
    s = std::clamp(s, 0.0, 1.0);
    return std::max(std::fabs(ax + s * dx), std::fabs(ay + s * dy));
  };
  double best = std::min(at(0.0), at(1.0));
  if (dx != 0.0) best = std::min(best, at(-ax / dx));
  if (dy != 0.0) best = std::min(best, at(-ay / dy));
  if (dx != dy) best = std::min(best, at((ay - ax) / (dx - dy)));
  if (dx != -dy) best = std::min(best, at(-(ax + ay) / (dx + dy)));
  return best;
}

}  // namespace

float path_wall_clearance(const Path* path) {
  if (!path) return INFINITY;
  const WallEdge* walls = scene_map.wall_edges;
  const int32_t count = walls ? scene_map.wall_edge_count : 0;
  double nearest = INFINITY;
  for (const PathPoint* point = path->head; point; point = point->next) {
    if (!point->point) continue;
    for (int32_t k = 0; k < count; ++k) {
      const double d = max_norm_distance(*point->point, walls[k].a, walls[k].b);
      if (d < nearest) nearest = d;  // a NaN distance (a NaN corner) is passed over
    }
  }
  return static_cast<float>(nearest);
}
