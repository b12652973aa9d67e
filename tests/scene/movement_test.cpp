// Steering, turning, paths set and cleared, and the path look-ahead.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "scene_fixture.h"
#include "stl_writer.h"
#include "support/collision_oracle.h"

namespace {

using MovementTest = SceneTest;

TEST(AngleTest, WrapDistanceAndTurnSign) {
  struct Wrap {
    float x, expected;
  };
  for (Wrap c : {Wrap{-90, 270}, Wrap{720, 0}, Wrap{360, 0}, Wrap{45.5f, 45.5f}, Wrap{-360, 0},
                 Wrap{-1e-6f, 360}, Wrap{725, 5}}) {
    EXPECT_EQ(angle_wrap(c.x), c.expected) << c.x;
  }
  EXPECT_TRUE(std::isnan(angle_wrap(NAN)));

  EXPECT_EQ(angle_distance(350, 10), 20.0f);
  EXPECT_EQ(angle_distance(10, 350), 20.0f);
  EXPECT_EQ(angle_distance(0, 180), 180.0f);

  struct Sign {
    float a, b;
    int expected;
  };
  for (Sign c : {Sign{350, 10, 1}, Sign{10, 350, -1}, Sign{0, 180, 1}, Sign{180, 0, -1}, Sign{5, 5, 0},
                 Sign{0, 90, 1}, Sign{90, 0, -1}, Sign{NAN, 10, 0}}) {
    EXPECT_EQ(angle_turn_sign(c.a, c.b), c.expected) << c.a << " -> " << c.b;
  }
}

TEST_F(MovementTest, ArrivalPlacesOnTargetAndKeepsThePreviousDisplacement) {
  Entity* e = make_entity(0, 0, 0.5f, 0, 1.0f, 10.0f);
  Vec2 far{10, 0};
  EXPECT_FALSE(entity_step_towards(e, &far, 1, -1));
  Vec2 moving = e->body->displacement;
  EXPECT_EQ(moving.x, 1.0f);
  Vec2 near{0.5f, 0.25f};
  EXPECT_TRUE(entity_step_towards(e, &near, 1, -1));
  EXPECT_EQ(e->body->position.x, 0.5f);
  EXPECT_EQ(e->body->position.y, 0.25f);
  EXPECT_EQ(e->body->displacement.x, moving.x);
  EXPECT_EQ(e->body->displacement.y, moving.y);
  EXPECT_EQ(e->move_input, 1.0f);

  // On the target already: 0 >= 0 arrives even with speed 0.
  Entity* still = make_entity(3, 3, 0.5f, 0, 0.0f, 10.0f);
  Vec2 here{3, 3};
  EXPECT_TRUE(entity_step_towards(still, &here, 1, -1));
}

TEST_F(MovementTest, SpeedZeroOnlyTurns) {
  Entity* e = make_entity(0, 0, 0.5f, 0, 0.0f, 10.0f);
  Vec2 target{0, 5};
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(entity_step_towards(e, &target, 1, 1));
  EXPECT_EQ(e->angle, 30.0f);
  EXPECT_EQ(e->body->position.x, 0.0f);
  EXPECT_EQ(e->body->position.y, 0.0f);
}

TEST_F(MovementTest, InstantTurnStoresTheWrappedBearing) {
  Entity* e = make_entity(0, 0, 0.5f, 725.0f, 1.0f, 10.0f);
  Vec2 target{0, -5};
  EXPECT_FALSE(entity_step_towards(e, &target, 1, -1));
  EXPECT_EQ(e->angle, 270.0f);
  EXPECT_EQ(e->turn_input, 0.0f);
  EXPECT_NEAR(e->body->displacement.y, -1.0f, 1e-6);
  // NaN turn also turns at once.
  e->angle = 0;
  EXPECT_FALSE(entity_step_towards(e, &target, 1, NAN));
  EXPECT_EQ(e->angle, 270.0f);
}

TEST_F(MovementTest, GradualTurnAndTheLastPartialTurn) {
  Entity* e = make_entity(0, 0, 0.5f, 0, 0.1f, 10.0f);
  Vec2 target{0, 100};  // bearing 90
  EXPECT_FALSE(entity_step_towards(e, &target, 1, 1));
  EXPECT_EQ(e->angle, 10.0f);
  e->angle = 85.0f;
  EXPECT_FALSE(entity_step_towards(e, &target, 1, 1));
  EXPECT_EQ(e->angle, 90.0f);
  EXPECT_EQ(e->turn_input, 0.5f);

  // Clockwise when the target is on the right; the heading is not wrapped.
  e->angle = 0;
  Vec2 below{0, -100};
  EXPECT_FALSE(entity_step_towards(e, &below, 1, 1));
  EXPECT_EQ(e->angle, -10.0f);

  // Another factor k: the last partial turn is diff / k.
  e->angle = 85.0f;
  EXPECT_FALSE(entity_step_towards(e, &target, 1, 2));
  EXPECT_EQ(e->angle, 87.5f);

  // A turn step of exactly 0 that covers a zero difference gives turn 0.
  e->angle = 90.0f;
  e->turn_rate = 0;
  EXPECT_FALSE(entity_step_towards(e, &target, 1, 1));
  EXPECT_EQ(e->turn_input, 0.0f);
}

TEST_F(MovementTest, GotoArgumentsThroughScripts) {
  lua_State* L = new_state();
  run(L,
      "e = Entity_Create(1, 0, 0, 0, 2, 10, 0.5)\n"
      "target = Entity_Get_Position(Entity_Create(2, 0, 10, 0, 0, 0, 0.5))\n"
      // Argument 3 is ignored: move 0.5 from argument 4, turn 1 from argument 5.
      "assert(Entity_Goto(e, target, 99, 0.5, 1) == false)\n");
  Entity* e = static_cast<Entity*>(scene_entities.entity_head);
  EXPECT_EQ(e->move_input, 0.5f);
  EXPECT_EQ(e->angle, 10.0f);
  // Defaults: move 1, instant turn.
  run(L, "assert(Entity_Goto_EXT(e, 10, 0) == false)");
  EXPECT_EQ(e->move_input, 1.0f);
  EXPECT_EQ(e->angle, 0.0f);
  EXPECT_EQ(e->body->displacement.x, 2.0f);
  run(L, "assert(Entity_Goto_EXT(e, 1, 0) == true)");
  EXPECT_EQ(e->body->position.x, 1.0f);
  // Moving and turning inputs directly.
  run(L, "Entity_Movement(e, 1, 1)");
  EXPECT_EQ(e->angle, 10.0f);
}

TEST_F(MovementTest, PathSetClearAndGet) {
  const Vec2 triangles[] = {{0, 0}, {2, 0}, {2, 2}, {0, 0}, {2, 2}, {0, 2}};
  ASSERT_EQ(nav_graph_build(triangles, 2), 1);
  lua_State* L = new_state();
  lua_pushlightuserdata(L, &scene_map.nav_graph.nodes[0]);
  lua_setglobal(L, "a");
  lua_pushlightuserdata(L, &scene_map.nav_graph.nodes[1]);
  lua_setglobal(L, "b");
  run(L,
      "p = Path_Find(a, b, 0)\n"
      "assert(p)\n"
      "e = Entity_Create(1, 0, 0, 0, 1, 1, 0.5)\n"
      "assert(Entity_Get_Path(e) == nil and select('#', Entity_Get_Path(e)) == 0)\n"
      "Entity_Path_Set(e, p)\n"
      "assert(Entity_Get_Path(e) == p)\n"
      // A boolean reads as integer 0: detach only; 256 is 0 as an 8-bit value.
      "Entity_Path_Clear(e, true)\n"
      "assert(Entity_Get_Path(e) == nil)\n"
      "Entity_Path_Set(e, p)\n"
      "Entity_Path_Clear(e, 256)\n"
      "assert(Entity_Get_Path(e) == nil)\n"
      // Without a path, the lookahead is the entity's own position.
      "Entity_Teleport(e, 2, 3)\n"
      "local x, y = Entity_Path_Get_XY(e)\n"
      "assert(x == 2 and y == 3)\n"
      // Clearing with nothing attached destroys nothing.
      "Entity_Path_Clear(e)\n");
  lua_getglobal(L, "p");
  EXPECT_TRUE(Path_From_Handle(static_cast<Path*>(lua_touserdata(L, -1))));  // only detached
  lua_pop(L, 1);
}

// A real path from the navigation graph of a two-triangle square, so that destroying it
// is the real release.
TEST_F(MovementTest, PathClearDestroysByDefaultAndWith257) {
  const Vec2 triangles[] = {{0, 0}, {2, 0}, {2, 2}, {0, 0}, {2, 2}, {0, 2}};
  ASSERT_EQ(nav_graph_build(triangles, 2), 1);
  NavNode* a = &scene_map.nav_graph.nodes[0];
  NavNode* b = &scene_map.nav_graph.nodes[1];
  lua_State* L = new_state();
  for (const char* clear : {"Entity_Path_Clear(e)", "Entity_Path_Clear(e, 1)", "Entity_Path_Clear(e, 257)"}) {
    SCOPED_TRACE(clear);
    Path* path = nav_find_path(a, b);
    ASSERT_NE(path, nullptr);
    ASSERT_TRUE(ScenePath_Adopt(path));  // as Path_Find hands it to a script
    lua_pushlightuserdata(L, path);
    lua_setglobal(L, "p");
    // Destroying frees the path: under the address sanitizer a second release would show.
    run(L, std::string("e = Entity_Create(1, 0, 0, 0, 1, 1, 0.5)\nEntity_Path_Set(e, p)\n") + clear +
               "\nassert(Entity_Get_Path(e) == nil)");
    EXPECT_FALSE(Path_From_Handle(path));
  }
}

// Paths found by a script and followed by two entities: destroying, clearing and setting
// them in every order leaves no entity pointing at a freed path (the address sanitizer
// watches every read below), and what is not a live path changes nothing.
TEST_F(MovementTest, PathsFollowedBySeveralEntitiesNeverDangle) {
  const Vec2 triangles[] = {{0, 0}, {2, 0}, {2, 2}, {0, 0}, {2, 2}, {0, 2}};
  ASSERT_EQ(nav_graph_build(triangles, 2), 1);
  lua_State* L = new_state();
  lua_pushlightuserdata(L, &scene_map.nav_graph.nodes[0]);
  lua_setglobal(L, "a");
  lua_pushlightuserdata(L, &scene_map.nav_graph.nodes[1]);
  lua_setglobal(L, "b");
  run(L, R"(
    e1 = Entity_Create(1, 0.5, 0.25, 0, 1, 1, 0.1)
    e2 = Entity_Create(2, 1.5, 0.25, 0, 1, 1, 0.1)
    local function at_own_position(e)
      local x, y = Entity_Path_Get_XY(e)
      local ex, ey = Entity_Get_Position_EXT(e)
      return x == ex and y == ey
    end

    -- Destroying a followed path takes it from every follower first.
    local p = Path_Find(a, b, 0, 9, 9)
    Entity_Path_Set(e1, p)
    Entity_Path_Set(e2, p)
    Path_Destroy(p)
    assert(Entity_Get_Path(e1) == nil and Entity_Get_Path(e2) == nil)
    assert(at_own_position(e1) and at_own_position(e2))
    -- A second destroy, and destroys of other kinds of handle, do nothing.
    Path_Destroy(p)
    Path_Destroy(e1)
    Path_Destroy(Entity_Get_Position(e1))
    Path_Destroy(a)
    -- A destroyed path, or a position given as a path, is no path.
    Entity_Path_Set(e1, p)
    assert(Entity_Get_Path(e1) == nil)
    Entity_Path_Set(e1, Entity_Get_Position(e1))
    assert(Entity_Get_Path(e1) == nil and at_own_position(e1))

    -- Clearing with destroy keeps a path that another entity still follows...
    q = Path_Find(a, b, 0, 9, 9)
    Entity_Path_Set(e1, q)
    Entity_Path_Set(e2, q)
    Entity_Path_Clear(e1, 1)
    assert(Entity_Get_Path(e1) == nil and Entity_Get_Path(e2) == q)
    local x, y = Entity_Path_Get_XY(e2)
    assert(x == 9 and y == 9)
    -- ...and it goes when its last follower lets go, by a new path as by a clear.
    r = Path_Find(a, b, 0)
    Entity_Path_Set(e2, r)

    -- A path set and replaced without a release stays for the script to destroy.
    s = Path_Find(b, a, 0)
    Entity_Path_Set(e1, s)
    Entity_Path_Set(e1, r)
    Entity_Path_Clear(e1, 0)
    assert(Entity_Get_Path(e2) == r)
    -- Destroying a released path that is still followed frees it now.
    Entity_Path_Set(e1, r)
    Entity_Path_Clear(e1, 1)
    Path_Destroy(r)
    assert(Entity_Get_Path(e2) == nil)
  )");
  auto global_path = [L](const char* name) {
    lua_getglobal(L, name);
    Path* path = static_cast<Path*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return path;
  };
  EXPECT_FALSE(Path_From_Handle(global_path("q")));
  EXPECT_FALSE(Path_From_Handle(global_path("r")));
  EXPECT_TRUE(Path_From_Handle(global_path("s")));  // freed by the fixture's reset
}

class LookaheadTest : public SceneTest {
 protected:
  // Path points A (2, 0) -> B (2, 5) -> C (6, 5), end (6, 6).
  void make_path() {
    points_[0] = {2, 0};
    points_[1] = {2, 5};
    points_[2] = {6, 5};
    for (int k = 0; k < 3; ++k) {
      nodes_[k].point = &points_[k];
      nodes_[k].next = k < 2 ? &nodes_[k + 1] : nullptr;
      nodes_[k].previous = k > 0 ? &nodes_[k - 1] : nullptr;
    }
    path_.head = &nodes_[0];
    path_.tail = &nodes_[2];
    path_.end = Vec2{6, 6};
  }
  Vec2 points_[3];
  PathPoint nodes_[3];
  Path path_{};
};

TEST_F(LookaheadTest, FarthestPointInPlainView) {
  make_path();
  Entity* e = make_entity(0, 0, 0.25f);
  e->path = &path_;
  // No walls: the end.
  Vec2 p = entity_path_lookahead(e);
  EXPECT_EQ(p.x, 6.0f);
  EXPECT_EQ(p.y, 6.0f);

  // A wall facing the entity, from (1, 3) to (5, 3) with the walkable side below it
  // (walls run with the walkable side on the left: right to left here), hides the end,
  // C and B; A stays in view.
  set_walls({WallEdge{{5, 3}, {1, 3}}});
  p = entity_path_lookahead(e);
  EXPECT_EQ(p.x, 2.0f);
  EXPECT_EQ(p.y, 0.0f);

  // The box counts: a wall that the centre's line misses but the box meets still blocks.
  set_walls({WallEdge{{2.2f, -10}, {2.2f, 10}}});  // walkable side x < 2.2
  Entity* f = make_entity(0, 0, 0.5f);
  f->path = &path_;
  p = entity_path_lookahead(f);
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);

  // Seen from its other side a wall never blocks.
  set_walls({WallEdge{{1, 3}, {5, 3}}});
  p = entity_path_lookahead(e);
  EXPECT_EQ(p.x, 6.0f);
  EXPECT_EQ(p.y, 6.0f);
}

TEST_F(LookaheadTest, ScriptFollowsThePathAroundAWall) {
  make_path();
  set_walls({WallEdge{{5, 3}, {1, 3}}});
  lua_State* L = new_state();
  // The same points in a path made as the path search makes one, handed to the script.
  Path* path = static_cast<Path*>(std::calloc(1, sizeof(Path)));
  for (int k = 2; k >= 0; --k) {
    PathPoint* point = static_cast<PathPoint*>(std::calloc(1, sizeof(PathPoint)));
    point->point = &points_[k];
    point->next = path->head;
    if (path->head) path->head->previous = point;
    if (!path->tail) path->tail = point;
    path->head = point;
  }
  path->end = path_.end;
  ASSERT_TRUE(ScenePath_Adopt(path));
  lua_pushlightuserdata(L, path);
  lua_setglobal(L, "p");
  run(L,
      "e = Entity_Create(1, 0, 0, 0, 1, 0, 0.25)\n"
      "Entity_Path_Set(e, p)\n"
      "local x, y = Entity_Path_Get_XY(e)\n"
      "assert(x == 2 and y == 0, x .. ',' .. y)\n");
}

bool same_point(Vec2 a, Vec2 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Followers walking real paths on grid floors with holes, and teleported now and then so
// that what the look-ahead kept from earlier frames goes stale: every frame's point is
// the plain walk's (every edge, every point), bit for bit.
TEST_F(LookaheadTest, FollowersSeeWhatThePlainWalkSees) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3; ++round) {
    SceneEntities_Reset();
    SceneCollision_Reset();
    const int side = 20 + 8 * round;
    std::set<std::pair<int, int>> holes;
    std::uniform_int_distribution<int> cell(0, side - 1), width(1, 4);
    for (int k = 0; k < side * side / 10; ++k) {
      int c = cell(rng), r = cell(rng), w = width(rng);
      for (int d = 0; d < w; ++d) holes.insert(k % 2 ? std::make_pair(c + d, r) : std::make_pair(c, r + d));
    }
    const float size = round == 2 ? 0.7f : 1.0f;  // cells of 0.7: edges off the float grid
    const std::string file = (std::filesystem::temp_directory_path() / "stoat_lookahead_floor.stl").string();
    ASSERT_TRUE(stl_write_file(file, stl_grid_floor(side, side, size, [&](int c, int r) {
                                 return !holes.count({c, r});
                               })));
    ASSERT_EQ(scene_map_load(file.c_str()), 1);
    std::filesystem::remove(file);
    ASSERT_GT(scene_map.wall_edge_count, 100);

    std::uniform_real_distribution<float> coordinate(0.0f, side * size);
    std::vector<Entity*> followers;
    std::vector<Path*> paths;
    while (followers.size() < 20) {
      const Vec2 a{coordinate(rng), coordinate(rng)}, b{coordinate(rng), coordinate(rng)};
      NavNode* from = nav_find_node(&a);
      NavNode* to = nav_find_node(&b);
      Path* path = from && to ? nav_find_path(from, to) : nullptr;
      if (!path) continue;
      paths.push_back(path);
      const float half = std::uniform_real_distribution<float>(0.0f, 0.45f)(rng) * size;
      Entity* e = make_entity(from->centroid.x, from->centroid.y, half, 0,
                              0.1f + 0.05f * float(followers.size() % 4));
      e->path = path;
      followers.push_back(e);
    }
    std::uniform_real_distribution<float> scale(0.5f, 4.0f);
    for (int frame = 0; frame < 200; ++frame) {
      scene_time_scale = scale(rng);
      for (size_t k = 0; k < followers.size(); ++k) {
        Entity* e = followers[k];
        if ((frame + int(k)) % 97 == 0) {
          // Anywhere, on the floor or off it: stale hints, points newly hidden or shown.
          e->body->position = Vec2{coordinate(rng), coordinate(rng)};
          if (k % 3 == 0) e->path = paths[(k + size_t(frame)) % paths.size()];
        }
        const Vec2 point = entity_path_lookahead(e);
        const Vec2 expected = oracle::path_lookahead(e);
        ASSERT_TRUE(same_point(point, expected))
            << "round " << round << " frame " << frame << " follower " << k << ": " << point.x << ", "
            << point.y << " against " << expected.x << ", " << expected.y;
        entity_step_towards(e, &point, 1.0f, -1.0f);
      }
      scene_step_bodies();
    }
    for (Entity* e : followers) e->path = nullptr;
    for (Path* path : paths) path_destroy(path);
  }
}

}  // namespace
