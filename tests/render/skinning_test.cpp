// CPU skinning: hand-computed poses, the fast pass against the literal per-vertex
// formula on random data, and the per-frame update into real GL buffers.
#include "render/skinning.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "gl/gl.h"
#include "model/playback.h"
#include "render/skin_pool.h"
#include "skin_fixture.h"
#include "support/require_gl.h"

namespace {

// The formula as written, one vertex at a time: the oracle for the fast pass.
Vec3 literal_skin(const Vec3& rest, const uint8_t* weights, const uint8_t* indices,
                  const PoseTransform* joints, const VramInstance& instance) {
  Vec3 v = rest;
  for (uint32_t s = 0; s < instance.slot_count; ++s) {
    const InstanceAnimation& slot = instance.slots[s];
    if (int8_t(slot.flags) < 0 || !slot.animation) continue;
    Vec3 sum{0, 0, 0};
    float total = 0;
    float t = slot.blend;
    for (int k = 0; k < 4 && total < 1.0; ++k) {
      float w = weights[k] / 255.0f;
      total += w;
      int j = indices[k];
      const PoseTransform& P = slot.frame_poses[j];
      const PoseTransform& N = slot.next_frame_poses[j];
      const PoseTransform& J = joints[j];
      Vec4 r{P.rotate.x, P.rotate.y, P.rotate.z, P.rotate.w};
      Vec3 p = P.translate;
      if (slot.flags & ANIM_INTERPOLATE) {
        vec3_lerp(&p, &N.translate, &p, t);
        Vec4 n{N.rotate.x, N.rotate.y, N.rotate.z, N.rotate.w};
        vec4_lerp(&r, &n, &r, t);
      }
      Quat rq{r.x, r.y, r.z, r.w}, q;
      quat_conj_mul(&J.rotate, &rq, &q);
      Vec3 d, out;
      vec3_sub(&v, &J.translate, &d);
      quat_rotate_vec3(&q, &d, &out);
      vec3_add(&out, &p, &out);
      vec3_scale(&out, &out, w);
      vec3_add(&sum, &out, &sum);
    }
    v = sum;
  }
  return v;
}

Vec3 transform_point(const Mat4& m, Vec3 v) {
  return Vec3{m.m[0] * v.x + m.m[4] * v.y + m.m[8] * v.z + m.m[12],
              m.m[1] * v.x + m.m[5] * v.y + m.m[9] * v.z + m.m[13],
              m.m[2] * v.x + m.m[6] * v.y + m.m[10] * v.z + m.m[14]};
}

std::vector<Vec3> fast_skin(const VramInstance* first, const VramInstance* last, uint32_t vertices) {
  std::vector<Vec3> out(vertices + 1, Vec3{-7, -7, -7});
  uint32_t written = Skin_Instances(first, last, out.data(), 12 * vertices);
  EXPECT_EQ(written, 12 * vertices);
  EXPECT_EQ(out[vertices].x, -7.0f);  // nothing past the end
  out.pop_back();
  return out;
}

void expect_near(Vec3 got, Vec3 want, float tolerance = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// One instance of `m` with the given slots; skinned both ways and checked.
void expect_skin(SkinModel& m, std::vector<InstanceAnimation> slots, const std::vector<Vec3>& want,
                 const Mat4* transform = nullptr) {
  VramInstance instance{};
  mat4_identity(&instance.transform);
  if (transform) instance.transform = *transform;
  instance.model = &m.model;
  instance.slot_count = uint32_t(slots.size());
  instance.slots = slots.data();
  std::vector<Vec3> fast = fast_skin(&instance, &instance, m.model.vertex_count);
  for (uint32_t v = 0; v < m.model.vertex_count; ++v) {
    SCOPED_TRACE(v);
    expect_near(fast[v], want[v]);
    Vec3 ref = Vertex_Skin(&m.positions[v], &m.weights[4 * v], &m.indexes[4 * v], m.model.joints, &instance);
    expect_near(transform_point(instance.transform, ref), want[v]);
  }
}

}  // namespace

TEST(Skinning, OneJointOneSlot) {
  SkinModel m;
  m.positions = {{2, 0, 0}, {1, 0, 1}};
  m.weights = {255, 0, 0, 0, 255, 0, 0, 0};
  m.indexes = {0, 0, 0, 0, 0, 0, 0, 0};
  m.joints = {pose(Vec3{1, 0, 0})};
  m.frames = {pose(Vec3{1, 0, 0}, axis_angle(0, 0, 1, 90))};
  m.anims = {IqmAnim{0, 0, 1, 30, 0}};
  m.bind(1);
  PoseTransform* f = m.frames.data();
  // Turned a quarter about the joint, which stays where it was.
  expect_skin(m, {bound_slot(&m.animation, 0, 0, f, f)}, {{1, 1, 0}, {1, 0, 1}});
  Mat4 moved;
  mat4_identity(&moved);
  moved.m[12] = 10;
  moved.m[0] = 2;  // x doubled, then moved
  expect_skin(m, {bound_slot(&m.animation, 0, 0, f, f)}, {{12, 1, 0}, {12, 0, 1}}, &moved);
  // Zero weights collapse the vertex to the origin as soon as a slot is active.
  m.weights = {0, 0, 0, 0, 0, 0, 0, 0};
  expect_skin(m, {bound_slot(&m.animation, 0, 0, f, f)}, {{0, 0, 0}, {0, 0, 0}});
  // No active slot: the rest pose, moved by the transform.
  expect_skin(m, {}, {{14, 0, 0}, {12, 0, 1}}, &moved);
}

// Weights (128, 127, 0, 0) use two influences and stop: the third index is past the
// joints and would make the slot unusable if it were read.
TEST(Skinning, TwoJointsTwoInfluences) {
  ASSERT_GE(128 / 255.0f + 127 / 255.0f, 1.0f);
  SkinModel m;
  m.positions = {{0, 1, 1}, {0, 1, 1}};
  m.weights = {128, 127, 0, 0, 255, 0, 0, 0};
  m.indexes = {0, 1, 9, 9, 1, 9, 9, 9};
  m.joints = {pose(Vec3{0, 0, 0}), pose(Vec3{0, 0, 1}, Quat{0, 0, 0, 1}, 0)};
  m.frames = {pose(Vec3{0, 0, 0}), pose(Vec3{0, 0, 1}, axis_angle(1, 0, 0, 90), 0)};
  m.anims = {IqmAnim{0, 0, 1, 30, 0}};
  m.bind(2);
  const float w0 = 128 / 255.0f, w1 = 127 / 255.0f;
  PoseTransform* f = m.frames.data();
  // Joint 1 turns (0, 1, 0) about x onto (0, 0, 1) and adds (0, 0, 1).
  expect_skin(m, {bound_slot(&m.animation, 0, 0, f, f)}, {{0, w0, w0 + 2 * w1}, {0, 0, 2}});
}

// Slots apply in order, each to the result of the one before; an ignored slot adds
// nothing; interpolation blends translation and the quaternion without renormalising.
TEST(Skinning, LayeredIgnoredAndInterpolatedSlots) {
  SkinModel m;
  m.positions = {{1, 0, 0}};
  m.weights = {255, 0, 0, 0};
  m.indexes = {0, 0, 0, 0};
  m.joints = {pose(Vec3{0, 0, 0})};
  m.frames = {pose(Vec3{1, 0, 0}), pose(Vec3{0, 0, 0}, axis_angle(0, 0, 1, 90)), pose(Vec3{0, 0, 0}),
              pose(Vec3{2, 0, 0}, Quat{0, 0, 1, 0})};
  m.anims = {IqmAnim{0, 0, 4, 30, 0}};
  m.bind(1);
  PoseTransform* f = m.frames.data();
  InstanceAnimation move = bound_slot(&m.animation, 0, 0, &f[0], &f[0]);
  InstanceAnimation turn = bound_slot(&m.animation, 0, 0, &f[1], &f[1]);
  expect_skin(m, {move, turn}, {{0, 2, 0}});
  expect_skin(m, {turn, move}, {{1, 1, 0}});
  InstanceAnimation ignored = turn;
  ignored.flags = ANIM_IGNORE;
  expect_skin(m, {move, ignored}, {{2, 0, 0}});
  InstanceAnimation unused{};
  expect_skin(m, {unused, ignored}, {{1, 0, 0}});
  // Halfway from identity at 0 to a half turn at (2, 0, 0): the quaternion
  // (0, 0, 0.5, 0.5) scales as it turns, so (1, 0, 0) goes to (0, 0.5, 0), plus (1, 0, 0).
  InstanceAnimation blend = bound_slot(&m.animation, ANIM_INTERPOLATE, 0.5f, &f[2], &f[3]);
  expect_skin(m, {blend}, {{1, 0.5f, 0}});
  blend.flags = 0;
  expect_skin(m, {blend}, {{1, 0, 0}});
}

// Indices past the model's joints or the animation's poses never read outside the
// arrays: the fast pass leaves that slot out for the whole instance.
TEST(Skinning, OutOfRangeIndexSkipsTheSlotForTheInstance) {
  SkinModel m;
  m.positions = {{1, 0, 0}, {0, 1, 0}};
  m.weights = {255, 0, 0, 0, 255, 0, 0, 0};
  m.indexes = {0, 0, 0, 0, 1, 0, 0, 0};
  m.joints = {pose(Vec3{0, 0, 0}), pose(Vec3{0, 0, 0})};
  m.frames = {pose(Vec3{1, 0, 0}), pose(Vec3{1, 0, 0})};
  m.anims = {IqmAnim{0, 0, 1, 30, 0}};
  PoseTransform* f = m.frames.data();
  m.bind(2);
  expect_skin(m, {bound_slot(&m.animation, 0, 0, f, f)}, {{2, 0, 0}, {1, 1, 0}});
  // One pose per frame only: joint 1 has no pose.
  m.animation.pose_count = 1;
  VramInstance instance{};
  mat4_identity(&instance.transform);
  instance.model = &m.model;
  InstanceAnimation slot = bound_slot(&m.animation, 0, 0, f, f);
  instance.slot_count = 1;
  instance.slots = &slot;
  std::vector<Vec3> out = fast_skin(&instance, &instance, 2);
  expect_near(out[0], Vec3{1, 0, 0});
  expect_near(out[1], Vec3{0, 1, 0});
  // Joint count too small, the same.
  m.animation.pose_count = 2;
  m.model.joint_count = 1;
  out = fast_skin(&instance, &instance, 2);
  expect_near(out[1], Vec3{0, 1, 0});
  // A slot without poses (never advanced, or unplayable) is left out too.
  m.model.joint_count = 2;
  slot.frame_poses = nullptr;
  out = fast_skin(&instance, &instance, 2);
  expect_near(out[0], Vec3{1, 0, 0});
}

// The fast pass agrees with the literal formula on random models, weights and layers.
TEST(Skinning, FastPassMatchesTheFormula) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> unit(-1, 1), frac(0, 1);
  auto random_quat = [&] {
    Quat q{unit(rng), unit(rng), unit(rng), unit(rng)};
    float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return Quat{q.x / n, q.y / n, q.z / n, q.w / n};
  };
  double worst = 0;
  for (int round = 0; round < 40; ++round) {
    SkinModel m;
    const uint32_t joints = 1 + rng() % 60, vertices = 1 + rng() % 400, frames = 3;
    for (uint32_t v = 0; v < vertices; ++v) {
      m.positions.push_back(Vec3{2 * unit(rng), 2 * unit(rng), 2 * unit(rng)});
      uint8_t w[4];
      switch (rng() % 3) {
        case 0: {  // exporter weights summing to 255
          int a = rng() % 256, b = rng() % (256 - a), c = rng() % (256 - a - b);
          w[0] = uint8_t(a), w[1] = uint8_t(b), w[2] = uint8_t(c), w[3] = uint8_t(255 - a - b - c);
          break;
        }
        case 1:  // anything, total above or below 1
          for (uint8_t& x : w) x = uint8_t(rng());
          break;
        default:
          w[0] = 255, w[1] = w[2] = w[3] = 0;
      }
      for (int k = 0; k < 4; ++k) {
        m.weights.push_back(w[k]);
        m.indexes.push_back(uint8_t(rng() % joints));
      }
    }
    for (uint32_t j = 0; j < joints; ++j)
      m.joints.push_back(pose(Vec3{unit(rng), unit(rng), unit(rng)}, random_quat()));
    for (uint32_t f = 0; f < frames * joints; ++f)
      m.frames.push_back(pose(Vec3{unit(rng), unit(rng), unit(rng)}, random_quat()));
    m.anims = {IqmAnim{0, 0, frames, 30, 0}};
    m.bind(joints);
    // Three instances in a row, each with its own layers.
    std::vector<std::vector<InstanceAnimation>> layers(3);
    std::vector<VramInstance> instances(3);
    for (size_t i = 0; i < instances.size(); ++i) {
      const uint32_t count = rng() % 4;
      for (uint32_t s = 0; s < count; ++s) {
        uint8_t flags = 0;
        if (rng() % 2) flags |= ANIM_INTERPOLATE;
        if (rng() % 5 == 0) flags |= ANIM_IGNORE;
        PoseTransform* a = &m.frames[(rng() % frames) * joints];
        PoseTransform* b = &m.frames[(rng() % frames) * joints];
        layers[i].push_back(bound_slot(&m.animation, flags, frac(rng), a, b));
      }
      VramInstance& instance = instances[i];
      Quat q = random_quat();
      quat_to_mat4(&q, &instance.transform);
      for (int c = 12; c < 15; ++c) instance.transform.m[c] = 5 * unit(rng);
      instance.model = &m.model;
      instance.slot_count = count;
      instance.slots = layers[i].data();
    }
    std::vector<Vec3> fast = fast_skin(&instances[0], &instances[2], 3 * vertices);
    for (uint32_t i = 0; i < 3; ++i) {
      for (uint32_t v = 0; v < vertices; ++v) {
        Vec3 want = transform_point(instances[i].transform,
                                    literal_skin(m.positions[v], &m.weights[4 * v], &m.indexes[4 * v],
                                                 m.joints.data(), instances[i]));
        Vec3 got = fast[i * vertices + v];
        double scale =
            std::max({1.0, std::fabs(double(want.x)), std::fabs(double(want.y)), std::fabs(double(want.z))});
        double err = std::max({std::fabs(double(got.x) - want.x), std::fabs(double(got.y) - want.y),
                               std::fabs(double(got.z) - want.z)}) /
                     scale;
        worst = std::max(worst, err);
        ASSERT_LE(err, 1e-5) << "round " << round << " instance " << i << " vertex " << v;
        // The reference function is the formula itself.
        Vec3 ref = Vertex_Skin(&m.positions[v], &m.weights[4 * v], &m.indexes[4 * v], m.joints.data(),
                               &instances[i]);
        Vec3 lit =
            literal_skin(m.positions[v], &m.weights[4 * v], &m.indexes[4 * v], m.joints.data(), instances[i]);
        ASSERT_EQ(std::memcmp(&ref, &lit, sizeof ref), 0);
      }
    }
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
}

TEST(Skinning, OutputNeverPassesItsSize) {
  SkinModel m;
  m.positions = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  m.weights.assign(12, 0);
  m.indexes.assign(12, 0);
  m.bind(0);
  VramInstance instances[2] = {};
  for (VramInstance& i : instances) {
    mat4_identity(&i.transform);
    i.model = &m.model;
  }
  float out[18 + 1];
  for (float& f : out) f = -1;
  // Room for four whole vertices and a bit: the fifth is not started.
  EXPECT_EQ(Skin_Instances(&instances[0], &instances[1], out, 12 * 4 + 8), 48u);
  EXPECT_EQ(out[11], 3.0f);  // the second instance's first vertex
  EXPECT_EQ(out[12], -1.0f);
  EXPECT_EQ(Skin_Instances(&instances[0], &instances[1], out, 0), 0u);
  EXPECT_EQ(Skin_Instances(&instances[1], &instances[0], out, 72), 0u);
  // An emptied model (deleted) writes nothing.
  Model empty{};
  instances[0].model = &empty;
  EXPECT_EQ(Skin_Instances(&instances[0], &instances[1], out, 72), 36u);
  EXPECT_EQ(out[0], 1.0f);
}

namespace {

// The real update pass on GL buffers filled by the renderer.
class SkinningGL : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_GL_CONTEXT();
    Render_Reset();
    m.positions = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    m.weights = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    m.indexes.assign(12, 0);
    m.indices = {0, 1, 2};
    m.joints = {pose(Vec3{0, 0, 0})};
    for (int f = 0; f < 10; ++f) m.frames.push_back(pose(Vec3{float(f), 0, 0}));
    m.anims = {IqmAnim{0, 0, 10, 30, 0}};
    m.bind(1);
    ASSERT_EQ(VramInstances_Resize(4), 4u);
    ASSERT_EQ(VramBuffers_Resize(4), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
      VramInstance* instance = VramInstance_At(i);
      VramInstance_Init(instance, &m.model);
      instance->transform.m[13] = float(i);
      ASSERT_EQ(Instance_Animations_Set_Capacity(instance, 1), 1);
      InstanceAnimation_Bind(&instance->slots[0], &m.animation, 0, 1.0f);
      InstanceAnimation_Set_Flag(&instance->slots[0], ANIM_PLAY | ANIM_LOOP, true);
    }
  }
  void TearDown() override { reset_instances(); }
  std::vector<Vec3> stream(uint32_t buffer) {
    const VramBuffer* b = VramBuffer_At(buffer);
    std::vector<Vec3> out(b->position_total / 12);
    glBindBuffer(GL_ARRAY_BUFFER, b->position_vbo);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, b->position_total, out.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
  }
  SkinModel m;
};

GlMapBufferFn real_map = nullptr;
void* failing_map(unsigned, unsigned) { return nullptr; }

}  // namespace

TEST_F(SkinningGL, UpdateSkinsLiveDynamicBuffersOnly) {
  ASSERT_EQ(VramBuffer_Fill(VramBuffer_At(0), VramInstance_At(0), VramInstance_At(1), 0), 1);
  ASSERT_EQ(VramBuffer_Fill(VramBuffer_At(1), VramInstance_At(2), VramInstance_At(2), VRAM_BUFFER_STATIC), 1);
  ASSERT_EQ(VramBuffer_Fill(VramBuffer_At(2), VramInstance_At(3), VramInstance_At(3), VRAM_BUFFER_EMPTY), 1);
  // Buffer 3 stays empty (never filled).
  for (int tick = 1; tick <= 3; ++tick) {
    VramBuffers_Update(1.0f);
    // Playing from 0: after `tick` advances the shown frame is tick - 1.
    std::vector<Vec3> s = stream(0);
    ASSERT_EQ(s.size(), 6u);
    float x = float(tick - 1);
    expect_near(s[0], Vec3{1 + x, 0, 0});
    expect_near(s[1], Vec3{x, 1, 0});
    expect_near(s[5], Vec3{x, 1, 1});
    EXPECT_EQ(VramInstance_At(0)->slots[0].next_frame, float(tick));
  }
  // Static and hidden buffers are neither advanced nor rewritten.
  for (uint32_t i : {2u, 3u}) EXPECT_EQ(VramInstance_At(i)->slots[0].next_frame, 0.0f);
  std::vector<Vec3> rest = stream(1);
  expect_near(rest[0], Vec3{1, 0, 0});  // model coordinates, transform ignored
  // An instance in two live dynamic buffers advances once for each.
  ASSERT_EQ(VramBuffer_Fill(VramBuffer_At(3), VramInstance_At(0), VramInstance_At(0), 0), 1);
  VramBuffers_Update(1.0f);
  EXPECT_EQ(VramInstance_At(0)->slots[0].next_frame, 5.0f);
  EXPECT_EQ(VramInstance_At(1)->slots[0].next_frame, 4.0f);
}

// Models emptied by a delete leave the rest of the stream zeroed, and a failed map
// writes nothing at all.
TEST_F(SkinningGL, EmptiedModelsAndFailedMaps) {
  ASSERT_EQ(VramBuffer_Fill(VramBuffer_At(0), VramInstance_At(0), VramInstance_At(1), 0), 1);
  Model emptied{};
  VramInstance_At(0)->model = &emptied;
  VramBuffers_Update(1.0f);
  std::vector<Vec3> s = stream(0);
  // The second instance now lands first; what is left over is zero.
  expect_near(s[0], Vec3{1, 1, 0});
  for (size_t v = 3; v < 6; ++v) expect_near(s[v], Vec3{0, 0, 0}, 0);
  VramInstance_At(1)->model = &emptied;
  VramBuffers_Update(1.0f);
  for (const Vec3& v : stream(0)) expect_near(v, Vec3{0, 0, 0}, 0);

  VramInstance_At(0)->model = VramInstance_At(1)->model = &m.model;
  real_map = gl_map_buffer;
  gl_map_buffer = failing_map;
  VramBuffers_Update(1.0f);
  gl_map_buffer = real_map;
  EXPECT_EQ(VramInstance_At(0)->slots[0].next_frame, 3.0f);  // still advanced
}

// The frame's update through the pool's workers writes the stream of one thread.
TEST_F(SkinningGL, PooledUpdateWritesTheStreamOfOneThread) {
  ASSERT_EQ(VramBuffer_Fill(VramBuffer_At(0), VramInstance_At(0), VramInstance_At(3), 0), 1);
  std::vector<std::vector<Vec3>> streams;
  for (uint32_t threads : {1u, 4u}) {
    SkinPool_Configure(threads, 0);
    for (uint32_t i = 0; i < 4; ++i) InstanceAnimation_Set_Frame(&VramInstance_At(i)->slots[0], float(i));
    VramBuffers_Update(1.0f);
    VramBuffers_Update(1.0f);
    streams.push_back(stream(0));
  }
  SkinPool_Configure(0, SKIN_POOL_MIN_VERTICES);
  ASSERT_EQ(streams[0].size(), 12u);
  EXPECT_EQ(std::memcmp(streams[0].data(), streams[1].data(), 12 * 12), 0);
  expect_near(streams[1][9], Vec3{5, 3, 0});  // instance 3 shows frame 4 and is moved up 3
}
