// One model conversion as a record that its phases fill in order: the scene read by
// assimp, the placed meshes and their bones resolved to nodes, the skeleton and its bind
// frames, the merged geometry, its materials baked into one texture, the animation
// frames, the placement of the origin, and the IQM file.
#pragma once
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "iqm_writer.h"
#include "model_math.h"
#include "stoat_import.h"

constexpr size_t MAX_JOINTS = 255;

// The scene's nodes in pre-order, parents before children.
struct NodeList {
  std::vector<const aiNode*> nodes;
  std::vector<int> parent;
  void add(const aiNode* node, int up, int depth);
  // Every node of that name, in pre-order.
  std::vector<int> named(const aiString& name) const;
};

// A mesh as a node places it: a skinned mesh once, a rigid mesh at every node using it.
struct PlacedMesh {
  const aiMesh* mesh;
  int node;
  std::vector<int> bone_nodes;  // the node of each of the mesh's bones, -1 when none
  // Its vertices and triangles in the merged mesh, once the geometry is built.
  uint32_t first_vertex = 0, vertex_end = 0, first_triangle = 0, triangle_end = 0;
};

struct ModelConversion {
  const ImportOptions& options;
  ImportReport* report;
  std::string path;

  Assimp::Importer importer;
  const aiScene* scene = nullptr;
  NodeList nodes;
  M4 world = M4::identity();  // the source's axes and --scale into stoat's Z-up frame
  std::vector<M4> rest;       // every node's global rest transform

  std::vector<PlacedMesh> placed;
  bool any_bones = false;
  bool animation_only = false;  // no triangles: the file is an animation set

  // The skeleton: joints in node order, parents first.
  std::vector<int> joint_of;    // node -> joint, -1 outside the skeleton
  std::vector<int> joint_node;  // joint -> node
  bool skeleton = false;
  std::vector<M4> bind;           // each joint's bind frame in stoat's frame
  std::vector<Rigid> bind_rigid;  // and its rigid part, which the IQM joint stores
  std::vector<M4> mesh_rest;      // each placed skinned mesh's bind placement

  IqmMesh merged;        // every mesh's triangles in one
  std::string material;  // the texture the model names ("" when none)
  std::vector<std::vector<IqmJointDesc>> frames;
  std::vector<IqmAnimDesc> anims;
  IqmFileDesc file;

  ModelConversion(const std::string& p, const ImportOptions& o, ImportReport* r)
      : options(o), report(r), path(p) {}
  size_t joint_count() const { return joint_node.size(); }
  // The joint a node follows: its own, or its nearest ancestor's; -1 when none.
  int joint_above(int node) const;
};

// The phases, in order; a phase that returns false has set report->error.
bool model_read(ModelConversion& c);
void model_choose_axes(ModelConversion& c);
bool model_place_meshes(ModelConversion& c);
void model_resolve_bones(ModelConversion& c);
void model_find_skeleton(ModelConversion& c);
void model_bind_frames(ModelConversion& c);
bool model_build_geometry(ModelConversion& c);
void model_bake_materials(ModelConversion& c);
void model_sample_animations(ModelConversion& c);
void model_place_origin(ModelConversion& c);
void model_store_frames(ModelConversion& c);  // called by model_encode
bool model_encode(ModelConversion& c, std::vector<uint8_t>* out);

// The node an animation channel of that name moves: the skeleton's, else one without a mesh.
int model_channel_node(const ModelConversion& c, const aiString& name);

// A node's transform at `time` (ticks) under the animation's channels, and every node's
// global transform (`channels` per node, null for the rest pose).
std::vector<M4> node_globals(const NodeList& list, const std::vector<const aiNodeAnim*>* channels,
                             double time);
