// The IQM loader on files written by the fixture writer: counts, exporter layouts,
// coordinate conversion, parent composition, mask-driven frame decoding, and malformed
// files that must fail without reading outside the file.
#include <cmath>
#include <cstring>

#include "model/store.h"
#include "model_fixture.h"

namespace {

const Quat QA{0.70710677f, -0.0f, -0.0f, -0.70710677f};
const Quat QB{-0.70710677f, -0.0f, -0.0f, -0.70710677f};

IqmMesh mesh_of(uint32_t vertices, uint32_t triangles, float base) {
  IqmMesh mesh;
  for (uint32_t i = 0; i < vertices; ++i) {
    float f = base + float(i);
    mesh.positions.push_back(Vec3{f, f + 0.25f, f + 0.5f});
    mesh.texcoords.push_back(Vec2{f / 100, 1 - f / 100});
    mesh.normals.push_back(Vec3{0, 0, f});
    mesh.tangents.push_back(Vec4{1, 0, 0, 1});
    uint8_t idx[4] = {uint8_t(i % 2), 1, 0, 0}, w[4] = {uint8_t(200 - i % 50), uint8_t(55 + i % 50), 0, 0};
    mesh.blend_indexes.insert(mesh.blend_indexes.end(), idx, idx + 4);
    mesh.blend_weights.insert(mesh.blend_weights.end(), w, w + 4);
  }
  for (uint32_t t = 0; t < triangles; ++t) {
    mesh.triangles.push_back(t % vertices);
    mesh.triangles.push_back((t + 1) % vertices);
    mesh.triangles.push_back((t + 2) % vertices);
  }
  return mesh;
}

// Two joints, two poses, three frames with a few mask bits set: a little of everything.
IqmFileDesc full_file() {
  IqmFileDesc f;
  f.meshes.push_back(mesh_of(6, 4, 0));
  IqmJointDesc root, child;
  root.translate = Vec3{5, 6, 7};
  root.scale = Vec3{2, 2, 2};
  child.parent = 0;
  child.translate = Vec3{1, 2, 3};
  f.joints = {root, child};
  IqmPoseDesc p0, p1;
  p0.mask = 0x001 | 0x008;   // translate x, rotate x
  p0.channel_offset[6] = 1;  // rotate w
  p0.channel_scale[0] = 0.5f;
  p0.channel_scale[3] = 1.0f / 65535;
  for (int c = 7; c < 10; ++c) p0.channel_offset[c] = 1;
  p1.parent = 0;
  p1.mask = 0x200;  // scale z
  p1.channel_offset[1] = 2;
  p1.channel_offset[6] = 1;
  p1.channel_offset[7] = p1.channel_offset[8] = 1;
  p1.channel_scale[9] = 0.25f;
  f.poses = {p0, p1};
  f.frame_count = 3;
  f.frame_data = {2, 100, 4, 4, 200, 8, 6, 300, 12};
  IqmAnimDesc a;
  a.first_frame = 0;
  a.num_frames = 3;
  a.framerate = 24;
  f.anims = {a};
  return f;
}

struct Loaded {
  ModelLoadRecord record{};
  int result = -1;
  ~Loaded() {
    if (result == 0) {
      Model_Release_Arrays(&record.model);
      Animation_Release_Arrays(&record.animation);
    }
  }
};

void expect_vec3(Vec3 got, Vec3 want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

bool same_bits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

class IqmTest : public ModelTest {
 protected:
  void load(Loaded* out, const IqmFileDesc& file, const IqmWriteOptions& options = {}) {
    std::string path = dir.write("m.iqm", iqm_encode(file, options));
    out->result = iqm_load(&out->record, path.c_str());
  }
};

}  // namespace

TEST_F(IqmTest, CountsAndSizes) {
  IqmFileDesc f;
  f.meshes.push_back(mesh_of(100, 50, 0));
  Loaded l;
  load(&l, f);
  ASSERT_EQ(l.result, 0);
  const Model& m = l.record.model;
  EXPECT_EQ(m.vertex_count, 100u);
  EXPECT_EQ(m.triangle_count, 50u);
  EXPECT_EQ(m.position_bytes, 1204u);
  EXPECT_EQ(m.texcoord_bytes, 800u);
  EXPECT_EQ(m.index_count, 150u);
  EXPECT_EQ(m.joint_count, 0u);
  // No skeleton and no animation: nothing baked.
  const Animation& a = l.record.animation;
  EXPECT_EQ(a.pose_count, 0u);
  EXPECT_EQ(a.anim_count, 0u);
  EXPECT_EQ(a.frame_count, 0u);
  EXPECT_EQ(a.frames, nullptr);
  EXPECT_EQ(a.anims, nullptr);
  const IqmMesh& mesh = f.meshes[0];
  EXPECT_TRUE(same_bits(m.positions, mesh.positions.data(), 1200));
  EXPECT_TRUE(same_bits(m.texcoords, mesh.texcoords.data(), 800));
  EXPECT_TRUE(same_bits(m.normals, mesh.normals.data(), 1200));
  EXPECT_TRUE(same_bits(m.blend_indexes, mesh.blend_indexes.data(), 400));
  EXPECT_TRUE(same_bits(m.blend_weights, mesh.blend_weights.data(), 400));
  EXPECT_TRUE(same_bits(m.indices, mesh.triangles.data(), 600));
}

// Exporters write several meshes, arrays in any order, with or without tangents or blend
// arrays: every layout must give the same model.
TEST_F(IqmTest, ExporterLayoutsLoadTheSameModel) {
  IqmFileDesc f = full_file();
  f.meshes = {mesh_of(3, 1, 0), mesh_of(5, 3, 10)};
  Loaded reference;
  load(&reference, f);
  ASSERT_EQ(reference.result, 0);
  const Model& r = reference.record.model;
  ASSERT_EQ(r.vertex_count, 8u);
  ASSERT_EQ(r.triangle_count, 4u);
  // The second mesh's triangles are rebased onto its vertices in the whole-file arrays.
  EXPECT_EQ(r.indices[3], 3u);
  EXPECT_EQ(r.indices[11], 3u + 4u);
  EXPECT_EQ(r.positions[3].x, 10.0f);
  EXPECT_EQ(r.blend_weights[4 * 3], 200);

  struct Layout {
    const char* name;
    IqmWriteOptions options;
  };
  const Layout layouts[] = {
      {"shuffled", {true, true, true, true}},
      {"no tangents", {false, true, false, true}},
      {"shuffled, no tangents, no names", {false, true, true, false}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    Loaded l;
    load(&l, f, layout.options);
    ASSERT_EQ(l.result, 0);
    const Model& m = l.record.model;
    ASSERT_EQ(m.vertex_count, r.vertex_count);
    ASSERT_EQ(m.index_count, r.index_count);
    EXPECT_TRUE(same_bits(m.positions, r.positions, 12 * 8));
    EXPECT_TRUE(same_bits(m.texcoords, r.texcoords, 8 * 8));
    EXPECT_TRUE(same_bits(m.normals, r.normals, 12 * 8));
    EXPECT_TRUE(same_bits(m.blend_indexes, r.blend_indexes, 4 * 8));
    EXPECT_TRUE(same_bits(m.blend_weights, r.blend_weights, 4 * 8));
    EXPECT_TRUE(same_bits(m.indices, r.indices, 4 * 12));
    for (int j = 0; j < 2; ++j) {  // names are text offsets and move with the layout
      EXPECT_TRUE(same_bits(&m.joints[j].parent, &r.joints[j].parent, 44));
    }
    EXPECT_TRUE(same_bits(l.record.animation.frames, reference.record.animation.frames, 48 * 2 * 3));
  }

  // Without blend arrays every weight is zero.
  Loaded unblended;
  load(&unblended, f, IqmWriteOptions{true, false, false, true});
  ASSERT_EQ(unblended.result, 0);
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(unblended.record.model.blend_weights[i], 0);
    EXPECT_EQ(unblended.record.model.blend_indexes[i], 0);
  }
  EXPECT_TRUE(same_bits(unblended.record.model.positions, r.positions, 12 * 8));
}

// Joints: the root keeps its translation and is turned by qa; the child's translation is
// turned by qb ((1, 2, 3) -> (1, -3, 2)), scaled by the parent's scale, rotated by the
// parent's rotation and moved by its translation, keeping its own scale.
TEST_F(IqmTest, JointsConvertedThenComposed) {
  Loaded l;
  load(&l, full_file());
  ASSERT_EQ(l.result, 0);
  const PoseTransform* j = l.record.model.joints;
  ASSERT_EQ(l.record.model.joint_count, 2u);
  EXPECT_EQ(j[0].parent, -1);
  EXPECT_EQ(j[1].parent, 1 - 1);
  EXPECT_EQ(j[0].translate.x, 5.0f);
  EXPECT_EQ(j[0].translate.y, 6.0f);
  EXPECT_EQ(j[0].translate.z, 7.0f);
  // Identity rotated by qa is qa (up to the signs of its zeros).
  EXPECT_EQ(j[0].rotate.x, QA.x);
  EXPECT_EQ(j[0].rotate.y, 0.0f);
  EXPECT_EQ(j[0].rotate.z, 0.0f);
  EXPECT_EQ(j[0].rotate.w, QA.w);
  EXPECT_EQ(j[0].scale.x, 2.0f);
  // (1, -3, 2) * 2 = (2, -6, 4); turned by qa: (2, 4, 6); plus (5, 6, 7).
  expect_vec3(j[1].translate, Vec3{7, 10, 13});
  expect_vec3(j[1].scale, Vec3{1, 1, 1}, 0);
  // Child rotation: qa applied to the converted identity.
  EXPECT_NEAR(j[1].rotate.x, QA.x, 1e-6);
  EXPECT_NEAR(j[1].rotate.w, QA.w, 1e-6);
}

// Frame values come from the mask: set bits read the next u16 (v * scale + offset),
// clear bits give the offset, and the data is consumed frame by frame, pose by pose.
TEST_F(IqmTest, FramesDecodedFromMasks) {
  Loaded l;
  IqmFileDesc f = full_file();
  load(&l, f);
  ASSERT_EQ(l.result, 0);
  const Animation& a = l.record.animation;
  ASSERT_EQ(a.pose_count, 2u);
  ASSERT_EQ(a.frame_count, 3u);
  ASSERT_EQ(a.anim_count, 1u);
  EXPECT_EQ(a.anims[0].num_frames, 3u);
  EXPECT_EQ(a.anims[0].framerate, 24.0f);
  for (uint32_t frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const uint16_t* data = &f.frame_data[3 * frame];
    const PoseTransform& root = a.frames[2 * frame];
    const PoseTransform& child = a.frames[2 * frame + 1];
    // Root: translate x from the data, rotate x from the data, then turned by qa.
    EXPECT_EQ(root.translate.x, float(data[0]) * 0.5f);
    EXPECT_EQ(root.translate.y, 0.0f);
    Quat local{float(data[1]) * (1.0f / 65535), 0, 0, 1};
    Quat converted;
    quat_mul(&QA, &local, &converted);
    EXPECT_TRUE(same_bits(&root.rotate, &converted, sizeof(Quat)));
    EXPECT_EQ(root.scale.x, 1.0f);
    // Child: scale z from the data and kept; its translation (0, 2, 0) becomes
    // (0, 0, 2) and is composed with this frame's root.
    EXPECT_EQ(child.parent, 0);
    EXPECT_EQ(child.scale.z, float(data[2]) * 0.25f);
    EXPECT_EQ(child.scale.x, 1.0f);
    const Vec3 local_translate{0, 2, 0};
    Vec3 t;
    quat_rotate_vec3(&QB, &local_translate, &t);
    vec3_mul(&t, &root.scale, &t);
    quat_rotate_vec3(&root.rotate, &t, &t);
    vec3_add(&t, &root.translate, &t);
    expect_vec3(child.translate, t, 0);
  }
}

// A pose without mask bits reads nothing; frame data then goes on to the next pose.
TEST_F(IqmTest, PoseWithoutMaskReadsNoData) {
  IqmFileDesc f;
  IqmPoseDesc fixed, one;
  fixed.channel_offset[0] = 3.5f;
  fixed.channel_offset[6] = 1;
  one.mask = 0x008;
  one.channel_scale[3] = 1;
  f.poses = {fixed, one};
  f.frame_count = 2;
  f.frame_data = {7, 9};
  Loaded l;
  load(&l, f);
  ASSERT_EQ(l.result, 0);
  const Animation& a = l.record.animation;
  EXPECT_EQ(a.frames[0].translate.x, 3.5f);
  EXPECT_EQ(a.frames[2].translate.x, 3.5f);
  // Rotate x of pose 1 is 7 then 9 (a root: turned by qa afterwards).
  for (int frame = 0; frame < 2; ++frame) {
    Quat local{float(f.frame_data[frame]), 0, 0, 0}, want;
    quat_mul(&QA, &local, &want);
    EXPECT_TRUE(same_bits(&a.frames[2 * frame + 1].rotate, &want, sizeof(Quat)));
  }
}

// Malformed files fail with the area's message, store nothing and return nil.
TEST_F(IqmTest, MalformedFilesFailCleanly) {
  const std::vector<uint8_t> good = iqm_encode(full_file());
  const IqmHeader h = iqm_header(good);
  using Bytes = std::vector<uint8_t>;
  auto patched = [&](size_t offset, uint32_t value) {
    Bytes b = good;
    iqm_patch_u32(&b, offset, value);
    return b;
  };
  auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + size); };
  // Poses without mask bits read no frame data, so only a limit stops a huge frame count.
  Bytes maskless;
  {
    IqmFileDesc f;
    f.poses.resize(4);
    f.frame_count = 2;
    maskless = iqm_encode(f);
    iqm_patch_u32(&maskless, 92, 1u << 23);  // 32M baked poses from a file of a few hundred bytes
  }
  // One pose that never moves, held for 2^24 frames by a file of a few hundred bytes: no
  // frame data to read, yet 805 MB to bake.
  Bytes still_bomb;
  {
    IqmFileDesc f;
    f.poses.resize(1);
    f.frame_count = 1;
    f.anims = {IqmAnimDesc{0, 1u << 24, 30, 0}};
    still_bomb = iqm_encode(f, IqmWriteOptions{false, false, false, false});
    iqm_patch_u32(&still_bomb, 92, 1u << 24);
  }
  const size_t first_array = h.ofs_vertexarrays;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty file", Bytes{}},
      {"truncated header", cut(100)},
      {"truncated frames", cut(good.size() - 4)},
      {"header only", cut(124)},
      {"joints past the end", patched(72, uint32_t(good.size()) - 40)},
      {"triangles past the end", patched(60, 0xFFFFFFF0u)},
      {"vertex array data past the end", patched(first_array + 16, uint32_t(good.size()) - 8)},
      {"vertex array records past the end", patched(44, 1000)},
      {"vertex count larger than the arrays", patched(48, 1000)},
      {"vertex count overflowing 32 bits", patched(48, 0x40000000u)},
      {"triangle count overflowing", patched(56, 0xFFFFFFFFu)},
      {"joint count overflowing", patched(68, 0xFFFFFFFFu)},
      {"frame data overflowing",
       [&] {
         Bytes b = patched(92, 0x80000000u);
         iqm_patch_u32(&b, 96, 0x10);
         return b;
       }()},
      {"frame count with no data for its poses", patched(92, 0x7FFFFFFFu)},
      {"frame count too large to bake", maskless},
      {"still pose held for far more frames than the file holds", still_bomb},
      {"joint parent after the child", patched(h.ofs_joints + 4, 1)},
      {"joint its own parent", patched(h.ofs_joints + 48 + 4, 1)},
      {"joint parent below -1", patched(h.ofs_joints + 48 + 4, uint32_t(-2))},
      {"pose parent after the child", patched(h.ofs_poses, 1)},
      {"mask asking for more than the frame holds", patched(h.ofs_poses + 4, 0x3FF)},
      {"triangle index past the vertices", patched(h.ofs_triangles + 8, 6)},
      {"positions in another format", patched(first_array + 8, 6)},
      {"pose records past the end", patched(76, 1000)},
      {"anim records past the end", patched(88, uint32_t(good.size()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("bad.iqm", c.bytes);
    ModelLoadRecord record{};
    std::memset(&record, 0xAB, sizeof record);
    ModelLoadRecord untouched = record;
    EXPECT_EQ(iqm_load(&record, path.c_str()), -1);
    EXPECT_TRUE(same_bits(&record, &untouched, sizeof record));

    StdoutCapture out;
    run("m = Model_add('" + path + "'); a = Animation_add('" + path + "')");
    EXPECT_EQ(out.finish(), "ERROR::MODEL\nERROR::ANIMATION\n");
    run("assert(m == nil and a == nil)");
    EXPECT_EQ(model_list.count, 0u);
    EXPECT_EQ(animation_list.count, 0u);
  }
  // The untouched file loads.
  Loaded l;
  l.result = iqm_load(&l.record, dir.write("good.iqm", good).c_str());
  EXPECT_EQ(l.result, 0);
}

// Exporters give joints that never move no mask bits, so their frames take no data: a
// skeleton that is mostly or entirely still still loads with every frame baked.
TEST_F(IqmTest, MostlyStillAnimationsLoad) {
  const uint32_t joints = 64, frames = 300;
  std::vector<std::vector<IqmJointDesc>> moving(frames, std::vector<IqmJointDesc>(joints));
  for (uint32_t j = 1; j < joints; ++j)
    for (auto& frame : moving) frame[j].parent = int32_t(j - 1);
  for (uint32_t f = 0; f < frames; ++f) moving[f][joints - 1].translate.x = float(f);
  std::vector<std::vector<IqmJointDesc>> still(frames, moving[0]);
  for (const auto* poses : {&moving, &still}) {
    SCOPED_TRACE(poses == &still ? "still" : "one channel moving");
    IqmFileDesc f;
    iqm_set_animation(&f, *poses, {IqmAnimDesc{0, frames, 30, 0}});
    Loaded l;
    load(&l, f, IqmWriteOptions{false, false, false, false});
    ASSERT_EQ(l.result, 0);
    const Animation& a = l.record.animation;
    ASSERT_EQ(a.frame_count, frames);
    ASSERT_EQ(a.pose_count, joints);
    // The last pose is a child: its translation x is its position along the chain.
    const PoseTransform& last = a.frames[size_t(frames - 1) * joints + joints - 1];
    EXPECT_NEAR(last.translate.x, poses == &still ? 0.0f : float(frames - 1), 0.01f);
  }
}

TEST_F(IqmTest, MissingFileOrPathFails) {
  StdoutCapture out;
  run("m = Model_add('" + (dir.path / "none.iqm").string() + "'); n = Model_add(); a = Animation_add(nil)");
  EXPECT_EQ(out.finish(), "ERROR::MODEL\nERROR::MODEL\nERROR::ANIMATION\n");
  run("assert(m == nil and n == nil and a == nil)");
}
