// Wall and body collision: the narrow phase against hand-computed tables, the indexed
// passes against the plain ones of the oracle, bad sizes and still bodies.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "scene_fixture.h"
#include "stl_writer.h"
#include "support/collision_oracle.h"
#include "support/stdout_capture.h"

namespace {

using CollisionTest = SceneTest;

bool same_bits(Vec2 a, Vec2 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The floor wall from (-10, 0) to (10, 0), walkable side y > 0.
const WallEdge FLOOR_WALL{{-10, 0}, {10, 0}};

TEST_F(CollisionTest, NoWallsMeansFreeMovement) {
  Entity* e = make_entity(1, 2, 1);
  e->body->displacement = Vec2{3, -4};
  scene_step_bodies();
  scene_step_bodies();
  EXPECT_EQ(e->body->position.x, 7.0f);
  EXPECT_EQ(e->body->position.y, -6.0f);
}

TEST_F(CollisionTest, StopsShortOfTheWallAndSlidesAlongIt) {
  set_walls({FLOOR_WALL});
  Entity* e = make_entity(0, 5, 1);
  // t = 4/3: out of reach this frame.
  e->body->displacement = Vec2{0, -3};
  scene_step_bodies();
  EXPECT_EQ(e->body->position.x, 0.0f);
  EXPECT_EQ(e->body->position.y, 2.0f);
  EXPECT_EQ(e->body->displacement.y, -3.0f);
  // t = 0.2: straight into the wall stops where it is.
  e->body->displacement = Vec2{0, -5};
  scene_step_bodies();
  EXPECT_EQ(e->body->position.y, 2.0f);
  EXPECT_EQ(e->body->displacement.x, 0.0f);
  EXPECT_EQ(e->body->displacement.y, 0.0f);
  // At an angle: only the part along the wall remains, and it stays for later frames.
  e->body->displacement = Vec2{1, -5};
  scene_step_bodies();
  EXPECT_EQ(e->body->displacement.x, 1.0f);
  EXPECT_EQ(e->body->displacement.y, 0.0f);
  EXPECT_EQ(e->body->position.x, 1.0f);
  scene_step_bodies();
  EXPECT_EQ(e->body->position.x, 2.0f);
  EXPECT_EQ(e->body->position.y, 2.0f);
}

TEST_F(CollisionTest, CornerStopsABodyThatSlidesIntoIt) {
  // The floor wall and a wall at x = 0 with the walkable side x > 0.
  set_walls({FLOOR_WALL, WallEdge{{0, 10}, {0, -10}}});
  Entity* e = make_entity(2, 2, 1);
  e->body->displacement = Vec2{-3, -3};
  scene_step_bodies();
  EXPECT_EQ(e->body->displacement.x, 0.0f);
  EXPECT_EQ(e->body->displacement.y, 0.0f);
  EXPECT_EQ(e->body->position.x, 2.0f);
  EXPECT_EQ(e->body->position.y, 2.0f);
}

TEST_F(CollisionTest, WallEdgeTestCases) {
  struct Case {
    const char* what;
    WallEdge edge;
    Vec2 position, displacement;
    float half;
    bool hit;
    float t;
    Vec2 point;
  };
  const WallEdge wall_x0{{0, 10}, {0, -10}};    // walkable side x > 0
  const WallEdge diagonal{{0, 0}, {-10, -10}};  // walkable side towards +x, -y
  const Case cases[] = {
      {"moving away", FLOOR_WALL, {0, 2}, {0, 3}, 1, false, 0, {}},
      {"moving along", FLOOR_WALL, {0, 2}, {5, 0}, 1, false, 0, {}},
      {"from the non-walkable side", FLOOR_WALL, {0, -5}, {0, 8}, 1, false, 0, {}},
      {"out of reach this frame", FLOOR_WALL, {0, 5}, {0, -3}, 1, false, 0, {}},
      {"head on", FLOOR_WALL, {0, 5}, {0, -5}, 1, true, 0.8f, {0, 0}},
      {"at an angle", FLOOR_WALL, {2, 3}, {4, -4}, 1, true, 0.5f, {4, 0}},
      {"reaching it at the end of the frame", FLOOR_WALL, {0, 3}, {0, -2}, 1, true, 1.0f, {0, 0}},
      {"beyond the end", FLOOR_WALL, {12, 5}, {0, -5}, 1, false, 0, {}},
      // An axis-aligned wall reaches one half size past its ends.
      {"lengthened end", FLOOR_WALL, {10.5f, 5}, {0, -5}, 1, true, 0.8f, {10.5f, 0}},
      {"just past the lengthened end", FLOOR_WALL, {11.25f, 5}, {0, -5}, 1, false, 0, {}},
      {"already touching", FLOOR_WALL, {0, 1}, {0, -1}, 1, true, 0, {0, 0}},
      {"vertical wall", wall_x0, {3, 1}, {-4, 0}, 0.5f, true, 0.625f, {0, 1}},
      {"vertical wall, lengthened end", wall_x0, {3, 10.25f}, {-4, 0}, 0.5f, true, 0.625f, {0, 10.25f}},
      {"vertical wall, past the lengthened end", wall_x0, {3, 10.75f}, {-4, 0}, 0.5f, false, 0, {}},
      {"diagonal wall", diagonal, {-2, -8}, {-4, 4}, 0.5f, true, 0.625f, {-5, -5}},
      // A diagonal edge is not lengthened: an offset past its end misses.
      {"past the end of a diagonal wall", diagonal, {2.5f, -1.5f}, {-2, 2}, 1, false, 0, {}},
      {"zero-length edge", WallEdge{{0, 0}, {0, 0}}, {0, 3}, {0, -5}, 1, false, 0, {}},
      {"NaN displacement", FLOOR_WALL, {0, 3}, {NAN, -5}, 1, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntityBody body{};
    body.position = c.position;
    body.displacement = c.displacement;
    body.half_size = Vec2{c.half, c.half};
    WallHit hit{WALL_NO_HIT, {0, 0}};
    ASSERT_EQ(wall_edge_test(&body, &c.edge, &hit), c.hit ? 1 : 0);
    // The indexed sweep, which passes over edges its quick checks rule out, agrees at
    // these limits (contact at t = 0 and 1, ends, grazing moves). Far walls make the
    // map large enough for the index.
    std::vector<WallEdge> walls{c.edge};
    for (int k = 0; k < 200; ++k) walls.push_back(WallEdge{{1000.0f + k, 1000.0f}, {1001.0f + k, 1000.0f}});
    set_walls(walls);
    EntityBody probe = body;
    EXPECT_EQ(map_sweep_walls(&probe, wall_edge_test, nullptr), c.hit ? 1 : 0);
    if (c.hit) {
      EXPECT_NEAR(hit.t, c.t, 1e-6);
      EXPECT_NEAR(hit.point.x, c.point.x, 1e-5);
      EXPECT_NEAR(hit.point.y, c.point.y, 1e-5);
    }
  }
  // The lengthening uses each axis's own half size: a box 0.5 wide and 2 tall reaches 2
  // past the ends of a vertical wall.
  EntityBody tall{};
  tall.position = Vec2{3, 11.5f};
  tall.displacement = Vec2{-4, 0};
  tall.half_size = Vec2{0.5f, 2};
  WallHit hit;
  ASSERT_EQ(wall_edge_test(&tall, &wall_x0, &hit), 1);
  EXPECT_EQ(hit.t, 0.625f);
  tall.position.y = 12.5f;
  EXPECT_EQ(wall_edge_test(&tall, &wall_x0, &hit), 0);
}

// A wall's shadow may only claim a block that the edge's own test confirms. Random edges
// (axis-aligned ones among them) and displacements aimed at the edge's ends, at grazing
// angles and at the contact time's limits, at small and large coordinates: wherever the
// shadow says blocked the test hits, and deep in the shadow it does say so.
TEST_F(CollisionTest, WallShadowClaimsOnlyBlocksTheTestConfirms) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  int claimed = 0, hits = 0;
  for (int round = 0; round < 4000; ++round) {
    const float scale = round % 4 == 0 ? 1e4f : round % 4 == 1 ? 1e-2f : 10.0f;
    Vec2 a{unit(rng) * scale, unit(rng) * scale}, b{unit(rng) * scale, unit(rng) * scale};
    if (round % 3 == 0) b.y = a.y;  // axis-aligned
    set_walls({WallEdge{a, b}});
    EntityBody body{};
    const float half = std::fabs(unit(rng)) * scale * 0.1f;
    body.half_size = Vec2{half, round % 5 == 0 ? half * 2 : half};
    // In front of the wall, on its walkable side.
    const Vec2 mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const Vec2 n{-(b.y - a.y), b.x - a.x};
    body.position = Vec2{mid.x + n.x * std::fabs(unit(rng)) + unit(rng) * scale * 0.5f,
                         mid.y + n.y * std::fabs(unit(rng)) + unit(rng) * scale * 0.5f};
    WallShadow shadow;
    if (!wall_shadow_make(&body, 0, &shadow)) continue;
    for (int k = 0; k < 16; ++k) {
      // Aim at the edge's ends or along it, stopping where the box just touches its line
      // or going on past it; nudge the result by a few units in the last place.
      const float along = k < 6 ? static_cast<float>(k % 2) : unit(rng) * 0.7f + 0.5f;
      const float length = std::hypot(n.x, n.y);
      const float e = (std::fabs(n.x) * body.half_size.x + std::fabs(n.y) * body.half_size.y) / length;
      const float rest = k % 3 == 0 ? e : k % 3 == 1 ? e * 0.5f : -std::fabs(unit(rng)) * scale;
      const Vec2 target{a.x + (b.x - a.x) * along + n.x / length * rest,
                        a.y + (b.y - a.y) * along + n.y / length * rest};
      Vec2 v{target.x - body.position.x, target.y - body.position.y};
      for (int ulp = 0; ulp < (k % 4); ++ulp) {
        v.x = std::nextafter(v.x, unit(rng) > 0 ? INFINITY : -INFINITY);
        v.y = std::nextafter(v.y, unit(rng) > 0 ? INFINITY : -INFINITY);
      }
      body.displacement = v;
      WallHit hit;
      const bool hit_edge = wall_edge_test(&body, &scene_map.wall_edges[0], &hit) == 1;
      const bool shadow_blocks = wall_shadow_blocks(shadow, v);
      ASSERT_TRUE(hit_edge || !shadow_blocks) << "round " << round << " aim " << k;
      claimed += shadow_blocks;
      hits += hit_edge;
    }
  }
  // Most hits are clear-cut: the shadow is worth having.
  EXPECT_GT(claimed, hits / 2);
}

TEST_F(CollisionTest, WallSlideCases) {
  struct Case {
    const char* what;
    Vec2 position, displacement;
    WallHit hit;
    Vec2 expected;
  };
  const Case cases[] = {
      {"contact below: the y part goes", {0, 2}, {1, -5}, {0.2f, {0.2f, 0}}, {1, 0}},
      {"the contact is taken at fraction t", {0, 0}, {2, 2}, {0.5f, {1, 0}}, {2, 0}},
      {"a 3-4-5 contact", {0, 0}, {5, 0}, {0, {-3, -4}}, {3.2f, -2.4f}},
      {"moving along the contact already", {0, 0}, {0, 3}, {0, {-1, 0}}, {0, 3}},
      {"centre on the contact point: no direction", {1, 1}, {2, -3}, {0, {1, 1}}, {2, -3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntityBody body{};
    body.position = c.position;
    body.displacement = c.displacement;
    body.half_size = Vec2{1, 1};
    wall_slide(&body, &c.hit);
    EXPECT_NEAR(body.displacement.x, c.expected.x, 1e-6);
    EXPECT_NEAR(body.displacement.y, c.expected.y, 1e-6);
  }
}

TEST_F(CollisionTest, SweepEndsWhenTheResponseChangesNothing) {
  set_walls({FLOOR_WALL});
  // A body of no size meets the wall at its centre: the slide has no direction.
  Entity* e = make_entity(0, 1, 0);
  e->body->displacement = Vec2{0, -2};
  scene_step_bodies();
  EXPECT_EQ(e->body->displacement.y, -2.0f);
  EXPECT_EQ(e->body->position.y, -1.0f);
}

TEST_F(CollisionTest, NearestWallWinsAndTiesGoToTheEarlierEdge) {
  // Two walls facing +y at y = 0 and y = 1: the nearer one (y = 1) decides.
  set_walls({FLOOR_WALL, WallEdge{{-10, 1}, {10, 1}}, WallEdge{{-10, 1}, {10, 1}}});
  EntityBody body{};
  body.position = Vec2{0, 3};
  body.displacement = Vec2{1, -4};
  body.half_size = Vec2{1, 1};
  EXPECT_EQ(map_sweep_walls(&body, wall_edge_test, nullptr), 1);
  map_sweep_walls(&body, wall_edge_test, wall_slide);
  EXPECT_EQ(body.displacement.x, 1.0f);
  EXPECT_EQ(body.displacement.y, 0.0f);
}

TEST_F(CollisionTest, BodiesStillOrPassingKeepTheirDisplacements) {
  Entity* a = make_entity(0, 0, 1);
  Entity* b = make_entity(2, 0, 1);    // touching a
  Entity* c = make_entity(40, 40, 1);  // far away
  scene_step_bodies();
  for (Entity* e : {a, b, c}) {
    EXPECT_EQ(e->body->displacement.x, 0.0f);
    EXPECT_EQ(e->body->displacement.y, 0.0f);
  }

  SceneEntities_Reset();
  Entity* mover = make_entity(0, 0, 1);
  mover->body->displacement = Vec2{1, 0};
  make_entity(3, 10, 1);  // apart along y, where there is no relative movement
  scene_step_bodies();
  EXPECT_EQ(mover->body->displacement.x, 1.0f);
  EXPECT_EQ(mover->body->displacement.y, 0.0f);
}

TEST_F(CollisionTest, MovingIntoAStillBodyStopsWithoutPushingIt) {
  Entity* mover = make_entity(0, 0, 1);
  Entity* still = make_entity(3, 0, 1);
  mover->body->displacement = Vec2{3, 0};
  scene_step_bodies();
  EXPECT_EQ(mover->body->displacement.x, 0.0f);
  EXPECT_EQ(mover->body->position.x, 0.0f);
  EXPECT_EQ(still->body->position.x, 3.0f);
  EXPECT_EQ(still->body->displacement.x, 0.0f);
  EXPECT_EQ(still->body->displacement.y, 0.0f);
}

TEST_F(CollisionTest, PairsAreCutInListOrder) {
  // A and B run into each other head on, half a unit apart in y. A (first) meets B's full
  // movement at t = 0.5 with centres (1, 0) and (2, 0.5): the part of (2, 0) along the
  // line (-1, -0.5) goes, leaving (0.4, -0.8). B then meets the cut A at t = 5/6, centres
  // (7/3, 1/2) against (2, -2/3): (-2, 0) keeps its part along (7, -2)/sqrt(53).
  Entity* a = make_entity(0, 0, 1);
  Entity* b = make_entity(4, 0.5f, 1);
  a->body->displacement = Vec2{2, 0};
  b->body->displacement = Vec2{-2, 0};
  scene_collide_bodies();
  EXPECT_NEAR(a->body->displacement.x, 0.4f, 1e-6);
  EXPECT_NEAR(a->body->displacement.y, -0.8f, 1e-6);
  EXPECT_NEAR(b->body->displacement.x, -98.0f / 53.0f, 1e-5);
  EXPECT_NEAR(b->body->displacement.y, 28.0f / 53.0f, 1e-5);
  // Cut first, B would have met the whole of A's movement at t = 0.5 and kept (-0.4, 0.8).
  EXPECT_GT(std::fabs(b->body->displacement.x + 0.4f), 1.0f);
}

TEST_F(CollisionTest, BodyBoxSweepCases) {
  // i stands at the origin with half size 1 (x and y from -1 to 1) unless a row moves it.
  struct Case {
    const char* what;
    Vec2 j_position;
    float j_half;
    Vec2 j_displacement;
    bool hit;
    float t;
    Vec2 point;
    Vec2 i_displacement;
  };
  const Case cases[] = {
      // Entry on one axis while the other already overlaps.
      {"enters along +x, y overlapping", {-3, 0.5f}, 0.5f, {4, 0}, true, 0.375f, {-1.5f, 0.5f}, {}},
      {"enters along -x, y overlapping", {3, -0.5f}, 0.5f, {-4, 0}, true, 0.375f, {1.5f, -0.5f}, {}},
      {"enters along +y, x overlapping", {0.5f, -3}, 0.5f, {0, 4}, true, 0.375f, {0.5f, -1.5f}, {}},
      {"enters along -y, x overlapping", {-0.5f, 3}, 0.5f, {0, -4}, true, 0.375f, {-0.5f, 1.5f}, {}},
      // On a diagonal: inside in x from 3/16 to 9/16, in y from 1/2 on; the later entry
      // falls before the earlier exit.
      {"x window 3/16..9/16 (+x), y enters at 1/2", {-3, -2.5f}, 0.5f, {8, 2}, true, 0.5f, {1, -1.5f}, {}},
      {"x window 3/16..9/16 (-x), y enters at 1/2", {3, -2.5f}, 0.5f, {-8, 2}, true, 0.5f, {-1, -1.5f}, {}},
      {"y window 3/16..9/16 (+y), x enters at 1/2", {-2.5f, -3}, 0.5f, {2, 8}, true, 0.5f, {-1.5f, 1}, {}},
      {"y window 3/16..9/16 (-y), x enters at 1/2", {-2.5f, 3}, 0.5f, {2, -8}, true, 0.5f, {-1.5f, -1}, {}},
      {"x window ends (+x) before y enters at 5/8", {-3, -2.75f}, 0.5f, {8, 2}, false, 0, {}, {}},
      {"y window ends (-y) before x enters at 5/8", {-2.75f, 3}, 0.5f, {2, -8}, false, 0, {}, {}},
      // Passing right through within the frame still hits where it enters.
      {"passes through", {-4, 0}, 0.5f, {8, 0}, true, 0.3125f, {-1.5f, 0}, {}},
      {"larger box passes through", {-6, 1.5f}, 2, {8, 0}, true, 0.375f, {-3, 1.5f}, {}},
      {"touching in y, passing along x", {-4, 1.5f}, 0.5f, {8, 0}, true, 0.3125f, {-1.5f, 1.5f}, {}},
      {"just apart in y, passing along x", {-4, 1.5625f}, 0.5f, {8, 0}, false, 0, {}, {}},
      {"reaches i exactly at the end of the frame", {-3, 0}, 0.5f, {1.5f, 0}, true, 1, {-1.5f, 0}, {}},
      {"out of reach this frame", {-10, 0}, 0.5f, {4, 0}, false, 0, {}, {}},
      {"moving away", {-3, 0}, 0.5f, {-1, 0}, false, 0, {}, {}},
      {"touching and moving apart", {1.5f, 0}, 0.5f, {1, 0}, true, 0, {1.5f, 0}, {}},
      {"overlapping, both still", {1, 1}, 1, {0, 0}, true, 0, {1, 1}, {}},
      {"touching corners, both still", {2, 2}, 1, {0, 0}, true, 0, {2, 2}, {}},
      {"apart, both still", {2.5f, 0}, 1, {0, 0}, false, 0, {}, {}},
      // The relative movement counts: i moving towards j, or both.
      {"i moves into a still j", {3, 0}, 0.5f, {0, 0}, true, 0.375f, {1.5f, 0}, {4, 0}},
      {"both move", {3, 0}, 0.5f, {-2, 0}, true, 0.375f, {1.5f, 0}, {2, 0}},
      {"apart along the axis without relative movement", {3, 10}, 1, {0, 0}, false, 0, {}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntityBody i{}, j{};
    i.half_size = Vec2{1, 1};
    i.displacement = c.i_displacement;
    j.position = c.j_position;
    j.half_size = Vec2{c.j_half, c.j_half};
    j.displacement = c.j_displacement;
    WallHit hit{WALL_NO_HIT, {0, 0}};
    ASSERT_EQ(body_box_sweep(&i, &j, &hit), c.hit ? 1 : 0);
    if (c.hit) {
      EXPECT_EQ(hit.t, c.t);
      EXPECT_EQ(hit.point.x, c.point.x);
      EXPECT_EQ(hit.point.y, c.point.y);
    }
    // The oracle's sweep answers every row the same way.
    WallHit expected{WALL_NO_HIT, {0, 0}};
    ASSERT_EQ(oracle::box_sweep(&i, &j, &expected), c.hit ? 1 : 0);
    if (c.hit) {
      EXPECT_TRUE(same_bits(expected.point, hit.point) && expected.t == hit.t);
    }
  }
}

// --- The indexed passes against the plain loops -------------------------------------------

struct Rng {
  std::mt19937 engine;
  explicit Rng(uint32_t seed) : engine(seed) {}
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine); }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine); }
  bool chance(double p) { return std::bernoulli_distribution(p)(engine); }
  // Integers and halves give exact contacts, ties and axis-aligned walls.
  float coordinate(float extent) {
    return chance(0.4)
               ? static_cast<float>(integer(static_cast<int>(-extent), static_cast<int>(extent))) * 0.5f
               : uniform(-extent, extent);
  }
};

std::vector<WallEdge> random_walls(Rng& rng, int count, float extent) {
  std::vector<WallEdge> edges;
  for (int k = 0; k < count; ++k) {
    Vec2 a{rng.coordinate(extent), rng.coordinate(extent)};
    Vec2 b;
    int kind = rng.integer(0, 9);
    float length = kind == 0 ? rng.uniform(10, 2 * extent) : rng.uniform(0.2f, 3.0f);
    if (kind <= 3) {
      // Axis-aligned, either way round.
      bool horizontal = rng.chance(0.5);
      float sign = rng.chance(0.5) ? 1.0f : -1.0f;
      b = horizontal ? Vec2{a.x + sign * length, a.y} : Vec2{a.x, a.y + sign * length};
    } else {
      float angle = rng.uniform(-180, 180);
      Vec2 step{length, 0};
      vec2_rotate(&step, &angle, &b);
      vec2_add(&a, &b, &b);
    }
    edges.push_back(WallEdge{a, b});
    if (rng.chance(0.03)) edges.push_back(edges.back());  // equal t: the earlier edge wins
  }
  return edges;
}

EntityBody random_body(Rng& rng, float extent) {
  EntityBody body{};
  body.position = Vec2{rng.coordinate(extent), rng.coordinate(extent)};
  float reach = rng.chance(0.1) ? rng.uniform(5, 3 * extent) : rng.uniform(0, 3);
  float angle = rng.uniform(-180, 180);
  Vec2 step{reach, 0};
  vec2_rotate(&step, &angle, &body.displacement);
  if (rng.chance(0.15)) body.displacement = Vec2{rng.coordinate(3), rng.coordinate(3)};
  float half = rng.chance(0.1) ? 0.0f : rng.uniform(0.05f, 1.5f);
  body.half_size = Vec2{half, rng.chance(0.8) ? half : rng.uniform(0.05f, 1.5f)};
  return body;
}

// Bodies the grid must not trust: not finite, or far outside any sensible map.
void make_wild(Rng& rng, EntityBody* body) {
  switch (rng.integer(0, 5)) {
    case 0:
      body->displacement.x = NAN;
      break;
    case 1:
      body->displacement.y = INFINITY;
      break;
    case 2:
      body->position.x = -INFINITY;
      break;
    case 3:
      body->half_size.y = NAN;
      break;
    case 4:
      body->position = Vec2{3e37f, -3e37f};
      break;
    default:
      body->displacement = Vec2{1e30f, -1e30f};
      break;
  }
}

TEST_F(CollisionTest, WallGridGivesTheSameSweepsAsEveryEdge) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    Rng rng(seed);
    float extent = seed % 2 ? 40.0f : 400.0f;
    set_walls(random_walls(rng, seed <= 4 ? 600 : 3000, extent));
    if (seed == 6) walls_[7].a.x = NAN, walls_[20].b = Vec2{INFINITY, 0}, ++scene_map.generation;
    for (int k = 0; k < 1500; ++k) {
      EntityBody body = random_body(rng, extent);
      if (rng.chance(0.03)) make_wild(rng, &body);
      EntityBody fast = body, literal = body;
      SCOPED_TRACE(testing::Message() << "seed " << seed << " body " << k);
      ASSERT_EQ(map_sweep_walls(&fast, wall_edge_test, nullptr), oracle::sweep_walls(&literal, false));
      ASSERT_EQ(map_sweep_walls(&fast, wall_edge_test, wall_slide), oracle::sweep_walls(&literal, true));
      ASSERT_TRUE(same_bits(fast.displacement, literal.displacement))
          << fast.displacement.x << "," << fast.displacement.y << " vs " << literal.displacement.x << ","
          << literal.displacement.y;
    }
  }
}

TEST_F(CollisionTest, WallGridFollowsAReplacedMap) {
  Rng rng(99);
  set_walls(random_walls(rng, 200, 20));
  EntityBody body = random_body(rng, 20);
  map_sweep_walls(&body, wall_edge_test, nullptr);  // builds the grid for this map
  // The same array, new content, new generation: the grid must not answer for the old map.
  std::vector<WallEdge> other = random_walls(rng, 200, 20);
  std::copy(other.begin(), other.end(), walls_.begin());
  ++scene_map.generation;
  for (int k = 0; k < 500; ++k) {
    EntityBody b = random_body(rng, 20), fast = b, literal = b;
    map_sweep_walls(&fast, wall_edge_test, wall_slide);
    oracle::sweep_walls(&literal, true);
    ASSERT_TRUE(same_bits(fast.displacement, literal.displacement)) << k;
  }
}

struct BodyState {
  Vec2 position, displacement;
};

std::vector<BodyState> snapshot() {
  std::vector<BodyState> state;
  for (EntityBody* b = scene_entities.body_head; b; b = b->next)
    state.push_back({b->position, b->displacement});
  return state;
}
void restore(const std::vector<BodyState>& state) {
  size_t k = 0;
  for (EntityBody* b = scene_entities.body_head; b; b = b->next, ++k) {
    b->position = state[k].position;
    b->displacement = state[k].displacement;
  }
}
void expect_same(const std::vector<BodyState>& a, const std::vector<BodyState>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    ASSERT_TRUE(same_bits(a[k].position, b[k].position)) << "body " << k;
    ASSERT_TRUE(same_bits(a[k].displacement, b[k].displacement))
        << "body " << k << ": " << a[k].displacement.x << "," << a[k].displacement.y << " vs "
        << b[k].displacement.x << "," << b[k].displacement.y;
  }
}

TEST_F(CollisionTest, BodyBroadphaseGivesTheSameFramesAsEveryPair) {
  struct Scene {
    int bodies;
    float extent;
    double wild;
  };
  // Crowded and sparse scenes, with a few bodies that are not finite or far out.
  const Scene scenes[] = {{300, 10, 0}, {300, 40, 0}, {600, 25, 0.02}, {60, 3, 0.05}, {400, 200, 0.01}};
  uint32_t seed = 7;
  for (const Scene& scene : scenes) {
    SceneEntities_Reset();
    Rng rng(seed++);
    set_walls(random_walls(rng, 300, scene.extent));
    for (int k = 0; k < scene.bodies; ++k) {
      EntityBody b = random_body(rng, scene.extent);
      if (rng.chance(scene.wild)) make_wild(rng, &b);
      Entity* e = make_entity(b.position.x, b.position.y, 0);
      e->body->half_size = b.half_size;
      e->body->displacement = b.displacement;
    }
    for (int frame = 0; frame < 5; ++frame) {
      SCOPED_TRACE(testing::Message()
                   << "scene of " << scene.bodies << " in " << scene.extent << ", frame " << frame);
      std::vector<BodyState> start = snapshot();
      scene_step_bodies();
      std::vector<BodyState> fast = snapshot();
      restore(start);
      oracle::step_bodies();
      expect_same(fast, snapshot());
    }
  }
}

TEST_F(CollisionTest, CrowdOnOneSpotIsCappedWithOneWarningAndSmallerOnesAreNot) {
  struct Crowd {
    int bodies;
    uint32_t cap;  // the oracle's cap of responses per body
    bool warned;
  };
  const Crowd crowds[] = {{200, UINT32_MAX, false}, {1500, BODY_CROWD_RESPONSES, true}};
  for (const Crowd& crowd : crowds) {
    SCOPED_TRACE(crowd.bodies);
    clean();
    set_walls({FLOOR_WALL});
    Rng rng(3);
    for (int k = 0; k < crowd.bodies; ++k) {
      Entity* e = make_entity(0, 5, 0.3f, rng.uniform(-180, 180), 0.05f);
      e->move_input = 1.0f;
      entity_apply_motion(e);
    }
    StderrCapture err;
    // The first frame has every centre on one spot; the later ones slide.
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      std::vector<BodyState> start = snapshot();
      collision_counters = CollisionCounters{};
      scene_step_bodies();
      std::vector<BodyState> fast = snapshot();
      if (crowd.warned) {
        EXPECT_LT(collision_counters.pair_tests, uint64_t(crowd.bodies) * 4 * crowd.cap);
      }
      restore(start);
      oracle::step_bodies(crowd.cap);
      expect_same(fast, snapshot());
    }
    const std::string text = err.finish();
    EXPECT_EQ(text.find("crowd one spot") != std::string::npos, crowd.warned) << text;
    EXPECT_EQ(text.find("crowd one spot"), text.rfind("crowd one spot")) << text;
  }
}

TEST_F(CollisionTest, LoadedFloorGivesTheSameFramesAsThePlainLoops) {
  // A 60 x 60 floor with random one-cell and larger holes, loaded like a game's map.
  Rng rng(21);
  std::set<std::pair<int, int>> holes;
  for (int k = 0; k < 500; ++k) {
    int c = rng.integer(0, 59), r = rng.integer(0, 59), w = rng.integer(1, 3);
    for (int dc = 0; dc < w; ++dc) holes.insert({c + dc, r});
  }
  auto floor = stl_grid_floor(
      60, 60, 0.5f,
      [&](int c, int r) {
        return !holes.count({c, r});
      },
      -15.0f, -15.0f);
  std::string path = (std::filesystem::temp_directory_path() / "stoat_scene_collision_floor.stl").string();
  ASSERT_TRUE(stl_write_file(path, floor));
  ASSERT_EQ(scene_map_load(path.c_str()), 1);
  std::filesystem::remove(path);
  ASSERT_GT(scene_map.wall_edge_count, 1000);

  for (int k = 0; k < 250; ++k) {
    int c = rng.integer(0, 59), r = rng.integer(0, 59);
    if (holes.count({c, r})) continue;
    Entity* e = make_entity(-15.0f + 0.5f * c + 0.25f, -15.0f + 0.5f * r + 0.25f, rng.uniform(0.05f, 0.2f),
                            rng.uniform(-180, 180), rng.uniform(0.05f, 0.4f));
    e->move_input = 1;
    entity_apply_motion(e);
  }
  for (int frame = 0; frame < 20; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    std::vector<BodyState> start = snapshot();
    scene_step_bodies();
    std::vector<BodyState> fast = snapshot();
    restore(start);
    oracle::step_bodies();
    expect_same(fast, snapshot());
  }
}

TEST_F(CollisionTest, StillBodiesCostNoSweepAndKeepTheirGrid) {
  // 1,500 still bodies in rows, some touching or overlapping their neighbours (their
  // slides along each other only change the signs of zeros), on the loaded floor's walls.
  Rng rng(41);
  set_walls(random_walls(rng, 400, 30));
  for (int k = 0; k < 1500; ++k) {
    const float x = -30.0f + 0.75f * float(k % 75), y = -30.0f + 3.0f * float(k / 75);
    make_entity(x, y, k % 3 == 0 ? 0.5f : 0.375f);
  }
  auto frame_matches_oracle = [&] {
    std::vector<BodyState> start = snapshot();
    scene_step_bodies();
    std::vector<BodyState> fast = snapshot();
    restore(start);
    oracle::step_bodies();
    expect_same(fast, snapshot());
  };
  frame_matches_oracle();
  const CollisionCounters first = collision_counters;
  for (int frame = 0; frame < 4; ++frame) frame_matches_oracle();
  EXPECT_EQ(collision_counters.wall_sweeps, first.wall_sweeps);
  EXPECT_EQ(collision_counters.edge_tests, first.edge_tests);
  EXPECT_EQ(collision_counters.body_grid_builds, first.body_grid_builds);

  // A few start walking among them: the grid follows, the results stay the plain loops'.
  int k = 0;
  for (EntityBody* b = scene_entities.body_head; b; b = b->next, ++k)
    if (k % 40 == 7) b->displacement = Vec2{rng.uniform(-1, 1), rng.uniform(-1, 1)};
  for (int frame = 0; frame < 6; ++frame) frame_matches_oracle();
  EXPECT_GT(collision_counters.body_grid_builds, first.body_grid_builds);
}

TEST_F(CollisionTest, BadSizesAreClampedAndCostWhatOrdinarySizesCost) {
  struct Stored {
    float given, kept;
  };
  for (Stored c : {Stored{0.35f, 0.35f}, Stored{0, 0}, Stored{BODY_MAX_HALF_SIZE, BODY_MAX_HALF_SIZE},
                   Stored{-0.2f, 0}, Stored{NAN, 0}, Stored{-INFINITY, 0}, Stored{1e30f, BODY_MAX_HALF_SIZE},
                   Stored{INFINITY, BODY_MAX_HALF_SIZE}}) {
    Entity* e = make_entity(0, 0, c.given);
    EXPECT_EQ(e->body->half_size.x, c.kept) << c.given;
    EXPECT_EQ(e->body->half_size.y, c.kept) << c.given;
  }

  // A 40 x 40 floor with 300 one-cell holes (over a thousand wall edges), 50 entities
  // walking: once with ordinary sizes, once with bad ones.
  Rng rng(33);
  std::set<std::pair<int, int>> holes;
  while (holes.size() < 300) holes.insert({rng.integer(0, 39), rng.integer(0, 39)});
  std::vector<std::pair<int, int>> cells;
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c)
      if (!holes.count({c, r})) cells.emplace_back(c, r);
  std::shuffle(cells.begin(), cells.end(), rng.engine);
  auto floor = stl_grid_floor(40, 40, 1.0f, [&](int c, int r) { return !holes.count({c, r}); });
  std::string path = (std::filesystem::temp_directory_path() / "stoat_scene_bad_sizes.stl").string();
  ASSERT_TRUE(stl_write_file(path, floor));
  ASSERT_EQ(scene_map_load(path.c_str()), 1);
  std::filesystem::remove(path);
  ASSERT_GT(scene_map.wall_edge_count, 1000);

  const float bad[] = {-0.2f, NAN, 1e30f, INFINITY};
  CollisionCounters cost[2];
  for (int round = 0; round < 2; ++round) {
    SceneEntities_Reset();
    SceneCollision_Reset();
    for (int k = 0; k < 50; ++k) {
      const float size = round == 0 || k % 2 ? 0.3f : bad[(k / 2) % 4];
      Entity* e = make_entity(cells[size_t(k)].first + 0.5f, cells[size_t(k)].second + 0.5f, size,
                              float(k * 37 % 360), 0.2f);
      e->move_input = 1;
      entity_apply_motion(e);
    }
    for (int frame = 0; frame < 10; ++frame) scene_step_bodies();
    cost[round] = collision_counters;
  }
  SCOPED_TRACE(testing::Message() << "ordinary: " << cost[0].edge_tests << " edge tests, "
                                  << cost[0].pair_tests << " pair tests; bad: " << cost[1].edge_tests << ", "
                                  << cost[1].pair_tests);
  // The grid answers every sweep: no scan of every edge, and no more edge tests than with
  // ordinary sizes. The 12 giants overlap everyone, so each meets every other body in both
  // roles, and only their own pairs are a scan of the whole list.
  EXPECT_EQ(cost[0].full_wall_scans, 0u);
  EXPECT_EQ(cost[1].full_wall_scans, 0u);
  EXPECT_LE(cost[1].edge_tests, 2 * cost[0].edge_tests);
  EXPECT_LE(cost[1].full_pair_scans, 10u * 12u);
  EXPECT_LE(cost[1].pair_tests, cost[0].pair_tests + 10u * 2u * 12u * 50u);
}

}  // namespace
