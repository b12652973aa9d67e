// The IQM version 2 file format as stored: the header and every record the loader reads
// and the tools write, little-endian, field for field. Only layouts live here; reading
// and writing them is each side's own code.
#pragma once
#include <cstddef>
#include <cstdint>

// The 16 bytes of magic (with its NUL) and the one version stoat reads.
inline constexpr char IQM_MAGIC[16] = "INTERQUAKEMODEL";
inline constexpr size_t IQM_HEADER_BYTES = 124;
// The most a file may hold when its header leaves the file size unset: what the format's
// 32-bit offsets can address.
inline constexpr uint64_t IQM_MAX_FILE_BYTES = UINT32_MAX;
inline constexpr uint32_t IQM_VERSION = 2;

// Vertex array types.
enum : uint32_t {
  IQM_POSITION = 0,
  IQM_TEXCOORD = 1,
  IQM_NORMAL = 2,
  IQM_TANGENT = 3,
  IQM_BLENDINDEXES = 4,
  IQM_BLENDWEIGHTS = 5,
  IQM_COLOR = 6,
};
// Vertex array component formats.
enum : uint32_t {
  IQM_BYTE = 0,
  IQM_UBYTE = 1,
  IQM_SHORT = 2,
  IQM_USHORT = 3,
  IQM_INT = 4,
  IQM_UINT = 5,
  IQM_HALF = 6,
  IQM_FLOAT = 7,
  IQM_DOUBLE = 8,
};
// Animation flags.
enum : uint32_t { IQM_LOOP = 1 };

struct IqmHeader {
  char magic[16];
  uint32_t version, filesize, flags;
  uint32_t num_text, ofs_text;
  uint32_t num_meshes, ofs_meshes;
  uint32_t num_vertexarrays, num_vertexes, ofs_vertexarrays;
  uint32_t num_triangles, ofs_triangles, ofs_adjacency;
  uint32_t num_joints, ofs_joints;
  uint32_t num_poses, ofs_poses;
  uint32_t num_anims, ofs_anims;
  uint32_t num_frames, num_framechannels, ofs_frames, ofs_bounds;
  uint32_t num_comment, ofs_comment;
  uint32_t num_extensions, ofs_extensions;
};
static_assert(sizeof(IqmHeader) == 124);
static_assert(offsetof(IqmHeader, num_meshes) == 36 && offsetof(IqmHeader, ofs_vertexarrays) == 52);
static_assert(offsetof(IqmHeader, num_joints) == 68 && offsetof(IqmHeader, num_frames) == 92);
static_assert(offsetof(IqmHeader, ofs_frames) == 100);

struct IqmMeshRecord {
  uint32_t name, material;
  uint32_t first_vertex, num_vertexes;
  uint32_t first_triangle, num_triangles;
};
static_assert(sizeof(IqmMeshRecord) == 24);

struct IqmVertexArrayRecord {
  uint32_t type, flags, format, size, offset;
};
static_assert(sizeof(IqmVertexArrayRecord) == 20);

struct IqmTriangleRecord {
  uint32_t vertex[3];
};
static_assert(sizeof(IqmTriangleRecord) == 12);

// A joint in its parent's space: translate, rotate (x, y, z, w), scale.
struct IqmJointRecord {
  uint32_t name;
  int32_t parent;
  float translate[3], rotate[4], scale[3];
};
static_assert(sizeof(IqmJointRecord) == 48 && offsetof(IqmJointRecord, parent) == 4);

// A pose: which of its 10 channels (translate xyz, rotate xyzw, scale xyz) the frames
// store, and each channel's value = offset + u16 * scale.
struct IqmPoseRecord {
  int32_t parent;
  uint32_t mask;
  float channel_offset[10];
  float channel_scale[10];
};
static_assert(sizeof(IqmPoseRecord) == 88 && offsetof(IqmPoseRecord, mask) == 4);

struct IqmAnimRecord {
  uint32_t name;
  uint32_t first_frame, num_frames;
  float framerate;
  uint32_t flags;
};
static_assert(sizeof(IqmAnimRecord) == 20);
