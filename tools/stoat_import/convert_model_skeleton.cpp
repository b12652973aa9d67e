// The skeleton of a model conversion: every bone resolved to the node the file means by
// it, the joints (the bones' nodes and the nodes between them and their common
// ancestor) and each joint's bind frame.
#include <algorithm>
#include <cmath>

#include "convert_model.h"

void NodeList::add(const aiNode* node, int up, int depth) {
  if (!node || depth > 1000) return;
  int index = int(nodes.size());
  nodes.push_back(node);
  parent.push_back(up);
  for (unsigned c = 0; c < node->mNumChildren; ++c) add(node->mChildren[c], index, depth + 1);
}

std::vector<int> NodeList::named(const aiString& name) const {
  std::vector<int> out;
  for (size_t n = 0; n < nodes.size(); ++n)
    if (nodes[n]->mName == name) out.push_back(int(n));
  return out;
}

int ModelConversion::joint_above(int node) const {
  for (int n = node; n >= 0; n = nodes.parent[size_t(n)])
    if (joint_of[size_t(n)] >= 0) return joint_of[size_t(n)];
  return -1;
}

namespace {

// How far apart two placements are, relative to their size.
double placement_distance(const M4& a, const M4& b) {
  double d = 0, size = 1;
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) d += std::fabs(a.m[r][col] - b.m[r][col]);
    d += std::fabs(a.m[r][3] - b.m[r][3]);
    size += std::fabs(a.m[r][3]) + std::fabs(a.m[r][r]);
  }
  return d / size;
}

constexpr double FITS = 1e-3;

// A node named by its path from the scene's root, which tells same-named nodes apart.
std::string node_path(const ModelConversion& c, int node) {
  std::string path;
  for (int n = node; n >= 0; n = c.nodes.parent[size_t(n)])
    path = std::string(c.nodes.nodes[size_t(n)]->mName.C_Str()) + (path.empty() ? "" : "/") + path;
  return path;
}

std::string node_list_text(const ModelConversion& c, const std::vector<int>& candidates) {
  std::string text;
  for (int n : candidates) {
    if (!text.empty()) text += ", ";
    text += node_path(c, n);
    if (c.nodes.nodes[size_t(n)]->mNumMeshes) text += " (with a mesh)";
  }
  return text;
}

// Among nodes of one name, the bone's: rest * offset must give the mesh's bind placement
// (`wanted`: what the mesh's unambiguous bones give, else the mesh node's placement or,
// as in glTF, the identity), and a bone's node carries no mesh.
int choose_bone_node(ModelConversion& c, const aiBone* bone, const std::vector<int>& candidates,
                     const std::vector<M4>& wanted) {
  if (candidates.size() == 1) return candidates[0];
  const M4 offset = M4::from(bone->mOffsetMatrix);
  struct Score {
    int node;
    bool meshless, fits;
    double distance;
  };
  std::vector<Score> scores;
  for (int n : candidates) {
    M4 placement = c.rest[size_t(n)] * offset;
    double best = INFINITY;
    for (const M4& w : wanted) best = std::min(best, placement_distance(placement, w));
    scores.push_back(Score{n, c.nodes.nodes[size_t(n)]->mNumMeshes == 0, best < FITS, best});
  }
  auto rank = [](const Score& s) { return (s.meshless && s.fits ? 0 : s.meshless ? 1 : s.fits ? 2 : 3); };
  std::stable_sort(scores.begin(), scores.end(), [&](const Score& a, const Score& b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a.distance < b.distance;
  });
  // Two nodes alike in every way that tells them apart: the file does not say which.
  if (scores.size() > 1 && rank(scores[0]) == rank(scores[1]) && rank(scores[0]) < 3 &&
      std::fabs(scores[0].distance - scores[1].distance) < FITS)
    c.report->warn("bone '" + std::string(bone->mName.C_Str()) + "' names several nodes alike (" +
                   node_list_text(c, candidates) + "): it follows " + node_path(c, scores[0].node));
  return scores[0].node;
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

bool weights_anything(const aiBone* bone) {
  for (unsigned w = 0; w < bone->mNumWeights; ++w)
    if (bone->mWeights[w].mWeight > 0) return true;
  return false;
}

}  // namespace

void model_resolve_bones(ModelConversion& c) {
  for (PlacedMesh& p : c.placed) {
    const aiMesh* mesh = p.mesh;
    p.bone_nodes.assign(mesh->mNumBones, -1);
    std::vector<std::vector<int>> candidates(mesh->mNumBones);
    std::vector<M4> wanted;
    for (unsigned b = 0; b < mesh->mNumBones; ++b) {
      candidates[b] = c.nodes.named(mesh->mBones[b]->mName);
      if (candidates[b].size() == 1)
        wanted.push_back(c.rest[size_t(candidates[b][0])] * M4::from(mesh->mBones[b]->mOffsetMatrix));
    }
    if (wanted.empty()) wanted = {c.rest[size_t(p.node)], M4::identity()};
    for (unsigned b = 0; b < mesh->mNumBones; ++b)
      if (!candidates[b].empty())
        p.bone_nodes[b] = choose_bone_node(c, mesh->mBones[b], candidates[b], wanted);
  }
}

int model_channel_node(const ModelConversion& c, const aiString& name) {
  std::vector<int> candidates = c.nodes.named(name);
  if (candidates.empty()) return -1;
  // A channel animates the skeleton's node of that name, else one that carries no mesh.
  for (int n : candidates)
    if (!c.joint_of.empty() && c.joint_of[size_t(n)] >= 0) return n;
  for (int n : candidates)
    if (c.nodes.nodes[size_t(n)]->mNumMeshes == 0) return n;
  return candidates[0];
}

// The skeleton: every node a bone names (or, for an animation-only file, every animated
// node), and the nodes between them and their common ancestor.
void model_find_skeleton(ModelConversion& c) {
  const NodeList& list = c.nodes;
  std::vector<bool> marked(list.nodes.size(), false);
  if (c.animation_only) {
    for (unsigned a = 0; a < c.scene->mNumAnimations; ++a) {
      const aiAnimation* anim = c.scene->mAnimations[a];
      for (unsigned ch = 0; ch < anim->mNumChannels; ++ch) {
        int n = model_channel_node(c, anim->mChannels[ch]->mNodeName);
        if (n >= 0) marked[size_t(n)] = true;
      }
    }
  } else {
    for (const PlacedMesh& p : c.placed) {
      for (unsigned b = 0; b < p.mesh->mNumBones; ++b) {
        // A bone that weights nothing joins only as the parent of one that does.
        if (!weights_anything(p.mesh->mBones[b])) continue;
        if (p.bone_nodes[b] >= 0)
          marked[size_t(p.bone_nodes[b])] = true;
        else
          c.report->warn("bone '" + std::string(p.mesh->mBones[b]->mName.C_Str()) +
                         "' has no node: its weights dropped");
      }
    }
  }
  close_skeleton(list, &marked);
  c.joint_of.assign(list.nodes.size(), -1);
  c.joint_node.clear();
  for (size_t n = 0; n < list.nodes.size(); ++n) {
    if (!marked[n]) continue;
    if (c.joint_node.size() == MAX_JOINTS) {
      c.report->warn("more than 255 joints: the joints after the first 255 dropped, with their weights");
      break;
    }
    c.joint_of[n] = int(c.joint_node.size());
    c.joint_node.push_back(int(n));
  }
  c.skeleton = c.joint_count() > 0 && (c.any_bones || c.animation_only);
  if (!c.skeleton && c.scene->mNumAnimations)
    c.report->warn("animations dropped: the model has no skeleton (node animation is not carried)");
}

// Bind frames: from a bone's offset matrix in the first mesh that weights it, else the
// node's rest pose. Each skinned mesh's rest placement is the bind pose its heaviest bone
// gives it.
void model_bind_frames(ModelConversion& c) {
  const size_t joint_count = c.joint_count();
  c.bind.assign(joint_count, M4::identity());
  std::vector<bool> bind_from_bone(joint_count, false);
  for (size_t j = 0; j < joint_count; ++j) c.bind[j] = c.world * c.rest[size_t(c.joint_node[j])];
  c.mesh_rest.assign(c.placed.size(), M4::identity());
  for (size_t m = 0; m < c.placed.size(); ++m) {
    const PlacedMesh& p = c.placed[m];
    if (!c.skeleton || !p.mesh->HasBones()) continue;
    double best = -1;
    M4 pose = c.rest[size_t(p.node)];
    for (unsigned b = 0; b < p.mesh->mNumBones; ++b) {
      const aiBone* bone = p.mesh->mBones[b];
      if (p.bone_nodes[b] < 0) continue;
      double total = 0;
      for (unsigned w = 0; w < bone->mNumWeights; ++w) total += bone->mWeights[w].mWeight;
      if (total > best) {
        best = total;
        pose = c.rest[size_t(p.bone_nodes[b])] * M4::from(bone->mOffsetMatrix);
      }
    }
    c.mesh_rest[m] = pose;
    for (unsigned b = 0; b < p.mesh->mNumBones; ++b) {
      int n = p.bone_nodes[b];
      if (n < 0 || c.joint_of[size_t(n)] < 0) continue;
      size_t j = size_t(c.joint_of[size_t(n)]);
      if (bind_from_bone[j]) continue;
      M4 frame = c.world * pose * M4::from(p.mesh->mBones[b]->mOffsetMatrix).inverse();
      if (!finite(frame)) continue;
      c.bind[j] = frame;
      bind_from_bone[j] = true;
    }
  }
  c.bind_rigid.resize(joint_count);
  for (size_t j = 0; j < joint_count; ++j) c.bind_rigid[j] = rigid(c.bind[j]);
}
