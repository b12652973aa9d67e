// The materials of a model conversion, baked into the one texture stoat draws a model with:
// colour-only materials (and vertex colours, one colour per triangle) become cells of a
// palette, a textured material's picture (a file beside the model or embedded in it) is
// kept as it is, and several of them share an atlas. The texture goes beside the model as
// NAME.dds, and every vertex's coordinates point into it.
#include <stb_image.h>

#include <algorithm>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "convert_model.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t CELL = 4;          // a palette cell is one DXT block, which keeps one colour whole
constexpr uint32_t GUTTER = 8;        // around each atlas tile; it halves at every mipmap level,
constexpr uint32_t ATLAS_LEVELS = 4;  // so these levels keep a gutter of a texel or more
constexpr uint32_t MAX_ATLAS = 4096;
constexpr size_t MAX_COLOURS = 65536;
constexpr int MAX_SIDE = 16384;
constexpr size_t MAX_VERTICES = (UINT32_MAX - 4) / 12;  // what one IQM model can hold

struct Picture {
  std::string name;  // as the material names it
  bool embedded = false;
  std::vector<Rgba> pixels;
  uint32_t width = 0, height = 0;
};

enum class Look { None, Colour, VertexColours, Picture };

struct MeshLook {
  Look look = Look::None;
  Rgba colour{255, 255, 255, 255};
  int picture = -1;
  std::vector<uint32_t> cells;  // the palette cell of each triangle (colours) or of the mesh
};

// Where a picture or the palette lies in the texture, and the texture's size.
struct Tile {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct Baking {
  ModelConversion& c;
  bool linear;  // glTF's colour factors and vertex colours are linear, its pictures sRGB
  Baking(ModelConversion& conversion, bool is_linear) : c(conversion), linear(is_linear) {}
  std::vector<MeshLook> looks;
  std::vector<Picture> pictures;
  std::vector<Rgba> palette;
  std::map<uint32_t, uint32_t> cell_of;
  uint32_t palette_columns = 0, palette_rows = 0;
  uint32_t width = 0, height = 0;  // the texture
  std::vector<Tile> tiles;         // per picture; the palette's last
  std::vector<Rgba> texture;
};

uint8_t colour_byte(double v, bool linear) {
  v = std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0);
  if (linear) v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return uint8_t(std::lround(v * 255));
}

Rgba to_rgba(const aiColor4D& colour, bool linear) {
  return Rgba{colour_byte(colour.r, linear), colour_byte(colour.g, linear), colour_byte(colour.b, linear),
              colour_byte(colour.a, false)};
}

bool material_colour(const aiMaterial* m, aiColor4D* out) {
  if (m->Get(AI_MATKEY_BASE_COLOR, *out) == AI_SUCCESS) return true;
  if (m->Get(AI_MATKEY_COLOR_DIFFUSE, *out) != AI_SUCCESS) return false;
  float opacity = 1;
  if (m->Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS && opacity >= 0 && opacity <= 1) out->a *= opacity;
  return true;
}

std::string material_name(const aiMaterial* m) {
  aiString name;
  return m->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length ? name.C_Str() : "unnamed";
}

bool decode_picture(const uint8_t* bytes, size_t size, Picture* p, std::string* why) {
  int w = 0, h = 0, channels = 0;
  if (size == 0 || size > size_t(INT32_MAX) || !stbi_info_from_memory(bytes, int(size), &w, &h, &channels))
    return *why = std::string("not a picture stb_image reads: ") + stbi_failure_reason(), false;
  if (w <= 0 || h <= 0 || w > MAX_SIDE || h > MAX_SIDE)
    return *why = std::to_string(w) + "x" + std::to_string(h) + " is out of range", false;
  uint8_t* decoded = stbi_load_from_memory(bytes, int(size), &w, &h, &channels, 4);
  if (!decoded) return *why = std::string("cannot decode it: ") + stbi_failure_reason(), false;
  p->width = uint32_t(w), p->height = uint32_t(h);
  p->pixels.resize(size_t(w) * size_t(h));
  std::memcpy(p->pixels.data(), decoded, p->pixels.size() * 4);
  stbi_image_free(decoded);
  return true;
}

std::string percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A picture named by the material: embedded in the file, else a file in the model's folder
// (its name as written, URI-decoded, or only its last part). Names that climb out of the
// folder are not followed; the file is read through the importer's own file system.
bool load_picture(ModelConversion& c, Picture* p, std::string* why) {
  if (const aiTexture* t = c.scene->GetEmbeddedTexture(p->name.c_str())) {
    p->embedded = true;
    if (t->mHeight == 0)
      return decode_picture(reinterpret_cast<const uint8_t*>(t->pcData), t->mWidth, p, why);
    if (t->mWidth == 0 || t->mWidth > unsigned(MAX_SIDE) || t->mHeight > unsigned(MAX_SIDE))
      return *why = "its size is out of range", false;
    p->width = t->mWidth, p->height = t->mHeight;
    for (size_t i = 0; i < size_t(t->mWidth) * t->mHeight; ++i)
      p->pixels.push_back(Rgba{t->pcData[i].r, t->pcData[i].g, t->pcData[i].b, t->pcData[i].a});
    return true;
  }
  std::string name = p->name;
  std::replace(name.begin(), name.end(), '\\', '/');
  const fs::path folder = fs::path(c.path).parent_path();
  Assimp::IOSystem* io = c.importer.GetIOHandler();
  bool outside = false;
  for (const std::string& tried : {name, percent_decoded(name), fs::path(name).filename().string()}) {
    fs::path relative = fs::path(tried).lexically_normal();
    if (!tried.empty() && (relative.is_absolute() || *relative.begin() == "..")) outside = true;
    if (tried.empty() || relative.is_absolute() || *relative.begin() == "..") continue;
    const std::string path = (folder / relative).string();
    if (!io || !io->Exists(path.c_str())) continue;
    Assimp::IOStream* in = io->Open(path.c_str(), "rb");
    if (!in) continue;
    std::vector<uint8_t> bytes(std::min<size_t>(in->FileSize(), size_t(1) << 30));
    bytes.resize(in->Read(bytes.data(), 1, bytes.size()));
    io->Close(in);
    return decode_picture(bytes.data(), bytes.size(), p, why);
  }
  return *why = outside ? "named outside the model's folder, not followed" : "no such file beside the model",
         false;
}

Rgba average(const Picture& p) {
  double sum[4] = {0, 0, 0, 0};
  for (const Rgba& t : p.pixels) sum[0] += t.r, sum[1] += t.g, sum[2] += t.b, sum[3] += t.a;
  const double n = double(std::max<size_t>(p.pixels.size(), 1));
  return Rgba{uint8_t(std::lround(sum[0] / n)), uint8_t(std::lround(sum[1] / n)),
              uint8_t(std::lround(sum[2] / n)), uint8_t(std::lround(sum[3] / n))};
}

// Each mesh's look from its material: its picture (when it has texture coordinates), its
// vertex colours, or its colour. A picture that cannot be read leaves its colour.
void choose_looks(Baking& b) {
  ModelConversion& c = b.c;
  std::map<std::string, int> picture_of;
  for (const PlacedMesh& p : c.placed) {
    MeshLook look;
    const aiMaterial* m = p.mesh->mMaterialIndex < c.scene->mNumMaterials
                              ? c.scene->mMaterials[p.mesh->mMaterialIndex]
                              : nullptr;
    aiColor4D colour(1, 1, 1, 1);
    const bool coloured = m && material_colour(m, &colour) && material_name(m) != AI_DEFAULT_MATERIAL_NAME;
    look.colour = to_rgba(colour, b.linear);
    aiString texture;
    if (m && p.mesh->mTextureCoords[0] &&
        (m->GetTexture(aiTextureType_BASE_COLOR, 0, &texture) == AI_SUCCESS ||
         m->GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS) &&
        texture.length) {
      auto [at, fresh] = picture_of.emplace(texture.C_Str(), int(b.pictures.size()));
      if (fresh) {
        Picture picture;
        picture.name = texture.C_Str();
        std::string why;
        if (!load_picture(c, &picture, &why)) {
          c.report->warn("texture '" + picture.name + "' of material '" + material_name(m) + "' dropped (" +
                         why + "): its faces take the material's colour");
          picture.width = 0;
        }
        b.pictures.push_back(std::move(picture));
      }
      look.picture = at->second;
      look.look = b.pictures[size_t(at->second)].width ? Look::Picture : Look::Colour;
    } else if (p.mesh->mColors[0]) {
      look.look = Look::VertexColours;
      c.report->warn("vertex colours baked per triangle (mesh '" + std::string(p.mesh->mName.C_Str()) +
                     "'): gradients are flattened");
    } else if (coloured) {
      look.look = Look::Colour;
    }
    b.looks.push_back(std::move(look));
  }
  // Once there is a texture, a mesh without a look of its own is drawn white, not in
  // whatever texel its coordinates happen to hit.
  bool any =
      std::any_of(b.looks.begin(), b.looks.end(), [](const MeshLook& l) { return l.look != Look::None; });
  for (MeshLook& look : b.looks)
    if (any && look.look == Look::None) look.look = Look::Colour;
}

bool coordinates_in_unit_square(const ModelConversion& c, const PlacedMesh& p) {
  for (uint32_t v = p.first_vertex; v < p.vertex_end; ++v) {
    const Vec2& t = c.merged.texcoords[v];
    if (!(t.x >= -1e-4f && t.x <= 1.0001f && t.y >= -1e-4f && t.y <= 1.0001f)) return false;
  }
  return true;
}

size_t pictures_used(const Baking& b) {
  std::vector<bool> used(b.pictures.size(), false);
  for (const MeshLook& look : b.looks)
    if (look.look == Look::Picture) used[size_t(look.picture)] = true;
  return size_t(std::count(used.begin(), used.end(), true));
}

bool any_colour(const Baking& b) {
  return std::any_of(b.looks.begin(), b.looks.end(), [](const MeshLook& l) {
    return l.look == Look::Colour || l.look == Look::VertexColours;
  });
}

// Pictures share an atlas only when their coordinates stay inside it: a picture that
// repeats is drawn in its average colour instead.
void keep_atlas_pictures(Baking& b) {
  if (pictures_used(b) + (any_colour(b) ? 1 : 0) <= 1) return;
  std::vector<std::string> dropped;
  for (size_t m = 0; m < b.looks.size(); ++m) {
    MeshLook& look = b.looks[m];
    if (look.look != Look::Picture || coordinates_in_unit_square(b.c, b.c.placed[m])) continue;
    const Picture& picture = b.pictures[size_t(look.picture)];
    look.look = Look::Colour;
    look.colour = average(picture);
    if (std::find(dropped.begin(), dropped.end(), picture.name) == dropped.end())
      dropped.push_back(picture.name);
  }
  for (const std::string& name : dropped)
    b.c.report->warn("texture '" + name +
                     "' repeats (coordinates outside 0 to 1), so it cannot share the model's atlas: its "
                     "faces stay untextured, in its average colour");
}

uint32_t palette_cell(Baking& b, Rgba colour) {
  uint32_t key;
  std::memcpy(&key, &colour, 4);
  auto [at, fresh] = b.cell_of.emplace(key, uint32_t(b.palette.size()));
  if (fresh) b.palette.push_back(colour);
  return at->second;
}

// The palette's cells: one per colour mesh, one per triangle of a vertex-coloured mesh
// (the average of its corners, times the material's colour). False when too many.
bool fill_palette(Baking& b) {
  ModelConversion& c = b.c;
  for (size_t m = 0; m < b.looks.size(); ++m) {
    MeshLook& look = b.looks[m];
    const PlacedMesh& p = c.placed[m];
    if (look.look == Look::Colour) look.cells = {palette_cell(b, look.colour)};
    if (look.look != Look::VertexColours) continue;
    const aiColor4D* colours = p.mesh->mColors[0];
    for (uint32_t t = p.first_triangle; t < p.triangle_end; ++t) {
      aiColor4D sum(0, 0, 0, 0);
      for (int k = 0; k < 3; ++k) sum = sum + colours[c.merged.triangles[3 * t + k] - p.first_vertex];
      const Rgba corner = to_rgba(sum * (1.0f / 3), b.linear), base = look.colour;
      look.cells.push_back(
          palette_cell(b, Rgba{uint8_t(corner.r * base.r / 255), uint8_t(corner.g * base.g / 255),
                               uint8_t(corner.b * base.b / 255), uint8_t(corner.a * base.a / 255)}));
    }
  }
  if (b.palette.size() <= MAX_COLOURS) return true;
  c.report->warn("more than 65,536 distinct colours: no palette, the colour-only faces stay untextured");
  for (MeshLook& look : b.looks)
    if (look.look == Look::Colour || look.look == Look::VertexColours) look.look = Look::None;
  b.palette.clear();
  return false;
}

// Shelves of tiles, tallest first, each with its gutter and at a multiple of the gutter.
bool pack_atlas(Baking& b, std::vector<Tile>* tiles) {
  std::vector<size_t> order(tiles->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto padded = [](uint32_t side) { return (side + 2 * GUTTER + GUTTER - 1) / GUTTER * GUTTER; };
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t z) { return (*tiles)[a].height > (*tiles)[z].height; });
  double area = 0;
  uint32_t widest = 0;
  for (const Tile& t : *tiles) {
    area += double(padded(t.width)) * padded(t.height);
    widest = std::max(widest, padded(t.width));
  }
  const uint32_t width = std::max(widest, padded(uint32_t(std::ceil(std::sqrt(area)))) - 2 * GUTTER);
  uint32_t x = 0, y = 0, shelf = 0;
  for (size_t i : order) {
    Tile& t = (*tiles)[i];
    if (x + padded(t.width) > width) x = 0, y += shelf, shelf = 0;
    t.x = x + GUTTER, t.y = y + GUTTER;
    x += padded(t.width);
    shelf = std::max(shelf, padded(t.height));
  }
  b.width = width, b.height = y + shelf;
  return b.width <= MAX_ATLAS && b.height <= MAX_ATLAS;
}

// Copies a picture into the texture at its tile, its edge texels repeated into the gutter.
void blit(Baking& b, const Tile& t, const std::vector<Rgba>& pixels, uint32_t gutter) {
  const uint32_t x0 = t.x - gutter, y0 = t.y - gutter;
  for (uint32_t y = y0; y < std::min(b.height, t.y + t.height + gutter); ++y) {
    const uint32_t sy = std::min(t.height - 1, y < t.y ? 0 : y - t.y);
    for (uint32_t x = x0; x < std::min(b.width, t.x + t.width + gutter); ++x) {
      const uint32_t sx = std::min(t.width - 1, x < t.x ? 0 : x - t.x);
      b.texture[size_t(y) * b.width + x] = pixels[size_t(sy) * t.width + sx];
    }
  }
}

std::vector<Rgba> palette_pixels(Baking& b) {
  const uint32_t n = uint32_t(b.palette.size());
  b.palette_columns = std::max(2u, uint32_t(std::ceil(std::sqrt(double(n)))));
  b.palette_rows = std::max(2u, (n + b.palette_columns - 1) / b.palette_columns);
  const uint32_t w = b.palette_columns * CELL;
  std::vector<Rgba> pixels(size_t(w) * b.palette_rows * CELL, b.palette.empty() ? Rgba{} : b.palette.back());
  for (uint32_t k = 0; k < n; ++k)
    for (uint32_t y = 0; y < CELL; ++y)
      for (uint32_t x = 0; x < CELL; ++x)
        pixels[size_t((k / b.palette_columns) * CELL + y) * w + (k % b.palette_columns) * CELL + x] =
            b.palette[k];
  return pixels;
}

// The texture: the palette alone, one picture as it is, or an atlas of all of them (with the
// palette as one more tile). Returns the mipmap levels worth writing (0: all).
bool lay_out(Baking& b, uint32_t* levels, std::string* what) {
  std::vector<int> used;
  for (const MeshLook& look : b.looks)
    if (look.look == Look::Picture && std::find(used.begin(), used.end(), look.picture) == used.end())
      used.push_back(look.picture);
  std::vector<Rgba> palette = b.palette.empty() ? std::vector<Rgba>() : palette_pixels(b);
  b.tiles.assign(b.pictures.size() + 1, Tile{});
  Tile& palette_tile = b.tiles.back();
  palette_tile.width = b.palette_columns * CELL, palette_tile.height = b.palette_rows * CELL;
  auto plural = [](size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
  };
  *levels = 0;
  if (used.size() + (palette.empty() ? 0 : 1) == 1) {
    const bool lone_palette = used.empty();
    Tile& t = lone_palette ? palette_tile : b.tiles[size_t(used[0])];
    if (!lone_palette)
      t.width = b.pictures[size_t(used[0])].width, t.height = b.pictures[size_t(used[0])].height;
    b.width = t.width, b.height = t.height;
    b.texture.assign(size_t(b.width) * b.height, Rgba{0, 0, 0, 255});
    blit(b, t, lone_palette ? palette : b.pictures[size_t(used[0])].pixels, 0);
    const Picture* p = lone_palette ? nullptr : &b.pictures[size_t(used[0])];
    *what = lone_palette ? "palette of " + plural(b.palette.size(), "colour")
                         : "'" + p->name + "' (" + (p->embedded ? "embedded" : "beside the model") + ")";
    return true;
  }
  std::vector<Tile> tiles;
  for (int i : used) tiles.push_back(Tile{0, 0, b.pictures[size_t(i)].width, b.pictures[size_t(i)].height});
  if (!palette.empty()) tiles.push_back(palette_tile);
  if (!pack_atlas(b, &tiles)) {
    b.c.report->warn("the atlas of " + plural(tiles.size(), "texture") +
                     " would be over 4096x4096: the model is written without texture");
    return false;
  }
  b.texture.assign(size_t(b.width) * b.height, Rgba{0, 0, 0, 255});
  for (size_t k = 0; k < used.size(); ++k) {
    b.tiles[size_t(used[k])] = tiles[k];
    blit(b, tiles[k], b.pictures[size_t(used[k])].pixels, GUTTER);
  }
  if (!palette.empty()) palette_tile = tiles.back(), blit(b, palette_tile, palette, GUTTER);
  *levels = ATLAS_LEVELS;
  *what = "atlas of " + plural(used.size(), "picture") + " and " + plural(b.palette.size(), "colour");
  return true;
}

// Gives each corner of a vertex-coloured mesh its triangle's cell, splitting a vertex that
// triangles of different colours share.
void split_coloured_corners(ModelConversion& c, const PlacedMesh& p, const MeshLook& look,
                            std::vector<int64_t>* cell) {
  IqmMesh& g = c.merged;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> copies;
  for (uint32_t t = p.first_triangle; t < p.triangle_end; ++t) {
    const uint32_t want = look.cells[t - p.first_triangle];
    for (int k = 0; k < 3; ++k) {
      uint32_t& v = g.triangles[3 * t + k];
      if ((*cell)[v] < 0) (*cell)[v] = want;
      if ((*cell)[v] == int64_t(want)) continue;
      if (g.positions.size() >= MAX_VERTICES) return;  // shared corners stay shared
      auto [at, fresh] = copies.emplace(std::make_pair(v, want), uint32_t(g.positions.size()));
      if (fresh) {
        g.positions.push_back(g.positions[v]), g.normals.push_back(g.normals[v]);
        g.texcoords.push_back(g.texcoords[v]);
        for (std::vector<uint8_t>* blend : {&g.blend_indexes, &g.blend_weights})
          if (!blend->empty())
            blend->insert(blend->end(), blend->begin() + 4 * v, blend->begin() + 4 * v + 4);
        cell->push_back(want);
      }
      v = at->second;
    }
  }
}

void point_coordinates(Baking& b) {
  ModelConversion& c = b.c;
  std::vector<int64_t> cell(c.merged.positions.size(), -1);
  const Tile& palette = b.tiles.back();
  for (size_t m = 0; m < b.looks.size(); ++m) {
    const PlacedMesh& p = c.placed[m];
    const MeshLook& look = b.looks[m];
    if (look.look == Look::Colour)
      for (uint32_t v = p.first_vertex; v < p.vertex_end; ++v) cell[v] = look.cells[0];
    if (look.look == Look::VertexColours) split_coloured_corners(c, p, look, &cell);
    if (look.look != Look::Picture) continue;
    const Tile& t = b.tiles[size_t(look.picture)];
    for (uint32_t v = p.first_vertex; v < p.vertex_end; ++v) {
      Vec2& uv = c.merged.texcoords[v];
      uv = Vec2{float((t.x + double(uv.x) * t.width) / b.width),
                float((t.y + double(uv.y) * t.height) / b.height)};
    }
  }
  // A colour's texel is the centre of its cell, which nearest filtering samples whole.
  for (size_t v = 0; v < cell.size(); ++v) {
    if (cell[v] < 0) continue;
    const uint32_t k = uint32_t(cell[v]);
    c.merged.texcoords[v] = Vec2{float((palette.x + (k % b.palette_columns) * CELL + CELL / 2.0) / b.width),
                                 float((palette.y + (k / b.palette_columns) * CELL + CELL / 2.0) / b.height)};
  }
}

}  // namespace

void model_bake_materials(ModelConversion& c) {
  if (c.placed.empty()) return;
  std::string ext = fs::path(c.path).extension().string();
  for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  Baking b(c, ext == ".gltf" || ext == ".glb");
  choose_looks(b);
  keep_atlas_pictures(b);
  fill_palette(b);
  uint32_t levels = 0;
  std::string what;
  if ((b.palette.empty() && pictures_used(b) == 0) || !lay_out(b, &levels, &what)) return;
  point_coordinates(b);
  ImportFile file{".dds", "", {}};
  image_to_dds(std::move(b.texture), b.width, b.height, c.options, &file.bytes, c.report, levels);
  file.description = what + ", " + std::to_string(b.width) + "x" + std::to_string(b.height) + " " +
                     std::string(reinterpret_cast<const char*>(file.bytes.data()) + 84, 4);
  c.material = fs::path(c.path).stem().string() + ".dds";
  c.report->files.push_back(std::move(file));
}
