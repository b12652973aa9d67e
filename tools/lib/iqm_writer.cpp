// IQM version 2 files, written section by section from the descriptions of iqm_writer.h.
#include "iqm_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Turns an in-memory model description into the bytes of an IQM file. The Encoder's constructor
// collects the names, adds up the totals, plans the vertex arrays and reserves room for the
// header. Each write step then appends its section to one growing buffer and notes the count and
// offset in the header, which finish copies over the reserved bytes, so finish must come last. An
// empty section is skipped and its offset stays zero. A separate function fills a description's
// poses and frame data from per-frame joint values, and has to run before encoding.
struct Writer {
  std::vector<uint8_t> out;

  uint32_t at() const { return uint32_t(out.size()); }
  // Pads with zero bytes up to the next multiple of 4, so a section after text or 16-bit data
  // starts aligned: 13 bytes grow to 16.
  void align4() {
    while (out.size() % 4) out.push_back(0);
  }
  void bytes(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
  }
  // Copies the struct's memory as it is, so the record types' field order, padding and byte order
  // become the file's layout.
  template <typename Record>
  void record(const Record& r) {
    bytes(&r, sizeof r);
  }
  void u32(uint32_t v) { bytes(&v, 4); }
};

// Gathers null-terminated names and hands out their byte offsets. The first name added gets offset
// 1; if it is "mesh0", the next gets 7. Equal names are stored again, not shared.
struct Text {
  std::string block{'\0'};  // offset 0 is the empty name
  uint32_t add(const std::string& name) {
    uint32_t at = uint32_t(block.size());
    block += name;
    block.push_back('\0');
    return at;
  }
};

// Lets a mesh leave an attribute vector empty or short: entries past its end read as the fallback.
template <typename T>
T value_or(const std::vector<T>& values, size_t i, T fallback) {
  return i < values.size() ? values[i] : fallback;
}

struct ArrayKind {
  uint32_t type, format, size;
};

// One file being written: the names, the array layout, and one step per section, each
// recording its count and offset in the header.
struct Encoder {
  // Both are references, so the caller's description and options must outlive the Encoder.
  const IqmFileDesc& file;
  const IqmWriteOptions& options;
  IqmHeader h{};
  Text text;
  std::vector<uint32_t> mesh_names, mesh_materials, joint_names, anim_names;
  std::vector<ArrayKind> arrays;
  uint32_t vertex_total = 0, triangle_total = 0;
  Writer w;

  Encoder(const IqmFileDesc& f, const IqmWriteOptions& o) : file(f), options(o) {
    std::memcpy(h.magic, IQM_MAGIC, sizeof h.magic);
    h.version = IQM_VERSION;
    // All names are collected before any section is written, so records can hold text offsets
    // whether the text block comes first or last.
    name_everything();
    for (const IqmMesh& mesh : file.meshes) {
      vertex_total += uint32_t(mesh.positions.size());
      triangle_total += uint32_t(mesh.triangles.size() / 3);
    }
    // Needs vertex_total from the loop above, as it drops every array when there are no vertices.
    plan_arrays();
    // The header's room comes first so that w.at() gives offsets from the start of the file.
    w.out.resize(sizeof(IqmHeader));
  }

  // Returns the text offset for item i. With one given name and two meshes, the second becomes
  // "mesh1". A given but empty name is used as it is. Without the names option everything points
  // at offset 0.
  uint32_t name(const std::vector<std::string>& given, size_t i, const char* stem) {
    if (!options.names) return 0u;
    return text.add(i < given.size() ? given[i] : stem + std::to_string(i));
  }
  void name_everything() {
    for (size_t i = 0; i < file.meshes.size(); ++i) {
      mesh_names.push_back(name(file.mesh_names, i, "mesh"));
      bool has_material = options.names && i < file.mesh_materials.size() && !file.mesh_materials[i].empty();
      mesh_materials.push_back(has_material ? text.add(file.mesh_materials[i]) : 0);
    }
    for (size_t i = 0; i < file.joints.size(); ++i) joint_names.push_back(name(file.joint_names, i, "joint"));
    for (size_t i = 0; i < file.anims.size(); ++i) anim_names.push_back(name(file.anim_names, i, "anim"));
  }
  void plan_arrays() {
    arrays = {{IQM_POSITION, IQM_FLOAT, 3}, {IQM_TEXCOORD, IQM_FLOAT, 2}, {IQM_NORMAL, IQM_FLOAT, 3}};
    if (options.tangents) arrays.push_back({IQM_TANGENT, IQM_FLOAT, 4});
    if (options.blend) {
      arrays.push_back({IQM_BLENDINDEXES, IQM_UBYTE, 4});
      arrays.push_back({IQM_BLENDWEIGHTS, IQM_UBYTE, 4});
    }
    if (options.shuffled) std::reverse(arrays.begin(), arrays.end());
    if (vertex_total == 0) arrays.clear();
  }

  void write_text() {
    if (!options.names) return;
    // The size is taken before padding, so the zero bytes added by align4 are not counted as text.
    h.num_text = uint32_t(text.block.size());
    h.ofs_text = w.at();
    w.bytes(text.block.data(), text.block.size());
    w.align4();
  }
  void write_meshes() {
    if (file.meshes.empty()) return;
    h.num_meshes = uint32_t(file.meshes.size());
    h.ofs_meshes = w.at();
    // Running totals place each mesh in the shared arrays: after a mesh of 4 vertices and 2
    // triangles, the next starts at vertex 4 and triangle 2.
    uint32_t first_vertex = 0, first_triangle = 0;
    for (size_t i = 0; i < file.meshes.size(); ++i) {
      const IqmMesh& mesh = file.meshes[i];
      uint32_t vertices = uint32_t(mesh.positions.size()), triangles = uint32_t(mesh.triangles.size() / 3);
      w.record(
          IqmMeshRecord{mesh_names[i], mesh_materials[i], first_vertex, vertices, first_triangle, triangles});
      first_vertex += vertices;
      first_triangle += triangles;
    }
  }
  // One vertex's value in one array.
  void write_value(const IqmMesh& mesh, size_t v, uint32_t type) {
    switch (type) {
      case IQM_POSITION:
        w.bytes(&mesh.positions[v], 12);
        break;
      case IQM_TEXCOORD: {
        Vec2 t = value_or(mesh.texcoords, v, Vec2{0, 0});
        w.bytes(&t, 8);
        break;
      }
      case IQM_NORMAL: {
        Vec3 n = value_or(mesh.normals, v, Vec3{0, 0, 0});
        w.bytes(&n, 12);
        break;
      }
      case IQM_TANGENT: {
        Vec4 t = value_or(mesh.tangents, v, Vec4{0, 0, 0, 0});
        w.bytes(&t, 16);
        break;
      }
      case IQM_BLENDINDEXES:
        for (size_t k = 0; k < 4; ++k) w.out.push_back(value_or(mesh.blend_indexes, 4 * v + k, uint8_t(0)));
        break;
      case IQM_BLENDWEIGHTS:
        for (size_t k = 0; k < 4; ++k) {
          // Without any weights a vertex is bound fully to its first joint index. If the vector is
          // merely short, the missing weights are 0 instead.
          uint8_t fallback = k == 0 ? 255 : 0;
          w.out.push_back(mesh.blend_weights.empty() ? fallback
                                                     : value_or(mesh.blend_weights, 4 * v + k, uint8_t(0)));
        }
        break;
    }
  }
  void write_vertex_arrays() {
    if (arrays.empty()) return;
    h.num_vertexarrays = uint32_t(arrays.size());
    h.num_vertexes = vertex_total;
    h.ofs_vertexarrays = w.at();
    // The record table is reserved first and filled in later, because an array's offset is known
    // only once the data before it is written. The table's place is kept as an index, since
    // appending may move the buffer.
    size_t records = w.out.size();
    w.out.resize(records + sizeof(IqmVertexArrayRecord) * arrays.size());
    for (size_t a = 0; a < arrays.size(); ++a) {
      const ArrayKind& array = arrays[a];
      w.align4();
      IqmVertexArrayRecord record{array.type, 0, array.format, array.size, w.at()};
      std::memcpy(&w.out[records + sizeof record * a], &record, sizeof record);
      for (const IqmMesh& mesh : file.meshes)
        for (size_t v = 0; v < mesh.positions.size(); ++v) write_value(mesh, v, array.type);
    }
    w.align4();
  }
  void write_triangles() {
    if (triangle_total == 0) return;
    h.num_triangles = triangle_total;
    h.ofs_triangles = w.at();
    uint32_t base = 0;
    for (const IqmMesh& mesh : file.meshes) {
      // Indices are local to their mesh, while the file's vertices are numbered across all meshes:
      // index 0 of a mesh that follows 4 vertices is written as 4.
      for (uint32_t index : mesh.triangles) w.u32(index + base);
      base += uint32_t(mesh.positions.size());
    }
  }
  void write_joints() {
    if (file.joints.empty()) return;
    h.num_joints = uint32_t(file.joints.size());
    h.ofs_joints = w.at();
    for (size_t i = 0; i < file.joints.size(); ++i) {
      const IqmJointDesc& j = file.joints[i];
      w.record(IqmJointRecord{joint_names[i],
                              j.parent,
                              {j.translate.x, j.translate.y, j.translate.z},
                              {j.rotate.x, j.rotate.y, j.rotate.z, j.rotate.w},
                              {j.scale.x, j.scale.y, j.scale.z}});
    }
  }
  void write_poses() {
    if (file.poses.empty()) return;
    h.num_poses = uint32_t(file.poses.size());
    h.ofs_poses = w.at();
    for (const IqmPoseDesc& pose : file.poses) {
      IqmPoseRecord record{pose.parent, pose.mask, {}, {}};
      std::memcpy(record.channel_offset, pose.channel_offset, sizeof record.channel_offset);
      std::memcpy(record.channel_scale, pose.channel_scale, sizeof record.channel_scale);
      w.record(record);
    }
  }
  void write_anims() {
    if (file.anims.empty()) return;
    h.num_anims = uint32_t(file.anims.size());
    h.ofs_anims = w.at();
    for (size_t i = 0; i < file.anims.size(); ++i) {
      const IqmAnimDesc& anim = file.anims[i];
      w.record(IqmAnimRecord{anim_names[i], anim.first_frame, anim.num_frames, anim.framerate, anim.flags});
    }
  }
  void write_frames() {
    uint32_t channels = file.frame_channels;
    if (channels == 0) {
      // Only the low ten mask bits count, one for each pose channel.
      for (const IqmPoseDesc& pose : file.poses) channels += uint32_t(__builtin_popcount(pose.mask & 0x3FF));
    }
    // The counts are set even when there is no frame data, in which case the offset stays zero.
    // frame_count is written as given, not compared with the data's length.
    h.num_frames = file.frame_count;
    h.num_framechannels = channels;
    if (file.frame_data.empty()) return;
    h.ofs_frames = w.at();
    w.bytes(file.frame_data.data(), 2 * file.frame_data.size());
    // An odd number of 16-bit values would otherwise leave the end two bytes off a multiple of 4.
    w.align4();
  }

  // Fills in the file size, padding included, and moves the buffer out, so the Encoder cannot be
  // used again afterwards.
  std::vector<uint8_t> finish() {
    h.filesize = w.at();
    std::memcpy(w.out.data(), &h, sizeof h);
    return std::move(w.out);
  }
};

}  // namespace

std::vector<uint8_t> iqm_encode(const IqmFileDesc& file, const IqmWriteOptions& options) {
  Encoder e(file, options);
  if (options.shuffled) {
    // Skeleton and animation first, geometry last: the header's offsets are all a reader may trust.
    e.write_frames();
    e.write_anims();
    e.write_poses();
    e.write_joints();
    e.write_triangles();
    e.write_vertex_arrays();
    e.write_meshes();
    e.write_text();
  } else {
    e.write_text();
    e.write_meshes();
    e.write_vertex_arrays();
    e.write_triangles();
    e.write_joints();
    e.write_poses();
    e.write_anims();
    e.write_frames();
  }
  return e.finish();
}

bool iqm_write_file(const std::string& path, const IqmFileDesc& file, const IqmWriteOptions& options) {
  std::vector<uint8_t> bytes = iqm_encode(file, options);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose runs first so that the file is closed even after a short write, and because buffered
  // data may fail only then. A failed write leaves the partial file behind.
  return std::fclose(out) == 0 && ok;
}

IqmHeader iqm_header(const std::vector<uint8_t>& bytes) {
  IqmHeader h{};
  if (bytes.size() >= sizeof h) std::memcpy(&h, bytes.data(), sizeof h);
  return h;
}

void iqm_patch_u32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  // Subtracting after the first test avoids the wrap that offset + 4 could have for a huge offset.
  // In 128 bytes, 124 is the last offset accepted.
  if (offset > bytes->size() || bytes->size() - offset < 4) return;
  std::memcpy(bytes->data() + offset, &value, 4);
}

// Works in three passes: find each channel's range, add constant channels up to the requested
// number, then quantise. Frame 0 sets the pose count and parents, so every other frame needs at
// least as many entries. Earlier animation data in the description is replaced.
void iqm_set_animation(IqmFileDesc* file, const std::vector<std::vector<IqmJointDesc>>& frames,
                       const std::vector<IqmAnimDesc>& anims, uint32_t stored_channels) {
  file->anims = anims;
  file->frame_count = uint32_t(frames.size());
  // Zero makes write_frames count the channels from the masks built below.
  file->frame_channels = 0;
  file->frame_data.clear();
  file->poses.clear();
  size_t pose_count = frames.empty() ? 0 : frames[0].size();
  auto channel = [](const IqmJointDesc& j, int c) {
    const float values[10] = {j.translate.x, j.translate.y, j.translate.z, j.rotate.x, j.rotate.y,
                              j.rotate.z,    j.rotate.w,    j.scale.x,     j.scale.y,  j.scale.z};
    return values[c];
  };
  for (size_t p = 0; p < pose_count; ++p) {
    IqmPoseDesc pose;
    pose.parent = frames[0][p].parent;
    for (int c = 0; c < 10; ++c) {
      float lo = channel(frames[0][p], c), hi = lo;
      for (const auto& frame : frames) {
        lo = std::min(lo, channel(frame[p], c));
        hi = std::max(hi, channel(frame[p], c));
      }
      pose.channel_offset[c] = lo;
      // A channel that moves from 2 to 5 gets offset 2 and scale 3/65535, so 2 is stored as 0 and
      // 5 as 65535. A constant channel keeps its bit clear and lives in the offset alone.
      if (hi > lo) {
        pose.mask |= 1u << c;
        pose.channel_scale[c] = (hi - lo) / 65535.0f;
      }
    }
    file->poses.push_back(pose);
  }
  uint32_t stored = 0;
  for (const IqmPoseDesc& pose : file->poses) stored += uint32_t(__builtin_popcount(pose.mask));
  // With 3 moving channels and 8 requested, the first 5 constant ones are added. The total stops
  // at ten per pose, however many are requested.
  for (size_t p = 0; p < pose_count && stored < stored_channels; ++p) {
    for (int c = 0; c < 10 && stored < stored_channels; ++c) {
      if (file->poses[p].mask & (1u << c)) continue;
      file->poses[p].mask |= 1u << c;  // scale 0: every frame reads back the offset
      ++stored;
    }
  }
  // Values are laid out by frame, then pose, then channel, with unset channels left out, so each
  // frame takes up exactly `stored` values.
  for (const auto& frame : frames) {
    for (size_t p = 0; p < pose_count; ++p) {
      const IqmPoseDesc& pose = file->poses[p];
      for (int c = 0; c < 10; ++c) {
        if (!(pose.mask & (1u << c))) continue;
        // Added constant channels have scale 0 and store 0, which also avoids dividing by zero.
        float v = pose.channel_scale[c] > 0
                      ? (channel(frame[p], c) - pose.channel_offset[c]) / pose.channel_scale[c]
                      : 0;
        // The clamp keeps float rounding at the top of the range from wrapping past 65535 to a
        // small number.
        file->frame_data.push_back(uint16_t(std::clamp(std::lround(v), 0L, 65535L)));
      }
    }
  }
}
