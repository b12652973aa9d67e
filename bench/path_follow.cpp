// CPU time of path following at crowd scale: 200 entities on a 20,000-triangle floor with
// 3 x 3 pillars every 8 cells, each frame doing what a script's hook does (the farthest
// point of its path in plain view, then one step towards it, stopping on arrival), then
// the collision pass. The plain look-ahead (every edge, every point) runs beside it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "nav/nav.h"
#include "scene/collision.h"
#include "scene/entity.h"
#include "stl_writer.h"
#include "support/collision_oracle.h"

namespace {

constexpr int SIDE = 108;  // 2 x 108^2 x (1 - 9/64) ~ 20,000 triangles
constexpr int FOLLOWERS = 200;
// Followers go back to their start after this many frames, so that every measured frame
// is one of walking.
constexpr int LEG_FRAMES = 400;

bool walkable(int c, int r) { return !(c % 8 >= 3 && c % 8 <= 5 && r % 8 >= 3 && r % 8 <= 5); }

struct Start {
  Vec2 position, displacement;
  float angle, move_input, turn_input;
};

struct Crowd {
  bool ready = false;
  std::string error;
  std::vector<Entity*> followers;
  std::vector<Start> start;
  int frame = 0;
};

void save(Crowd* c) {
  c->start.clear();
  for (Entity* e : c->followers)
    c->start.push_back({e->body->position, e->body->displacement, e->angle, e->move_input, e->turn_input});
}

void restore(Crowd* c) {
  for (size_t k = 0; k < c->followers.size(); ++k) {
    Entity* e = c->followers[k];
    const Start& s = c->start[k];
    e->body->position = s.position;
    e->body->displacement = s.displacement;
    e->angle = s.angle;
    e->move_input = s.move_input;
    e->turn_input = s.turn_input;
  }
  c->frame = 0;
}

// Built afresh for every run: other benchmarks of this program replace the map and the
// entities.
Crowd& crowd() {
  static Crowd c;
  c = Crowd{};
  const std::string path = (std::filesystem::temp_directory_path() / "stoat-bench-path-follow.stl").string();
  if (!stl_write_file(path, stl_grid_floor(SIDE, SIDE, 1.0f, walkable)) || !scene_map_load(path.c_str())) {
    c.error = "cannot write or load the floor";
    return c;
  }
  std::filesystem::remove(path);
  if (scene_map.triangle_count < 19000 || scene_map.triangle_count > 21000) {
    c.error = "the floor has " + std::to_string(scene_map.triangle_count) + " triangles, not about 20,000";
    return c;
  }
  scene_time_scale = 1.0f;
  SceneEntities_Reset();
  SceneCollision_Reset();
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coordinate(0.5f, SIDE - 0.5f);
  while (static_cast<int>(c.followers.size()) < FOLLOWERS) {
    // Start and goal far apart, so that the walk lasts past the leg.
    const Vec2 a{coordinate(rng), coordinate(rng)}, b{coordinate(rng), coordinate(rng)};
    if (std::hypot(a.x - b.x, a.y - b.y) < SIDE / 2) continue;
    NavNode* from = nav_find_node(&a);
    NavNode* to = nav_find_node(&b);
    if (!from || !to) continue;
    Path* p = nav_find_path(from, to);
    if (!p) continue;
    EntitySpec desc{};
    desc.id = static_cast<int32_t>(c.followers.size());
    desc.position = from->centroid;
    desc.speed = 0.15f;
    desc.turn_rate = 10.0f;
    desc.size = 0.3f;
    desc.instance_scale = 1.0f;
    Entity* e = entity_create(&desc);
    if (!e) {
      c.error = "cannot create an entity";
      return c;
    }
    e->path = p;
    c.followers.push_back(e);
  }
  save(&c);
  c.ready = true;
  return c;
}

// The reference's path-following loop: Entity_Path_Get_XY, then Entity_Goto_EXT towards the point, and
// Entity_Movement(e, 0, 0) on arrival.
void follow(Entity* e, Vec2 (*lookahead)(const Entity*)) {
  Vec2 point = lookahead(e);
  if (entity_step_towards(e, &point, 1.0f, -1.0f)) {
    e->move_input = 0.0f;
    e->turn_input = 0.0f;
    entity_apply_motion(e);
  }
}

void run(benchmark::State& state, Vec2 (*lookahead)(const Entity*), bool collide) {
  Crowd& c = crowd();
  if (!c.ready) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  restore(&c);
  collision_counters = CollisionCounters{};
  for (auto _ : state) {
    if (c.frame == LEG_FRAMES) {
      state.PauseTiming();
      restore(&c);
      state.ResumeTiming();
    }
    for (Entity* e : c.followers) follow(e, lookahead);
    if (collide) scene_step_bodies();
    ++c.frame;
    benchmark::ClobberMemory();
  }
  const double calls = static_cast<double>(state.iterations()) * FOLLOWERS;
  if (!collide && lookahead == entity_path_lookahead) {
    // Every wall test of the frame is one of the look-ahead (or of an arrival's sweep).
    state.counters["wall_tests_per_call"] = static_cast<double>(collision_counters.edge_tests) / calls;
    state.counters["sweeps_per_call"] = static_cast<double>(collision_counters.wall_sweeps) / calls;
  }
  state.counters["followers"] = FOLLOWERS;
  state.counters["triangles"] = scene_map.triangle_count;
  state.counters["wall_edges"] = scene_map.wall_edge_count;
  // Seconds per follower per frame.
  state.counters["per_follower"] = benchmark::Counter(
      double(state.iterations()) * FOLLOWERS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PathFollow(benchmark::State& state) { run(state, entity_path_lookahead, false); }
void BM_PathFollowWithCollision(benchmark::State& state) { run(state, entity_path_lookahead, true); }
void BM_PathFollowLiteral(benchmark::State& state) { run(state, oracle::path_lookahead, false); }

}  // namespace

BENCHMARK(BM_PathFollow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathFollowWithCollision)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathFollowLiteral)->Unit(benchmark::kMillisecond);
