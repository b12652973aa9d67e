// Moving bodies against the map's wall edges and against each other.
#pragma once
#include <cstdint>
#include <vector>

#include "math/vmath.h"
#include "nav/nav.h"
#include "scene/entity.h"

// Contact at fraction t of the displacement; t = 2 means nothing was hit.
struct WallHit {
  float t;
  Vec2 point;
};

using WallTest = int (*)(const EntityBody* body, const WallEdge* edge, WallHit* hit);
using WallResponse = void (*)(EntityBody* body, const WallHit* hit);

constexpr float WALL_NO_HIT = 2.0f;
// A sweep that keeps answering with new slides is stopped after this many responses:
// the body is wedged between walls and does not move this frame.
constexpr int WALL_MAX_RESPONSES = 100;

// Sweeps the body against every wall edge, applying `response` to the nearest hit until
// nothing is hit. Without a response it only reports whether a wall is in the way.
// Ends early (returning 1) when a response leaves the displacement unchanged.
int map_sweep_walls(EntityBody* body, WallTest test, WallResponse response);
// Whether some wall edge stops the body's displacement: map_sweep_walls without a
// response. `hint` (may be null) names an edge that stopped a similar sweep before, or
// -1; it is tried first, and when another edge is found to stop this one it is stored.
int map_walls_block(const EntityBody* body, int32_t* hint);
// Hints kept between frames for one caller (an entity's path look-ahead), empty at first.
std::vector<int32_t>& collision_hints(const void* key);
int wall_edge_test(const EntityBody* body, const WallEdge* edge, WallHit* hit);
// One wall edge seen from one body (its position and box), for telling many
// displacements from there blocked by that edge without testing each.
struct WallShadow {
  int32_t edge;
  bool usable;
  double nx, ny, dx, dy;  // the edge's normal, and its stretch as the test checks it
  double num, c0, dd;     // the contact time's numerator; d.(p - to_face - a); d.d
  double along_fixed;     // the part of along's rounding bound not scaled by the move
};
// Prepares the shadow of wall edge number `edge` for the body; false when there is no
// such edge or its numbers are not finite.
bool wall_shadow_make(const EntityBody* body, int32_t edge, WallShadow* s);
// True only when wall_edge_test of the body with displacement v hits the shadow's edge;
// false also where the answer is too close to call without the test.
bool wall_shadow_blocks(const WallShadow& s, Vec2 v);
void wall_slide(EntityBody* body, const WallHit* hit);
// j's box moving against i's box, i standing still.
int body_box_sweep(const EntityBody* i, const EntityBody* j, WallHit* hit);

// The second pass of scene_step_bodies on its own: every ordered pair of bodies, in list
// order, with a slide of the first body of a pair that touches. A displacement changed by
// its pairs is swept against the walls again (with slides) before the next body's pairs,
// so that no body is pushed onto or through a wall.
// A crowd on one spot is the exception: a body whose box over the frame lies in cells of
// the body grid that hold more than CROWD_CELL_BODIES bodies together responds to the
// first BODY_CROWD_RESPONSES others it touches, in list order, and passes over the rest
// of its pairs this frame (once, a line on stderr says so). The grid's cells are about
// the size of a body box where bodies are spread out, so only bodies piled far more
// densely than boxes can lie side by side meet the cap; without it such a crowd would
// cost the square of its size every frame.
void scene_collide_bodies();
constexpr size_t CROWD_CELL_BODIES = 1024;
constexpr uint32_t BODY_CROWD_RESPONSES = 16;

// Half sizes are stored clamped to [0, BODY_MAX_HALF_SIZE]: a negative or not-a-number
// size becomes 0 and anything larger (infinity included) the maximum, so that no box
// defeats the grids. A box of the maximum size holds any floor of a sensible size whole.
constexpr float BODY_MAX_HALF_SIZE = 1.0e6f;
float body_half_size(float size);

// What the passes did, for tests and benchmarks: counts since the last reset.
struct CollisionCounters {
  uint64_t wall_sweeps;       // sweep rounds that had edges to consider
  uint64_t full_wall_scans;   // rounds that tested every edge
  uint64_t edge_tests;        // wall_edge_test calls of the sweeps
  uint64_t pair_tests;        // body_box_sweep calls of the entity pass
  uint64_t full_pair_scans;   // bodies whose pairs were tested against the whole list
  uint64_t body_grid_builds;  // frames whose body boxes changed, so that the grid was built
};
extern CollisionCounters collision_counters;

// Drops the wall grid and the scratch buffers, and zeroes the counters (tests only).
void SceneCollision_Reset();
