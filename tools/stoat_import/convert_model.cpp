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
#include <cmath>
#include <cstdio>

#include "model_io.h"

// Whether every file the model named so far was one its folder's rules let it read; a
// reference refused fails the model, naming it.
bool model_references_kept(ModelConversion& c) {
  const auto* files = static_cast<const ModelFolderIO*>(c.importer.GetIOHandler());
  if (!files || files->refused().empty()) return true;
  c.report->error = "cannot read the model: " + files->refused();
  return false;
}

bool model_read(ModelConversion& c) {
  Assimp::Importer& importer = c.importer;
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  // One node per FBX bone, not a chain of helper nodes for its pivots: fewer, named joints.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  // Every file the model names is opened through its folder's rules (model_io.h).
  ModelFolderIO* files = new ModelFolderIO(c.path);  // owned by the importer
  importer.SetIOHandler(files);
  c.scene = importer.ReadFile(c.path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                          aiProcess_SortByPType | aiProcess_GenSmoothNormals |
                                          aiProcess_ValidateDataStructure | aiProcess_FindInvalidData);
  if (!model_references_kept(c)) return false;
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

namespace {

struct Bounds {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  bool empty() const { return !(lo[0] <= hi[0]); }
};

Bounds mesh_bounds(const IqmMesh& mesh) {
  Bounds b;
  for (const Vec3& p : mesh.positions) {
    const double v[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i)
      if (std::isfinite(v[i])) b.lo[i] = std::min(b.lo[i], v[i]), b.hi[i] = std::max(b.hi[i], v[i]);
  }
  return b;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, std::fabs(v) >= 1000 ? "%.0f" : "%.3g", std::fabs(v) < 5e-4 ? 0.0 : v);
  return text;
}

// The root joints carry the whole skeleton in model space: moving them moves every joint
// of the bind pose and of every frame.
void shift_roots(std::vector<IqmJointDesc>* joints, const double d[3]) {
  for (IqmJointDesc& j : *joints) {
    if (j.parent >= 0) continue;
    j.translate = Vec3{float(j.translate.x + d[0]), float(j.translate.y + d[1]), float(j.translate.z + d[2])};
  }
}

}  // namespace

// --origin moves the model so that its lowest point stands on z = 0 at the centre of its
// footprint (feet) or the centre of its bounds is at 0 (center); then --verbose gets the
// bounds, with a hint when the model is far from a size entities walk at.
void model_place_origin(ModelConversion& c) {
  Bounds b = mesh_bounds(c.merged);
  if (b.empty()) return;
  double d[3] = {0, 0, 0};
  if (c.options.origin != 'k') {
    for (int i = 0; i < 3; ++i) d[i] = -(b.lo[i] + b.hi[i]) / 2;
    if (c.options.origin == 'f') d[2] = -b.lo[2];
  }
  if (d[0] != 0 || d[1] != 0 || d[2] != 0) {
    for (Vec3& p : c.merged.positions) p = Vec3{float(p.x + d[0]), float(p.y + d[1]), float(p.z + d[2])};
    shift_roots(&c.file.joints, d);
    for (std::vector<IqmJointDesc>& frame : c.frames) shift_roots(&frame, d);
    b = mesh_bounds(c.merged);
  }
  const double height = b.hi[2] - b.lo[2];
  c.report->notes.push_back("bounds " + number(b.hi[0] - b.lo[0]) + " x " + number(b.hi[1] - b.lo[1]) +
                            " x " + number(height) + " (width x depth x height), lowest z " +
                            number(b.lo[2]));
  if (height > 20 || (height > 0 && height < 0.1))
    c.report->notes.push_back("hint: " + number(height) + " units tall is far from a walking size; --scale " +
                              number(c.options.scale * 2 / height) + " makes it 2 units tall");
}

bool model_encode(ModelConversion& c, std::vector<uint8_t>* out) {
  model_store_frames(c);
  if (!c.placed.empty()) {
    if (!c.skeleton) c.merged.blend_indexes.clear(), c.merged.blend_weights.clear();
    c.file.meshes.push_back(std::move(c.merged));
    c.file.mesh_names.push_back(c.placed[0].mesh->mName.length ? c.placed[0].mesh->mName.C_Str() : "mesh");
    c.file.mesh_materials.push_back(c.material);
  }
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
  model_bake_materials(c);
  if (!model_references_kept(c)) return false;  // a texture named out of the folder
  model_sample_animations(c);
  model_place_origin(c);
  return model_encode(c, out);
}

bool model_reader_knows(const std::string& extension) {
  Assimp::Importer importer;
  return !extension.empty() && importer.IsExtensionSupported(extension.c_str());
}

std::vector<std::string> model_reader_extensions() {
  Assimp::Importer importer;
  std::string list;
  importer.GetExtensionList(list);  // "*.3ds;*.obj;..."
  std::vector<std::string> out;
  for (size_t at = 0; at < list.size();) {
    size_t end = std::min(list.find(';', at), list.size());
    std::string ext = list.substr(at, end - at);
    if (ext.rfind("*", 0) == 0) ext.erase(0, 1);
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext.size() > 1 && ext[0] == '.') out.push_back(ext);
    at = end + 1;
  }
  return out;
}
