// Skinning throughput into plain memory on one core: the literal per-vertex formula, a
// plain per-vertex loop of the same formula with its math inline, and the joint-first
// pass (SSE2 and AVX loops); then the wall time of the same pass spread over 1, 2, 4 and
// 8 threads of the skinning pool. The scene is 100 instances of a 2,400-vertex, 24-joint
// model with four influences per vertex and two interpolated slots.
#include "render/skinning.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "render/skin_pool.h"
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

// The plain loop a small engine would write: each slot's poses blended once per joint,
// then per vertex and influence the rest-relative rotation, the rotated offset, the pose
// translate and the weight, with every helper inline.
struct Pose {
  Vec3 p;
  Quat r;
};
inline Quat conj_mul(const Quat& a, const Quat& b) {
  const Quat c{-a.x, -a.y, -a.z, a.w};
  return Quat{c.w * b.x + c.x * b.w + c.y * b.z - c.z * b.y, c.w * b.y - c.x * b.z + c.y * b.w + c.z * b.x,
              c.w * b.z + c.x * b.y - c.y * b.x + c.z * b.w, c.w * b.w - c.x * b.x - c.y * b.y - c.z * b.z};
}
inline Vec3 rotate(const Quat& q, const Vec3& v) {
  const float ud2 = 2.0f * (q.x * v.x + q.y * v.y + q.z * v.z);
  const float k = q.w * q.w - (q.x * q.x + q.y * q.y + q.z * q.z);
  const float w2 = 2.0f * q.w;
  const Vec3 c{q.y * v.z - q.z * v.y, q.z * v.x - q.x * v.z, q.x * v.y - q.y * v.x};
  return Vec3{ud2 * q.x + k * v.x + w2 * c.x, ud2 * q.y + k * v.y + w2 * c.y, ud2 * q.z + k * v.z + w2 * c.z};
}

void BM_SkinPlainLoop(benchmark::State& state) {
  Instances s;
  if (!skins_whole(state, s)) return;
  const Model& m = s.scene.model;
  std::vector<Pose> poses(2 * m.joint_count);
  for (auto _ : state) {
    Vec3* out = s.out.data();
    for (const VramInstance& instance : s.instances) {
      for (uint32_t sl = 0; sl < 2; ++sl) {
        const InstanceAnimation& slot = instance.slots[sl];
        const float t = slot.blend;
        for (uint32_t j = 0; j < m.joint_count; ++j) {
          const PoseTransform& P = slot.frame_poses[j];
          const PoseTransform& N = slot.next_frame_poses[j];
          poses[sl * m.joint_count + j] = Pose{
              Vec3{P.translate.x + (N.translate.x - P.translate.x) * t,
                   P.translate.y + (N.translate.y - P.translate.y) * t,
                   P.translate.z + (N.translate.z - P.translate.z) * t},
              Quat{P.rotate.x + (N.rotate.x - P.rotate.x) * t, P.rotate.y + (N.rotate.y - P.rotate.y) * t,
                   P.rotate.z + (N.rotate.z - P.rotate.z) * t, P.rotate.w + (N.rotate.w - P.rotate.w) * t}};
        }
      }
      const float* tr = instance.transform.m;
      for (uint32_t v = 0; v < m.vertex_count; ++v) {
        Vec3 x = m.positions[v];
        const uint8_t* w = &m.blend_weights[4 * v];
        const uint8_t* idx = &m.blend_indexes[4 * v];
        for (uint32_t sl = 0; sl < 2; ++sl) {
          Vec3 sum{0, 0, 0};
          float total = 0;
          for (int k = 0; k < 4 && total < 1.0f; ++k) {
            const float wk = float(w[k]) / 255.0f;
            total += wk;
            const Pose& pose = poses[sl * m.joint_count + idx[k]];
            const PoseTransform& J = m.joints[idx[k]];
            const Vec3 d = rotate(conj_mul(J.rotate, pose.r),
                                  Vec3{x.x - J.translate.x, x.y - J.translate.y, x.z - J.translate.z});
            sum.x += wk * (d.x + pose.p.x);
            sum.y += wk * (d.y + pose.p.y);
            sum.z += wk * (d.z + pose.p.z);
          }
          x = sum;
        }
        *out++ = Vec3{tr[0] * x.x + tr[4] * x.y + tr[8] * x.z + tr[12],
                      tr[1] * x.x + tr[5] * x.y + tr[9] * x.z + tr[13],
                      tr[2] * x.x + tr[6] * x.y + tr[10] * x.z + tr[14]};
      }
    }
    benchmark::DoNotOptimize(s.out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(BM_SkinPlainLoop)->Unit(benchmark::kMillisecond);

// Argument: 0 keeps every instance in the single-instance SSE2 loop, 1 allows the 4-lane
// SSE2 loop, 2 also the AVX loop where the processor has it.
void BM_SkinFast(benchmark::State& state) {
  Skin_Allow_Lanes(state.range(0) >= 1);
  Skin_Allow_Avx(state.range(0) >= 2);
  state.SetLabel(Skin_Uses_Avx() ? "avx" : state.range(0) >= 1 ? "sse2 lanes" : "sse2 single");
  Instances s;
  if (skins_whole(state, s)) {
    for (auto _ : state) {
      Skin_Instances(&s.instances.front(), &s.instances.back(), s.out.data(), uint32_t(12 * s.out.size()));
      benchmark::DoNotOptimize(s.out.data());
      benchmark::ClobberMemory();
    }
    report(state);
  }
  Skin_Allow_Avx(true);
  Skin_Allow_Lanes(true);
}
BENCHMARK(BM_SkinFast)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Argument: the pool's thread count (the caller included). Wall time: the other threads'
// CPU time is not the caller's.
void BM_SkinPool(benchmark::State& state) {
  SkinPool_Configure(uint32_t(state.range(0)), 0);
  Instances s;
  if (skins_whole(state, s)) {
    for (auto _ : state) {
      SkinPool_Skin(&s.instances.front(), &s.instances.back(), s.out.data(), uint32_t(12 * s.out.size()));
      benchmark::DoNotOptimize(s.out.data());
      benchmark::ClobberMemory();
    }
    report(state);
  }
  SkinPool_Configure(0, SKIN_POOL_MIN_VERTICES);
}
BENCHMARK(BM_SkinPool)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
