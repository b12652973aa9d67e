// IQM version 2 files from in-memory meshes, skeletons and animations, for fixtures,
// benchmarks and the demo. Values are written as given, in IQM's own (Y-up) frame; the
// loader converts them. Options reproduce layouts that real exporters produce.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "math/vmath.h"
#include "model/iqm_format.h"

struct IqmMesh {
  std::vector<Vec3> positions;
  std::vector<Vec2> texcoords;         // empty: zeros
  std::vector<Vec3> normals;           // empty: zeros
  std::vector<Vec4> tangents;          // empty: zeros (written only with the tangents option)
  std::vector<uint8_t> blend_indexes;  // 4 per vertex; empty: joint 0
  std::vector<uint8_t> blend_weights;  // 4 per vertex; empty: (255, 0, 0, 0)
  std::vector<uint32_t> triangles;     // 3 per triangle, indices into this mesh's vertices
};

// A joint or a per-frame pose value in the parent's space.
struct IqmJointDesc {
  int32_t parent = -1;
  Vec3 translate{0, 0, 0};
  Quat rotate{0, 0, 0, 1};
  Vec3 scale{1, 1, 1};
};

struct IqmPoseDesc {
  int32_t parent = -1;
  uint32_t mask = 0;
  float channel_offset[10] = {};
  float channel_scale[10] = {};
};

struct IqmAnimDesc {
  uint32_t first_frame = 0;
  uint32_t num_frames = 0;
  float framerate = 30;
  uint32_t flags = 0;
};

struct IqmFileDesc {
  std::vector<IqmMesh> meshes;
  std::vector<IqmJointDesc> joints;
  std::vector<IqmPoseDesc> poses;
  std::vector<IqmAnimDesc> anims;
  uint32_t frame_count = 0;
  // u16 values per frame; 0 means the number of set mask bits, as exporters write it.
  uint32_t frame_channels = 0;
  std::vector<uint16_t> frame_data;
  // Names written into the text block; missing entries get "mesh0", "joint0", "anim0", ...
  std::vector<std::string> mesh_names, joint_names, anim_names;
  // A material (texture) name per mesh; missing entries write none.
  std::vector<std::string> mesh_materials;
};

struct IqmWriteOptions {
  bool tangents = true;   // a tangent array, as most exporters write
  bool blend = true;      // blend index and weight arrays
  bool shuffled = false;  // vertex arrays in reverse type order and the sections in another order
  bool names = true;      // a text block naming meshes, joints and animations
};

// The whole file.
std::vector<uint8_t> iqm_encode(const IqmFileDesc& file, const IqmWriteOptions& options = {});
bool iqm_write_file(const std::string& path, const IqmFileDesc& file, const IqmWriteOptions& options = {});

// The header of an encoded file (zeros when the bytes are too short).
IqmHeader iqm_header(const std::vector<uint8_t>& bytes);
// Overwrites a u32 at a byte offset (for malformed fixtures); ignored past the end.
void iqm_patch_u32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value);

// Quantises per-frame pose values (frames[f][p], one entry per joint with the joints'
// parents) into poses, masks and frame data the way exporters do, and sets the anims.
// At least `stored_channels` channels are stored per frame: constant ones are added (scale
// 0, in pose and channel order) when fewer move, for readers that weigh a file's frames
// against its size.
void iqm_set_animation(IqmFileDesc* file, const std::vector<std::vector<IqmJointDesc>>& frames,
                       const std::vector<IqmAnimDesc>& anims, uint32_t stored_channels = 0);
