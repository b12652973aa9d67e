// Models through assimp into one IQM v2 model: every mesh merged, the skeleton, blend
// weights and every animation sampled into frames, in stoat's Z-up world.
//
// stoat skins a vertex as the sum over its joints of w * P * inverse(J) * v, with P the
// frame's and J the bind pose's model-space transform, both rigid (rotation and
// translation). For every joint the import computes the source's own skinning matrix
// K(t) = W * G(t) * inverse(B) (W: axes and scale, G(t): the node's global transform at
// time t, B: the joint's bind frame) and writes J = rigid(B) and P(t) = rigid(K(t) * J),
// so that P * inverse(J) reproduces K even when the source's nodes carry scale.
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "iqm_writer.h"
#include "model_io.h"
#include "stoat_import.h"

namespace {

constexpr size_t MAX_JOINTS = 255;

// Affine 4x4 in double, row-major, column vectors (assimp's convention).
struct M4 {
  double m[4][4];
  static M4 identity() {
    M4 r{};
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
    return r;
  }
  static M4 from(const aiMatrix4x4& a) {
    const float* p = &a.a1;
    M4 r{};
    for (int i = 0; i < 16; ++i) r.m[i / 4][i % 4] = p[i];
    return r;
  }
  M4 operator*(const M4& b) const {
    M4 r{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) r.m[i][j] += m[i][k] * b.m[k][j];
    return r;
  }
  double det3() const {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  }
  // Inverse of an affine matrix; a singular one gives the identity.
  M4 inverse() const {
    double d = det3();
    if (!(std::fabs(d) > 1e-300)) return identity();
    M4 r = identity();
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / d;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / d;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / d;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / d;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / d;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / d;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d;
    for (int i = 0; i < 3; ++i)
      r.m[i][3] = -(r.m[i][0] * m[0][3] + r.m[i][1] * m[1][3] + r.m[i][2] * m[2][3]);
    return r;
  }
  void point(const double in[3], double out[3]) const {
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2] + m[i][3];
  }
};

// Quaternion (x, y, z, w) in double.
struct Q {
  double x, y, z, w;
  Q operator*(const Q& b) const {
    return Q{w * b.x + x * b.w + y * b.z - z * b.y, w * b.y - x * b.z + y * b.w + z * b.x,
             w * b.z + x * b.y - y * b.x + z * b.w, w * b.w - x * b.x - y * b.y - z * b.z};
  }
  Q conj() const { return Q{-x, -y, -z, w}; }
  double dot(const Q& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
  void rotate(const double v[3], double out[3]) const {
    // v + 2 * cross(q, cross(q, v) + w * v)
    double cx = y * v[2] - z * v[1] + w * v[0], cy = z * v[0] - x * v[2] + w * v[1],
           cz = x * v[1] - y * v[0] + w * v[2];
    out[0] = v[0] + 2 * (y * cz - z * cy);
    out[1] = v[1] + 2 * (z * cx - x * cz);
    out[2] = v[2] + 2 * (x * cy - y * cx);
  }
};

// A rigid transform: rotate, then translate.
struct Rigid {
  Q q{0, 0, 0, 1};
  double t[3] = {0, 0, 0};
  M4 matrix() const {
    M4 r = M4::identity();
    double xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z, xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z,
           wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    r.m[0][0] = 1 - 2 * (yy + zz), r.m[0][1] = 2 * (xy - wz), r.m[0][2] = 2 * (xz + wy);
    r.m[1][0] = 2 * (xy + wz), r.m[1][1] = 1 - 2 * (xx + zz), r.m[1][2] = 2 * (yz - wx);
    r.m[2][0] = 2 * (xz - wy), r.m[2][1] = 2 * (yz + wx), r.m[2][2] = 1 - 2 * (xx + yy);
    for (int i = 0; i < 3; ++i) r.m[i][3] = t[i];
    return r;
  }
  // this^-1 * b
  Rigid relative(const Rigid& b) const {
    Rigid r;
    Q inv = q.conj();
    r.q = inv * b.q;
    double d[3] = {b.t[0] - t[0], b.t[1] - t[1], b.t[2] - t[2]};
    inv.rotate(d, r.t);
    return r;
  }
};

// Splits an affine matrix into its rigid part and its per-axis scale (a mirror shows as a
// negative scale on x).
Rigid decompose(const M4& a, double scale[3]) {
  double col[3][3];
  for (int c = 0; c < 3; ++c) {
    double n = std::sqrt(a.m[0][c] * a.m[0][c] + a.m[1][c] * a.m[1][c] + a.m[2][c] * a.m[2][c]);
    scale[c] = n;
    for (int r = 0; r < 3; ++r) col[c][r] = n > 0 ? a.m[r][c] / n : (r == c ? 1 : 0);
  }
  if (a.det3() < 0) {
    scale[0] = -scale[0];
    for (int r = 0; r < 3; ++r) col[0][r] = -col[0][r];
  }
  // Rotation matrix R[r][c] = col[c][r]; to a quaternion (Shepperd's method).
  double r00 = col[0][0], r11 = col[1][1], r22 = col[2][2];
  double trace = r00 + r11 + r22;
  Q q;
  if (trace > 0) {
    double s = std::sqrt(trace + 1) * 2;
    q = Q{(col[1][2] - col[2][1]) / s, (col[2][0] - col[0][2]) / s, (col[0][1] - col[1][0]) / s, s / 4};
  } else if (r00 > r11 && r00 > r22) {
    double s = std::sqrt(1 + r00 - r11 - r22) * 2;
    q = Q{s / 4, (col[1][0] + col[0][1]) / s, (col[2][0] + col[0][2]) / s, (col[1][2] - col[2][1]) / s};
  } else if (r11 > r22) {
    double s = std::sqrt(1 + r11 - r00 - r22) * 2;
    q = Q{(col[1][0] + col[0][1]) / s, s / 4, (col[2][1] + col[1][2]) / s, (col[2][0] - col[0][2]) / s};
  } else {
    double s = std::sqrt(1 + r22 - r00 - r11) * 2;
    q = Q{(col[2][0] + col[0][2]) / s, (col[2][1] + col[1][2]) / s, s / 4, (col[0][1] - col[1][0]) / s};
  }
  double n = std::sqrt(q.dot(q));
  Rigid out;
  out.q = n > 0 ? Q{q.x / n, q.y / n, q.z / n, q.w / n} : Q{0, 0, 0, 1};
  for (int i = 0; i < 3; ++i) out.t[i] = a.m[i][3];
  return out;
}

Rigid rigid(const M4& a) {
  double scale[3];
  return decompose(a, scale);
}

bool finite(const M4& a) {
  for (const auto& row : a.m)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

// The scene's nodes in pre-order, parents before children.
struct NodeList {
  std::vector<const aiNode*> nodes;
  std::vector<int> parent;
  std::map<std::string, int> by_name;
  void add(const aiNode* node, int up, int depth) {
    if (!node || depth > 1000) return;
    int index = int(nodes.size());
    nodes.push_back(node);
    parent.push_back(up);
    by_name.emplace(node->mName.C_Str(), index);
    for (unsigned c = 0; c < node->mNumChildren; ++c) add(node->mChildren[c], index, depth + 1);
  }
  int find(const aiString& name) const {
    auto found = by_name.find(name.C_Str());
    return found == by_name.end() ? -1 : found->second;
  }
};

template <typename Key>
size_t key_after(const Key* keys, unsigned count, double time) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (keys[mid].mTime <= time)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

aiVector3D sample_vector(const aiVectorKey* keys, unsigned count, double time) {
  size_t i = key_after(keys, count, time);
  if (i == 0) return keys[0].mValue;
  if (i >= count) return keys[count - 1].mValue;
  const aiVectorKey &a = keys[i - 1], &b = keys[i];
  double span = b.mTime - a.mTime;
  float f = span > 0 ? float((time - a.mTime) / span) : 0.0f;
  return a.mValue + (b.mValue - a.mValue) * f;
}

aiQuaternion sample_rotation(const aiQuatKey* keys, unsigned count, double time) {
  size_t i = key_after(keys, count, time);
  if (i == 0) return keys[0].mValue;
  if (i >= count) return keys[count - 1].mValue;
  const aiQuatKey &a = keys[i - 1], &b = keys[i];
  double span = b.mTime - a.mTime;
  float f = span > 0 ? float((time - a.mTime) / span) : 0.0f;
  aiQuaternion out;
  aiQuaternion::Interpolate(out, a.mValue, b.mValue, f);
  return out.Normalize();
}

// The node's local transform at `time` (ticks) from its channel.
M4 sample_channel(const aiNodeAnim* channel, const aiNode* node, double time) {
  aiVector3D position, scaling(1, 1, 1);
  aiQuaternion rotation;
  aiMatrix4x4 rest = node->mTransformation;
  aiVector3D rest_scaling, rest_position;
  aiQuaternion rest_rotation;
  rest.Decompose(rest_scaling, rest_rotation, rest_position);
  position = channel->mNumPositionKeys
                 ? sample_vector(channel->mPositionKeys, channel->mNumPositionKeys, time)
                 : rest_position;
  rotation = channel->mNumRotationKeys
                 ? sample_rotation(channel->mRotationKeys, channel->mNumRotationKeys, time)
                 : rest_rotation;
  scaling = channel->mNumScalingKeys ? sample_vector(channel->mScalingKeys, channel->mNumScalingKeys, time)
                                     : rest_scaling;
  aiMatrix4x4 m(scaling, rotation, position);
  return M4::from(m);
}

// Global transforms of every node; `channels` (per node, may be null) animate them at `time`.
std::vector<M4> globals(const NodeList& list, const std::vector<const aiNodeAnim*>* channels, double time) {
  std::vector<M4> out(list.nodes.size());
  for (size_t i = 0; i < list.nodes.size(); ++i) {
    const aiNodeAnim* channel = channels ? (*channels)[i] : nullptr;
    M4 local =
        channel ? sample_channel(channel, list.nodes[i], time) : M4::from(list.nodes[i]->mTransformation);
    out[i] = list.parent[i] < 0 ? local : out[size_t(list.parent[i])] * local;
  }
  return out;
}

double ticks_per_second(const aiAnimation* anim) {
  return anim->mTicksPerSecond > 0 ? anim->mTicksPerSecond : 25.0;
}

// The rate the animation was keyed at: its tick rate when keys fall on whole ticks of a
// frame-like rate, else the rate its closest keys imply when every key is on that grid.
// Sparse keys (under 10 a second) are poses to blend between, not a frame rate: 30.
double key_rate(const aiAnimation* anim) {
  std::vector<double> times;
  for (unsigned c = 0; c < anim->mNumChannels; ++c) {
    const aiNodeAnim* ch = anim->mChannels[c];
    for (unsigned k = 0; k < ch->mNumPositionKeys; ++k) times.push_back(ch->mPositionKeys[k].mTime);
    for (unsigned k = 0; k < ch->mNumRotationKeys; ++k) times.push_back(ch->mRotationKeys[k].mTime);
    for (unsigned k = 0; k < ch->mNumScalingKeys; ++k) times.push_back(ch->mScalingKeys[k].mTime);
  }
  double tps = ticks_per_second(anim);
  auto on_grid = [&](double rate) {
    for (double t : times) {
      double frames = t / tps * rate;
      if (std::fabs(frames - std::round(frames)) > 1e-3) return false;
    }
    return true;
  };
  if (tps >= 10 && tps <= 240 && on_grid(tps)) return tps;
  std::sort(times.begin(), times.end());
  double step = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    double d = (times[i] - times[i - 1]) / tps;
    if (d > 1e-6 && (step == 0 || d < step)) step = d;
  }
  if (step > 0) {
    double rate = std::round(1 / step);
    if (rate >= 10 && rate <= 240 && on_grid(rate)) return rate;
  }
  return 30;
}

double anim_duration(const aiAnimation* anim) {
  double end = anim->mDuration > 0 ? anim->mDuration : 0;
  for (unsigned c = 0; c < anim->mNumChannels; ++c) {
    const aiNodeAnim* ch = anim->mChannels[c];
    if (ch->mNumPositionKeys) end = std::max(end, ch->mPositionKeys[ch->mNumPositionKeys - 1].mTime);
    if (ch->mNumRotationKeys) end = std::max(end, ch->mRotationKeys[ch->mNumRotationKeys - 1].mTime);
    if (ch->mNumScalingKeys) end = std::max(end, ch->mScalingKeys[ch->mNumScalingKeys - 1].mTime);
  }
  return end;
}

// Marks every node on the way from each marked node up to their common ancestor; the
// scene's root is left out unless it was marked itself.
void close_skeleton(const NodeList& list, std::vector<bool>* marked) {
  std::vector<int> common;  // root-first ancestor chain shared by all marked nodes
  bool first = true;
  for (size_t i = 0; i < list.nodes.size(); ++i) {
    if (!(*marked)[i]) continue;
    std::vector<int> chain;
    for (int n = int(i); n >= 0; n = list.parent[size_t(n)]) chain.push_back(n);
    std::reverse(chain.begin(), chain.end());
    if (first) {
      common = chain;
      first = false;
    } else {
      size_t k = 0;
      while (k < common.size() && k < chain.size() && common[k] == chain[k]) ++k;
      common.resize(k);
    }
  }
  if (common.empty()) return;
  int top = common.back();
  bool root_was_marked = (*marked)[0];
  for (size_t i = 0; i < list.nodes.size(); ++i) {
    if (!(*marked)[i] || int(i) == top) continue;
    for (int n = list.parent[i]; n >= 0 && !(*marked)[size_t(n)]; n = list.parent[size_t(n)]) {
      (*marked)[size_t(n)] = true;
      if (n == top) break;
    }
  }
  (*marked)[size_t(top)] = true;
  if (top == 0 && !root_was_marked) (*marked)[0] = false;
}

struct Influence {
  int joint;
  double weight;
};

}  // namespace

bool convert_model(const std::string& path, const ImportOptions& options, std::vector<uint8_t>* out,
                   ImportReport* report) {
  Assimp::Importer importer;
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  // One node per FBX bone, not a chain of helper nodes for its pivots: fewer, named joints.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  ModelFolderIO* files = new ModelFolderIO(path);  // owned by the importer
  importer.SetIOHandler(files);
  const aiScene* scene = importer.ReadFile(
      path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_SortByPType |
                aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure | aiProcess_FindInvalidData);
  if (!files->refused().empty()) return report->error = "cannot read the model: " + files->refused(), false;
  if (!scene || !scene->mRootNode) {
    const char* why = importer.GetErrorString();
    report->error = std::string("cannot read the model: ") + (why && *why ? why : "unknown format");
    return false;
  }

  NodeList list;
  list.add(scene->mRootNode, -1, 0);

  // Axes: stoat's world is Z-up. A Y-up source turns +90 degrees about x: (x, y, z) -> (x, -z, y).
  char up = options.up;
  if (!up) {
    int axis = 1;
    if (scene->mMetaData && scene->mMetaData->Get("UpAxis", axis) && axis == 2)
      up = 'z';
    else
      up = 'y';
  }
  M4 world = M4::identity();
  if (up == 'y') {
    world.m[1][1] = 0, world.m[1][2] = -1, world.m[2][1] = 1, world.m[2][2] = 0;
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) world.m[r][c] *= options.scale;

  const std::vector<M4> rest = globals(list, nullptr, 0);

  // Meshes as the nodes place them: a skinned mesh once, a rigid mesh at every node using it.
  struct Placed {
    const aiMesh* mesh;
    int node;
  };
  std::vector<Placed> placed;
  std::vector<bool> mesh_seen(scene->mNumMeshes, false);
  bool any_bones = false;
  for (size_t n = 0; n < list.nodes.size(); ++n) {
    for (unsigned k = 0; k < list.nodes[n]->mNumMeshes; ++k) {
      unsigned index = list.nodes[n]->mMeshes[k];
      if (index >= scene->mNumMeshes) continue;
      const aiMesh* mesh = scene->mMeshes[index];
      if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || !mesh->mNumVertices) continue;
      if (mesh->HasBones() && mesh_seen[index]) continue;
      mesh_seen[index] = true;
      any_bones = any_bones || mesh->HasBones();
      placed.push_back(Placed{mesh, int(n)});
      if (mesh->mNumAnimMeshes)
        report->warn("morph targets dropped (mesh '" + std::string(mesh->mName.C_Str()) + "')");
    }
  }
  for (unsigned a = 0; a < scene->mNumAnimations; ++a) {
    if (scene->mAnimations[a]->mNumMorphMeshChannels || scene->mAnimations[a]->mNumMeshChannels)
      report->warn("morph target and vertex animation dropped");
  }
  const bool animation_only = placed.empty();
  if (animation_only && scene->mNumAnimations == 0) {
    report->error = "the file has no triangles and no animations";
    return false;
  }

  // The skeleton: every node a bone names (or, for an animation-only file, every animated
  // node), and the nodes between them and their common ancestor.
  std::vector<bool> marked(list.nodes.size(), false);
  if (animation_only) {
    for (unsigned a = 0; a < scene->mNumAnimations; ++a) {
      const aiAnimation* anim = scene->mAnimations[a];
      for (unsigned c = 0; c < anim->mNumChannels; ++c) {
        int n = list.find(anim->mChannels[c]->mNodeName);
        if (n >= 0) marked[size_t(n)] = true;
      }
    }
  } else {
    for (const Placed& p : placed) {
      for (unsigned b = 0; b < p.mesh->mNumBones; ++b) {
        // A bone that weights nothing joins only as the parent of one that does.
        bool weights = false;
        for (unsigned w = 0; w < p.mesh->mBones[b]->mNumWeights; ++w)
          weights = weights || p.mesh->mBones[b]->mWeights[w].mWeight > 0;
        if (!weights) continue;
        int n = list.find(p.mesh->mBones[b]->mName);
        if (n >= 0)
          marked[size_t(n)] = true;
        else
          report->warn("bone '" + std::string(p.mesh->mBones[b]->mName.C_Str()) +
                       "' has no node: its weights dropped");
      }
    }
  }
  close_skeleton(list, &marked);
  std::vector<int> joint_of(list.nodes.size(), -1), joint_node;
  for (size_t n = 0; n < list.nodes.size(); ++n) {
    if (!marked[n]) continue;
    if (joint_node.size() == MAX_JOINTS) {
      report->warn("more than 255 joints: the joints after the first 255 dropped, with their weights");
      break;
    }
    joint_of[n] = int(joint_node.size());
    joint_node.push_back(int(n));
  }
  const size_t joint_count = joint_node.size();
  const bool skeleton = joint_count > 0 && (any_bones || animation_only);
  if (!skeleton && scene->mNumAnimations)
    report->warn("animations dropped: the model has no skeleton (node animation is not carried)");

  // Bind frames: from a bone's offset matrix in the first mesh that weights it, else the
  // node's rest pose.
  std::vector<M4> bind(joint_count);
  std::vector<bool> bind_from_bone(joint_count, false);
  for (size_t j = 0; j < joint_count; ++j) bind[j] = world * rest[size_t(joint_node[j])];

  // Each mesh's rest placement: the bind pose its heaviest bone gives it.
  std::vector<M4> mesh_rest(placed.size());
  for (size_t m = 0; m < placed.size(); ++m) {
    const aiMesh* mesh = placed[m].mesh;
    if (!skeleton || !mesh->HasBones()) continue;
    double best = -1;
    M4 pose = rest[size_t(placed[m].node)];
    for (unsigned b = 0; b < mesh->mNumBones; ++b) {
      const aiBone* bone = mesh->mBones[b];
      int n = list.find(bone->mName);
      if (n < 0) continue;
      double total = 0;
      for (unsigned w = 0; w < bone->mNumWeights; ++w) total += bone->mWeights[w].mWeight;
      if (total > best) {
        best = total;
        pose = rest[size_t(n)] * M4::from(bone->mOffsetMatrix);
      }
    }
    mesh_rest[m] = pose;
    for (unsigned b = 0; b < mesh->mNumBones; ++b) {
      const aiBone* bone = mesh->mBones[b];
      int n = list.find(bone->mName);
      if (n < 0 || joint_of[size_t(n)] < 0) continue;
      size_t j = size_t(joint_of[size_t(n)]);
      if (bind_from_bone[j]) continue;
      M4 frame = world * pose * M4::from(bone->mOffsetMatrix).inverse();
      if (!finite(frame)) continue;
      bind[j] = frame;
      bind_from_bone[j] = true;
    }
  }
  std::vector<Rigid> bind_rigid(joint_count);
  for (size_t j = 0; j < joint_count; ++j) bind_rigid[j] = rigid(bind[j]);

  // Geometry.
  IqmFileDesc file;
  IqmMesh merged;
  std::vector<std::string> textures;
  size_t over_four = 0, unweighted = 0;
  for (size_t m = 0; m < placed.size(); ++m) {
    const aiMesh* mesh = placed[m].mesh;
    const uint32_t base = uint32_t(merged.positions.size());
    if (uint64_t(base) + mesh->mNumVertices > (UINT32_MAX - 4) / 12) {
      report->error = "too many vertices for one model";
      return false;
    }
    // Where the vertices go, and the joint a rigid mesh follows.
    M4 place;
    int rigid_joint = -1;
    if (skeleton && mesh->HasBones()) {
      place = world * mesh_rest[m];
    } else if (skeleton) {
      for (int n = placed[m].node; n >= 0 && rigid_joint < 0; n = list.parent[size_t(n)])
        rigid_joint = joint_of[size_t(n)];
      if (rigid_joint < 0) {
        rigid_joint = 0;
        report->warn("mesh '" + std::string(mesh->mName.C_Str()) +
                     "' is outside the skeleton: it follows joint '" +
                     list.nodes[size_t(joint_node[0])]->mName.C_Str() + "'");
      }
      size_t n = size_t(joint_node[size_t(rigid_joint)]);
      place = bind[size_t(rigid_joint)] * (world * rest[n]).inverse() * world * rest[size_t(placed[m].node)];
    } else {
      place = world * rest[size_t(placed[m].node)];
    }
    if (!finite(place)) place = world;
    M4 normal_matrix = place.inverse();  // transposed on use
    const bool mirrored = place.det3() < 0;

    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& p = mesh->mVertices[v];
      double in[3] = {p.x, p.y, p.z}, at[3];
      place.point(in, at);
      merged.positions.push_back(Vec3{float(at[0]), float(at[1]), float(at[2])});
      Vec3 normal{0, 0, 0};
      if (mesh->mNormals) {
        const aiVector3D& q = mesh->mNormals[v];
        double n3[3];
        for (int i = 0; i < 3; ++i)
          n3[i] = normal_matrix.m[0][i] * q.x + normal_matrix.m[1][i] * q.y + normal_matrix.m[2][i] * q.z;
        double len = std::sqrt(n3[0] * n3[0] + n3[1] * n3[1] + n3[2] * n3[2]);
        if (len > 0 && std::isfinite(len))
          normal = Vec3{float(n3[0] / len), float(n3[1] / len), float(n3[2] / len)};
      }
      merged.normals.push_back(normal);
      Vec2 uv{0, 0};
      // assimp counts v from the bottom of the picture; stoat from its first row.
      if (mesh->mTextureCoords[0])
        uv = Vec2{mesh->mTextureCoords[0][v].x, 1.0f - mesh->mTextureCoords[0][v].y};
      merged.texcoords.push_back(uv);
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3) continue;
      bool inside = true;
      for (int k = 0; k < 3; ++k) inside = inside && face.mIndices[k] < mesh->mNumVertices;
      if (!inside) continue;
      // stoat draws faces wound clockwise as seen; sources wind them counter-clockwise.
      uint32_t a = base + face.mIndices[0], b = base + face.mIndices[1], c = base + face.mIndices[2];
      if (mirrored)
        merged.triangles.insert(merged.triangles.end(), {a, b, c});
      else
        merged.triangles.insert(merged.triangles.end(), {a, c, b});
    }

    if (skeleton) {
      std::vector<std::vector<Influence>> influences(mesh->mNumVertices);
      for (unsigned b = 0; mesh->HasBones() && b < mesh->mNumBones; ++b) {
        const aiBone* bone = mesh->mBones[b];
        int n = list.find(bone->mName);
        int joint = n < 0 ? -1 : joint_of[size_t(n)];
        if (joint < 0) continue;
        for (unsigned w = 0; w < bone->mNumWeights; ++w) {
          const aiVertexWeight& vw = bone->mWeights[w];
          if (vw.mVertexId < mesh->mNumVertices && vw.mWeight > 0 && std::isfinite(vw.mWeight))
            influences[vw.mVertexId].push_back(Influence{joint, vw.mWeight});
        }
      }
      // A vertex no bone weights follows the mesh's heaviest bone, where the rest pose shows it.
      int fallback = rigid_joint;
      if (fallback < 0) {
        double best = -1;
        for (unsigned b = 0; b < mesh->mNumBones; ++b) {
          int n = list.find(mesh->mBones[b]->mName);
          if (n < 0 || joint_of[size_t(n)] < 0) continue;
          double total = 0;
          for (unsigned w = 0; w < mesh->mBones[b]->mNumWeights; ++w)
            total += mesh->mBones[b]->mWeights[w].mWeight;
          if (total > best) best = total, fallback = joint_of[size_t(n)];
        }
        if (fallback < 0) fallback = 0;
      }
      for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
        std::vector<Influence>& list_v = influences[v];
        // The same joint named twice counts once, with the weights added.
        std::sort(list_v.begin(), list_v.end(),
                  [](const Influence& x, const Influence& y) { return x.joint < y.joint; });
        std::vector<Influence> merged_v;
        for (const Influence& inf : list_v) {
          if (!merged_v.empty() && merged_v.back().joint == inf.joint)
            merged_v.back().weight += inf.weight;
          else
            merged_v.push_back(inf);
        }
        std::stable_sort(merged_v.begin(), merged_v.end(),
                         [](const Influence& x, const Influence& y) { return x.weight > y.weight; });
        if (merged_v.size() > 4) ++over_four, merged_v.resize(4);
        if (merged_v.empty()) {
          if (mesh->HasBones()) ++unweighted;
          merged_v.push_back(Influence{fallback, 1.0});
        }
        double sum = 0;
        for (const Influence& inf : merged_v) sum += inf.weight;
        // Largest remainders, so the four bytes sum to 255 exactly.
        uint32_t bytes[4] = {0, 0, 0, 0}, total = 0;
        double rest_of[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < merged_v.size(); ++k) {
          double share = merged_v[k].weight / sum * 255.0;
          bytes[k] = uint32_t(std::floor(share));
          rest_of[k] = share - bytes[k];
          total += bytes[k];
        }
        while (total < 255) {
          size_t best = 0;
          for (size_t k = 1; k < merged_v.size(); ++k)
            if (rest_of[k] > rest_of[best]) best = k;
          ++bytes[best];
          rest_of[best] = -1;
          ++total;
        }
        for (size_t k = 0; k < 4; ++k) {
          merged.blend_indexes.push_back(k < merged_v.size() ? uint8_t(merged_v[k].joint) : 0);
          merged.blend_weights.push_back(uint8_t(bytes[k]));
        }
      }
    }

    if (mesh->mMaterialIndex < scene->mNumMaterials) {
      aiString texture;
      if (scene->mMaterials[mesh->mMaterialIndex]->GetTexture(aiTextureType_DIFFUSE, 0, &texture) ==
          AI_SUCCESS) {
        std::string name = std::filesystem::path(texture.C_Str()).filename().string();
        if (std::find(textures.begin(), textures.end(), name) == textures.end()) textures.push_back(name);
      }
    }
  }
  auto vertices = [](size_t n) { return std::to_string(n) + (n == 1 ? " vertex" : " vertices"); };
  if (over_four) report->warn(vertices(over_four) + " with more than 4 influences: the 4 largest kept");
  if (unweighted)
    report->warn(vertices(unweighted) + " without weights: they follow their mesh's heaviest bone");
  if (textures.size() > 1)
    report->warn("several textures: stoat draws a model with one; the material names '" + textures[0] + "'");

  if (!placed.empty()) {
    if (!skeleton) merged.blend_indexes.clear(), merged.blend_weights.clear();
    file.meshes.push_back(std::move(merged));
    file.mesh_names.push_back(placed[0].mesh->mName.length ? placed[0].mesh->mName.C_Str() : "mesh");
    file.mesh_materials.push_back(textures.empty() ? "" : textures[0]);
  }

  // IQM stores joints in parent space and the loader turns its Y-up frame into Z-up by a
  // quarter turn it composes in; joints written as target * C load back as the target.
  const Q quarter{std::sqrt(0.5), 0, 0, std::sqrt(0.5)};
  auto to_locals = [&](const std::vector<Rigid>& targets) {
    std::vector<IqmJointDesc> locals(joint_count);
    std::vector<Rigid> frames(joint_count);
    for (size_t j = 0; j < joint_count; ++j) {
      frames[j] = targets[j];
      frames[j].q = targets[j].q * quarter;
    }
    for (size_t j = 0; j < joint_count; ++j) {
      int n = list.parent[size_t(joint_node[j])];
      while (n >= 0 && joint_of[size_t(n)] < 0) n = list.parent[size_t(n)];
      int parent = n < 0 ? -1 : joint_of[size_t(n)];
      Rigid local = parent < 0 ? frames[j] : frames[size_t(parent)].relative(frames[j]);
      IqmJointDesc& d = locals[j];
      d.parent = parent;
      d.translate = Vec3{float(local.t[0]), float(local.t[1]), float(local.t[2])};
      d.rotate = Quat{float(local.q.x), float(local.q.y), float(local.q.z), float(local.q.w)};
    }
    return locals;
  };

  if (skeleton) {
    file.joints = to_locals(bind_rigid);
    for (size_t j = 0; j < joint_count; ++j)
      file.joint_names.push_back(list.nodes[size_t(joint_node[j])]->mName.C_Str());

    std::vector<std::vector<IqmJointDesc>> frames;
    std::vector<IqmAnimDesc> anims;
    std::vector<M4> bind_inverse(joint_count), bind_matrix(joint_count);
    for (size_t j = 0; j < joint_count; ++j) {
      bind_inverse[j] = bind[j].inverse();
      bind_matrix[j] = bind_rigid[j].matrix();
    }
    bool scaled = false;
    const uint64_t max_frames = (uint64_t(1) << 24) / std::max<size_t>(joint_count, 1);
    for (unsigned a = 0; a < scene->mNumAnimations; ++a) {
      const aiAnimation* anim = scene->mAnimations[a];
      std::vector<const aiNodeAnim*> channels(list.nodes.size(), nullptr);
      bool loop = false;
      for (unsigned c = 0; c < anim->mNumChannels; ++c) {
        int n = list.find(anim->mChannels[c]->mNodeName);
        if (n >= 0) channels[size_t(n)] = anim->mChannels[c];
        loop = loop || anim->mChannels[c]->mPostState == aiAnimBehaviour_REPEAT;
      }
      const double tps = ticks_per_second(anim);
      const double seconds = anim_duration(anim) / tps;
      const double fps = options.fps > 0 ? options.fps : key_rate(anim);
      if (!std::isfinite(seconds) || seconds < 0 || seconds * fps + 1 > double(max_frames - frames.size())) {
        report->warn("animation " + std::to_string(a) + " dropped: too long");
        continue;
      }
      const uint32_t count = uint32_t(std::ceil(seconds * fps - 1e-6)) + 1;
      IqmAnimDesc desc;
      desc.first_frame = uint32_t(frames.size());
      desc.num_frames = count;
      desc.framerate = float(fps);
      desc.flags = loop ? 1 : 0;  // IQM_LOOP
      anims.push_back(desc);
      file.anim_names.push_back(anim->mName.length ? anim->mName.C_Str() : "anim" + std::to_string(a));

      std::vector<Q> previous(joint_count);
      for (uint32_t f = 0; f < count; ++f) {
        double time = std::min(f / fps, seconds) * tps;
        std::vector<M4> g = globals(list, &channels, time);
        std::vector<Rigid> targets(joint_count);
        for (size_t j = 0; j < joint_count; ++j) {
          M4 pose = world * g[size_t(joint_node[j])] * bind_inverse[j] * bind_matrix[j];
          double scale[3];
          targets[j] = decompose(pose, scale);
          for (double s : scale) scaled = scaled || std::fabs(s - 1) > 1e-3;
          // Consecutive frames on the same side of the quaternion sphere, so that stoat's
          // component-wise blend between them stays a rotation.
          if (f > 0 && targets[j].q.dot(previous[j]) < 0)
            targets[j].q = Q{-targets[j].q.x, -targets[j].q.y, -targets[j].q.z, -targets[j].q.w};
          previous[j] = targets[j].q;
        }
        frames.push_back(to_locals(targets));
      }
    }
    if (scaled) report->warn("joint scaling dropped: stoat's joints rotate and move only");
    if (!frames.empty()) {
      iqm_set_animation(&file, frames, anims);
      // stoat's loader refuses a file whose baked frames (48 bytes per pose) take more than
      // 256 bytes per byte of the file, which a long animation of mostly still joints can
      // reach: store still channels too until the file is large enough.
      const uint64_t baked = 48 * uint64_t(frames.size()) * joint_count;
      uint64_t size = iqm_encode(file).size();
      if (baked > 256 * size) {
        uint64_t missing = baked / 256 + 1 - size;
        uint64_t channels = (missing + 2 * frames.size() - 1) / (2 * frames.size());
        uint32_t stored = 0;
        for (const IqmPoseDesc& pose : file.poses) stored += uint32_t(__builtin_popcount(pose.mask));
        iqm_set_animation(&file, frames, anims,
                          uint32_t(std::min<uint64_t>(stored + channels, 10 * joint_count)));
      }
    }
  }
  if (file.meshes.empty() && file.anims.empty()) {
    report->error = "the file has no triangles and no animation that stoat can carry";
    return false;
  }
  *out = iqm_encode(file);
  return true;
}
