// demo_assets: writes every asset of the demo game into one folder. Everything is made
// here from code: the walkable floor (binary STL), the level and its props (static IQM
// models in world coordinates), a skinned creature with a skeleton and baked idle and
// walk animations (IQM), DXT-compressed textures (DDS), the sounds (Ogg Vorbis) and
// level.lua, the positions the game script reads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dds_writer.h"
#include "iqm_writer.h"
#include "ogg_writer.h"
#include "stl_writer.h"

namespace {

constexpr float PI = 3.14159265358979f;

// ---------------------------------------------------------------------------------------
// Small vector helpers (the tools do not link the engine's math library).

Vec3 v3(float x, float y, float z) { return Vec3{x, y, z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(Vec3 a) { return std::sqrt(dot(a, a)); }
Vec3 normalize(Vec3 a) {
  float l = length(a);
  return l > 0 ? a * (1.0f / l) : a;
}

// Hamilton product: rotating by (a * b) rotates by b first, then by a.
Quat qmul(Quat a, Quat b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
Quat qaxis(Vec3 axis, float degrees) {
  float h = degrees * PI / 360.0f;
  Vec3 n = normalize(axis) * std::sin(h);
  return {n.x, n.y, n.z, std::cos(h)};
}

// Reproducible randomness, so the assets are the same on every build.
struct Rng {
  uint32_t state;
  explicit Rng(uint32_t seed) : state(seed * 2654435761u + 0x9e3779b9u) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  float uniform() { return float(next() >> 8) / 16777216.0f; }  // [0, 1)
  float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }
};

// ---------------------------------------------------------------------------------------
// Images and texture regions.

struct Image {
  int w, h;
  std::vector<Rgba> px;
  Image(int width, int height, Rgba fill) : w(width), h(height), px(size_t(width) * height, fill) {}
  Rgba& at(int x, int y) { return px[size_t(y) * w + x]; }
};

uint8_t clamp8(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }
Rgba rgb(float r, float g, float b, float a = 255) { return {clamp8(r), clamp8(g), clamp8(b), clamp8(a)}; }
Rgba scaled(Rgba c, float k) { return rgb(c.r * k, c.g * k, c.b * k, c.a); }
Rgba mix(Rgba a, Rgba b, float t) {
  return rgb(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
}

// A rectangle of texels inside a texture; (s, t) in [0, 1] run across it, t = 0 at its top
// row. Texture coordinates land on texel centres, so nearest sampling never strays into
// the next region.
struct Region {
  int x, y, w, h;
};
Vec2 region_uv(const Region& r, int tex_w, int tex_h, float s, float t) {
  return {(float(r.x) + 0.5f + s * float(r.w - 1)) / float(tex_w),
          (float(r.y) + 0.5f + t * float(r.h - 1)) / float(tex_h)};
}

// Flat-shaded faces take their colour from a palette: one row of 4x4-texel cells per
// material, one column per brightness. A face's brightness comes from its normal and a
// fixed sun, so the lighting is baked into which cell its texture coordinates pick.
constexpr int SHADES = 32;
constexpr int CELL = 4;

struct Material {
  Rgba colour;
  bool glows;  // every brightness shows the plain colour
};

float shade_brightness(int shade) { return 0.15f + float(shade) / float(SHADES - 1); }

int shade_of(Vec3 n) {
  static const Vec3 sun = normalize(v3(-0.4f, -0.6f, 0.7f));
  float b = 0.45f + 0.55f * std::max(0.0f, dot(n, sun)) + 0.1f * n.z;
  return std::clamp(int(std::lround((b - 0.15f) * float(SHADES - 1))), 0, SHADES - 1);
}

void paint_palette(Image* img, int x0, int y0, const std::vector<Material>& materials) {
  for (size_t m = 0; m < materials.size(); ++m)
    for (int s = 0; s < SHADES; ++s) {
      Rgba c = materials[m].glows ? materials[m].colour : scaled(materials[m].colour, shade_brightness(s));
      for (int y = 0; y < CELL; ++y)
        for (int x = 0; x < CELL; ++x) img->at(x0 + s * CELL + x, y0 + int(m) * CELL + y) = c;
    }
}

struct Palette {
  int x0, y0, tex_w, tex_h;
  Vec2 uv(int material, int shade) const {
    return {(float(x0 + shade * CELL) + 2.0f) / float(tex_w),
            (float(y0 + material * CELL) + 2.0f) / float(tex_h)};
  }
};

// ---------------------------------------------------------------------------------------
// Meshes.

// Builds one IQM mesh. Every triangle is given with the side it is seen from: stoat culls
// front (counter-clockwise) faces, so triangles are stored clockwise as seen from there.
struct MeshBuilder {
  IqmMesh mesh;
  Palette palette;
  int tex_w, tex_h;

  void vertex(Vec3 p, Vec2 uv, Vec3 n, int joint) {
    mesh.positions.push_back(p);
    mesh.texcoords.push_back(uv);
    mesh.normals.push_back(n);
    const uint8_t idx[4] = {uint8_t(joint), 0, 0, 0}, w[4] = {255, 0, 0, 0};
    mesh.blend_indexes.insert(mesh.blend_indexes.end(), idx, idx + 4);
    mesh.blend_weights.insert(mesh.blend_weights.end(), w, w + 4);
  }

  // Returns the unit normal of the visible side, or a zero vector for a degenerate face.
  Vec3 tri(Vec3 a, Vec3 b, Vec3 c, Vec2 ta, Vec2 tb, Vec2 tc, Vec3 outward, int joint = 0) {
    Vec3 n = cross(b - a, c - a);
    if (length(n) < 1e-9f) return {0, 0, 0};
    if (dot(n, outward) < 0) {
      std::swap(b, c);
      std::swap(tb, tc);
      n = -n;
    }
    n = normalize(n);
    uint32_t base = uint32_t(mesh.positions.size());
    vertex(a, ta, n, joint);
    vertex(b, tb, n, joint);
    vertex(c, tc, n, joint);
    // a, b, c run counter-clockwise seen from the front: store them the other way round.
    mesh.triangles.insert(mesh.triangles.end(), {base, base + 2, base + 1});
    return n;
  }

  void flat_tri(Vec3 a, Vec3 b, Vec3 c, Vec3 outward, int material, int joint = 0, int shade_shift = 0) {
    Vec3 n = cross(b - a, c - a);
    if (length(n) < 1e-9f) return;
    if (dot(n, outward) < 0) n = -n;
    Vec2 uv = palette.uv(material, std::clamp(shade_of(normalize(n)) + shade_shift, 0, SHADES - 1));
    tri(a, b, c, uv, uv, uv, outward, joint);
  }

  // a, b, c, d around the quad in either direction.
  void flat_quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 outward, int material, int joint = 0,
                 int shade_shift = 0) {
    flat_tri(a, b, c, outward, material, joint, shade_shift);
    flat_tri(a, c, d, outward, material, joint, shade_shift);
  }

  // A quad showing a texture region: a is its lower left corner as seen from the front,
  // then b lower right, c upper right, d upper left.
  void region_quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, const Region& r, Vec3 outward, int joint = 0) {
    Vec2 ta = region_uv(r, tex_w, tex_h, 0, 1), tb = region_uv(r, tex_w, tex_h, 1, 1);
    Vec2 tc = region_uv(r, tex_w, tex_h, 1, 0), td = region_uv(r, tex_w, tex_h, 0, 0);
    tri(a, b, c, ta, tb, tc, outward, joint);
    tri(a, c, d, ta, tc, td, outward, joint);
  }

  // An axis-aligned box; the bottom face is left out when nothing can see it.
  void box(Vec3 lo, Vec3 hi, int material, int joint = 0, bool bottom = false) {
    Vec3 p[8];
    for (int i = 0; i < 8; ++i) p[i] = v3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    flat_quad(p[1], p[3], p[7], p[5], v3(1, 0, 0), material, joint);
    flat_quad(p[0], p[2], p[6], p[4], v3(-1, 0, 0), material, joint);
    flat_quad(p[2], p[3], p[7], p[6], v3(0, 1, 0), material, joint);
    flat_quad(p[0], p[1], p[5], p[4], v3(0, -1, 0), material, joint);
    flat_quad(p[4], p[5], p[7], p[6], v3(0, 0, 1), material, joint);
    if (bottom) flat_quad(p[0], p[1], p[3], p[2], v3(0, 0, -1), material, joint);
  }

  // Rings of points joined by quads; ring k's centre is centres[k]. The first and last
  // rings are closed by fans unless told otherwise. The material of each face may depend
  // on its normal.
  void loft(const std::vector<std::vector<Vec3>>& rings, const std::vector<Vec3>& centres,
            const std::function<int(Vec3)>& material, int joint, bool cap_first = true,
            bool cap_last = true) {
    for (size_t k = 0; k + 1 < rings.size(); ++k) {
      const auto &r0 = rings[k], &r1 = rings[k + 1];
      Vec3 axis_mid = (centres[k] + centres[k + 1]) * 0.5f;
      for (size_t i = 0; i < r0.size(); ++i) {
        size_t j = (i + 1) % r0.size();
        Vec3 mid = (r0[i] + r0[j] + r1[i] + r1[j]) * 0.25f;
        Vec3 out = mid - axis_mid;
        Vec3 n = normalize(cross(r0[j] - r0[i], r1[i] - r0[i]));
        if (dot(n, out) < 0) n = -n;
        int m = material(n);
        flat_tri(r0[i], r0[j], r1[j], out, m, joint);
        flat_tri(r0[i], r1[j], r1[i], out, m, joint);
      }
    }
    auto cap = [&](size_t k, Vec3 out) {
      const auto& r = rings[k];
      for (size_t i = 0; i < r.size(); ++i)
        flat_tri(centres[k], r[i], r[(i + 1) % r.size()], out, material(normalize(out)), joint);
    };
    if (cap_first) cap(0, centres[0] - centres[1]);
    if (cap_last) cap(rings.size() - 1, centres.back() - centres[centres.size() - 2]);
  }
};

// A ring of `sides` points around `centre`, perpendicular to the y axis (u = x, v = z)
// or to the z axis (u = x, v = y).
std::vector<Vec3> ring_y(Vec3 centre, float rx, float rz, int sides) {
  std::vector<Vec3> r;
  for (int i = 0; i < sides; ++i) {
    float a = 2 * PI * (float(i) + 0.5f) / float(sides);
    r.push_back(centre + v3(rx * std::cos(a), 0, rz * std::sin(a)));
  }
  return r;
}
std::vector<Vec3> ring_z(Vec3 centre, float radius, int sides, float turn = 0.5f) {
  std::vector<Vec3> r;
  for (int i = 0; i < sides; ++i) {
    float a = 2 * PI * (float(i) + turn) / float(sides);
    r.push_back(centre + v3(radius * std::cos(a), radius * std::sin(a), 0));
  }
  return r;
}

// An upright prism with (optionally) a top lid.
void column(MeshBuilder* mb, Vec3 base, float radius, float height, int sides, int material,
            bool lid = true) {
  std::vector<std::vector<Vec3>> rings = {ring_z(base, radius, sides),
                                          ring_z(base + v3(0, 0, height), radius, sides)};
  std::vector<Vec3> centres = {base, base + v3(0, 0, height)};
  mb->loft(
      rings, centres, [&](Vec3) { return material; }, 0, false, lid);
}

// ---------------------------------------------------------------------------------------
// The level. Each character is a 2 by 2 cell; the first line is the north edge (high y).
//   #  rock            t  rock with a torch        b  rock with a banner
//   .  floor           S  the player's start        c  a creature's start
//   G  a gate: floor with a trigger line across it
//   P  pillar, C  crates, B  barrels, W  pool: holes in the floor, so walls for the
//      collision and the path search, with a prop standing in them.

const char* const LEVEL[] = {
    "##########################", "##t####b####t###t####b##t#", "#..........#......#......#",
    "#..P.c..P..#..C...#..BB..#", "#..........#..C......B...#", "#..S...................c.#",
    "#..........#..c...#......#", "#..P....P..#....WW#......#", "#..........#....WW#..C...#",
    "#####.######..........####", "#####.########.#####..####", "##t##.##t#####G#####..##t#",
    "#..............#.......c.#", "#..B...........#.........#", "#......W.......#...P..P..#",
    "#..c...........G.........#", "#..............#.........#", "##########################",
};
constexpr int ROWS = int(sizeof LEVEL / sizeof LEVEL[0]);
constexpr float CELL_SIZE = 2.0f;
constexpr float WALL_HEIGHT = 1.8f;

struct Level {
  int cols = 0;
  char at(int col, int row) const {  // outside the map is rock
    if (row < 0 || row >= ROWS || col < 0 || col >= cols) return '#';
    return LEVEL[row][col];
  }
  static bool rock(char c) { return c == '#' || c == 't' || c == 'b'; }
  static bool hole(char c) { return c == 'P' || c == 'C' || c == 'B' || c == 'W'; }
  static bool walkable(char c) { return !rock(c) && !hole(c); }
  float x0(int col) const { return float(col) * CELL_SIZE; }
  float y0(int row) const { return float(ROWS - 1 - row) * CELL_SIZE; }
  Vec2 centre(int col, int row) const { return {x0(col) + CELL_SIZE / 2, y0(row) + CELL_SIZE / 2}; }
};

// Neighbour directions: south (towards the camera's usual side) first, so decorations
// face it when they can.
const int DIR_COL[4] = {0, 1, -1, 0};
const int DIR_ROW[4] = {1, 0, 0, -1};  // rows grow southwards
const Vec3 DIR_NORMAL[4] = {{0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}};

bool check_level(const Level& level, std::string* error) {
  int walk = 0, start_col = -1, start_row = -1;
  for (int r = 0; r < ROWS; ++r) {
    if (int(std::string(LEVEL[r]).size()) != level.cols) return *error = "level rows differ in length", false;
    for (int c = 0; c < level.cols; ++c)
      if (Level::walkable(level.at(c, r))) {
        ++walk;
        start_col = c, start_row = r;
      }
  }
  // Every walkable cell must be reachable from every other, or a path search fails.
  std::vector<char> seen(size_t(ROWS) * level.cols, 0);
  std::vector<std::pair<int, int>> todo = {{start_col, start_row}};
  seen[size_t(start_row) * level.cols + start_col] = 1;
  int reached = 0;
  while (!todo.empty()) {
    auto [c, r] = todo.back();
    todo.pop_back();
    ++reached;
    for (int d = 0; d < 4; ++d) {
      int nc = c + DIR_COL[d], nr = r + DIR_ROW[d];
      if (!Level::walkable(level.at(nc, nr)) || seen[size_t(nr) * level.cols + nc]) continue;
      seen[size_t(nr) * level.cols + nc] = 1;
      todo.push_back({nc, nr});
    }
  }
  if (reached != walk) return *error = "the level's floor is not all connected", false;
  return true;
}

// ---------------------------------------------------------------------------------------
// The world texture: floor slabs, wall stones, the rune of the gates, the palette of the
// flat-shaded props, and the see-through decals (shadows, torch glow).

constexpr int WORLD_TEX = 256;
const Region FLOOR_REGIONS[4] = {{0, 0, 64, 64}, {64, 0, 64, 64}, {128, 0, 64, 64}, {192, 0, 64, 64}};
const Region WALL_REGIONS[3] = {{0, 64, 64, 64}, {64, 64, 64, 64}, {128, 64, 64, 64}};  // lit, side, shaded
const Region RUNE_REGION = {192, 64, 64, 64};
const Region WALL_SHADOW_REGION = {128, 128, 64, 16};
const Region BLOB_REGION = {128, 160, 64, 64};
const Region GLOW_REGION = {192, 128, 64, 64};
const Palette WORLD_PALETTE = {0, 128, WORLD_TEX, WORLD_TEX};

enum WorldMaterial {
  M_ROCK,
  M_MOSS,
  M_STONE,
  M_STONE_DARK,
  M_WOOD,
  M_WOOD_DARK,
  M_IRON,
  M_BARREL,
  M_WATER,
  M_WATER_LIGHT,
  M_FLAME,
  M_FLAME_CORE,
  M_BANNER,
  M_GOLD,
  M_PIT,
  M_RUNE,
};
const std::vector<Material> WORLD_MATERIALS = {
    {{92, 86, 80, 255}, false},    {{78, 96, 64, 255}, false},   {{168, 160, 146, 255}, false},
    {{120, 114, 104, 255}, false}, {{176, 120, 66, 255}, false}, {{104, 68, 38, 255}, false},
    {{78, 78, 88, 255}, false},    {{150, 94, 50, 255}, false},  {{40, 96, 150, 255}, false},
    {{74, 140, 190, 255}, false},  {{255, 170, 60, 255}, true},  {{255, 244, 190, 255}, true},
    {{170, 32, 44, 255}, false},   {{224, 184, 64, 255}, false}, {{96, 90, 84, 255}, false},
    {{96, 224, 255, 255}, true},
};

void paint_slabs(Image* img, const Region& r, Rng* rng, Rgba stone, Rgba grout, bool cracked = false) {
  for (int sy = 0; sy < 2; ++sy)
    for (int sx = 0; sx < 2; ++sx) {
      Rgba base = scaled(stone, rng->range(0.86f, 1.06f));
      base = mix(base, rgb(150, 150, 160), rng->range(0.0f, 0.25f));
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          float k = rng->range(0.96f, 1.03f);
          Rgba c = scaled(base, k);
          if (x < 2 || y < 2)
            c = scaled(grout, rng->range(0.9f, 1.1f));
          else if (x == 2 || y == 2)
            c = scaled(base, 1.12f);  // worn, lit edge
          else if (x == 31 || y == 31)
            c = scaled(base, 0.82f);
          img->at(r.x + sx * 32 + x, r.y + sy * 32 + y) = c;
        }
      // A few darker specks and a crack on some slabs.
      for (int i = 0; i < 5; ++i) {
        int x = 4 + int(rng->next() % 26), y = 4 + int(rng->next() % 26);
        img->at(r.x + sx * 32 + x, r.y + sy * 32 + y) = scaled(base, 0.7f);
      }
      if (cracked && sx == 1 && sy == 0) {
        float x = rng->range(6, 26), y = 4, dx = rng->range(-0.6f, 0.6f);
        for (; y < 28; y += 1, x += dx + rng->range(-0.5f, 0.5f))
          img->at(r.x + sx * 32 + std::clamp(int(x), 3, 30), r.y + sy * 32 + int(y)) = scaled(base, 0.62f);
      }
    }
}

void paint_wall(Image* img, const Region& r, uint32_t seed, float brightness) {
  Rng rng(seed);  // the same stones in every variant, only the light differs
  const Rgba mortar = rgb(58, 52, 48);
  for (int row = 0; row < 4; ++row) {
    int offset = (row % 2) * 16;
    for (int block = -1; block < 3; ++block) {
      Rgba base = scaled(rgb(128, 114, 100), rng.range(0.82f, 1.1f));
      base = mix(base, rgb(110, 118, 122), rng.range(0.0f, 0.4f));
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
          int px = offset + block * 32 + x;
          if (px < 0 || px >= 64) continue;
          int py = row * 16 + y;
          Rgba c = scaled(base, rng.range(0.92f, 1.06f));
          if (x < 2 || y < 2)
            c = mortar;
          else if (y == 2)
            c = scaled(base, 1.15f);
          else if (y == 15)
            c = scaled(base, 0.8f);
          // Darker towards the floor, where less light reaches.
          float foot = 1.0f - 0.35f * std::max(0.0f, float(py - 32) / 31.0f);
          img->at(r.x + px, r.y + py) = scaled(c, brightness * foot);
        }
    }
  }
}

void paint_rune(Image* img, const Region& r, Rng* rng) {
  paint_slabs(img, r, rng, rgb(84, 84, 96), rgb(44, 44, 52));
  const Rgba glow = rgb(96, 224, 255);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      float dx = float(x) - 31.5f, dy = float(y) - 31.5f, d = std::sqrt(dx * dx + dy * dy);
      float ring = std::fabs(d - 22.0f), diamond = std::fabs(std::fabs(dx) + std::fabs(dy) - 15.0f);
      float line = std::min(ring, diamond);
      if (d < 4.0f) line = 0;
      float k = line < 1.5f ? 1.0f : std::max(0.0f, 0.55f - (line - 1.5f) * 0.18f);
      Rgba& c = img->at(r.x + x, r.y + y);
      c = mix(c, glow, k);
    }
}

// Black (or coloured) texels whose alpha fades out: radial for blobs and glows, along s
// for the strips at the foot of the walls.
void paint_fade(Image* img, const Region& r, Rgba colour, float alpha, bool radial, float power) {
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      float f;
      if (radial) {
        float dx = (float(x) + 0.5f) / float(r.w) * 2 - 1, dy = (float(y) + 0.5f) / float(r.h) * 2 - 1;
        f = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
      } else {
        f = 1.0f - float(x) / float(r.w - 1);
      }
      Rgba c = colour;
      c.a = clamp8(255.0f * alpha * std::pow(f, power));
      img->at(r.x + x, r.y + y) = c;
    }
}

Image world_texture() {
  Image img(WORLD_TEX, WORLD_TEX, rgb(60, 58, 56));
  Rng rng(7);
  for (int i = 0; i < 4; ++i)
    paint_slabs(&img, FLOOR_REGIONS[i], &rng, rgb(142, 128, 108), rgb(74, 66, 58), i == 2);
  const float light[3] = {1.0f, 0.8f, 0.6f};
  for (int i = 0; i < 3; ++i) paint_wall(&img, WALL_REGIONS[i], 11, light[i]);
  paint_rune(&img, RUNE_REGION, &rng);
  paint_palette(&img, WORLD_PALETTE.x0, WORLD_PALETTE.y0, WORLD_MATERIALS);
  paint_fade(&img, WALL_SHADOW_REGION, rgb(0, 0, 0), 0.6f, false, 1.4f);
  paint_fade(&img, BLOB_REGION, rgb(0, 0, 0), 0.6f, true, 1.2f);
  paint_fade(&img, GLOW_REGION, rgb(255, 176, 80), 0.55f, true, 1.5f);
  return img;
}

// ---------------------------------------------------------------------------------------
// The level geometry: floor, walls and rock tops (world.iqm), and the props with the
// decals drawn over the floor (props.iqm). Both are in world coordinates: a static batch
// draws its models' rest geometry as it is.

MeshBuilder world_builder() {
  MeshBuilder mb;
  mb.palette = WORLD_PALETTE;
  mb.tex_w = mb.tex_h = WORLD_TEX;
  return mb;
}

// The visible floor covers the hole cells too (the props stand on it), except pools.
bool shows_floor(char c) { return Level::walkable(c) || (Level::hole(c) && c != 'W'); }

IqmMesh world_mesh(const Level& level) {
  MeshBuilder mb = world_builder();
  Rng rng(3);
  const Vec3 up = v3(0, 0, 1);
  for (int r = 0; r < ROWS; ++r)
    for (int c = 0; c < level.cols; ++c) {
      char ch = level.at(c, r);
      float x0 = level.x0(c), y0 = level.y0(r), x1 = x0 + CELL_SIZE, y1 = y0 + CELL_SIZE;
      if (shows_floor(ch)) {
        const Region& region = ch == 'G' ? RUNE_REGION : FLOOR_REGIONS[rng.next() % 4];
        mb.region_quad(v3(x0, y0, 0), v3(x1, y0, 0), v3(x1, y1, 0), v3(x0, y1, 0), region, up);
      }
      if (!Level::rock(ch)) continue;
      // A rough rock top: four facets rising to an uneven middle. The edges stay level,
      // so neighbouring tops meet without gaps.
      int material = rng.uniform() < 0.3f ? M_MOSS : M_ROCK;
      Vec3 top = v3(x0 + 1 + rng.range(-0.4f, 0.4f), y0 + 1 + rng.range(-0.4f, 0.4f),
                    WALL_HEIGHT + rng.range(0.05f, 0.35f));
      const Vec3 rim[4] = {v3(x0, y0, WALL_HEIGHT), v3(x1, y0, WALL_HEIGHT), v3(x1, y1, WALL_HEIGHT),
                           v3(x0, y1, WALL_HEIGHT)};
      for (int i = 0; i < 4; ++i)
        mb.flat_tri(rim[i], rim[(i + 1) % 4], top, up, material, 0, int(rng.next() % 3) - 1);
      // A wall face towards every open neighbour.
      for (int d = 0; d < 4; ++d) {
        if (Level::rock(level.at(c + DIR_COL[d], r + DIR_ROW[d]))) continue;
        Vec3 n = DIR_NORMAL[d];
        Vec3 mid = v3(x0 + 1, y0 + 1, 0) + n * (CELL_SIZE / 2);
        Vec3 along = v3(-n.y, n.x, 0);  // left to right, seen from the open side
        Vec3 a = mid - along * 1.0f, b = mid + along * 1.0f, h = v3(0, 0, WALL_HEIGHT);
        int light = n.y < 0 ? 0 : (n.y > 0 ? 2 : 1);
        mb.region_quad(a, b, b + h, a + h, WALL_REGIONS[light], n);
      }
    }
  // Beyond the map the rock goes on, so the picture never shows the empty background.
  const float w = float(level.cols) * CELL_SIZE, hgt = float(ROWS) * CELL_SIZE, m = 60, z = WALL_HEIGHT;
  mb.flat_quad(v3(-m, -m, z), v3(w + m, -m, z), v3(w + m, 0, z), v3(-m, 0, z), up, M_ROCK, 0, -2);
  mb.flat_quad(v3(-m, hgt, z), v3(w + m, hgt, z), v3(w + m, hgt + m, z), v3(-m, hgt + m, z), up, M_ROCK, 0,
               -2);
  mb.flat_quad(v3(-m, 0, z), v3(0, 0, z), v3(0, hgt, z), v3(-m, hgt, z), up, M_ROCK, 0, -2);
  mb.flat_quad(v3(w, 0, z), v3(w + m, 0, z), v3(w + m, hgt, z), v3(w, hgt, z), up, M_ROCK, 0, -2);
  return mb.mesh;
}

// A square beam of half thickness t around the axis-aligned segment a-b (kept above the
// floor).
void beam(MeshBuilder* mb, Vec3 a, Vec3 b, float t, int material) {
  Vec3 lo = v3(std::min(a.x, b.x) - t, std::min(a.y, b.y) - t, std::max(0.0f, std::min(a.z, b.z) - t));
  Vec3 hi = v3(std::max(a.x, b.x) + t, std::max(a.y, b.y) + t, std::max(a.z, b.z) + t);
  mb->box(lo, hi, material);
}

void crate(MeshBuilder* mb, Vec3 lo, Vec3 hi) {
  mb->box(lo, hi, M_WOOD);
  // Dark beams along the twelve edges.
  const float t = 0.07f;
  for (int i = 0; i < 4; ++i) {
    // The four edges along each axis sit at the four corners of the other two.
    bool p = i & 1, q = i & 2;
    float x = p ? hi.x : lo.x, y = p ? hi.y : lo.y, y2 = q ? hi.y : lo.y, z = q ? hi.z : lo.z;
    beam(mb, v3(lo.x, y, z), v3(hi.x, y, z), t, M_WOOD_DARK);
    beam(mb, v3(x, lo.y, z), v3(x, hi.y, z), t, M_WOOD_DARK);
    beam(mb, v3(x, y2, lo.z), v3(x, y2, hi.z), t, M_WOOD_DARK);
  }
  // A diagonal brace on the side that faces the camera.
  Vec3 f = v3(0, -0.02f, 0);
  Vec3 a = v3(lo.x + t, lo.y, lo.z + t) + f, b = v3(hi.x - t, lo.y, hi.z - t) + f;
  Vec3 side = normalize(v3(-(b.z - a.z), 0, b.x - a.x)) * 0.07f;
  mb->flat_quad(a - side, b - side, b + side, a + side, v3(0, -1, 0), M_WOOD_DARK);
}

void barrel(MeshBuilder* mb, Vec3 base, float radius, float height) {
  const int sides = 12;
  std::vector<std::vector<Vec3>> rings;
  std::vector<Vec3> centres;
  const float zs[5] = {0, 0.25f, 0.5f, 0.75f, 1.0f}, bulge[5] = {0.86f, 0.97f, 1.0f, 0.97f, 0.86f};
  for (int k = 0; k < 5; ++k) {
    centres.push_back(base + v3(0, 0, zs[k] * height));
    rings.push_back(ring_z(centres.back(), radius * bulge[k], sides));
  }
  mb->loft(
      rings, centres, [](Vec3 n) { return n.z > 0.9f ? M_WOOD : M_BARREL; }, 0, false, true);
  for (float band : {0.17f, 0.83f}) {
    Vec3 c0 = base + v3(0, 0, band * height - 0.04f), c1 = base + v3(0, 0, band * height + 0.04f);
    float rb = radius * 0.985f + 0.025f;
    mb->loft(
        {ring_z(c0, rb, sides), ring_z(c1, rb, sides)}, {c0, c1}, [](Vec3) { return M_IRON; }, 0, false,
        false);
  }
}

void pillar(MeshBuilder* mb, Vec2 c) {
  mb->box(v3(c.x - 0.9f, c.y - 0.9f, 0), v3(c.x + 0.9f, c.y + 0.9f, 0.3f), M_STONE_DARK);
  mb->box(v3(c.x - 0.72f, c.y - 0.72f, 0.3f), v3(c.x + 0.72f, c.y + 0.72f, 0.5f), M_STONE);
  column(mb, v3(c.x, c.y, 0.5f), 0.5f, 1.7f, 8, M_STONE, false);
  mb->box(v3(c.x - 0.7f, c.y - 0.7f, 2.2f), v3(c.x + 0.7f, c.y + 0.7f, 2.42f), M_STONE);
}

void pool(MeshBuilder* mb, float x0, float y0, const bool open[4]) {
  const float x1 = x0 + CELL_SIZE, y1 = y0 + CELL_SIZE, depth = -0.6f, water = -0.22f;
  // The pit's sides face inwards.
  Vec3 c = v3(x0 + 1, y0 + 1, 0);
  Vec3 corners[4] = {v3(x0, y0, 0), v3(x1, y0, 0), v3(x1, y1, 0), v3(x0, y1, 0)};
  // corners[i] to corners[i + 1] runs along the south, east, north and west sides.
  const int side_dir[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i) {
    if (open[side_dir[i]]) continue;
    Vec3 a = corners[i], b = corners[(i + 1) % 4], down = v3(0, 0, depth);
    Vec3 in = v3(c.x - (a.x + b.x) / 2, c.y - (a.y + b.y) / 2, 0);
    mb->flat_quad(a, b, b + down, a + down, in, M_PIT);
  }
  // Rippled water: small quads in two blues.
  const int n = 4;
  const float step = CELL_SIZE / n;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      float ax = x0 + float(i) * step, ay = y0 + float(j) * step;
      mb->flat_quad(v3(ax, ay, water), v3(ax + step, ay, water), v3(ax + step, ay + step, water),
                    v3(ax, ay + step, water), v3(0, 0, 1), (i + j) % 3 == 0 ? M_WATER_LIGHT : M_WATER, 0,
                    (i * 7 + j * 3) % 3 - 1);
    }
  // A low stone rim where the pool ends (`open` says which sides go on into more pool:
  // south, east, west, north).
  const float rim = 0.14f, hgt = 0.12f;
  if (!open[0]) mb->box(v3(x0, y0, 0), v3(x1, y0 + rim, hgt), M_STONE);
  if (!open[3]) mb->box(v3(x0, y1 - rim, 0), v3(x1, y1, hgt), M_STONE);
  if (!open[2]) mb->box(v3(x0, y0, 0), v3(x0 + rim, y1, hgt), M_STONE);
  if (!open[1]) mb->box(v3(x1 - rim, y0, 0), v3(x1, y1, hgt), M_STONE);
}

// A torch on the wall face with normal n, whose foot is `face` (on the floor).
void torch(MeshBuilder* mb, Vec3 face, Vec3 n) {
  Vec3 side = v3(-n.y, n.x, 0) * 0.06f;
  Vec3 plate = face + v3(0, 0, 1.05f);
  mb->flat_quad(plate - side * 2.0f + n * 0.02f, plate + side * 2.0f + n * 0.02f,
                plate + side * 2.0f + n * 0.02f + v3(0, 0, 0.35f),
                plate - side * 2.0f + n * 0.02f + v3(0, 0, 0.35f), n, M_IRON);
  Vec3 arm0 = plate + v3(0, 0, 0.12f), cup = arm0 + n * 0.32f;
  beam(mb, arm0, cup, 0.04f, M_IRON);
  mb->loft(
      {ring_z(cup, 0.05f, 6), ring_z(cup + v3(0, 0, 0.14f), 0.11f, 6)}, {cup, cup + v3(0, 0, 0.14f)},
      [](Vec3) { return M_WOOD_DARK; }, 0, true, false);
  // The flame: an outer and an inner double pyramid.
  for (int layer = 0; layer < 2; ++layer) {
    float r = layer ? 0.08f : 0.15f, h = layer ? 0.3f : 0.48f;
    Vec3 base = cup + v3(0, 0, 0.12f);
    std::vector<Vec3> ring = ring_z(base + v3(0, 0, 0.06f), r, 5, 0.1f * float(layer));
    Vec3 top = base + v3(0, 0, h), bottom = base - v3(0, 0, 0.02f);
    for (size_t i = 0; i < ring.size(); ++i) {
      Vec3 a = ring[i], b = ring[(i + 1) % ring.size()];
      Vec3 out = (a + b) * 0.5f - base - v3(0, 0, 0.06f);
      mb->flat_tri(a, b, top, out + v3(0, 0, 0.1f), layer ? M_FLAME_CORE : M_FLAME);
      mb->flat_tri(a, b, bottom, out - v3(0, 0, 0.1f), layer ? M_FLAME_CORE : M_FLAME);
    }
  }
}

// A banner on the wall face with normal n.
void banner(MeshBuilder* mb, Vec3 face, Vec3 n) {
  Vec3 along = v3(-n.y, n.x, 0);
  Vec3 o = face + n * 0.03f;
  const float w = 0.45f, top = 1.65f, bottom = 0.55f, tip = 0.35f;
  Vec3 tl = o - along * w + v3(0, 0, top), tr = o + along * w + v3(0, 0, top);
  Vec3 bl = o - along * w + v3(0, 0, bottom), br = o + along * w + v3(0, 0, bottom);
  Vec3 point = o + v3(0, 0, tip);
  mb->flat_quad(bl, br, tr, tl, n, M_BANNER);
  mb->flat_tri(bl, br, point, n, M_BANNER, 0, -3);
  // Gold trim: a stripe down the middle and a rod on top.
  Vec3 s = along * 0.05f, f = n * 0.01f;
  mb->flat_quad(o - s + f + v3(0, 0, tip + 0.08f), o + s + f + v3(0, 0, tip + 0.08f),
                o + s + f + v3(0, 0, top - 0.1f), o - s + f + v3(0, 0, top - 0.1f), n, M_GOLD);
  beam(mb, o - along * (w + 0.1f) + v3(0, 0, top), o + along * (w + 0.1f) + v3(0, 0, top), 0.04f, M_GOLD);
}

// A flat see-through quad lying on the floor.
void decal(MeshBuilder* mb, Vec2 lo, Vec2 hi, float z, const Region& r) {
  mb->region_quad(v3(lo.x, lo.y, z), v3(hi.x, lo.y, z), v3(hi.x, hi.y, z), v3(lo.x, hi.y, z), r, v3(0, 0, 1));
}

IqmMesh props_mesh(const Level& level) {
  MeshBuilder mb = world_builder();
  Rng rng(5);
  std::vector<Vec2> glows, blobs;  // decal centres
  for (int r = 0; r < ROWS; ++r)
    for (int c = 0; c < level.cols; ++c) {
      char ch = level.at(c, r);
      Vec2 m = level.centre(c, r);
      float x0 = level.x0(c), y0 = level.y0(r);
      switch (ch) {
        case 'P':
          pillar(&mb, m);
          blobs.push_back(m);
          break;
        case 'C': {
          float big = 0.8f, h = 1.25f;
          crate(&mb, v3(m.x - big, m.y - big, 0), v3(m.x + big, m.y + big, h));
          if (rng.uniform() < 0.6f) {
            float s = 0.5f, dx = rng.range(-0.2f, 0.2f), dy = rng.range(-0.2f, 0.2f);
            crate(&mb, v3(m.x + dx - s, m.y + dy - s, h), v3(m.x + dx + s, m.y + dy + s, h + 0.9f));
          }
          blobs.push_back(m);
          break;
        }
        case 'B': {
          const Vec2 spots[3] = {{-0.42f, -0.4f}, {0.45f, -0.3f}, {0.0f, 0.42f}};
          for (const Vec2& s : spots)
            barrel(&mb, v3(m.x + s.x, m.y + s.y, 0), rng.range(0.38f, 0.46f), rng.range(0.85f, 1.15f));
          blobs.push_back(m);
          break;
        }
        case 'W': {
          bool open[4];
          for (int d = 0; d < 4; ++d) open[d] = level.at(c + DIR_COL[d], r + DIR_ROW[d]) == 'W';
          pool(&mb, x0, y0, open);
          break;
        }
        case 't':
        case 'b':
          for (int d = 0; d < 4; ++d) {
            if (Level::rock(level.at(c + DIR_COL[d], r + DIR_ROW[d]))) continue;
            Vec3 n = DIR_NORMAL[d];
            Vec3 face = v3(m.x, m.y, 0) + n * (CELL_SIZE / 2);
            if (ch == 't') {
              torch(&mb, face, n);
              glows.push_back({face.x + n.x * 0.9f, face.y + n.y * 0.9f});
            } else {
              banner(&mb, face, n);
            }
            break;
          }
          break;
        default:
          break;
      }
    }
  // Decals come last, so the floor under them is already drawn when they blend.
  for (int r = 0; r < ROWS; ++r)
    for (int c = 0; c < level.cols; ++c) {
      if (!shows_floor(level.at(c, r))) continue;
      float x0 = level.x0(c), y0 = level.y0(r), x1 = x0 + CELL_SIZE, y1 = y0 + CELL_SIZE;
      const float wid = 0.8f, z = 0.01f;
      for (int d = 0; d < 4; ++d) {
        if (!Level::rock(level.at(c + DIR_COL[d], r + DIR_ROW[d]))) continue;
        // The strip's s runs from the wall out into the room.
        Vec3 n = DIR_NORMAL[d];  // points from this cell towards the wall
        Vec3 a, b, cc, dd;
        if (n.y < 0)
          a = v3(x0, y0, z), b = v3(x1, y0, z), cc = v3(x1, y0 + wid, z), dd = v3(x0, y0 + wid, z);
        else if (n.y > 0)
          a = v3(x1, y1, z), b = v3(x0, y1, z), cc = v3(x0, y1 - wid, z), dd = v3(x1, y1 - wid, z);
        else if (n.x > 0)
          a = v3(x1, y0, z), b = v3(x1, y1, z), cc = v3(x1 - wid, y1, z), dd = v3(x1 - wid, y0, z);
        else
          a = v3(x0, y1, z), b = v3(x0, y0, z), cc = v3(x0 + wid, y0, z), dd = v3(x0 + wid, y1, z);
        // s = 0 on the wall line (a, b), s = 1 at the inner edge.
        const Region& reg = WALL_SHADOW_REGION;
        Vec2 s0 = region_uv(reg, WORLD_TEX, WORLD_TEX, 0, 0.5f),
             s1 = region_uv(reg, WORLD_TEX, WORLD_TEX, 1, 0.5f);
        mb.tri(a, b, cc, s0, s0, s1, v3(0, 0, 1));
        mb.tri(a, cc, dd, s0, s1, s1, v3(0, 0, 1));
      }
    }
  for (const Vec2& b : blobs)
    decal(&mb, {b.x - 1.35f, b.y - 1.35f}, {b.x + 1.35f, b.y + 1.35f}, 0.012f, BLOB_REGION);
  for (const Vec2& g : glows)
    decal(&mb, {g.x - 2.2f, g.y - 2.2f}, {g.x + 2.2f, g.y + 2.2f}, 0.016f, GLOW_REGION);
  return mb.mesh;
}

// ---------------------------------------------------------------------------------------
// The creature: a small long-bodied animal, about 1.7 units from nose to tail tip. It is
// built facing model -y with z up: an entity with angle 0 turns its instance by 90 degrees
// about z, which brings model -y onto world +x, the entity's heading. It is modelled around
// its belly and then moved back by CREATURE_SHIFT, so that the model's origin (the
// entity's position, the centre of its collision box) lies between the shoulders and the
// snout stays close to the box's front.

enum CreatureMaterial { C_FUR, C_BELLY, C_DARK, C_EYE, C_NOSE, C_EAR };
enum Joint { J_BODY, J_HEAD, J_TAIL, J_TAIL_TIP, J_LEG_FL, J_LEG_FR, J_LEG_BL, J_LEG_BR, JOINT_COUNT };

constexpr int CREATURE_TEX = 128;
const Palette CREATURE_PALETTE = {0, 0, CREATURE_TEX, CREATURE_TEX};
const Region CREATURE_SHADOW_REGION = {0, 96, 32, 32};

// Joint positions in model space, and their parents.
const Vec3 JOINT_AT[JOINT_COUNT] = {
    {0, 0, 0.32f},           {0, -0.38f, 0.42f},     {0, 0.42f, 0.36f},      {0, 0.64f, 0.37f},
    {-0.11f, -0.25f, 0.28f}, {0.11f, -0.25f, 0.28f}, {-0.11f, 0.25f, 0.28f}, {0.11f, 0.25f, 0.28f},
};
const int JOINT_PARENT[JOINT_COUNT] = {-1, J_BODY, J_BODY, J_TAIL, J_BODY, J_BODY, J_BODY, J_BODY};
const Vec3 CREATURE_SHIFT = {0, 0.15f, 0};

Image creature_texture(Rgba fur, Rgba belly, Rgba dark, Rgba eye, bool glowing_eyes) {
  Image img(CREATURE_TEX, CREATURE_TEX, rgb(128, 128, 128));
  paint_palette(&img, 0, 0,
                {{fur, false},
                 {belly, false},
                 {dark, false},
                 {eye, glowing_eyes},
                 {rgb(34, 22, 22), false},
                 {rgb(214, 146, 146), false}});
  paint_fade(&img, CREATURE_SHADOW_REGION, rgb(0, 0, 0), 0.55f, true, 1.0f);
  return img;
}

IqmMesh creature_mesh() {
  MeshBuilder mb;
  mb.palette = CREATURE_PALETTE;
  mb.tex_w = mb.tex_h = CREATURE_TEX;
  // Its shadow first, so it is drawn before (under) the body.
  // Bound to the body, it bobs with it: high enough to stay above the floor throughout.
  mb.region_quad(v3(-0.3f, -0.55f, 0.04f), v3(0.3f, -0.55f, 0.04f), v3(0.3f, 0.6f, 0.04f),
                 v3(-0.3f, 0.6f, 0.04f), CREATURE_SHADOW_REGION, v3(0, 0, 1), J_BODY);
  auto fur_or_belly = [](Vec3 n) { return n.z < -0.45f ? C_BELLY : C_FUR; };
  auto loft_y = [&](const std::vector<Vec3>& desc, int sides, const std::function<int(Vec3)>& material,
                    int joint, bool cap_first, bool cap_last) {
    // desc: (y, z, radius x) triples as Vec3 {y, z, rx}; rz follows rx.
    std::vector<std::vector<Vec3>> rings;
    std::vector<Vec3> centres;
    for (const Vec3& s : desc) {
      centres.push_back(v3(0, s.x, s.y));
      rings.push_back(ring_y(centres.back(), s.z, s.z * 0.9f, sides));
    }
    mb.loft(rings, centres, material, joint, cap_first, cap_last);
  };
  // Body, neck to rump.
  loft_y({{-0.42f, 0.37f, 0.07f},
          {-0.3f, 0.35f, 0.15f},
          {-0.05f, 0.34f, 0.17f},
          {0.2f, 0.33f, 0.17f},
          {0.38f, 0.34f, 0.12f},
          {0.46f, 0.35f, 0.06f}},
         8, fur_or_belly, J_BODY, true, true);
  // Head with a pointed snout.
  loft_y({{-0.34f, 0.42f, 0.09f}, {-0.45f, 0.45f, 0.13f}, {-0.57f, 0.44f, 0.11f}, {-0.68f, 0.41f, 0.045f}}, 8,
         fur_or_belly, J_HEAD, true, true);
  mb.box(v3(-0.03f, -0.72f, 0.39f), v3(0.03f, -0.67f, 0.44f), C_NOSE, J_HEAD, true);
  for (float side : {-1.0f, 1.0f}) {
    mb.box(v3(side * 0.085f - 0.025f, -0.585f, 0.475f), v3(side * 0.085f + 0.025f, -0.545f, 0.515f), C_EYE,
           J_HEAD, true);
    // Ears: a little pyramid each, pink on the inside.
    Vec3 base = v3(side * 0.075f, -0.43f, 0.53f), tip = v3(side * 0.1f, -0.42f, 0.63f);
    std::vector<Vec3> ring = ring_z(base, 0.045f, 4, 0.0f);
    for (size_t i = 0; i < ring.size(); ++i) {
      Vec3 a = ring[i], b = ring[(i + 1) % ring.size()];
      Vec3 out = (a + b) * 0.5f - base;
      mb.flat_tri(a, b, tip, out, out.y < -0.01f ? C_EAR : C_FUR, J_HEAD);
    }
  }
  // Tail in two joints, its tip dark.
  loft_y(
      {{0.4f, 0.36f, 0.05f}, {0.64f, 0.375f, 0.045f}}, 6, [](Vec3) { return C_FUR; }, J_TAIL, true, false);
  loft_y(
      {{0.64f, 0.375f, 0.045f}, {0.8f, 0.36f, 0.042f}}, 6, [](Vec3) { return C_FUR; }, J_TAIL_TIP, false,
      false);
  loft_y(
      {{0.8f, 0.36f, 0.042f}, {0.95f, 0.33f, 0.03f}}, 6, [](Vec3) { return C_DARK; }, J_TAIL_TIP, false,
      true);
  // Legs with dark paws.
  for (int leg = J_LEG_FL; leg <= J_LEG_BR; ++leg) {
    Vec3 j = JOINT_AT[leg];
    mb.box(v3(j.x - 0.04f, j.y - 0.045f, 0.035f), v3(j.x + 0.04f, j.y + 0.045f, j.z + 0.03f), C_FUR, leg,
           false);
    mb.box(v3(j.x - 0.05f, j.y - 0.085f, 0), v3(j.x + 0.05f, j.y + 0.05f, 0.04f), C_DARK, leg, true);
  }
  for (Vec3& p : mb.mesh.positions) p = p + CREATURE_SHIFT;
  return mb.mesh;
}

std::vector<IqmJointDesc> rest_joints() {
  std::vector<IqmJointDesc> joints(JOINT_COUNT);
  for (int j = 0; j < JOINT_COUNT; ++j) {
    joints[j].parent = JOINT_PARENT[j];
    joints[j].translate =
        JOINT_PARENT[j] < 0 ? JOINT_AT[j] + CREATURE_SHIFT : JOINT_AT[j] - JOINT_AT[JOINT_PARENT[j]];
  }
  return joints;
}

// The two animations: 0 idle (48 frames, 3 seconds: breathing, looking about, the tail
// swaying) and 1 walk (16 frames: legs swinging in diagonal pairs, the body bobbing).
constexpr int IDLE_FRAMES = 48, WALK_FRAMES = 16;
constexpr float IDLE_RATE = 16, WALK_RATE = 32;

void pose_frames(std::vector<std::vector<IqmJointDesc>>* frames) {
  const Vec3 X = v3(1, 0, 0), Y = v3(0, 1, 0), Z = v3(0, 0, 1);
  auto frame = [&](auto&& shape) {
    std::vector<IqmJointDesc> f = rest_joints();
    shape(f);
    frames->push_back(f);
  };
  for (int i = 0; i < IDLE_FRAMES; ++i) {
    float p = 2 * PI * float(i) / IDLE_FRAMES;
    frame([&](std::vector<IqmJointDesc>& f) {
      f[J_BODY].translate.z += 0.008f * std::sin(2 * p);
      f[J_HEAD].rotate = qmul(qaxis(Z, 24 * std::sin(p)), qaxis(X, 7 * std::sin(2 * p + 0.6f)));
      f[J_TAIL].rotate = qmul(qaxis(Z, 12 * std::sin(p + 1.0f)), qaxis(X, 6 * std::sin(2 * p)));
      f[J_TAIL_TIP].rotate = qaxis(Z, 22 * std::sin(p + 0.2f));
    });
  }
  for (int i = 0; i < WALK_FRAMES; ++i) {
    float p = 2 * PI * float(i) / WALK_FRAMES, swing = 34 * std::sin(p);
    frame([&](std::vector<IqmJointDesc>& f) {
      f[J_BODY].translate.z += 0.012f * (std::cos(2 * p) - 1);  // lowest at full stride
      f[J_BODY].rotate = qaxis(Y, 2.5f * std::sin(p));
      f[J_HEAD].rotate = qaxis(X, 6 * std::sin(2 * p + 0.8f));
      f[J_TAIL].rotate = qmul(qaxis(Z, 16 * std::sin(p)), qaxis(X, 5 * std::cos(2 * p)));
      f[J_TAIL_TIP].rotate = qaxis(Z, 24 * std::sin(p - 0.9f));
      f[J_LEG_FL].rotate = qaxis(X, swing);
      f[J_LEG_BR].rotate = qaxis(X, swing);
      f[J_LEG_FR].rotate = qaxis(X, -swing);
      f[J_LEG_BL].rotate = qaxis(X, -swing);
    });
  }
}

IqmFileDesc creature_file() {
  IqmFileDesc file;
  file.meshes.push_back(creature_mesh());
  file.joints = rest_joints();
  std::vector<std::vector<IqmJointDesc>> frames;
  pose_frames(&frames);
  iqm_set_animation(&file, frames,
                    {{0, IDLE_FRAMES, IDLE_RATE, 1}, {IDLE_FRAMES, WALK_FRAMES, WALK_RATE, 1}});
  return file;
}

// ---------------------------------------------------------------------------------------
// Sounds, stereo at 44100 Hz.

constexpr int RATE = 44100;

std::vector<int16_t> to_pcm(const std::vector<float>& left, const std::vector<float>& right, float peak) {
  float top = 1e-6f;
  for (size_t i = 0; i < left.size(); ++i) top = std::max({top, std::fabs(left[i]), std::fabs(right[i])});
  std::vector<int16_t> out(left.size() * 2);
  for (size_t i = 0; i < left.size(); ++i) {
    out[2 * i] = int16_t(std::lround(left[i] / top * peak * 32767.0f));
    out[2 * i + 1] = int16_t(std::lround(right[i] / top * peak * 32767.0f));
  }
  return out;
}

// A bell struck twice, a fifth apart: the gate's chime.
std::vector<int16_t> chime_sound() {
  size_t n = size_t(RATE * 2.2);
  std::vector<float> l(n), r(n);
  const float ratios[5] = {1, 2.0f, 2.76f, 5.4f, 8.93f}, amps[5] = {1, 0.5f, 0.35f, 0.18f, 0.08f},
              decays[5] = {1.1f, 0.75f, 0.5f, 0.3f, 0.15f};
  struct Strike {
    float at, freq, pan;
  };
  for (Strike s : {Strike{0.0f, 659.25f, 0.35f}, Strike{0.22f, 987.77f, 0.65f}}) {
    for (size_t i = size_t(s.at * RATE); i < n; ++i) {
      float t = float(i) / RATE - s.at, v = 0;
      for (int k = 0; k < 5; ++k)
        v += amps[k] * std::exp(-t / decays[k]) * std::sin(2 * PI * s.freq * ratios[k] * t);
      v *= std::min(1.0f, t / 0.004f);
      l[i] += v * (1 - s.pan);
      r[i] += v * s.pan;
    }
  }
  return to_pcm(l, r, 0.7f);
}

// Two rising squeaks: a creature that has seen the player.
std::vector<int16_t> alert_sound() {
  size_t n = size_t(RATE * 0.42);
  std::vector<float> l(n), r(n);
  for (int chirp = 0; chirp < 2; ++chirp) {
    float start = 0.2f * float(chirp), len = 0.14f, phase = 0;
    for (size_t i = size_t(start * RATE); i < n && float(i) / RATE < start + len; ++i) {
      float t = float(i) / RATE - start, u = t / len;
      float f = 900 + 900 * u + 150 * float(chirp);
      phase += 2 * PI * f / RATE;
      float env = std::sin(PI * u);
      float v = env * (std::sin(phase) + 0.3f * std::sin(3 * phase));
      l[i] += v;
      r[i] += v * 0.8f;
    }
  }
  return to_pcm(l, r, 0.6f);
}

// Eight seconds that loop without a seam: a low drone whose partials all fit the loop a
// whole number of times, slow wind from low-passed noise cross-faded across the loop
// point, and a few drips.
std::vector<int16_t> ambient_sound() {
  const float seconds = 8;
  const size_t n = size_t(RATE * seconds), fade = RATE / 2;
  std::vector<float> l(n), r(n);
  const float partials[4] = {55, 82.5f, 110, 165}, gains[4] = {1, 0.6f, 0.45f, 0.2f};
  for (size_t i = 0; i < n; ++i) {
    float t = float(i) / RATE, swell = 0.75f + 0.25f * std::sin(2 * PI * 0.25f * t);
    float v = 0;
    for (int k = 0; k < 4; ++k) v += gains[k] * std::sin(2 * PI * partials[k] * t + float(k));
    l[i] = r[i] = 0.3f * v * swell;
  }
  Rng rng(21);
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<float> noise(n + fade);
    float lp = 0, lp2 = 0;
    for (float& s : noise) {
      lp += 0.02f * (rng.range(-1, 1) - lp);
      lp2 += 0.02f * (lp - lp2);
      s = lp2;
    }
    std::vector<float>& out = ch ? r : l;
    for (size_t i = 0; i < n; ++i) {
      float s = noise[i];
      if (i < fade) {
        float w = float(i) / float(fade);
        s = noise[i] * w + noise[n + i] * (1 - w);
      }
      float gust = 0.6f + 0.4f * std::sin(2 * PI * 0.125f * float(i) / RATE + float(ch));
      out[i] += 9.0f * s * gust;
    }
  }
  const float drips[4] = {1.3f, 3.9f, 4.4f, 6.8f};
  for (int d = 0; d < 4; ++d) {
    float f0 = 1400 + 300 * float(d % 3), pan = d % 2 ? 0.75f : 0.3f, phase = 0;
    for (size_t i = size_t(drips[d] * RATE); i < n && float(i) / RATE < drips[d] + 0.25f; ++i) {
      float t = float(i) / RATE - drips[d];
      phase += 2 * PI * f0 * (1 + 0.6f * std::exp(-t / 0.02f)) / RATE;
      float v = 0.35f * std::exp(-t / 0.045f) * std::sin(phase);
      l[i] += v * (1 - pan);
      r[i] += v * pan;
    }
  }
  return to_pcm(l, r, 0.45f);
}

// ---------------------------------------------------------------------------------------

std::string number(float v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", double(v));
  return buffer;
}

std::string level_lua(const Level& level) {
  std::string player, critters, gates;
  for (int r = 0; r < ROWS; ++r)
    for (int c = 0; c < level.cols; ++c) {
      char ch = level.at(c, r);
      Vec2 m = level.centre(c, r);
      std::string at = "{ x = " + number(m.x) + ", y = " + number(m.y) + " }";
      if (ch == 'S') player = at;
      if (ch == 'c') critters += "    " + at + ",\n";
      if (ch == 'G') {
        // The line runs across the passage: along x when the passage runs north-south.
        bool north_south = Level::rock(level.at(c - 1, r)) && Level::rock(level.at(c + 1, r));
        float x0 = level.x0(c), y0 = level.y0(r);
        std::string line = north_south ? "{ " + number(x0) + ", " + number(m.y) + ", " +
                                             number(x0 + CELL_SIZE) + ", " + number(m.y) + " }"
                                       : "{ " + number(m.x) + ", " + number(y0) + ", " + number(m.x) + ", " +
                                             number(y0 + CELL_SIZE) + " }";
        gates += "    " + line + ",\n";
      }
    }
  return "-- Written by demo_assets: where things are in the demo level, in world units\n"
         "-- (the floor is the x, y plane; the level spans 0..width by 0..height).\n"
         "return {\n"
         "  width = " +
         number(float(level.cols) * CELL_SIZE) +
         ",\n"
         "  height = " +
         number(float(ROWS) * CELL_SIZE) +
         ",\n"
         "  player = " +
         player +
         ",\n"
         "  critters = {\n" +
         critters +
         "  },\n"
         "  -- trigger lines across the gates: x1, y1, x2, y2\n"
         "  gates = {\n" +
         gates +
         "  },\n"
         "}\n";
}

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: demo_assets OUTPUT_DIR\n"
               "Writes the demo game's assets, all generated here, into OUTPUT_DIR (made if\n"
               "missing):\n"
               "  floor.stl          the walkable floor; its boundary gives the walls\n"
               "  world.iqm          floor, walls and rock, in world coordinates\n"
               "  props.iqm          pillars, crates, barrels, pool, torches, banners, decals\n"
               "  world.dds          their texture (DXT5)\n"
               "  creature.iqm       the skinned creature with its idle (0) and walk (1) animations\n"
               "  player.dds         the player's fur (DXT5)\n"
               "  critter.dds        the other creatures' fur (DXT5)\n"
               "  chime.ogg, alert.ogg, ambient.ogg   the sounds (Ogg Vorbis, stereo, 44100 Hz)\n"
               "  level.lua          the start positions and gate lines the script reads\n");
}

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    usage(stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    usage(stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "demo_assets: cannot make the folder %s\n", dir.c_str());
    return 1;
  }

  Level level;
  level.cols = int(std::string(LEVEL[0]).size());
  std::string error;
  if (!check_level(level, &error)) {
    std::fprintf(stderr, "demo_assets: %s\n", error.c_str());
    return 1;
  }

  auto p = [&](const char* name) { return (dir / name).string(); };
  bool ok = true;
  auto step = [&](bool done, const char* name) {
    if (!done) std::fprintf(stderr, "demo_assets: cannot write %s\n", p(name).c_str());
    ok = ok && done;
  };

  step(stl_write_file(p("floor.stl"), stl_grid_floor(level.cols, ROWS, CELL_SIZE,
                                                     [&](int c, int r) {
                                                       return Level::walkable(level.at(c, ROWS - 1 - r));
                                                     })),
       "floor.stl");

  IqmFileDesc world, props;
  world.meshes.push_back(world_mesh(level));
  props.meshes.push_back(props_mesh(level));
  step(iqm_write_file(p("world.iqm"), world), "world.iqm");
  step(iqm_write_file(p("props.iqm"), props), "props.iqm");
  step(iqm_write_file(p("creature.iqm"), creature_file()), "creature.iqm");

  Image atlas = world_texture();
  step(dds_write_file(p("world.dds"), dds_encode(DxtFormat::DXT5, atlas.px.data(), atlas.w, atlas.h, false)),
       "world.dds");
  Image player =
      creature_texture(rgb(176, 108, 56), rgb(238, 220, 178), rgb(64, 42, 30), rgb(18, 18, 24), false);
  step(dds_write_file(p("player.dds"),
                      dds_encode(DxtFormat::DXT5, player.px.data(), player.w, player.h, false)),
       "player.dds");
  Image critter =
      creature_texture(rgb(104, 116, 138), rgb(196, 200, 210), rgb(44, 46, 62), rgb(255, 84, 60), true);
  step(dds_write_file(p("critter.dds"),
                      dds_encode(DxtFormat::DXT5, critter.px.data(), critter.w, critter.h, false)),
       "critter.dds");

  step(ogg_write_file(p("chime.ogg"), chime_sound()), "chime.ogg");
  step(ogg_write_file(p("alert.ogg"), alert_sound()), "alert.ogg");
  step(ogg_write_file(p("ambient.ogg"), ambient_sound()), "ambient.ogg");
  step(write_text(p("level.lua"), level_lua(level)), "level.lua");
  return ok ? 0 : 1;
}
