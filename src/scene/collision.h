// Moving bodies against the map's wall edges and against each other.
#pragma once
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
int wall_edge_test(const EntityBody* body, const WallEdge* edge, WallHit* hit);
void wall_slide(EntityBody* body, const WallHit* hit);
// j's box moving against i's box, i standing still.
int body_box_sweep(const EntityBody* i, const EntityBody* j, WallHit* hit);

// The second pass of scene_step_bodies on its own: every ordered pair of bodies, in list
// order, with a slide of the first body of a pair that touches. A displacement changed by
// its pairs is swept against the walls again (with slides) before the next body's pairs,
// so that no body is pushed onto or through a wall.
void scene_collide_bodies();

// Drops the wall grid and the scratch buffers (tests only).
void SceneCollision_Reset();
