// Skinning throughput into plain memory: the literal per-vertex formula against the
// joint-first SSE pass, on the same 100 instances of a 2,000-vertex model with four
// influences per vertex and two interpolated slots.
#include "render/skinning.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "skin_scene.h"

namespace {

struct Instances {
  SkinScene scene;
  std::vector<VramInstance> instances{SkinScene::INSTANCES};
  std::vector<InstanceAnimation> slots{2 * SkinScene::INSTANCES};
  std::vector<Vec3> out{SkinScene::INSTANCES * SkinScene::VERTICES};
  Instances() {
    for (uint32_t i = 0; i < SkinScene::INSTANCES; ++i) {
      scene.give_slots(&instances[i], &slots[2 * i], i);
      for (uint32_t s = 0; s < 2; ++s) InstanceAnimation_Advance(&slots[2 * i + s], 1.0f);
    }
  }
};

void report(benchmark::State& state) {
  state.counters["vertices_per_second"] = benchmark::Counter(
      double(state.iterations()) * SkinScene::INSTANCES * SkinScene::VERTICES, benchmark::Counter::kIsRate);
}

// A scene the fast pass does not skin whole would time less work than the figure claims.
bool skins_whole(benchmark::State& state, Instances& s) {
  const uint32_t bytes = uint32_t(12 * s.out.size());
  if (Skin_Instances(&s.instances.front(), &s.instances.back(), s.out.data(), bytes) == bytes) return true;
  state.SkipWithError("the skinning pass does not write every vertex of the scene");
  return false;
}

void BM_SkinLiteral(benchmark::State& state) {
  Instances s;
  if (!skins_whole(state, s)) return;
  const Model& m = s.scene.model;
  for (auto _ : state) {
    Vec3* out = s.out.data();
    for (const VramInstance& instance : s.instances) {
      const float* t = instance.transform.m;
      for (uint32_t v = 0; v < m.vertex_count; ++v) {
        Vec3 p = Vertex_Skin(&m.positions[v], &m.blend_weights[4 * v], &m.blend_indexes[4 * v], m.joints,
                             &instance);
        *out++ =
            Vec3{t[0] * p.x + t[4] * p.y + t[8] * p.z + t[12], t[1] * p.x + t[5] * p.y + t[9] * p.z + t[13],
                 t[2] * p.x + t[6] * p.y + t[10] * p.z + t[14]};
      }
    }
    benchmark::DoNotOptimize(s.out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(BM_SkinLiteral)->Unit(benchmark::kMillisecond);

void BM_SkinFast(benchmark::State& state) {
  Instances s;
  if (!skins_whole(state, s)) return;
  for (auto _ : state) {
    Skin_Instances(&s.instances.front(), &s.instances.back(), s.out.data(), uint32_t(12 * s.out.size()));
    benchmark::DoNotOptimize(s.out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(BM_SkinFast)->Unit(benchmark::kMillisecond);

}  // namespace
