// Map loading, node search and path search on grid floors with holes: the runtime's
// indexed versions at 10,000 and 100,000 triangles, and side by side with the plain
// quadratic algorithms on a 5,000-triangle floor; and the load of a degenerate fan.
#include "nav/nav.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nav/nav_internal.h"
#include "nav/nav_literal.h"
#include "stl_writer.h"

namespace {

// A square grid of unit cells with 3x3 holes every 8 cells, about `triangles` triangles.
struct Floor {
  int side;
  std::string path;
  int32_t triangles;
};

bool walkable(int c, int r) { return !(c % 8 >= 3 && c % 8 <= 5 && r % 8 >= 3 && r % 8 <= 5); }

const Floor& floor_of(int triangles) {
  static std::map<int, Floor> floors;
  static std::filesystem::path dir;
  auto it = floors.find(triangles);
  if (it != floors.end()) return it->second;
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "stoat-bench-nav-XXXXXX").string();
    if (mkdtemp(pattern.data())) dir = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
  }
  const int side = static_cast<int>(std::lround(std::sqrt(triangles / 2.0 / (1.0 - 9.0 / 64.0))));
  const std::vector<StlTriangle> t = stl_grid_floor(side, side, 1.0f, walkable);
  Floor f{side, (dir / ("floor" + std::to_string(triangles) + ".stl")).string(),
          static_cast<int32_t>(t.size())};
  stl_write_file(f.path, t);
  return floors.emplace(triangles, f).first->second;
}

bool load(benchmark::State& state, const Floor& f) {
  if (scene_map_load(f.path.c_str())) return true;
  state.SkipWithError("cannot load the floor");
  return false;
}

// Random start and goal nodes on opposite sides of the floor.
std::vector<std::pair<NavNode*, NavNode*>> crossings(const Floor& f, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> y(0.1f, static_cast<float>(f.side) - 0.1f);
  std::vector<std::pair<NavNode*, NavNode*>> out;
  while (static_cast<int>(out.size()) < count) {
    const Vec2 a{0.3f, y(rng)}, b{static_cast<float>(f.side) - 0.3f, y(rng)};
    NavNode* s = nav_find_node(&a);
    NavNode* g = nav_find_node(&b);
    if (s && g) out.emplace_back(s, g);
  }
  return out;
}

std::vector<Vec2> probes(const Floor& f, int count) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, static_cast<float>(f.side) + 1.0f);
  std::vector<Vec2> out;
  for (int i = 0; i < count; ++i) out.push_back(Vec2{u(rng), u(rng)});
  return out;
}

void BM_MapLoad(benchmark::State& state) {
  SceneMap_Reset();
  const Floor& f = floor_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!load(state, f)) return;
    state.PauseTiming();
    SceneMap_Reset();
    state.ResumeTiming();
  }
  state.counters["triangles"] = f.triangles;
}
BENCHMARK(BM_MapLoad)->Arg(5000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A bad export: 40,000 facets on one edge (2 MB). Linking them pairwise would take
// billions of links; the load refuses the floor in time linear in the file.
void BM_MapLoadSharedEdgeFan(benchmark::State& state) {
  SceneMap_Reset();
  const int n = static_cast<int>(state.range(0));
  std::vector<StlTriangle> fan;
  for (int k = 0; k < n; ++k)
    fan.push_back(StlTriangle{{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0.5f + 0.001f * k, 1.0f + 0.002f * k, 0}}});
  static char path[] = "/tmp/stoat-bench-fan-XXXXXX";  // one file, so the reason is said once
  static const bool written = [&] {
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::atexit([] { std::remove(path); });
    return stl_write_file(path, fan);
  }();
  if (!written) {
    state.SkipWithError("cannot write the floor");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(scene_map_load(path));
  state.counters["triangles"] = n;
}
BENCHMARK(BM_MapLoadSharedEdgeFan)->Arg(40000)->Unit(benchmark::kMillisecond);

// The same with the caches flushed before each load, as when a game loads its next level
// after other work: a small map then gains nothing from fitting in cache.
void BM_MapLoadCold(benchmark::State& state) {
  SceneMap_Reset();
  const Floor& f = floor_of(static_cast<int>(state.range(0)));
  std::vector<char> flush(size_t{64} << 20);
  for (auto _ : state) {
    state.PauseTiming();
    SceneMap_Reset();
    for (size_t i = 0; i < flush.size(); i += 64) flush[i] = static_cast<char>(flush[i] + 1);
    benchmark::ClobberMemory();
    state.ResumeTiming();
    if (!load(state, f)) return;
  }
  state.counters["triangles"] = f.triangles;
  SceneMap_Reset();
}
BENCHMARK(BM_MapLoadCold)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reading the file, the open-list boundary edges and the all-pairs graph.
void BM_MapLoadLiteral(benchmark::State& state) {
  const Floor& f = floor_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int32_t count = 0;
    float* triangles = nullptr;
    stl_read_triangles(f.path.c_str(), &count, &triangles);
    std::vector<WallEdge> edges = literal::boundary_edges(triangles, count);
    Vec2* flat = triangles_to_2d(triangles, count);
    std::vector<std::vector<int32_t>> links = literal::graph_links(flat, count);
    benchmark::DoNotOptimize(edges.data());
    benchmark::DoNotOptimize(links.data());
    std::free(flat);
    std::free(triangles);
  }
  state.counters["triangles"] = f.triangles;
}
BENCHMARK(BM_MapLoadLiteral)->Arg(5000)->Unit(benchmark::kMillisecond);

// 10,000 node searches per iteration.
void BM_NodeSearch(benchmark::State& state) {
  SceneMap_Reset();
  const Floor& f = floor_of(static_cast<int>(state.range(0)));
  if (!load(state, f)) return;
  const std::vector<Vec2> points = probes(f, 10000);
  for (auto _ : state)
    for (const Vec2& p : points) benchmark::DoNotOptimize(nav_find_node(&p));
  state.counters["triangles"] = f.triangles;
  SceneMap_Reset();
}
BENCHMARK(BM_NodeSearch)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_NodeSearchLiteral(benchmark::State& state) {
  SceneMap_Reset();
  const Floor& f = floor_of(static_cast<int>(state.range(0)));
  if (!load(state, f)) return;
  const std::vector<Vec2> points = probes(f, 10000);
  for (auto _ : state)
    for (const Vec2& p : points)
      benchmark::DoNotOptimize(literal::find_node(scene_map.triangles, scene_map.triangle_count, p));
  state.counters["triangles"] = f.triangles;
  SceneMap_Reset();
}
BENCHMARK(BM_NodeSearchLiteral)->Arg(5000)->Unit(benchmark::kMillisecond);

// 1,000 paths across the floor per iteration (100 on the small floor, to compare with the
// plain search below).
void BM_PathFind(benchmark::State& state) {
  SceneMap_Reset();
  const Floor& f = floor_of(static_cast<int>(state.range(0)));
  if (!load(state, f)) return;
  const auto queries = crossings(f, static_cast<int>(state.range(1)), 11);
  for (auto _ : state) {
    for (const auto& q : queries) {
      Path* p = nav_find_path(q.first, q.second);
      benchmark::DoNotOptimize(p);
      path_destroy(p);
    }
  }
  state.counters["triangles"] = f.triangles;
  SceneMap_Reset();
}
BENCHMARK(BM_PathFind)->Args({5000, 100})->Args({100000, 1000})->Unit(benchmark::kMillisecond);

// The crossing queries timed one by one: the median and the smallest time per query,
// in microseconds (the figures a frame budget cares about).
void BM_PathFindPerQuery(benchmark::State& state) {
  SceneMap_Reset();
  const Floor& f = floor_of(static_cast<int>(state.range(0)));
  if (!load(state, f)) return;
  const auto queries = crossings(f, static_cast<int>(state.range(1)), 11);
  // The first query on a map makes what the search keeps for it.
  path_destroy(nav_find_path(queries[0].first, queries[0].second));
  nav::search_counters = nav::SearchCounters{};
  using Clock = std::chrono::steady_clock;
  std::vector<double> times;
  for (auto _ : state) {
    times.clear();
    for (const auto& q : queries) {
      const auto t0 = Clock::now();
      Path* p = nav_find_path(q.first, q.second);
      const auto t1 = Clock::now();
      benchmark::DoNotOptimize(p);
      path_destroy(p);
      times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  std::sort(times.begin(), times.end());
  const nav::SearchCounters c = nav::search_counters;
  const double n = static_cast<double>(queries.size() * state.iterations());
  state.counters["expanded"] = static_cast<double>(c.expansions) / n;
  state.counters["median_us"] = times[times.size() / 2];
  state.counters["min_us"] = times.front();
  state.counters["triangles"] = f.triangles;
  SceneMap_Reset();
}
BENCHMARK(BM_PathFindPerQuery)->Args({5000, 100})->Args({100000, 1000})->Unit(benchmark::kMillisecond);

void BM_PathFindLiteral(benchmark::State& state) {
  SceneMap_Reset();
  const Floor& f = floor_of(static_cast<int>(state.range(0)));
  if (!load(state, f)) return;
  const auto queries = crossings(f, static_cast<int>(state.range(1)), 11);
  for (auto _ : state)
    for (const auto& q : queries) benchmark::DoNotOptimize(literal::find_path(q.first, q.second).data());
  state.counters["triangles"] = f.triangles;
  SceneMap_Reset();
}
BENCHMARK(BM_PathFindLiteral)->Args({5000, 100})->Unit(benchmark::kMillisecond);

// Every query timed on its own, both ways, on the 5,000-triangle floor: the smallest
// and the median ratio of plain to indexed time.
void BM_PathSpeedupPerQuery(benchmark::State& state) {
  SceneMap_Reset();
  const Floor& f = floor_of(5000);
  if (!load(state, f)) return;
  const auto queries = crossings(f, 100, 23);
  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  for (auto _ : state) {
    ratios.clear();
    for (const auto& q : queries) {
      double fast = 1e30, plain = 1e30;
      for (int rep = 0; rep < 20; ++rep) {
        const auto t0 = Clock::now();
        Path* p = nav_find_path(q.first, q.second);
        const auto t1 = Clock::now();
        path_destroy(p);
        fast = std::min(fast, std::chrono::duration<double>(t1 - t0).count());
      }
      for (int rep = 0; rep < 2; ++rep) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(literal::find_path(q.first, q.second).data());
        const auto t1 = Clock::now();
        plain = std::min(plain, std::chrono::duration<double>(t1 - t0).count());
      }
      ratios.push_back(plain / fast);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["min_speedup"] = ratios.front();
  state.counters["median_speedup"] = ratios[ratios.size() / 2];
  SceneMap_Reset();
}
BENCHMARK(BM_PathSpeedupPerQuery)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
