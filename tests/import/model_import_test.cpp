// Models through stoat-import: skinned, animated files written by assimp's own exporters,
// imported by the real tool, loaded by stoat's IQM loader and skinned by stoat's skinning,
// against assimp's evaluation of the same file at the same time.
#include <assimp/postprocess.h>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include "import_fixture.h"
#include "iqm_writer.h"
#include "model/model.h"
#include "render/skinning.h"
#include "render/vram.h"

using namespace import_test;

namespace {

// Names from an IQM file's text block: the joints' and the animations'.
void iqm_names(const std::vector<uint8_t>& bytes, std::vector<std::string>* joints,
               std::vector<std::string>* anims) {
  IqmHeader h = iqm_header(bytes);
  auto text = [&](uint32_t offset) {
    if (offset >= h.num_text || uint64_t(h.ofs_text) + h.num_text > bytes.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(bytes.data() + h.ofs_text + offset));
  };
  for (uint32_t j = 0; j < h.num_joints; ++j) {
    uint32_t name;
    std::memcpy(&name, bytes.data() + h.ofs_joints + 48 * j, 4);
    joints->push_back(text(name));
  }
  for (uint32_t a = 0; a < h.num_anims; ++a) {
    uint32_t name;
    std::memcpy(&name, bytes.data() + h.ofs_anims + 20 * a, 4);
    anims->push_back(text(name));
  }
}

double distance(const Vec3& a, const aiVector3D& b) {
  return std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) +
                   double(a.z - b.z) * (a.z - b.z));
}

struct Format {
  const char* exporter;
  const char* extension;
};

class SkinnedImport : public ::testing::TestWithParam<Format> {};

TEST_P(SkinnedImport, SkinsLikeAssimpEvaluatesTheFile) {
  Scratch dir;
  const std::string source = dir.file(std::string("walker") + GetParam().extension);
  {
    aiScene* scene = make_skinned_scene();
    Assimp::Exporter exporter;
    ASSERT_EQ(exporter.Export(scene, GetParam().exporter, source), aiReturn_SUCCESS)
        << exporter.GetErrorString();
    delete scene;
  }
  ToolRun run = run_import("--fps 30 " + quote(source));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "stoat-import: 1 converted, 0 skipped, 0 failed\n");
  const std::string output = dir.file("walker.iqm");
  Loaded loaded(output);
  ASSERT_TRUE(loaded.ok);
  Model& model = loaded.record.model;
  Animation& animation = loaded.record.animation;

  // The oracle: the same file read back by assimp and evaluated from its own keys.
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(source, aiProcess_Triangulate);
  ASSERT_TRUE(scene) << importer.GetErrorString();
  ASSERT_GE(scene->mNumAnimations, 1u);
  const bool y_up = true;  // all three exporters write Y-up files
  std::vector<aiVector3D> rest = evaluate_skin(scene, -1, 0, y_up);
  ASSERT_FALSE(rest.empty());
  aiVector3D lo = rest[0], hi = rest[0];
  for (const aiVector3D& v : rest) {
    lo = aiVector3D(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
    hi = aiVector3D(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
  }
  const double size = (hi - lo).Length(), tolerance = 1e-4 * size;

  // Each source vertex is the stoat vertex at its bind position.
  std::vector<uint32_t> match(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    double best = 1e30;
    for (uint32_t v = 0; v < model.vertex_count; ++v) {
      double d = distance(model.positions[v], rest[i]);
      if (d < best) best = d, match[i] = v;
    }
    EXPECT_LT(best, tolerance) << "source vertex " << i << " has no stoat vertex at its rest position";
  }
  for (uint32_t v = 0; v < model.vertex_count; ++v) {
    int sum = 0;
    for (int k = 0; k < 4; ++k) sum += model.blend_weights[4 * v + k];
    EXPECT_EQ(sum, 255) << "vertex " << v;
  }

  ASSERT_EQ(animation.anim_count, scene->mNumAnimations);
  ASSERT_EQ(animation.pose_count, model.joint_count);
  for (uint32_t a = 0; a < animation.anim_count; ++a) {
    const IqmAnim& anim = animation.anims[a];
    EXPECT_EQ(anim.framerate, 30.0f);
    const aiAnimation* source_anim = scene->mAnimations[a];
    double seconds =
        source_anim->mDuration / (source_anim->mTicksPerSecond > 0 ? source_anim->mTicksPerSecond : 25);
    EXPECT_EQ(anim.num_frames, uint32_t(std::ceil(seconds * 30 - 1e-6)) + 1);
    for (uint32_t frame : {0u, 4u, 7u, anim.num_frames - 1}) {
      std::vector<aiVector3D> want = evaluate_skin(scene, int(a), frame / 30.0, y_up);
      double worst = 0;
      size_t worst_at = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        double d = distance(skin(model, &animation, a, frame, match[i]), want[i]);
        if (d > worst) worst = d, worst_at = i;
      }
      EXPECT_LT(worst, tolerance) << "animation " << a << " frame " << frame << ", source vertex "
                                  << worst_at;
    }
    // Halfway between frames, stoat blends the two poses component by component: close to
    // the source's own in-between only when neighbouring frames keep their quaternions on
    // the same side.
    // (Frames with a source key between them are left out: the source bends there.)
    std::vector<double> keys;
    const double tps = source_anim->mTicksPerSecond > 0 ? source_anim->mTicksPerSecond : 25;
    for (unsigned c = 0; c < source_anim->mNumChannels; ++c) {
      const aiNodeAnim* ch = source_anim->mChannels[c];
      for (unsigned k = 0; k < ch->mNumRotationKeys; ++k) keys.push_back(ch->mRotationKeys[k].mTime / tps);
      for (unsigned k = 0; k < ch->mNumPositionKeys; ++k) keys.push_back(ch->mPositionKeys[k].mTime / tps);
    }
    for (uint32_t frame = 0; frame + 1 < anim.num_frames; ++frame) {
      if (std::any_of(keys.begin(), keys.end(),
                      [&](double t) { return t * 30 > frame && t * 30 < frame + 1; }))
        continue;
      std::vector<aiVector3D> want = evaluate_skin(scene, int(a), (frame + 0.5) / 30.0, y_up);
      double worst = 0;
      for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, distance(skin(model, &animation, a, frame, match[i], 0.5f), want[i]));
      EXPECT_LT(worst, 1e-3 * size) << "animation " << a << " between frames " << frame << " and "
                                    << frame + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Exporters, SkinnedImport,
                         ::testing::Values(Format{"glb2", ".glb"}, Format{"collada", ".dae"},
                                           Format{"fbxa", ".fbx"}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return std::string(info.param.exporter);
                         });

TEST(ModelImport, GltfKeepsTheSkeletonNamesAndAnimationsInOrder) {
  Scratch dir;
  const std::string source = dir.file("walker.gltf");
  aiScene* scene = make_skinned_scene();
  Assimp::Exporter exporter;
  ASSERT_EQ(exporter.Export(scene, "gltf2", source), aiReturn_SUCCESS) << exporter.GetErrorString();
  delete scene;
  ToolRun run = run_import("--verbose " + quote(source));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, source + " -> " + dir.file("walker.iqm") +
                         ": 19 vertices, 25 triangles, 4 joints\n"
                         "  animation 0 \"Walk\" (31 frames at 30 fps)\n"
                         "  animation 1 \"Wave\" (61 frames at 30 fps)\n"
                         "  bounds 0.6 x 0.65 x 1.65 (width x depth x height), lowest z 1\n"
                         "  " +
                         dir.file("walker.dds") +
                         ": palette of 1 colour, 8x8 DXT1\n"
                         "stoat-import: 1 converted, 0 skipped, 0 failed\n");
  std::vector<uint8_t> bytes = read_bytes(dir.file("walker.iqm"));
  std::vector<std::string> joints, anims;
  iqm_names(bytes, &joints, &anims);
  // Spine carries no weight but holds Chest; Armature, Body, Lamp and the root are no joints.
  EXPECT_EQ(joints, (std::vector<std::string>{"Hip", "Spine", "Chest", "Head"}));
  EXPECT_EQ(anims, (std::vector<std::string>{"Walk", "Wave"}));
  Loaded loaded(dir.file("walker.iqm"));
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.record.model.vertex_count, 16u + 3u);  // the column and the brim
  EXPECT_EQ(loaded.record.model.triangle_count, 24u + 1u);
  const int32_t parents[4] = {-1, 0, 1, 2};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(loaded.record.model.joints[j].parent, parents[j]);
  // Without --fps, keys that do not sit on a frame grid are sampled at 30 a second.
  EXPECT_EQ(loaded.record.animation.anims[0].framerate, 30.0f);

  // An animation baked with a key for every frame keeps its rate.
  scene = make_skinned_scene();
  aiNodeAnim* hip = scene->mAnimations[0]->mChannels[0];
  delete[] hip->mRotationKeys;
  hip->mNumRotationKeys = 25;
  hip->mRotationKeys = new aiQuatKey[25];
  for (unsigned k = 0; k < 25; ++k)
    hip->mRotationKeys[k] = aiQuatKey(k, aiQuaternion(aiVector3D(0, 0, 1), 0.02f * float(k)));
  scene->mAnimations[0]->mTicksPerSecond = 24;
  scene->mAnimations[0]->mDuration = 24;
  ASSERT_EQ(exporter.Export(scene, "glb2", dir.file("baked.glb")), aiReturn_SUCCESS)
      << exporter.GetErrorString();
  delete scene;
  ASSERT_EQ(run_import(quote(dir.file("baked.glb"))).status, 0);
  Loaded baked(dir.file("baked.iqm"));
  ASSERT_TRUE(baked.ok);
  EXPECT_EQ(baked.record.animation.anims[0].framerate, 24.0f);
  EXPECT_EQ(baked.record.animation.anims[0].num_frames, 26u);  // the other channels end at tick 25
}

TEST(ModelImport, KeepsTheFourLargestInfluencesAndSaysSo) {
  Scratch dir;
  aiScene* scene = make_skinned_scene();
  // Vertex 0 (Hip 1.0) also weighted by Spine 0.3, Chest 0.2, Head 0.15 and Armature 0.1:
  // five influences, of which Armature's goes.
  aiMesh* mesh = scene->mMeshes[0];
  aiBone** bones = new aiBone*[5];
  std::copy(mesh->mBones, mesh->mBones + 3, bones);
  const char* extra[2] = {"Spine", "Armature"};
  const float weights[2] = {0.3f, 0.1f};
  for (int b = 0; b < 2; ++b) {
    aiBone* bone = new aiBone;
    bone->mName = extra[b];
    const aiNode* n = scene->mRootNode->FindNode(extra[b]);
    aiMatrix4x4 global = n->mTransformation;
    for (const aiNode* p = n->mParent; p; p = p->mParent) global = p->mTransformation * global;
    bone->mOffsetMatrix = global.Inverse();
    bone->mNumWeights = 1;
    bone->mWeights = new aiVertexWeight[1]{aiVertexWeight(0, weights[b])};
    bones[3 + b] = bone;
  }
  for (int b = 1; b < 3; ++b) {
    aiBone* bone = bones[b];
    aiVertexWeight* more = new aiVertexWeight[bone->mNumWeights + 1];
    std::copy(bone->mWeights, bone->mWeights + bone->mNumWeights, more);
    more[bone->mNumWeights] = aiVertexWeight(0, b == 1 ? 0.2f : 0.15f);
    delete[] bone->mWeights;
    bone->mWeights = more;
    ++bone->mNumWeights;
  }
  delete[] mesh->mBones;
  mesh->mBones = bones;
  mesh->mNumBones = 5;
  Assimp::Exporter exporter;
  ASSERT_EQ(exporter.Export(scene, "collada", dir.file("crowded.dae")), aiReturn_SUCCESS)
      << exporter.GetErrorString();
  delete scene;
  ToolRun run = run_import(quote(dir.file("crowded.dae")));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("with more than 4 influences: the 4 largest kept"), std::string::npos) << run.err;
  Loaded loaded(dir.file("crowded.iqm"));
  ASSERT_TRUE(loaded.ok);
  const Model& m = loaded.record.model;
  size_t crowded = 0;
  for (uint32_t v = 0; v < m.vertex_count; ++v) {
    int sum = 0, used = 0;
    for (int k = 0; k < 4; ++k) sum += m.blend_weights[4 * v + k], used += m.blend_weights[4 * v + k] > 0;
    EXPECT_EQ(sum, 255);
    if (used < 4) continue;
    ++crowded;
    // 1.0, 0.3, 0.2 and 0.15 of 1.65, largest first, summing to 255 exactly.
    EXPECT_EQ(m.blend_weights[4 * v], 155);
    EXPECT_EQ(m.blend_weights[4 * v + 1], 46);
    EXPECT_EQ(m.blend_weights[4 * v + 2], 31);
    EXPECT_EQ(m.blend_weights[4 * v + 3], 23);
  }
  EXPECT_GE(crowded, 1u);
}

TEST(ModelImport, ObjBecomesAStaticModelInStoatsAxes) {
  Scratch dir;
  // A quad in OBJ's Y-up axes, facing +z, with a texture coordinate counted from the bottom.
  std::ofstream(dir.file("quad.obj")) << "v 0 0 0\nv 1 0 0\nv 1 2 0\nv 0 2 0\n"
                                         "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
                                         "f 1/1/1 2/2/1 3/3/1 4/4/1\n";
  ToolRun run = run_import("--scale 2 " + quote(dir.file("quad.obj")));
  ASSERT_EQ(run.status, 0) << run.err;
  Loaded loaded(dir.file("quad.iqm"));
  ASSERT_TRUE(loaded.ok);
  const Model& m = loaded.record.model;
  EXPECT_EQ(m.joint_count, 0u);
  EXPECT_EQ(loaded.record.animation.anim_count, 0u);
  ASSERT_EQ(m.vertex_count, 4u);
  ASSERT_EQ(m.triangle_count, 2u);
  bool found_top = false;
  for (uint32_t v = 0; v < m.vertex_count; ++v) {
    // y up becomes z up, scaled by 2; the normal +z (towards the viewer) becomes -y.
    EXPECT_FLOAT_EQ(m.positions[v].y, 0.0f);
    EXPECT_NEAR(m.normals[v].y, -1.0f, 1e-6);
    if (m.positions[v].x == 2.0f && m.positions[v].z == 4.0f) {
      found_top = true;
      EXPECT_FLOAT_EQ(m.texcoords[v].y, 0.0f);  // the picture's first row
    }
  }
  EXPECT_TRUE(found_top);
  // Wound clockwise seen from the front (-y looking along +y): the cross product of the
  // edges points away from the viewer, along +y.
  const Vec3 &a = m.positions[m.indices[0]], &b = m.positions[m.indices[1]], &c = m.positions[m.indices[2]];
  float ny = (c.x - a.x) * (b.z - a.z) - (c.z - a.z) * (b.x - a.x);
  EXPECT_GT(ny, 0.0f);

  // Told the source is Z-up already, the positions stay as they are.
  ASSERT_EQ(run_import("--force --up z " + quote(dir.file("quad.obj"))).status, 0);
  Loaded kept(dir.file("quad.iqm"));
  ASSERT_TRUE(kept.ok);
  for (uint32_t v = 0; v < kept.record.model.vertex_count; ++v)
    EXPECT_EQ(kept.record.model.positions[v].z, 0.0f);
}

TEST(ModelImport, AnimationOnlyFileGivesPosesWithoutMeshes) {
  Scratch dir;
  aiScene* scene = make_skinned_scene();
  // Drop the meshes and their nodes' references: a file with the skeleton and animations only.
  std::function<void(aiNode*)> strip = [&](aiNode* n) {
    delete[] n->mMeshes;
    n->mMeshes = nullptr;
    n->mNumMeshes = 0;
    for (unsigned c = 0; c < n->mNumChildren; ++c) strip(n->mChildren[c]);
  };
  strip(scene->mRootNode);
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) delete scene->mMeshes[m];
  delete[] scene->mMeshes;
  scene->mMeshes = nullptr;
  scene->mNumMeshes = 0;
  const std::string source = dir.file("moves.glb");
  Assimp::Exporter exporter;
  ASSERT_EQ(exporter.Export(scene, "glb2", source), aiReturn_SUCCESS) << exporter.GetErrorString();
  delete scene;
  ToolRun run = run_import("--fps 30 " + quote(source));
  ASSERT_EQ(run.status, 0) << run.err;
  Loaded loaded(dir.file("moves.iqm"));
  std::vector<std::string> joints, anims;
  iqm_names(read_bytes(dir.file("moves.iqm")), &joints, &anims);
  // The animated nodes and the nodes between them, parents first.
  EXPECT_EQ(joints, (std::vector<std::string>{"Armature", "Hip", "Spine", "Chest", "Head"}));
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.record.model.vertex_count, 0u);
  EXPECT_EQ(loaded.record.animation.anim_count, 2u);
  EXPECT_GT(loaded.record.animation.pose_count, 0u);
  EXPECT_EQ(loaded.record.animation.frame_count, 31u + 61u);
}

// A long animation of a joint that never moves carries almost no frame data; stoat's loader
// weighs baked frames against the file's size, so the file must still be one it loads.
TEST(ModelImport, LongStillAnimationStaysLoadable) {
  Scratch dir;
  aiScene* scene = new aiScene;
  scene->mRootNode = new aiNode("Root");
  aiNode* arm = new aiNode("Arm");
  arm->mParent = scene->mRootNode;
  scene->mRootNode->mChildren = new aiNode* [1] { arm };
  scene->mRootNode->mNumChildren = 1;
  aiAnimation* rest = new aiAnimation;
  rest->mName = "Rest";
  rest->mTicksPerSecond = 30;
  rest->mDuration = 6000;
  rest->mNumChannels = 1;
  aiNodeAnim* c = new aiNodeAnim;
  c->mNodeName = "Arm";
  c->mNumPositionKeys = c->mNumRotationKeys = c->mNumScalingKeys = 2;
  c->mPositionKeys =
      new aiVectorKey[2]{aiVectorKey(0, aiVector3D(1, 2, 3)), aiVectorKey(6000, aiVector3D(1, 2, 3))};
  c->mRotationKeys = new aiQuatKey[2]{aiQuatKey(0, aiQuaternion()), aiQuatKey(6000, aiQuaternion())};
  c->mScalingKeys =
      new aiVectorKey[2]{aiVectorKey(0, aiVector3D(1, 1, 1)), aiVectorKey(6000, aiVector3D(1, 1, 1))};
  rest->mChannels = new aiNodeAnim* [1] { c };
  scene->mNumAnimations = 1;
  scene->mAnimations = new aiAnimation* [1] { rest };
  Assimp::Exporter exporter;
  ASSERT_EQ(exporter.Export(scene, "glb2", dir.file("still.glb")), aiReturn_SUCCESS)
      << exporter.GetErrorString();
  delete scene;
  ToolRun run = run_import("--fps 30 " + quote(dir.file("still.glb")));
  ASSERT_EQ(run.status, 0) << run.err;
  Loaded loaded(dir.file("still.iqm"));
  ASSERT_TRUE(loaded.ok);
  const Animation& a = loaded.record.animation;
  ASSERT_EQ(a.anim_count, 1u);
  EXPECT_EQ(a.anims[0].num_frames, 6001u);
  ASSERT_EQ(a.pose_count, 1u);
  // Every frame holds the same pose (the joint is a root: its translation is kept as is).
  EXPECT_EQ(a.frames[6000].translate.x, a.frames[0].translate.x);
  EXPECT_FLOAT_EQ(a.frames[3000].translate.x, 1.0f);
}

}  // namespace
