// CPU time of one scene_step_bodies: 500 moving entities on a 100 x 100 floor whose
// boundary gives 5,000 wall edges (the outline and 1,150 one-cell pillars). The indexed
// passes and the plain loops (every edge, every ordered pair) run from the same state;
// then bodies with bad sizes, still bodies and crowds created on one spot.
#include "scene/collision.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nav/nav.h"
#include "scene/entity.h"
#include "scene/trigger.h"
#include "stl_writer.h"
#include "support/collision_oracle.h"

namespace {

constexpr int GRID = 100;
constexpr int PILLARS = 1150;
constexpr int ENTITIES = 500;

struct BodyState {
  Vec2 position, displacement;
};

struct Scene {
  bool ready = false;
  std::string error;
  std::vector<BodyState> start;
  uint32_t generation = 0;
};

void save(std::vector<BodyState>* out) {
  out->clear();
  for (EntityBody* b = scene_entities.body_head; b; b = b->next)
    out->push_back({b->position, b->displacement});
}
void restore(const std::vector<BodyState>& state) {
  size_t k = 0;
  for (EntityBody* b = scene_entities.body_head; b; b = b->next, ++k) {
    b->position = state[k].position;
    b->displacement = state[k].displacement;
  }
}

Scene& scene() {
  static Scene s;
  // Another benchmark of this program may have replaced the map or the entities.
  if (s.ready && s.generation == scene_map.generation) return s;
  if (!s.error.empty()) return s;
  std::mt19937 rng(5);
  // Pillars on odd cells only, so no two share an edge and each keeps its four walls.
  std::vector<std::pair<int, int>> sites;
  for (int r = 1; r < GRID - 1; r += 2)
    for (int c = 1; c < GRID - 1; c += 2) sites.emplace_back(c, r);
  std::shuffle(sites.begin(), sites.end(), rng);
  std::set<std::pair<int, int>> pillars(sites.begin(), sites.begin() + PILLARS);
  auto triangles = stl_grid_floor(GRID, GRID, 1.0f, [&](int c, int r) { return !pillars.count({c, r}); });
  std::string path = (std::filesystem::temp_directory_path() / "stoat-bench-collision.stl").string();
  if (!stl_write_file(path, triangles) || !scene_map_load(path.c_str())) {
    s.error = "cannot write or load the floor";
    return s;
  }
  std::filesystem::remove(path);
  if (scene_map.wall_edge_count != 5000) {
    s.error = "the floor has " + std::to_string(scene_map.wall_edge_count) + " wall edges, not 5000";
    return s;
  }

  scene_time_scale = 1.0f;
  SceneEntities_Reset();
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
  std::uniform_int_distribution<int> cell(0, GRID - 1);
  for (int k = 0; k < ENTITIES;) {
    int c = cell(rng), r = cell(rng);
    if (pillars.count({c, r})) continue;
    EntitySpec desc{};
    desc.id = k;
    desc.position = Vec2{c + 0.5f, r + 0.5f};
    desc.angle = angle(rng);
    desc.speed = 0.15f;
    desc.size = 0.3f;
    desc.instance_scale = 1.0f;
    Entity* e = entity_create(&desc);
    e->move_input = 1.0f;
    entity_apply_motion(e);
    ++k;
  }
  // A few frames first, so that some bodies are already against walls and each other.
  for (int frame = 0; frame < 30; ++frame) scene_step_bodies();
  save(&s.start);
  s.generation = scene_map.generation;
  s.ready = true;
  return s;
}

void run_frames(benchmark::State& state, void (*step)()) {
  Scene& s = scene();
  if (!s.ready) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state) {
    restore(s.start);
    step();
    benchmark::ClobberMemory();
  }
  state.counters["entities"] = ENTITIES;
  state.counters["wall_edges"] = scene_map.wall_edge_count;
}

void BM_SceneStepBodies(benchmark::State& state) { run_frames(state, scene_step_bodies); }
void BM_SceneStepBodiesLiteral(benchmark::State& state) {
  run_frames(state, [] { oracle::step_bodies(); });
}

// 50 walking entities on the same floor: all of half size 0.3 (argument 0), or every
// other one of half size -0.2 (1), not a number (2) or 1e30 (3).
void BM_BadSizes(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ready) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const float sizes[] = {0.3f, -0.2f, NAN, 1e30f};
  const float bad = sizes[state.range(0)];
  SceneEntities_Reset();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
  std::vector<BodyState> start;
  for (size_t k = 0; k < 50; ++k) {
    EntitySpec desc{};
    desc.position = s.start[k * 10].position;  // places on the floor, off the pillars
    desc.angle = angle(rng);
    desc.speed = 0.15f;
    desc.size = k % 2 ? 0.3f : bad;
    desc.instance_scale = 1.0f;
    Entity* e = entity_create(&desc);
    e->move_input = 1.0f;
    entity_apply_motion(e);
  }
  save(&start);
  for (auto _ : state) {
    restore(start);
    scene_step_bodies();
    benchmark::ClobberMemory();
  }
  state.counters["wall_edges"] = scene_map.wall_edge_count;
  s.ready = false;  // the shared scene's entities are gone
  s.start.clear();
}

// 10,000 entities that stand still (no displacement) on the same floor, a body on every
// free cell of a third of the floor, apart from each other.
void BM_StillBodies(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ready) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  SceneEntities_Reset();
  int made = 0;
  for (int k = 0; made < 10000 && k < 4 * GRID * GRID; ++k) {
    const float x = 0.25f + 0.5f * float(k % (2 * GRID)), y = 0.25f + 0.5f * float(k / (2 * GRID));
    EntitySpec desc{};
    desc.position = Vec2{x, y};
    desc.size = 0.2f;
    desc.instance_scale = 1.0f;
    entity_create(&desc);
    ++made;
  }
  for (auto _ : state) {
    scene_step_bodies();
    benchmark::ClobberMemory();
  }
  state.counters["entities"] = made;
  s.ready = false;
  s.start.clear();
}

// Entities created on one spawn point of the same floor, each walking off at its own
// angle, timed from the third frame on (the first frame they share one centre exactly).
void BM_StackedCrowd(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ready) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const Vec2 spawn = s.start[0].position;
  SceneEntities_Reset();
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
  for (int64_t k = 0; k < state.range(0); ++k) {
    EntitySpec desc{};
    desc.position = spawn;
    desc.angle = angle(rng);
    desc.speed = 0.15f;
    desc.size = 0.3f;
    desc.instance_scale = 1.0f;
    Entity* e = entity_create(&desc);
    e->move_input = 1.0f;
    entity_apply_motion(e);
  }
  std::vector<BodyState> start;
  for (int frame = 0; frame < 2; ++frame) scene_step_bodies();
  save(&start);
  for (auto _ : state) {
    restore(start);
    scene_step_bodies();
    benchmark::ClobberMemory();
  }
  state.counters["entities"] = double(state.range(0));
  s.ready = false;
  s.start.clear();
}

}  // namespace

BENCHMARK(BM_SceneStepBodies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneStepBodiesLiteral)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BadSizes)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StillBodies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StackedCrowd)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackedCrowd)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
