/*
 * Turns triangles into binary STL bytes and builds those triangles from a cell grid, a text
 * picture or an OBJ text. The text picture is not triangulated on its own: it becomes a `walkable`
 * test handed to the grid builder, so both share one vertex layout and winding. Whichever source
 * is used, the result is a plain triangle vector, and the file writer encodes it whole in memory
 * before it opens the output. Nothing is kept between calls.
 */
#include "stl_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

// Emits the low byte first whatever the host's byte order, as binary STL needs: 0x12345678 becomes
// 78 56 34 12.
void put_u32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_float(std::string& s, float f) {
  uint32_t b;
  // Copies the bit pattern; a pointer cast would break the aliasing rules.
  std::memcpy(&b, &f, sizeof b);
  put_u32(s, b);
}

}  // namespace

std::string stl_encode(const std::vector<StlTriangle>& triangles, long long announced) {
  // The header is zero-filled and the title copied without its terminator. The size comes to 84 +
  // 50 bytes per triangle, so two triangles make 184.
  std::string s(80, '\0');
  const char title[] = "stoat floor";
  std::memcpy(&s[0], title, sizeof title - 1);
  put_u32(s, static_cast<uint32_t>(announced < 0 ? static_cast<long long>(triangles.size()) : announced));
  for (const StlTriangle& t : triangles) {
    const Vec3 a{t.v[1].x - t.v[0].x, t.v[1].y - t.v[0].y, t.v[1].z - t.v[0].z};
    const Vec3 b{t.v[2].x - t.v[0].x, t.v[2].y - t.v[0].y, t.v[2].z - t.v[0].z};
    // The cross product of the two edges from v[0] follows the winding: edges (1,0,0) and (1,1,0)
    // give (0,0,1), so a counter-clockwise floor faces +z.
    Vec3 n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A triangle without area has length 0 and keeps its zero normal instead of dividing by zero.
    if (len > 0.0f) n = Vec3{n.x / len, n.y / len, n.z / len};
    put_float(s, n.x);
    put_float(s, n.y);
    put_float(s, n.z);
    for (const Vec3& v : t.v) {
      put_float(s, v.x);
      put_float(s, v.y);
      put_float(s, v.z);
    }
    s.push_back('\0');
    s.push_back('\0');
  }
  return s;
}

bool stl_write_file(const std::string& path, const std::vector<StlTriangle>& triangles) {
  const std::string bytes = stl_encode(triangles);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // The result is stored first so that the file is closed even after a short write; a failing
  // fclose also counts, since buffered bytes may be written only then.
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<StlTriangle> stl_grid_floor(int columns, int rows, float cell,
                                        const std::function<bool(int, int)>& walkable, float x0, float y0,
                                        float z) {
  std::vector<StlTriangle> out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (!walkable(c, r)) continue;
      const float xa = x0 + static_cast<float>(c) * cell;
      // The far edge uses the same expression as the next column's `xa`, so neighbouring cells get
      // matching corner coordinates.
      const float xb = x0 + static_cast<float>(c + 1) * cell;
      const float ya = y0 + static_cast<float>(r) * cell;
      const float yb = y0 + static_cast<float>(r + 1) * cell;
      const Vec3 a{xa, ya, z}, b{xb, ya, z}, cc{xb, yb, z}, d{xa, yb, z};
      out.push_back(StlTriangle{{a, b, cc}});
      out.push_back(StlTriangle{{a, cc, d}});
    }
  }
  return out;
}

std::vector<StlTriangle> stl_floor_from_text(const std::vector<std::string>& lines, float cell, float z) {
  size_t columns = 0;
  for (const std::string& l : lines) columns = l.size() > columns ? l.size() : columns;
  const int rows = static_cast<int>(lines.size());
  return stl_grid_floor(
      static_cast<int>(columns), rows, cell,
      [&](int c, int r) {
        // Row 0 has the lowest y but the first line is the top, so the order flips: with three
        // lines, r = 0 reads lines[2].
        const std::string& line = lines[static_cast<size_t>(rows - 1 - r)];
        if (static_cast<size_t>(c) >= line.size()) return false;
        const char ch = line[static_cast<size_t>(c)];
        return ch != '#' && ch != ' ';
      },
      0.0f, 0.0f, z);
}

bool stl_triangles_from_obj(const std::string& text, std::vector<StlTriangle>* out, std::string* error) {
  std::vector<Vec3> vertices;
  std::istringstream in(text);
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "v") {
      Vec3 v{0, 0, 0};
      words >> v.x >> v.y >> v.z;
      vertices.push_back(v);
    } else if (kind == "f") {
      std::vector<Vec3> face;
      std::string ref;
      while (words >> ref) {
        // Text that does not start with a number parses as 0, which the check below rejects along
        // with a real 0.
        const long index = std::strtol(ref.c_str(), nullptr, 10);  // "i/t/n": the first number
        const long n = static_cast<long>(vertices.size());
        // With four vertices so far, "1" gives 0 and "-1" gives 3. Only vertices read before this
        // face can be named.
        const long at = index < 0 ? n + index : index - 1;
        if (index == 0 || at < 0 || at >= n) {
          *error = "line " + std::to_string(line_number) + ": no vertex " + ref;
          return false;
        }
        face.push_back(vertices[static_cast<size_t>(at)]);
      }
      // Corners 0 1 2 3 give (0,1,2) and (0,2,3); fewer than three corners give nothing. Triangles
      // are appended to `out`, and those from earlier faces stay there if a later face fails.
      for (size_t k = 2; k < face.size(); ++k) out->push_back(StlTriangle{{face[0], face[k - 1], face[k]}});
    }
  }
  return true;
}
