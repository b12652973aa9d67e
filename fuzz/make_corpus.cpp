// Writes the fuzzers' seed corpus with the asset writers: small valid files of every
// kind the loaders meet, plus a few of the malformed shapes the unit tests use.
// Usage: make_corpus OUTPUT_DIR  (creates OUTPUT_DIR/{iqm,dds,stl,ogg})
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dds_writer.h"
#include "iqm_writer.h"
#include "ogg_writer.h"
#include "stl_writer.h"

namespace fs = std::filesystem;

namespace {

// A failed open sets the stream's failbit, so the write then does nothing and the result is false.
bool write_bytes(const fs::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return bool(out);
}
bool write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  return write_bytes(path, bytes.data(), bytes.size());
}
bool write_bytes(const fs::path& path, const std::string& bytes) {
  return write_bytes(path, bytes.data(), bytes.size());
}

// Blend data holds four entries per vertex, and each vertex's weights sum to 255: vertex 3 splits
// 128 and 127 between joints 0 and 1. The two triangles share the diagonal from vertex 0 to vertex
// 2.
IqmMesh quad_mesh(float size) {
  IqmMesh mesh;
  mesh.positions = {{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}};
  mesh.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  mesh.blend_indexes = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
  mesh.blend_weights = {255, 0, 0, 0, 255, 0, 0, 0, 200, 55, 0, 0, 128, 127, 0, 0};
  mesh.triangles = {0, 1, 2, 0, 2, 3};
  return mesh;
}

IqmFileDesc animated_file() {
  IqmFileDesc file;
  file.meshes.push_back(quad_mesh(1));
  IqmJointDesc root;
  IqmJointDesc child;
  // Parent 0 is root's position in file.joints, so root must stay first: fuzz_iqm requires each
  // parent index to be lower than the joint's own.
  child.parent = 0;
  child.translate = Vec3{0, 1, 0};
  child.scale = Vec3{2, 2, 2};
  file.joints = {root, child};
  std::vector<std::vector<IqmJointDesc>> frames;
  for (int f = 0; f < 4; ++f) {
    IqmJointDesc r = root, c = child;
    // This is a unit quaternion about y, so the turn is twice a: frame 3 has a = 0.9 and turns the
    // child 1.8 radians.
    float a = 0.3f * float(f);
    c.rotate = Quat{0, std::sin(a), 0, std::cos(a)};
    r.translate = Vec3{0.1f * float(f), 0, 0};
    frames.push_back({r, c});
  }
  // The two entries split the four frames into 0-1 and 2-3.
  iqm_set_animation(&file, frames, {IqmAnimDesc{0, 2, 30, 0}, IqmAnimDesc{2, 2, 15, 1}});
  return file;
}

void make_iqm(const fs::path& dir) {
  IqmFileDesc still;
  still.meshes.push_back(quad_mesh(2));
  // A single joint, although quad_mesh's blend indexes reach 1.
  still.joints.push_back(IqmJointDesc{});
  write_bytes(dir / "still.iqm", iqm_encode(still));
  IqmWriteOptions bare;
  bare.tangents = false;
  bare.blend = false;
  bare.names = false;
  write_bytes(dir / "bare.iqm", iqm_encode(still, bare));
  IqmFileDesc animated = animated_file();
  write_bytes(dir / "animated.iqm", iqm_encode(animated));
  // The header's unused tail chooses how fuzz_iqm plays the file: entries 0 and 1,
  // playing, looping, interpolated (one reversed), at speeds 1 and 1.5, for 5 ticks.
  std::vector<uint8_t> playing = iqm_encode(animated);
  // Bytes 6 and 7 start the slots on frames 0 and 1. Byte 8 is divided by 32, giving time scale 1,
  // and byte 9 gives 1 + 4 % 6 = 5 ticks.
  const uint8_t knobs[16] = {0, 1, 0x0B, 0x0F, 16, 24, 0, 1, 32, 4, 0, 0, 0, 0, 0, 0};
  // Offset 108 must match where fuzz_iqm reads its knobs; 108 + 16 = 124 ends the header, so no
  // array data is overwritten.
  std::memcpy(playing.data() + 108, knobs, sizeof knobs);
  write_bytes(dir / "animated_playing.iqm", playing);
  IqmWriteOptions shuffled;
  shuffled.shuffled = true;
  write_bytes(dir / "animated_shuffled.iqm", iqm_encode(animated, shuffled));
  IqmFileDesc two = animated;
  two.meshes.push_back(quad_mesh(3));
  write_bytes(dir / "two_meshes.iqm", iqm_encode(two));
  // The header alone, and a file cut in the middle of its arrays.
  std::vector<uint8_t> bytes = iqm_encode(animated);
  write_bytes(dir / "header_only.iqm", bytes.data(), 124);
  write_bytes(dir / "truncated.iqm", bytes.data(), bytes.size() / 2);
}

void make_dds(const fs::path& dir) {
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 128};
  // fuzz_dds accepts only levels wider and taller than 4, so 32x16 and 16x8 can be listed but 8x4
  // cannot.
  write_bytes(dir / "dxt1_mips.dds", dds_solid(DxtFormat::DXT1, 32, 16, red, true));
  write_bytes(dir / "dxt3.dds", dds_checker(DxtFormat::DXT3, 16, 16, 4, red, blue));
  write_bytes(dir / "dxt5_mips.dds", dds_checker(DxtFormat::DXT5, 16, 32, 2, red, blue, true));
  // At 4x4 even the top level is too small to be listed.
  write_bytes(dir / "tiny.dds", dds_solid(DxtFormat::DXT1, 4, 4, red));
  DdsHeaderFields fields;
  fields.width = 64;
  fields.height = 64;
  // 64x64 pixels are 16 x 16 blocks, and at 8 bytes each that makes 2048. The 600 bytes appended
  // below cannot hold even this first level.
  fields.linear_size = 2048;
  fields.mip_count = 7;
  std::vector<uint8_t> short_file = dds_header(fields);
  short_file.resize(short_file.size() + 600, 0x55);  // far less than announced
  write_bytes(dir / "short.dds", short_file);
}

// Body parameters for the sweep fuzzer live in the 80 header bytes the loader skips:
// four bodies of (offset x, offset y, displacement x, displacement y, half size).
std::string with_bodies(std::string bytes, const std::vector<float>& values) {
  // Only the first 80 bytes change, so the triangle count at offset 80 survives. The string must
  // already be that long; the limit of 20 floats ends the last copy at byte 80.
  std::memset(&bytes[0], 0, 80);
  for (size_t k = 0; k < values.size() && k < 20; ++k) std::memcpy(&bytes[4 * k], &values[k], 4);
  return bytes;
}

void make_stl(const fs::path& dir) {
  // Five values per body: the first moves by (3, 0.5) with half size 0.25, and the last is all
  // zeros, a motionless point.
  const std::vector<float> bodies = {0, 0, 3,    0.5f, 0.25f, 0.2f, 0, -4, -1, 0.5f,
                                     0, 0, 0.5f, 6,    0.1f,  0,    0, 0,  0,  0};
  std::vector<StlTriangle> one = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};
  write_bytes(dir / "one.stl", with_bodies(stl_encode(one), bodies));
  write_bytes(
      dir / "room.stl",
      with_bodies(stl_encode(stl_floor_from_text({"#####", "#...#", "#.#.#", "#...#", "#####"}, 2)), bodies));
  write_bytes(
      dir / "halls.stl",
      with_bodies(stl_encode(stl_floor_from_text({"......", ".##.#.", "....#.", ".#....", "...#.."}, 1.5f)),
                  bodies));
  write_bytes(dir / "islands.stl",
              with_bodies(stl_encode(stl_floor_from_text({"..#..", "..#..", "#####", "..#.."}, 1)), bodies));
  // Each edge of the second copy cancels its twin in the first, leaving no wall edges, while the
  // two nodes become neighbours.
  std::vector<StlTriangle> twice = {one[0], one[0]};
  write_bytes(dir / "twice.stl", stl_encode(twice));
  write_bytes(dir / "empty.stl", stl_encode({}));
  // One facet makes a 134-byte file, while a count of 3 calls for 84 + 3 * 50 = 234.
  write_bytes(dir / "lying_count.stl", stl_encode(one, 3));
}

void make_ogg(const fs::path& dir) {
  ogg_write_file((dir / "tone.ogg").string(), tone_samples(440, 0.05));
  ogg_write_file((dir / "noise.ogg").string(), noise_samples(3, 0.03));
  OggWriteOptions mono;
  mono.channels = 1;
  mono.rate = 22050;
  // Channel count and rate are given twice and must agree between samples and options. 0.04 s at
  // 22050 Hz is 882 frames, so fuzz_ogg's 48 blocks of 64 run past the end.
  ogg_write_file((dir / "mono.ogg").string(), tone_samples(300, 0.04, 0.5, 1, 22050), mono);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  fs::path out = argv[1];
  // The directories must exist before the writers run, since opening an output stream does not
  // create them.
  for (const char* kind : {"iqm", "dds", "stl", "ogg"}) fs::create_directories(out / kind);
  make_iqm(out / "iqm");
  make_dds(out / "dds");
  make_stl(out / "stl");
  make_ogg(out / "ogg");
  // The make_ functions return nothing, so a kind counts as failed only when its directory is
  // empty.
  for (const char* kind : {"iqm", "dds", "stl", "ogg"}) {
    if (fs::is_empty(out / kind)) {
      std::fprintf(stderr, "make_corpus: no %s seeds written\n", kind);
      return 1;
    }
  }
  return 0;
}
