// Models through assimp into one IQM v2 model: every mesh merged, the skeleton, blend
// weights and every animation sampled into frames, in stoat's Z-up world.
//
// stoat skins a vertex as the sum over its joints of w * P * inverse(J) * v, with P the
// frame's and J the bind pose's model-space transform, both rigid (rotation and
// translation). For every joint the import computes the source's own skinning matrix
// K(t) = W * G(t) * inverse(B) (W: axes and scale, G(t): the node's global transform at
// time t, B: the joint's bind frame) and writes J = rigid(B) and P(t) = rigid(K(t) * J),
// so that P * inverse(J) reproduces K even when the source's nodes carry scale.
//
// The phases (convert_model.h) run in order over one ModelConversion record: this file
// reads the scene and writes the file; the skeleton, the meshes and the animations each
// have a file of their own.
#include "convert_model.h"

#include <assimp/config.h>
#include <assimp/postprocess.h>

#include <algorithm>

bool model_read(ModelConversion& c) {
  Assimp::Importer& importer = c.importer;
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  // One node per FBX bone, not a chain of helper nodes for its pivots: fewer, named joints.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  c.scene = importer.ReadFile(c.path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                          aiProcess_SortByPType | aiProcess_GenSmoothNormals |
                                          aiProcess_ValidateDataStructure | aiProcess_FindInvalidData);
  if (!c.scene || !c.scene->mRootNode) {
    const char* why = importer.GetErrorString();
    c.report->error = std::string("cannot read the model: ") + (why && *why ? why : "unknown format");
    return false;
  }
  c.nodes.add(c.scene->mRootNode, -1, 0);
  c.rest = node_globals(c.nodes, nullptr, 0);
  return true;
}

// stoat's world is Z-up. A Y-up source turns +90 degrees about x: (x, y, z) -> (x, -z, y).
void model_choose_axes(ModelConversion& c) {
  char up = c.options.up;
  if (!up) {
    int axis = 1;
    if (c.scene->mMetaData && c.scene->mMetaData->Get("UpAxis", axis) && axis == 2)
      up = 'z';
    else
      up = 'y';
  }
  c.world = M4::identity();
  if (up == 'y') {
    c.world.m[1][1] = 0, c.world.m[1][2] = -1, c.world.m[2][1] = 1, c.world.m[2][2] = 0;
  }
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) c.world.m[r][col] *= c.options.scale;
}

bool model_encode(ModelConversion& c, std::vector<uint8_t>* out) {
  const IqmFileDesc& file = c.file;
  if (file.meshes.empty() && file.anims.empty()) {
    c.report->error = "the file has no triangles and no animation that stoat can carry";
    return false;
  }
  *out = iqm_encode(file);
  return true;
}

bool convert_model(const std::string& path, const ImportOptions& options, std::vector<uint8_t>* out,
                   ImportReport* report) {
  ModelConversion c(path, options, report);
  if (!model_read(c)) return false;
  model_choose_axes(c);
  if (!model_place_meshes(c)) return false;
  model_resolve_bones(c);
  model_find_skeleton(c);
  model_bind_frames(c);
  if (!model_build_geometry(c)) return false;
  model_sample_animations(c);
  return model_encode(c, out);
}

bool model_reader_knows(const std::string& extension) {
  Assimp::Importer importer;
  return !extension.empty() && importer.IsExtensionSupported(extension.c_str());
}
