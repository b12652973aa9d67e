#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "collision_literal.h"
#include "scene_fixture.h"
#include "stl_writer.h"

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
  };
  const Case cases[] = {
      {"moving away", FLOOR_WALL, {0, 2}, {0, 3}, 1, false, 0},
      {"moving along", FLOOR_WALL, {0, 2}, {5, 0}, 1, false, 0},
      {"from the non-walkable side", FLOOR_WALL, {0, -5}, {0, 8}, 1, false, 0},
      {"beyond the end", FLOOR_WALL, {12, 5}, {0, -5}, 1, false, 0},
      // The axis-aligned wall reaches one half size past its end.
      {"lengthened end", FLOOR_WALL, {10.5f, 5}, {0, -5}, 1, true, 0.8f},
      {"just past the lengthened end", FLOOR_WALL, {11.25f, 5}, {0, -5}, 1, false, 0},
      {"already touching", FLOOR_WALL, {0, 1}, {0, -1}, 1, true, 0},
      {"zero-length edge", WallEdge{{0, 0}, {0, 0}}, {0, 3}, {0, -5}, 1, false, 0},
      {"NaN displacement", FLOOR_WALL, {0, 3}, {NAN, -5}, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntityBody body{};
    body.position = c.position;
    body.displacement = c.displacement;
    body.half_size = Vec2{c.half, c.half};
    WallHit hit{WALL_NO_HIT, {0, 0}};
    EXPECT_EQ(wall_edge_test(&body, &c.edge, &hit), c.hit ? 1 : 0);
    if (c.hit) {
      EXPECT_FLOAT_EQ(hit.t, c.t);
    }
  }
  // A diagonal edge is not lengthened: the same offset past its end misses.
  EntityBody body{};
  body.half_size = Vec2{1, 1};
  const WallEdge diagonal{{0, 0}, {-10, -10}};  // walkable side towards +x, -y
  body.position = Vec2{2.5f, -1.5f};
  body.displacement = Vec2{-2, 2};
  WallHit hit;
  EXPECT_EQ(wall_edge_test(&body, &diagonal, &hit), 0);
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
  // A and B run into each other head on. A (first) is cut against B's full movement;
  // B is then cut against A's already-cut displacement.
  Entity* a = make_entity(0, 0, 1);
  Entity* b = make_entity(4, 0.5f, 1);
  a->body->displacement = Vec2{2, 0};
  b->body->displacement = Vec2{-2, 0};
  EntityBody a_copy = *a->body, b_copy = *b->body;
  WallHit hit;
  ASSERT_TRUE(body_box_sweep(&a_copy, &b_copy, &hit));
  wall_slide(&a_copy, &hit);
  if (body_box_sweep(&b_copy, &a_copy, &hit)) wall_slide(&b_copy, &hit);
  scene_collide_bodies();
  EXPECT_TRUE(same_bits(a->body->displacement, a_copy.displacement));
  EXPECT_TRUE(same_bits(b->body->displacement, b_copy.displacement));
  // The order matters here: B after A differs from B first.
  EntityBody a2 = *a->body, b2 = *b->body;
  a2.displacement = Vec2{2, 0};
  b2.displacement = Vec2{-2, 0};
  ASSERT_TRUE(body_box_sweep(&b2, &a2, &hit));
  wall_slide(&b2, &hit);
  EXPECT_FALSE(same_bits(b2.displacement, b->body->displacement));
}

TEST_F(CollisionTest, BodyBoxSweepOverlapHitsAtZero) {
  EntityBody i{}, j{};
  i.half_size = j.half_size = Vec2{1, 1};
  j.position = Vec2{1, 1};
  WallHit hit;
  ASSERT_TRUE(body_box_sweep(&i, &j, &hit));
  EXPECT_EQ(hit.t, 0.0f);
  EXPECT_EQ(hit.point.x, 1.0f);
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
      ASSERT_EQ(map_sweep_walls(&fast, wall_edge_test, nullptr),
                map_sweep_walls_literal(&literal, wall_edge_test, nullptr));
      ASSERT_EQ(map_sweep_walls(&fast, wall_edge_test, wall_slide),
                map_sweep_walls_literal(&literal, wall_edge_test, wall_slide));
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
    map_sweep_walls_literal(&literal, wall_edge_test, wall_slide);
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
      scene_step_bodies_literal();
      expect_same(fast, snapshot());
    }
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
    scene_step_bodies_literal();
    expect_same(fast, snapshot());
  }
}

}  // namespace
