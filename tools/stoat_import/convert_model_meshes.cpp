// The geometry of a model conversion: every mesh placed as its nodes place it in the bind
// pose, merged into one, with up to four blend weights per vertex that sum to 255.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "convert_model.h"

namespace {

// Collects the scene's triangle meshes once for each node that carries them, then appends each
// one's vertices, triangles and blend weights to the single mesh in c.merged. The two public
// functions are separate steps: model_place_meshes fills c.placed, the skeleton functions derive
// joints, bind frames and mesh rest placements from it, and only then can model_build_geometry
// run. All of them share the ModelConversion, and c.placed, c.mesh_rest and the loop index m must
// stay in step. Per-vertex arrays are append-only and parallel, so each helper has to push its
// values for every vertex, even where the source has none.
struct Influence {
  int joint;
  double weight;
};

// Where a mesh's vertices go, and the joint a rigid mesh follows (-1 for a skinned one).
M4 mesh_placement(ModelConversion& c, size_t m, int* rigid_joint) {
  const PlacedMesh& p = c.placed[m];
  *rigid_joint = -1;
  M4 place;
  if (c.skeleton && p.mesh->HasBones()) {
    // A skinned mesh ignores its own node here: model_bind_frames has already stored the placement
    // its heaviest bone gives it.
    place = c.world * c.mesh_rest[m];
  } else if (c.skeleton) {
    *rigid_joint = c.joint_above(p.node);
    // No node from the mesh's up to the root is a joint, so the first joint takes it.
    if (*rigid_joint < 0) {
      *rigid_joint = 0;
      c.report->warn("mesh '" + std::string(p.mesh->mName.C_Str()) +
                     "' is outside the skeleton: it follows joint '" +
                     c.nodes.nodes[size_t(c.joint_node[0])]->mName.C_Str() + "'");
    }
    size_t n = size_t(c.joint_node[size_t(*rigid_joint)]);
    // Takes the mesh node's rest placement relative to the joint's and carries it over to the
    // joint's bind frame. Where the bind frame equals the joint's rest placement the first two
    // factors cancel, leaving c.world * c.rest[p.node] as in the branch below.
    place = c.bind[size_t(*rigid_joint)] * (c.world * c.rest[n]).inverse() * c.world * c.rest[size_t(p.node)];
  } else {
    place = c.world * c.rest[size_t(p.node)];
  }
  return finite(place) ? place : c.world;
}

void add_vertices(ModelConversion& c, const aiMesh* mesh, const M4& place) {
  IqmMesh& merged = c.merged;
  // Normals need the inverse transpose to stay perpendicular under uneven scale. With x scaled by
  // 2, the normal (1, 1, 0) becomes (0.5, 1, 0) before it is normalised.
  const M4 normal_matrix = place.inverse();  // transposed on use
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
      // A normal that collapses to zero or is not finite stays (0, 0, 0), which avoids the
      // division and still fills the vertex's slot.
      if (len > 0 && std::isfinite(len))
        normal = Vec3{float(n3[0] / len), float(n3[1] / len), float(n3[2] / len)};
    }
    merged.normals.push_back(normal);
    Vec2 uv{0, 0};
    // assimp counts v from the bottom of the picture; stoat from its first row.
    if (mesh->mTextureCoords[0]) uv = Vec2{mesh->mTextureCoords[0][v].x, 1.0f - mesh->mTextureCoords[0][v].y};
    merged.texcoords.push_back(uv);
  }
}

void add_triangles(ModelConversion& c, const aiMesh* mesh, uint32_t base, bool mirrored) {
  for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
    const aiFace& face = mesh->mFaces[f];
    // A mesh accepted for its triangles may also hold points and lines; those faces are skipped.
    if (face.mNumIndices != 3) continue;
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && face.mIndices[k] < mesh->mNumVertices;
    // Checked before the base is added, since a bad index could otherwise land on another mesh's
    // vertices.
    if (!inside) continue;
    // stoat draws faces wound clockwise as seen; sources wind them counter-clockwise.
    uint32_t a = base + face.mIndices[0], b = base + face.mIndices[1], d = base + face.mIndices[2];
    // A mirroring placement has already reversed the winding, so the order is kept. With base 100,
    // face 0 1 2 becomes 100 102 101 normally and 100 101 102 when mirrored.
    if (mirrored)
      c.merged.triangles.insert(c.merged.triangles.end(), {a, b, d});
    else
      c.merged.triangles.insert(c.merged.triangles.end(), {a, d, b});
  }
}

// The joint of the mesh's bone that weights the most, -1 when none is in the skeleton.
int heaviest_joint(const ModelConversion& c, const PlacedMesh& p) {
  // Starts below zero so that a bone whose weights total 0 can still be chosen; on a tie the
  // earlier bone stays.
  double best = -1;
  int joint = -1;
  for (unsigned b = 0; b < p.mesh->mNumBones; ++b) {
    int n = p.bone_nodes[b];
    if (n < 0 || c.joint_of[size_t(n)] < 0) continue;
    double total = 0;
    for (unsigned w = 0; w < p.mesh->mBones[b]->mNumWeights; ++w)
      total += p.mesh->mBones[b]->mWeights[w].mWeight;
    if (total > best) best = total, joint = c.joint_of[size_t(n)];
  }
  return joint;
}

// The four largest influences, the same joint named twice counted once with the weights
// added, as bytes that sum to 255 exactly (largest remainders).
void add_weights(ModelConversion& c, std::vector<Influence> list, int fallback, bool has_bones,
                 size_t* over_four, size_t* unweighted) {
  // Brings entries of one joint next to each other, which the merge below relies on.
  std::sort(list.begin(), list.end(),
            [](const Influence& x, const Influence& y) { return x.joint < y.joint; });
  std::vector<Influence> merged;
  for (const Influence& inf : list) {
    if (!merged.empty() && merged.back().joint == inf.joint)
      merged.back().weight += inf.weight;
    else
      merged.push_back(inf);
  }
  // Stable, so equal weights stay in joint order and the cut to four is repeatable.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const Influence& x, const Influence& y) { return x.weight > y.weight; });
  if (merged.size() > 4) ++*over_four, merged.resize(4);
  if (merged.empty()) {
    if (has_bones) ++*unweighted;
    // The weight of 1 keeps the sum above zero and gives the fallback joint all 255.
    merged.push_back(Influence{fallback, 1.0});
  }
  double sum = 0;
  for (const Influence& inf : merged) sum += inf.weight;
  uint32_t bytes[4] = {0, 0, 0, 0}, total = 0;
  double rest_of[4] = {0, 0, 0, 0};
  for (size_t k = 0; k < merged.size(); ++k) {
    // Dividing by the sum of the kept weights makes up for dropped ones. Four weights of 0.25 give
    // 63.75 each, floored to 63, a total of 252; the loop below hands the missing 3 to the first
    // three, giving 64 64 64 63.
    double share = merged[k].weight / sum * 255.0;
    bytes[k] = uint32_t(std::floor(share));
    rest_of[k] = share - bytes[k];
    total += bytes[k];
  }
  while (total < 255) {
    size_t best = 0;
    for (size_t k = 1; k < merged.size(); ++k)
      if (rest_of[k] > rest_of[best]) best = k;
    ++bytes[best];
    // Puts this influence behind those that have not yet had an extra unit.
    rest_of[best] = -1;
    ++total;
  }
  // Writes four entries per vertex whatever the count, padding with joint 0 at weight 0.
  for (size_t k = 0; k < 4; ++k) {
    c.merged.blend_indexes.push_back(k < merged.size() ? uint8_t(merged[k].joint) : 0);
    c.merged.blend_weights.push_back(uint8_t(bytes[k]));
  }
}

// Every vertex's influences; a vertex no bone weights follows the rigid mesh's joint or the
// mesh's heaviest bone, where the rest pose shows it.
void add_mesh_weights(ModelConversion& c, const PlacedMesh& p, int rigid_joint, size_t* over_four,
                      size_t* unweighted) {
  const aiMesh* mesh = p.mesh;
  std::vector<std::vector<Influence>> influences(mesh->mNumVertices);
  for (unsigned b = 0; mesh->HasBones() && b < mesh->mNumBones; ++b) {
    const aiBone* bone = mesh->mBones[b];
    int n = p.bone_nodes[b];
    int joint = n < 0 ? -1 : c.joint_of[size_t(n)];
    // Weights on a bone without a joint are left out, and add_weights scales the others up to fill
    // the 255.
    if (joint < 0) continue;
    for (unsigned w = 0; w < bone->mNumWeights; ++w) {
      const aiVertexWeight& vw = bone->mWeights[w];
      // Zero weights must not reach add_weights: a vertex with nothing else would have a sum of 0
      // to divide by and miss the fallback.
      if (vw.mVertexId < mesh->mNumVertices && vw.mWeight > 0 && std::isfinite(vw.mWeight))
        influences[vw.mVertexId].push_back(Influence{joint, vw.mWeight});
    }
  }
  int fallback = rigid_joint >= 0 ? rigid_joint : std::max(heaviest_joint(c, p), 0);
  for (unsigned v = 0; v < mesh->mNumVertices; ++v)
    add_weights(c, std::move(influences[v]), fallback, mesh->HasBones(), over_four, unweighted);
}

// The stick figure assimp draws for a file of bones and motion only (BVH, .md5anim): such
// a file is an animation set, not a model of its skeleton.
bool skeleton_figure(const aiScene* scene, const aiMesh* mesh) {
  aiString name;
  return mesh->mMaterialIndex < scene->mNumMaterials &&
         scene->mMaterials[mesh->mMaterialIndex]->Get(AI_MATKEY_NAME, name) == AI_SUCCESS &&
         std::strcmp(name.C_Str(), "SkeletonMaterial") == 0;
}

}  // namespace

bool model_place_meshes(ModelConversion& c) {
  const aiScene* scene = c.scene;
  std::vector<bool> mesh_seen(scene->mNumMeshes, false);
  for (size_t n = 0; n < c.nodes.nodes.size(); ++n) {
    for (unsigned k = 0; k < c.nodes.nodes[n]->mNumMeshes; ++k) {
      unsigned index = c.nodes.nodes[n]->mMeshes[k];
      if (index >= scene->mNumMeshes) continue;
      const aiMesh* mesh = scene->mMeshes[index];
      if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || !mesh->mNumVertices ||
          skeleton_figure(scene, mesh))
        continue;
      // With a skeleton, bones and not the node place a skinned mesh, so a second node would only
      // repeat it in the same spot. A rigid mesh is added again for each node.
      if (mesh->HasBones() && mesh_seen[index]) continue;
      mesh_seen[index] = true;
      c.any_bones = c.any_bones || mesh->HasBones();
      c.placed.push_back(PlacedMesh{mesh, int(n), {}});
      if (mesh->mNumAnimMeshes)
        c.report->warn("morph targets dropped (mesh '" + std::string(mesh->mName.C_Str()) + "')");
    }
  }
  for (unsigned a = 0; a < scene->mNumAnimations; ++a) {
    if (scene->mAnimations[a]->mNumMorphMeshChannels || scene->mAnimations[a]->mNumMeshChannels)
      c.report->warn("morph target and vertex animation dropped");
  }
  // No meshes but some animations is a valid result; model_find_skeleton then takes its joints
  // from the animated nodes.
  c.animation_only = c.placed.empty();
  if (c.animation_only && scene->mNumAnimations == 0) {
    c.report->error = "the file has no triangles and no animations";
    return false;
  }
  return true;
}

bool model_build_geometry(ModelConversion& c) {
  size_t over_four = 0, unweighted = 0;
  for (size_t m = 0; m < c.placed.size(); ++m) {
    const aiMesh* mesh = c.placed[m].mesh;
    const uint32_t base = uint32_t(c.merged.positions.size());
    // Added in 64 bits so the sum cannot wrap before the comparison; the limit works out to
    // 357913940 vertices.
    if (uint64_t(base) + mesh->mNumVertices > (UINT32_MAX - 4) / 12) {
      c.report->error = "too many vertices for one model";
      return false;
    }
    int rigid_joint;
    const M4 place = mesh_placement(c, m, &rigid_joint);
    PlacedMesh& p = c.placed[m];
    // The ranges are half-open: a mesh of 10 vertices after 100 others gets first_vertex 100 and
    // vertex_end 110.
    p.first_vertex = base;
    p.first_triangle = uint32_t(c.merged.triangles.size() / 3);
    add_vertices(c, mesh, place);
    add_triangles(c, mesh, base, place.det3() < 0);
    // Must follow add_vertices for the same mesh, with one set of weights per vertex in the same
    // order.
    if (c.skeleton) add_mesh_weights(c, p, rigid_joint, &over_four, &unweighted);
    p.vertex_end = uint32_t(c.merged.positions.size());
    p.triangle_end = uint32_t(c.merged.triangles.size() / 3);
  }
  auto vertices = [](size_t n) { return std::to_string(n) + (n == 1 ? " vertex" : " vertices"); };
  if (over_four) c.report->warn(vertices(over_four) + " with more than 4 influences: the 4 largest kept");
  if (unweighted)
    c.report->warn(vertices(unweighted) + " without weights: they follow their mesh's heaviest bone");
  return true;
}
