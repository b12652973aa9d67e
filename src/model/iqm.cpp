// IQM v2 loader: every mesh's vertices and triangles, the skeleton, and the animation
// frames baked into model-space transforms. The file is read whole and every count and
// offset is checked against its size before anything is copied, so a truncated or
// hostile file fails cleanly instead of being trusted.
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/file.h"
#include "io/load_error.h"
#include "model/iqm_format.h"
#include "model/model.h"

namespace {

constexpr size_t HEADER_BYTES = sizeof(IqmHeader);
constexpr size_t MESH_BYTES = sizeof(IqmMeshRecord);
constexpr size_t VERTEX_ARRAY_BYTES = sizeof(IqmVertexArrayRecord);
constexpr size_t TRIANGLE_BYTES = sizeof(IqmTriangleRecord);
constexpr size_t JOINT_BYTES = sizeof(IqmJointRecord);
constexpr size_t POSE_BYTES = sizeof(IqmPoseRecord);
constexpr size_t ANIM_BYTES = sizeof(IqmAnimRecord);
// Joint and animation records are copied straight into the loaded arrays.
static_assert(sizeof(PoseTransform) == JOINT_BYTES &&
              offsetof(PoseTransform, parent) == offsetof(IqmJointRecord, parent));
static_assert(sizeof(IqmAnim) == ANIM_BYTES && offsetof(IqmAnim, flags) == offsetof(IqmAnimRecord, flags));

// Every frame is baked into 48 bytes per pose. A pose with mask bits pays for them with at
// least one u16 of frame data per frame (at most 24 baked bytes per byte), but a pose
// without them (one that never moves) reads nothing, so the frame count alone would let a
// file of a few hundred bytes ask for any amount of memory. The baked frames may take at
// most this many bytes per byte of the file: ten times that 24, and room for a pose that
// never moves to be held for about 470 frames on the strength of its 88-byte record alone.
constexpr uint64_t BAKED_BYTES_PER_FILE_BYTE = 256;
// And never more than this many baked poses (805 MB), however large the file.
constexpr uint64_t MAX_BAKED_POSES = uint64_t(1) << 24;

constexpr size_t JOINT_PARENT_AT = offsetof(IqmJointRecord, parent);
constexpr size_t POSE_PARENT_AT = offsetof(IqmPoseRecord, parent);
constexpr size_t POSE_MASK_AT = offsetof(IqmPoseRecord, mask);

struct Bytes {
  const uint8_t* data;
  size_t size;

  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, data + at, 4);
    return v;
  }
  // True when count records of `record` bytes starting at `offset` lie inside the file.
  bool holds(uint64_t offset, uint64_t count, uint64_t record) const {
    unsigned __int128 end = (unsigned __int128)count * record + offset;
    return end <= size;
  }
  // The same, naming the part that runs past the end as the reason when it does.
  bool holds(uint64_t offset, uint64_t count, uint64_t record, const char* what) const {
    if (holds(offset, count, record)) return true;
    unsigned __int128 end = (unsigned __int128)count * record + offset;
    if (end > UINT64_MAX) end = UINT64_MAX;
    Load_Error_Set("truncated: %s end at byte %llu of %zu", what, (unsigned long long)end, size);
    return false;
  }
};

struct VertexArray {
  uint32_t offset;
  bool present;
};

// Where each section the loader reads starts, once every count and offset is checked.
struct Layout {
  VertexArray arrays[6];
  const uint8_t* triangles;
  const uint8_t* joints;
  const uint8_t* poses;
  const uint8_t* anims;
  const uint8_t* frames;
  uint64_t baked;  // frames * poses
};

// Owned arrays of a load in progress; anything still held at a failure is released.
struct Arrays {
  void* blocks[9] = {};
  int used = 0;
  void* take(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* block = std::calloc(1, bytes);
    if (block) blocks[used++] = block;
    return block;
  }
  void release() {
    for (int i = 0; i < used; ++i) std::free(blocks[i]);
    used = 0;
  }
};

// A parent must come earlier in its own group, so composition reads finished entries only.
bool parents_precede(const uint8_t* records, uint32_t count, size_t stride, size_t parent_at) {
  for (uint32_t i = 0; i < count; ++i) {
    int32_t parent;
    std::memcpy(&parent, records + size_t(i) * stride + parent_at, 4);
    if (parent < -1 || parent >= int32_t(i)) {
      Load_Error_Set("entry %u names parent %d, which does not come before it", i, parent);
      return false;
    }
  }
  return true;
}

const Quat QA{0.70710677f, -0.0f, -0.0f, -0.70710677f};
const Quat QB{-0.70710677f, -0.0f, -0.0f, -0.70710677f};

// IQM is Y-up; the world is Z-up.
void convert_frame(PoseTransform* poses, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    PoseTransform& e = poses[i];
    if (e.parent == -1) {
      quat_mul(&QA, &e.rotate, &e.rotate);
    } else {
      quat_rotate_vec3(&QB, &e.translate, &e.translate);
      const Quat r = e.rotate;
      e.rotate = Quat{r.x, -r.z, r.y, r.w};
    }
  }
}

// Local transforms into model space, group by group; parents are already composed.
void compose(PoseTransform* poses, uint64_t groups, uint32_t group_size) {
  for (uint64_t g = 0; g < groups; ++g) {
    PoseTransform* group = poses + g * group_size;
    for (uint32_t i = 0; i < group_size; ++i) {
      PoseTransform& e = group[i];
      if (e.parent == -1) continue;
      const PoseTransform& p = group[e.parent];
      vec3_mul(&e.translate, &p.scale, &e.translate);
      quat_rotate_vec3(&p.rotate, &e.translate, &e.translate);
      quat_mul(&e.rotate, &p.rotate, &e.rotate);
      vec3_add(&e.translate, &p.translate, &e.translate);
    }
  }
}

bool read_header(const Bytes& file, IqmHeader* h) {
  if (file.size < HEADER_BYTES) {
    Load_Error_Set("truncated: %zu bytes, shorter than the 124-byte IQM header", file.size);
    return false;
  }
  std::memcpy(h, file.data, HEADER_BYTES);
  // Sizes that must fit the record's 32-bit fields.
  if (h->num_vertexes <= (UINT32_MAX - 4) / 12 && h->num_triangles <= UINT32_MAX / 3) return true;
  Load_Error_Set("%u vertices or %u triangles is more than stoat can hold", h->num_vertexes,
                 h->num_triangles);
  return false;
}

// Arrays are found by type; the first record of each type counts, others are ignored.
bool find_vertex_arrays(const Bytes& file, const IqmHeader& h, VertexArray arrays[6]) {
  if (!file.holds(h.ofs_meshes, h.num_meshes, MESH_BYTES, "the meshes")) return false;
  if (!file.holds(h.ofs_vertexarrays, h.num_vertexarrays, VERTEX_ARRAY_BYTES, "the vertex array records"))
    return false;
  static const uint32_t format_bytes[9] = {1, 1, 2, 2, 4, 4, 2, 4, 8};
  for (uint32_t a = 0; a < h.num_vertexarrays; ++a) {
    IqmVertexArrayRecord va;
    std::memcpy(&va, file.data + h.ofs_vertexarrays + size_t(a) * VERTEX_ARRAY_BYTES, VERTEX_ARRAY_BYTES);
    if (va.format < 9 && !file.holds(va.offset, uint64_t(h.num_vertexes) * va.size, format_bytes[va.format],
                                     "the vertex arrays"))
      return false;
    uint32_t want_format, want_size;
    switch (va.type) {
      case IQM_POSITION:
        want_format = IQM_FLOAT, want_size = 3;
        break;
      case IQM_TEXCOORD:
        want_format = IQM_FLOAT, want_size = 2;
        break;
      case IQM_NORMAL:
        want_format = IQM_FLOAT, want_size = 3;
        break;
      case IQM_BLENDINDEXES:
        want_format = IQM_UBYTE, want_size = 4;
        break;
      case IQM_BLENDWEIGHTS:
        want_format = IQM_UBYTE, want_size = 4;
        break;
      default:
        continue;  // tangents, colours and custom arrays are not needed
    }
    if (arrays[va.type].present) continue;
    // Another encoding of a needed array cannot be read as this one.
    if (va.format != want_format || va.size != want_size) {
      static const char* const names[6] = {"position", "texture coordinate", "normal",
                                           "",         "blend index",        "blend weight"};
      Load_Error_Set("the %s array has format %u with %u components; stoat reads format %u with %u",
                     names[va.type], va.format, va.size, want_format, want_size);
      return false;
    }
    arrays[va.type] = VertexArray{va.offset, true};
  }
  if (h.num_vertexes == 0 || arrays[IQM_POSITION].present) return true;
  Load_Error_Set("%u vertices but no position array", h.num_vertexes);
  return false;
}

bool check_triangles(const Bytes& file, const IqmHeader& h) {
  if (!file.holds(h.ofs_triangles, h.num_triangles, TRIANGLE_BYTES, "the triangles")) return false;
  const uint64_t index_total = uint64_t(h.num_triangles) * 3;
  for (uint64_t i = 0; i < index_total; ++i) {
    // An index past the vertices would make the GPU read outside the batch's streams.
    const uint32_t index = file.u32(h.ofs_triangles + 4 * i);
    if (index >= h.num_vertexes) {
      Load_Error_Set("triangle %llu names vertex %u of %u", (unsigned long long)(i / 3), index,
                     h.num_vertexes);
      return false;
    }
  }
  return true;
}

bool check_joints(const Bytes& file, const IqmHeader& h) {
  return file.holds(h.ofs_joints, h.num_joints, JOINT_BYTES, "the joints") &&
         parents_precede(file.data + h.ofs_joints, h.num_joints, JOINT_BYTES, JOINT_PARENT_AT);
}

bool check_poses(const Bytes& file, const IqmHeader& h) {
  return file.holds(h.ofs_poses, h.num_poses, POSE_BYTES, "the poses") &&
         parents_precede(file.data + h.ofs_poses, h.num_poses, POSE_BYTES, POSE_PARENT_AT);
}

bool check_anims(const Bytes& file, const IqmHeader& h) {
  return file.holds(h.ofs_anims, h.num_anims, ANIM_BYTES, "the animations");
}

// The frame data must be in the file, every frame reads one u16 per set mask bit, which
// must stay inside the frame's channels, and the baked frames must be in proportion to
// the file. Poses are checked first.
bool check_frames(const Bytes& file, const IqmHeader& h, uint64_t* baked) {
  if (!file.holds(h.ofs_frames, uint64_t(h.num_frames) * h.num_framechannels, 2, "the frames")) return false;
  uint64_t channels_used = 0;
  for (uint32_t p = 0; p < h.num_poses; ++p) {
    uint32_t mask = file.u32(h.ofs_poses + size_t(p) * POSE_BYTES + POSE_MASK_AT);
    channels_used += uint32_t(__builtin_popcount(mask & 0x3FF));
  }
  if (h.num_frames > 0 && channels_used > h.num_framechannels) {
    Load_Error_Set("the poses read %llu channels per frame, more than the %u a frame holds",
                   (unsigned long long)channels_used, h.num_framechannels);
    return false;
  }
  *baked = uint64_t(h.num_frames) * h.num_poses;
  if (*baked <= MAX_BAKED_POSES && *baked * JOINT_BYTES <= BAKED_BYTES_PER_FILE_BYTE * file.size) return true;
  Load_Error_Set("%u frames of %u poses is more than a file of this size bakes", h.num_frames, h.num_poses);
  return false;
}

bool check_layout(const Bytes& file, const IqmHeader& h, Layout* layout) {
  *layout = Layout{};
  if (!find_vertex_arrays(file, h, layout->arrays)) return false;
  if (!check_triangles(file, h) || !check_joints(file, h) || !check_poses(file, h) || !check_anims(file, h))
    return false;
  if (!check_frames(file, h, &layout->baked)) return false;
  layout->triangles = file.data + h.ofs_triangles;
  layout->joints = file.data + h.ofs_joints;
  layout->poses = file.data + h.ofs_poses;
  layout->anims = file.data + h.ofs_anims;
  layout->frames = file.data + h.ofs_frames;
  return true;
}

// Counts from the header and zero-filled arrays for them; false (nothing kept) when an
// allocation fails.
bool allocate(ModelLoadRecord* r, const IqmHeader& h, uint64_t baked, Arrays* blocks) {
  Model& m = r->model;
  Animation& an = r->animation;
  m.vertex_count = h.num_vertexes;
  m.triangle_count = h.num_triangles;
  m.joint_count = h.num_joints;
  m.index_count = 3 * m.triangle_count;
  m.texcoord_bytes = 8 * m.vertex_count;
  m.position_bytes = 12 * m.vertex_count + 4;
  an.pose_count = h.num_poses;
  an.anim_count = h.num_anims;
  an.frame_count = h.num_frames;

  const size_t vc = m.vertex_count;
  m.positions = static_cast<Vec3*>(blocks->take(m.position_bytes));
  m.normals = static_cast<Vec3*>(blocks->take(m.position_bytes));
  m.texcoords = static_cast<Vec2*>(blocks->take(m.texcoord_bytes));
  m.blend_indexes = static_cast<uint8_t*>(blocks->take(4 * vc));
  m.blend_weights = static_cast<uint8_t*>(blocks->take(4 * vc));
  m.indices = static_cast<uint32_t*>(blocks->take(size_t(4) * m.index_count));
  m.joints = static_cast<PoseTransform*>(blocks->take(JOINT_BYTES * m.joint_count));
  an.frames = static_cast<PoseTransform*>(blocks->take(JOINT_BYTES * baked));
  an.anims = static_cast<IqmAnim*>(blocks->take(ANIM_BYTES * an.anim_count));
  if (!m.positions || !m.normals || (vc && (!m.texcoords || !m.blend_indexes || !m.blend_weights)) ||
      (m.index_count && !m.indices) || (m.joint_count && !m.joints) || (baked && !an.frames) ||
      (an.anim_count && !an.anims)) {
    blocks->release();
    Load_Error_Set("out of memory");
    return false;
  }
  return true;
}

// Missing texture coordinates and normals stay zero; no blend arrays means zero weights.
void copy_vertex_arrays(Model* m, const Bytes& file, const VertexArray arrays[6]) {
  const size_t vc = m->vertex_count;
  auto copy_array = [&](uint32_t type, void* to, size_t bytes) {
    if (arrays[type].present && bytes) std::memcpy(to, file.data + arrays[type].offset, bytes);
  };
  copy_array(IQM_POSITION, m->positions, 12 * vc);
  copy_array(IQM_TEXCOORD, m->texcoords, 8 * vc);
  copy_array(IQM_NORMAL, m->normals, 12 * vc);
  copy_array(IQM_BLENDINDEXES, m->blend_indexes, 4 * vc);
  copy_array(IQM_BLENDWEIGHTS, m->blend_weights, 4 * vc);
}

// Frame data is consumed frame by frame, pose by pose, channel by channel: one u16
// per set mask bit, none for a clear bit.
void bake_frames(Animation* an, const uint8_t* poses_in, const uint8_t* data) {
  // Without poses there is nothing to bake, however many frames the header claims: a
  // tiny file must not keep the loader counting to four billion.
  for (uint32_t f = 0; an->pose_count && f < an->frame_count; ++f) {
    for (uint32_t p = 0; p < an->pose_count; ++p) {
      IqmPoseRecord pose;
      std::memcpy(&pose, poses_in + size_t(p) * POSE_BYTES, POSE_BYTES);
      float value[10];
      for (int c = 0; c < 10; ++c) {
        value[c] = pose.channel_offset[c];
        if (pose.mask & (1u << c)) {
          uint16_t v;
          std::memcpy(&v, data, 2);
          data += 2;
          value[c] = float(v) * pose.channel_scale[c] + pose.channel_offset[c];
        }
      }
      PoseTransform& out = an->frames[size_t(f) * an->pose_count + p];
      out.parent = pose.parent;
      out.translate = Vec3{value[0], value[1], value[2]};
      out.rotate = Quat{value[3], value[4], value[5], value[6]};
      out.scale = Vec3{value[7], value[8], value[9]};
    }
  }
}

int load_from_bytes(ModelLoadRecord* record, const Bytes& file, std::vector<char>* text) {
  IqmHeader h;
  Layout layout;
  if (!read_header(file, &h) || !check_layout(file, h, &layout)) return -1;

  ModelLoadRecord r{};
  Arrays blocks;
  if (!allocate(&r, h, layout.baked, &blocks)) return -1;
  Model& m = r.model;
  Animation& an = r.animation;

  copy_vertex_arrays(&m, file, layout.arrays);
  if (m.index_count) std::memcpy(m.indices, layout.triangles, size_t(4) * m.index_count);
  if (m.joint_count) std::memcpy(m.joints, layout.joints, JOINT_BYTES * m.joint_count);
  if (an.anim_count) std::memcpy(an.anims, layout.anims, ANIM_BYTES * an.anim_count);
  bake_frames(&an, layout.poses, layout.frames);

  convert_frame(m.joints, m.joint_count);
  convert_frame(an.frames, layout.baked);
  compose(m.joints, m.joint_count ? 1 : 0, m.joint_count);
  compose(an.frames, an.pose_count ? an.frame_count : 0, an.pose_count);

  *record = r;
  if (text) {
    text->clear();
    if (file.holds(h.ofs_text, h.num_text, 1)) {
      const char* block = reinterpret_cast<const char*>(file.data + h.ofs_text);
      try {
        text->assign(block, block + h.num_text);
      } catch (const std::bad_alloc&) {  // no names, but the load stands
        text->clear();
      }
    }
  }
  return 0;
}

}  // namespace

int iqm_load(ModelLoadRecord* record, const char* path) { return iqm_load_with_text(record, path, nullptr); }

int iqm_load_with_text(ModelLoadRecord* record, const char* path, std::vector<char>* text) {
  if (!record || !path) return -1;
  std::FILE* in = File_Open_Regular(path);
  if (!in) return -1;
  // Only a regular file has a size to trust: a directory opens too, and reports a size
  // near 2^63 that must not become an allocation.
  struct stat info {};
  if (fstat(fileno(in), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(in);
    Load_Error_Set(S_ISDIR(info.st_mode) ? "is a folder, not a file" : "not a regular file");
    return -1;
  }
  long size = -1;
  if (std::fseek(in, 0, SEEK_END) == 0) size = std::ftell(in);
  if (size < 0 || std::fseek(in, 0, SEEK_SET) != 0) {
    std::fclose(in);
    return -1;
  }
  // The header's file size bounds what is read, before anything is allocated: a file
  // larger than its header says (a sparse file of gigabytes behind a small header) is
  // refused. A header that leaves the size unset gets the format's own bound.
  uint8_t head[IQM_HEADER_BYTES] = {};
  const size_t head_got = std::fread(head, 1, sizeof head, in);
  uint32_t announced = 0;
  if (head_got >= 24) std::memcpy(&announced, head + 20, 4);
  const uint64_t limit = announced >= IQM_HEADER_BYTES ? announced : IQM_MAX_FILE_BYTES;
  if (uint64_t(size) > limit || std::fseek(in, 0, SEEK_SET) != 0) {
    std::fclose(in);
    if (uint64_t(size) > limit)
      Load_Error_Set(announced >= IQM_HEADER_BYTES
                         ? "the file is %ld bytes, more than the %llu its header gives"
                         : "the file is %ld bytes, more than the %llu an IQM file may have",
                     size, (unsigned long long)limit);
    else
      Load_Error_Set("cannot read it");
    return -1;
  }
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size ? size_t(size) : 1));
  bool read = data && std::fread(data, 1, size_t(size), in) == size_t(size);
  std::fclose(in);
  if (!read) Load_Error_Set(data ? "cannot read it" : "out of memory");
  int result = read ? load_from_bytes(record, Bytes{data, size_t(size)}, text) : -1;
  // A file refused for its content that does not even start like an IQM file is not one.
  if (read && result != 0 && (size < 16 || std::memcmp(data, IQM_MAGIC, sizeof IQM_MAGIC) != 0))
    Load_Error_Set("not an IQM file");
  std::free(data);
  return result;
}

void Model_Release_Arrays(Model* model) {
  if (!model) return;
  void* arrays[7] = {model->positions, model->normals,       model->texcoords,    model->indices,
                     model->joints,    model->blend_indexes, model->blend_weights};
  for (void* array : arrays) {
    if (array) std::free(array);
  }
  *model = Model{};
}

void Animation_Release_Arrays(Animation* animation) {
  if (!animation) return;
  std::free(animation->frames);
  std::free(animation->anims);
  *animation = Animation{};
}
