// Writes a binary STL floor from a text grid or an OBJ mesh.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    "  -f, --force    replace OUTPUT.stl when it exists\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n";

// The whole file at `path`, or false with errno's reason in `error`.
bool read_file(const std::string& path, std::string* text, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  const bool failed = std::ferror(file) != 0;
  // Read before fclose, which may change errno.
  if (failed) *error = std::strerror(errno);
  std::fclose(file);
  return !failed;
}

// Prints a warning when some faces are not walkable: the floor's walls lie to the left of
// its edges seen from +z, so a face must be wound counter-clockwise and not stand upright.
void warn_unwalkable(const std::string& input, const std::vector<StlTriangle>& triangles) {
  // Only OBJ input comes here, as grid floors are built counter-clockwise. The sign of nz, the z
  // part of the cross product of two edges, gives the winding: (0,0), (1,0), (0,1) yields +1, and
  // swapping the last two corners yields -1. A face without area has length 0, fails the strict
  // comparison below and counts as upright.
  size_t clockwise = 0, upright = 0;
  for (const StlTriangle& t : triangles) {
    const Vec3 a = t.v[0], b = t.v[1], c = t.v[2];
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Steeper than about 84 degrees (or without area) counts as upright.
    if (!(std::fabs(nz) > 0.1 * length))
      ++upright;
    else if (nz < 0)
      ++clockwise;
  }
  if (clockwise + upright == 0) return;
  std::fprintf(stderr,
               "stl_floor: warning: %s: %zu of %zu faces are not walkable (%zu wound clockwise seen from +z, "
               "%zu upright); they are kept: wind floor faces counter-clockwise seen from above\n",
               input.c_str(), clockwise + upright, triangles.size(), clockwise, upright);
}

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  // The size test comes first because s.size() - n would wrap around for a name shorter than the
  // suffix. The comparison is case-sensitive.
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

// Exits with 2 for a wrong command line and 1 when a file cannot be read, parsed or written, or
// when the output already exists. Warnings leave the status at 0.
int main(int argc, char** argv) {
  float cell = 1.0f;
  float z = 0.0f;
  bool force = false;
  std::vector<std::string> files;
  // Options and file names may be mixed in any order. --help and --version act as soon as they are
  // reached, before any file is touched.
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
    if (a == "--force" || a == "-f") {
      force = true;
      continue;
    }
    if (a == "--cell" || a == "--z") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "stl_floor: %s needs a number\n", a.c_str());
        return 2;
      }
      char* end = nullptr;
      const float v = std::strtof(argv[++i], &end);
      // strtof stops at the first character it cannot use, so "1.5x" leaves end at the x and is
      // refused.
      if (!end || *end) {
        std::fprintf(stderr, "stl_floor: %s needs a number\n", a.c_str());
        return 2;
      }
      (a == "--cell" ? cell : z) = v;
      continue;
    }
    // A lone "-" is taken as a file name. There is no "--" here, so a name starting with a dash
    // has to be given as "./-name".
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
  struct stat info {};
  // lstat does not follow links, so even a dangling symbolic link counts as existing output. The
  // test runs before the input is read, so a refusal costs no work.
  if (!force && lstat(files[1].c_str(), &info) == 0) {
    std::fprintf(stderr, "stl_floor: output %s exists (use -f to replace it)\n", files[1].c_str());
    return 1;
  }
  std::string input, error;
  if (!read_file(files[0], &input, &error)) {
    std::fprintf(stderr, "stl_floor: cannot read %s: %s\n", files[0].c_str(), error.c_str());
    return 1;
  }
  std::istringstream text(input);
  std::vector<StlTriangle> triangles;
  // The name alone picks the parser, not the content. --cell and --z affect only the text grid;
  // OBJ vertices keep their own coordinates.
  if (ends_with(files[0], ".obj")) {
    std::string error;
    if (!stl_triangles_from_obj(input, &triangles, &error)) {
      std::fprintf(stderr, "stl_floor: %s: %s\n", files[0].c_str(), error.c_str());
      return 1;
    }
    warn_unwalkable(files[0], triangles);
  } else {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(text, line)) {
      // Lines with CRLF endings keep the carriage return after getline, and the grid would take it
      // for one more walkable cell. Empty lines are kept, as each is a row of holes that moves the
      // rows above it up.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    // The rows ".#" and ".." have three walkable cells and give 6 triangles.
    triangles = stl_floor_from_text(lines, cell, z);
  }
  // Only a warning: the file is still written, with no facets.
  if (triangles.empty())
    std::fprintf(stderr, "stl_floor: warning: %s has no triangles: entities have no floor to walk on\n",
                 files[1].c_str());
  // Cleared so that a reason left over from an earlier call is not printed; a failure that sets no
  // errno gets the plain text instead.
  errno = 0;
  if (!stl_write_file(files[1], triangles)) {
    std::fprintf(stderr, "stl_floor: cannot write %s: %s\n", files[1].c_str(),
                 errno ? std::strerror(errno) : "write failed");
    return 1;
  }
  std::printf("%zu triangles\n", triangles.size());
  return 0;
}
