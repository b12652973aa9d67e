// The skinning pool and the lane loops (SSE2, AVX) against the single-instance loop on one thread: the same
// bytes for random scenes at several thread counts, repeated passes, stop and restart, and a clean exit with
// the workers running.
#include "render/skin_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "render/skinning.h"
#include "skin_fixture.h"

namespace {

// Three models and 61 instances in runs of one model (groups of the pass and lone ones),
// with random slots: counts 0 to 3, ignored, interpolated, and poses too few for every
// joint now and then, so that instances of one model differ in their active slots. A
// uniform scene gives every instance two plain slots, so that whole runs of one model fill
// the lanes of the lane loops (4 and 8 instances at once, the last group partly).
struct PoolScene {
  std::vector<std::unique_ptr<SkinModel>> models;
  std::vector<VramInstance> instances;
  std::vector<std::vector<InstanceAnimation>> slots;
  std::vector<Animation> short_animations;
  uint32_t vertices = 0;

  explicit PoolScene(uint32_t seed, bool uniform = false) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1, 1), frac(0, 1);
    auto quat = [&] {
      Quat q{unit(rng), unit(rng), unit(rng), unit(rng)};
      float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
      return Quat{q.x / n, q.y / n, q.z / n, q.w / n};
    };
    const uint32_t frames = 3;
    for (int i = 0; i < 3; ++i) {
      auto m = std::make_unique<SkinModel>();
      const uint32_t joints = 2 + rng() % 40, count = 50 + rng() % 700;
      for (uint32_t v = 0; v < count; ++v) {
        m->positions.push_back(Vec3{2 * unit(rng), 2 * unit(rng), 2 * unit(rng)});
        for (int k = 0; k < 4; ++k) {
          m->weights.push_back(uint8_t(rng() % 3 ? rng() % 128 : rng()));
          m->indexes.push_back(uint8_t(rng() % joints));
        }
      }
      for (uint32_t j = 0; j < joints; ++j)
        m->joints.push_back(pose(Vec3{unit(rng), unit(rng), unit(rng)}, quat()));
      for (uint32_t f = 0; f < frames * joints; ++f)
        m->frames.push_back(pose(Vec3{unit(rng), unit(rng), unit(rng)}, quat()));
      m->anims = {IqmAnim{0, 0, frames, 30, 0}};
      m->bind(joints);
      models.push_back(std::move(m));
    }
    short_animations.resize(models.size());
    for (size_t i = 0; i < models.size(); ++i) {
      short_animations[i] = models[i]->animation;
      short_animations[i].pose_count = 1;
    }
    const uint32_t count = 61;
    instances.resize(count);
    slots.resize(count);
    size_t model = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (rng() % 9 == 0) model = rng() % models.size();
      SkinModel& m = *models[model];
      const uint32_t joints = m.model.joint_count;
      const uint32_t slot_count = uniform || rng() % 8 != 0 ? 2 : rng() % 4;
      for (uint32_t s = 0; s < slot_count; ++s) {
        uint8_t flags = 0;
        if (rng() % 2) flags |= ANIM_INTERPOLATE;
        if (!uniform && rng() % 7 == 0) flags |= ANIM_IGNORE;
        PoseTransform* a = &m.frames[(rng() % frames) * joints];
        PoseTransform* b = &m.frames[(rng() % frames) * joints];
        Animation* animation = !uniform && rng() % 11 == 0 ? &short_animations[model] : &m.animation;
        slots[i].push_back(bound_slot(animation, flags, frac(rng), a, b));
      }
      VramInstance& instance = instances[i];
      Quat q = quat();
      quat_to_mat4(&q, &instance.transform);
      for (int c = 12; c < 15; ++c) instance.transform.m[c] = 5 * unit(rng);
      instance.model = &m.model;
      instance.slot_count = slot_count;
      instance.slots = slots[i].data();
      vertices += m.model.vertex_count;
    }
  }

  // One pass into a fresh output of `bytes` (filled with a marker first); returns the
  // whole output, marker tail included.
  template <typename Pass>
  std::vector<uint8_t> skin(uint32_t bytes, Pass pass) {
    std::vector<uint8_t> out(bytes + 64, 0xA5);
    EXPECT_EQ(pass(&instances.front(), &instances.back(), out.data(), bytes), bytes);
    return out;
  }
};

class SkinPool : public ::testing::Test {
 protected:
  void TearDown() override {
    Skin_Allow_Avx(true);
    Skin_Allow_Lanes(true);
    SkinPool_Configure(0, SKIN_POOL_MIN_VERTICES);
  }
};

// The vertex loops a pass can take for several instances of one model. Each test below
// names the loop it ran; the AVX one is skipped by name on a processor without AVX
// rather than passing on the SSE2 loop.
struct SkinLoop {
  const char* name;
  bool lanes, avx;
};
void PrintTo(const SkinLoop& loop, std::ostream* out) { *out << loop.name; }
const SkinLoop SKIN_LOOPS[] = {{"scalar", false, false}, {"SSE2", true, false}, {"AVX", true, true}};

class SkinPoolLoop : public SkinPool, public ::testing::WithParamInterface<SkinLoop> {};

// Each loop, on the calling thread and on the pool at every thread count, gives the bytes
// of the single-instance loop on one thread, for whole outputs and for one cut inside an
// instance.
TEST_P(SkinPoolLoop, EveryThreadCountGivesTheBytesOfTheScalarLoop) {
  const SkinLoop loop = GetParam();
  Skin_Allow_Avx(loop.avx);
  Skin_Allow_Lanes(loop.lanes);
  if (loop.avx && !Skin_Uses_Avx()) GTEST_SKIP() << "AVX loop not run: this processor has no AVX";
  ASSERT_EQ(Skin_Uses_Avx(), loop.avx ? 1 : 0);
  RecordProperty("skinning_loop", loop.name);
  std::printf("skinning loop: %s\n", loop.name);
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    PoolScene scene(seed, seed == 4);
    for (uint32_t bytes : {12 * scene.vertices, 12 * (scene.vertices - 7)}) {
      SCOPED_TRACE(testing::Message() << loop.name << " loop, seed " << seed << " bytes " << bytes);
      Skin_Allow_Avx(false);
      Skin_Allow_Lanes(false);
      const std::vector<uint8_t> want = scene.skin(bytes, Skin_Instances);
      Skin_Allow_Avx(loop.avx);
      Skin_Allow_Lanes(loop.lanes);
      EXPECT_EQ(scene.skin(bytes, Skin_Instances), want);
      for (uint32_t threads : {1u, 2u, 3u, 8u}) {
        SkinPool_Configure(threads, 0);
        // Several passes on the same workers: a pass must not see the previous one.
        for (int pass = 0; pass < 3; ++pass)
          ASSERT_EQ(scene.skin(bytes, SkinPool_Skin), want) << threads << " threads, pass " << pass;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SkinPool, SkinPoolLoop, ::testing::ValuesIn(SKIN_LOOPS),
                         [](const ::testing::TestParamInfo<SkinLoop>& info) {
                           return std::string(info.param.name);
                         });

// Stopping joins the workers; the next pass starts them again, also after Render_Reset.
TEST_F(SkinPool, StopAndRestart) {
  PoolScene scene(7);
  const uint32_t bytes = 12 * scene.vertices;
  const std::vector<uint8_t> want = scene.skin(bytes, Skin_Instances);
  SkinPool_Configure(4, 0);
  EXPECT_EQ(SkinPool_Size(), 4u);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(scene.skin(bytes, SkinPool_Skin), want);
    SkinPool_Stop();
  }
  EXPECT_EQ(scene.skin(bytes, SkinPool_Skin), want);
  reset_instances();  // Render_Reset with the workers running
  EXPECT_EQ(scene.skin(bytes, SkinPool_Skin), want);
  const uint32_t fallback = SkinPool_Default_Size();
  EXPECT_GE(fallback, 1u);
  EXPECT_LE(fallback, SKIN_POOL_MAX);
}

// The process leaves with the workers asleep: their threads are joined on the way out.
TEST_F(SkinPool, ExitWithRunningWorkers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PoolScene scene(9);
        SkinPool_Configure(4, 0);
        scene.skin(12 * scene.vertices, SkinPool_Skin);
        std::exit(3);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
