// Writes a binary STL floor from a text grid or an OBJ mesh.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stl_writer.h"

namespace {

const char USAGE[] =
    "usage: stl_floor [--cell SIZE] [--z HEIGHT] INPUT OUTPUT.stl\n"
    "  INPUT ending in .obj: its faces become the floor (polygons are fanned).\n"
    "  Any other INPUT: a text grid, one line per row, the first line at the top;\n"
    "  '#' and ' ' are holes, every other character is a walkable square cell of\n"
    "  SIZE (default 1) at height HEIGHT (default 0), two counter-clockwise\n"
    "  triangles per cell.\n"
    "  --cell SIZE    the side of a grid cell (default 1)\n"
    "  --z HEIGHT     the height of the grid floor (default 0)\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n";

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  float cell = 1.0f;
  float z = 0.0f;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("stl_floor %s\n", STOAT_VERSION);
      return 0;
    }
    if (a == "--cell" || a == "--z") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "stl_floor: %s needs a number\n", a.c_str());
        return 2;
      }
      char* end = nullptr;
      const float v = std::strtof(argv[++i], &end);
      if (!end || *end) {
        std::fprintf(stderr, "stl_floor: %s needs a number\n", a.c_str());
        return 2;
      }
      (a == "--cell" ? cell : z) = v;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "stl_floor: unknown option %s\n%s", a.c_str(), USAGE);
      return 2;
    }
    files.push_back(a);
  }
  if (files.size() != 2) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "stl_floor: cannot read %s\n", files[0].c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<StlTriangle> triangles;
  if (ends_with(files[0], ".obj")) {
    std::string error;
    if (!stl_triangles_from_obj(text.str(), &triangles, &error)) {
      std::fprintf(stderr, "stl_floor: %s: %s\n", files[0].c_str(), error.c_str());
      return 1;
    }
  } else {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(text, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    triangles = stl_floor_from_text(lines, cell, z);
  }
  if (!stl_write_file(files[1], triangles)) {
    std::fprintf(stderr, "stl_floor: cannot write %s\n", files[1].c_str());
    return 1;
  }
  std::printf("%zu triangles\n", triangles.size());
  return 0;
}
