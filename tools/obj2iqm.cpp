// obj2iqm: turns a Wavefront OBJ mesh into a static IQM model for stoat's Model_add.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "iqm_writer.h"

static void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: obj2iqm [--keep-v] [--keep-winding] INPUT.obj OUTPUT.iqm\n"
               "Converts the positions, texture coordinates, normals and faces of a Wavefront\n"
               "OBJ file into a static IQM model (one mesh, no skeleton, no blend weights).\n"
               "Polygons are split into triangle fans; each distinct position/texcoord/normal\n"
               "corner becomes one vertex. Positions are written as they are, in model\n"
               "coordinates. OBJ texture coordinates count v from the bottom of the picture and\n"
               "stoat's textures from the top, so v becomes 1 - v unless --keep-v is given.\n"
               "stoat draws triangles wound clockwise as seen, and OBJ faces run counter-\n"
               "clockwise, so each face's winding is reversed unless --keep-winding is given.\n");
}

namespace {

// One face corner as a map key. The ordering compares all three indices, so corners that share a
// position but differ in texcoord or normal stay separate vertices.
struct Corner {
  long v = 0, t = 0, n = 0;  // 1-based after resolving; 0 for absent
  bool operator<(const Corner& o) const { return std::tie(v, t, n) < std::tie(o.v, o.t, o.n); }
};

// An OBJ index: 1-based, or negative counting back from the end of the list so far.
bool resolve(const std::string& text, size_t count, long* out) {
  // An omitted texcoord or normal is valid and becomes 0, a value no real index can resolve to.
  // The caller rejects an empty position before it gets here.
  if (text.empty()) {
    *out = 0;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  long i = std::strtol(text.c_str(), &end, 10);
  // `*end` catches trailing characters as in "3x", errno catches numbers too large for a long, and
  // 0 is no OBJ index.
  if (errno || *end || i == 0) return false;
  // With five entries, -1 becomes 5 and -5 becomes 1, while -6 becomes 0 and fails the range check
  // below.
  if (i < 0) i += long(count) + 1;
  if (i < 1 || size_t(i) > count) return false;
  *out = i;
  return true;
}

}  // namespace

// Reads the OBJ line by line into one mesh and writes the output only after the whole input has
// parsed, so a bad line leaves the output path untouched. Exit status 2 means wrong arguments, 1 a
// failure with the input or output.
int main(int argc, char** argv) {
  bool keep_v = false;
  bool keep_winding = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--keep-v") {
      keep_v = true;
    } else if (arg == "--keep-winding") {
      keep_winding = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "obj2iqm: unknown option %s\n", arg.c_str());
      usage(stderr);
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) {
    usage(stderr);
    return 2;
  }
  std::ifstream in(files[0]);
  if (!in) {
    std::fprintf(stderr, "obj2iqm: cannot open %s\n", files[0].c_str());
    return 1;
  }

  // These lists hold the OBJ data as numbered in the file; the mesh has its own numbering, with
  // one entry per distinct corner.
  std::vector<Vec3> positions, normals;
  std::vector<Vec2> texcoords;
  // Maps a resolved corner to its index in the mesh arrays. Because the key holds resolved
  // indices, "-1" and "5" meet in the same vertex when five positions exist.
  std::map<Corner, uint32_t> corners;
  IqmMesh mesh;
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    std::istringstream words(line);
    std::string kind;
    // Skips blank lines and comments; `kind[0]` is read only once a word has been extracted.
    if (!(words >> kind) || kind[0] == '#') continue;
    if (kind == "v") {
      Vec3 p{};
      if (!(words >> p.x >> p.y >> p.z)) {
        std::fprintf(stderr, "obj2iqm: %s:%d: bad vertex\n", files[0].c_str(), line_number);
        return 1;
      }
      positions.push_back(p);
    } else if (kind == "vt") {
      Vec2 t{};
      if (!(words >> t.x)) {
        std::fprintf(stderr, "obj2iqm: %s:%d: bad texture coordinate\n", files[0].c_str(), line_number);
        return 1;
      }
      // The second coordinate is optional: if it is missing, t.y stays 0, which the flip below
      // turns into 1.
      words >> t.y;
      texcoords.push_back(Vec2{t.x, keep_v ? t.y : 1.0f - t.y});
    } else if (kind == "vn") {
      Vec3 n{};
      if (!(words >> n.x >> n.y >> n.z)) {
        std::fprintf(stderr, "obj2iqm: %s:%d: bad normal\n", files[0].c_str(), line_number);
        return 1;
      }
      normals.push_back(n);
    } else if (kind == "f") {
      std::vector<uint32_t> face;
      std::string word;
      while (words >> word) {
        // Splits "v/t/n" at the slashes, leaving omitted fields empty: "3//7" gives "3", "" and
        // "7", and "3" alone leaves the last two empty. A third slash stops the loop before it
        // could index past `parts`.
        std::string parts[3];
        size_t part = 0;
        for (char c : word) {
          if (c == '/') {
            if (++part > 2) break;
          } else {
            parts[part] += c;
          }
        }
        // Resolving against the current list sizes makes negative indices relative to this line
        // and rejects references to entries that come later in the file.
        Corner corner;
        if (part > 2 || parts[0].empty() || !resolve(parts[0], positions.size(), &corner.v) ||
            !resolve(parts[1], texcoords.size(), &corner.t) ||
            !resolve(parts[2], normals.size(), &corner.n)) {
          std::fprintf(stderr, "obj2iqm: %s:%d: bad face corner '%s'\n", files[0].c_str(), line_number,
                       word.c_str());
          return 1;
        }
        auto found = corners.find(corner);
        if (found == corners.end()) {
          // The new index is the array size before the pushes. Positions, texcoords and normals
          // must grow together, since a single index addresses all three.
          uint32_t index = uint32_t(mesh.positions.size());
          found = corners.emplace(corner, index).first;
          // corner.v is at least 1 here, while t and n may be 0 and then get zero values.
          mesh.positions.push_back(positions[corner.v - 1]);
          mesh.texcoords.push_back(corner.t ? texcoords[corner.t - 1] : Vec2{0, 0});
          mesh.normals.push_back(corner.n ? normals[corner.n - 1] : Vec3{0, 0, 0});
        }
        face.push_back(found->second);
      }
      if (face.size() < 3) {
        std::fprintf(stderr, "obj2iqm: %s:%d: a face needs three corners\n", files[0].c_str(), line_number);
        return 1;
      }
      // Fans around face[0]. For corners 0 1 2 3 the default gives (0,2,1) and (0,3,2), and
      // --keep-winding gives (0,1,2) and (0,2,3). Swapping the last two indices reverses a
      // triangle without moving its first corner.
      for (size_t i = 1; i + 1 < face.size(); ++i) {
        if (keep_winding)
          mesh.triangles.insert(mesh.triangles.end(), {face[0], face[i], face[i + 1]});
        else
          mesh.triangles.insert(mesh.triangles.end(), {face[0], face[i + 1], face[i]});
      }
    }
    // Groups, objects, materials and smoothing are not needed by a static model.
  }
  // Vertices alone do not make a model; stopping here avoids writing an empty one.
  if (mesh.triangles.empty()) {
    std::fprintf(stderr, "obj2iqm: %s has no faces\n", files[0].c_str());
    return 1;
  }
  IqmFileDesc file;
  // The mesh is moved, not copied, so the summary at the end must read its counts from `file`.
  file.meshes.push_back(std::move(mesh));
  IqmWriteOptions options;
  options.tangents = false;
  options.blend = false;
  if (!iqm_write_file(files[1], file, options)) {
    std::fprintf(stderr, "obj2iqm: cannot write %s\n", files[1].c_str());
    return 1;
  }
  // `triangles` is a flat index list, three entries per triangle.
  std::printf("obj2iqm: %zu vertices, %zu triangles -> %s\n", file.meshes[0].positions.size(),
              file.meshes[0].triangles.size() / 3, files[1].c_str());
  return 0;
}
