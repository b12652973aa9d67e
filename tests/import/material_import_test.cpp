// Materials through stoat-import: glTF files written by assimp's exporter with colour
// materials, vertex colours and embedded pictures, imported by the real tool and drawn by
// the real stoat (the picture read back from its window), or decoded from the texture the
// import wrote and compared with the source pictures.
#include <squish.h>
#include <stb_image_write.h>

#include <assimp/Exporter.hpp>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "import_fixture.h"
#include "support/stoat_run.h"

using namespace import_test;

namespace {

struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> rgba;
};

// A picture of the kind textures are: shading that varies smoothly in brightness more
// than in hue, and patches with sharp edges (which any misplacement would show).
Picture make_picture(uint32_t width, uint32_t height, int seed) {
  Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* t = &p.rgba[(size_t(y) * width + x) * 4];
      const double light = 120 + 90 * std::sin(x * 0.1 + seed) * std::cos(y * 0.08);
      const double hue = 30.0 * x / width;
      t[0] = uint8_t(light + hue), t[1] = uint8_t(light * 0.8), t[2] = uint8_t(light * 0.6 + 30 - hue);
      t[3] = 255;
      if (((x + 2) / 12 + (y + 1) / 12 + unsigned(seed)) % 5 == 0) t[0] = 40, t[1] = 60, t[2] = 200;
    }
  }
  return p;
}

std::vector<uint8_t> png_bytes(const Picture& p) {
  std::vector<uint8_t> out;
  auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  stbi_write_png_to_func(append, &out, int(p.width), int(p.height), 4, p.rgba.data(), int(p.width) * 4);
  return out;
}

// A quad of side 2 on stoat's floor around (x, 0), in the source's Y-up axes, wound both
// ways so that it shows from above and below; corners (x-1,-1), (x+1,-1), (x+1,1), (x-1,1).
aiMesh* floor_quad(float x, unsigned material, const aiColor4D* corner_colours = nullptr) {
  aiMesh* mesh = new aiMesh;
  mesh->mName = "quad" + std::to_string(material);
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  mesh->mMaterialIndex = material;
  mesh->mNumVertices = 4;
  const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  mesh->mVertices = new aiVector3D[4];
  mesh->mNormals = new aiVector3D[4];
  mesh->mTextureCoords[0] = new aiVector3D[4];
  mesh->mNumUVComponents[0] = 2;
  for (int v = 0; v < 4; ++v) {
    mesh->mVertices[v] = aiVector3D(x + corner[v][0], 0, -corner[v][1]);  // stoat (x, y) is (x, -z)
    mesh->mNormals[v] = aiVector3D(0, 1, 0);
    mesh->mTextureCoords[0][v] = aiVector3D((corner[v][0] + 1) / 2, (corner[v][1] + 1) / 2, 0);
  }
  if (corner_colours) {
    mesh->mColors[0] = new aiColor4D[4];
    std::copy(corner_colours, corner_colours + 4, mesh->mColors[0]);
  }
  const unsigned faces[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
  mesh->mNumFaces = 4;
  mesh->mFaces = new aiFace[4];
  for (int f = 0; f < 4; ++f) {
    mesh->mFaces[f].mNumIndices = 3;
    mesh->mFaces[f].mIndices = new unsigned[3]{faces[f][0], faces[f][1], faces[f][2]};
  }
  return mesh;
}

aiMaterial* colour_material(const char* name, aiColor4D colour) {
  aiMaterial* m = new aiMaterial;
  aiString text(name);
  m->AddProperty(&text, AI_MATKEY_NAME);
  m->AddProperty(&colour, 1, AI_MATKEY_BASE_COLOR);
  m->AddProperty(&colour, 1, AI_MATKEY_COLOR_DIFFUSE);
  return m;
}

// A material showing an embedded picture ("*0") or a file.
aiMaterial* picture_material(const char* name, const std::string& texture) {
  aiMaterial* m = colour_material(name, aiColor4D(1, 1, 1, 1));
  aiString path(texture);
  m->AddProperty(&path, AI_MATKEY_TEXTURE(aiTextureType_DIFFUSE, 0));
  return m;
}

// One node holding every mesh.
aiScene* scene_of(std::vector<aiMesh*> meshes, std::vector<aiMaterial*> materials,
                  const std::vector<Picture>& pictures = {}) {
  aiScene* scene = new aiScene;
  scene->mRootNode = new aiNode("Root");
  scene->mRootNode->mNumMeshes = unsigned(meshes.size());
  scene->mRootNode->mMeshes = new unsigned[meshes.size()];
  for (unsigned m = 0; m < meshes.size(); ++m) scene->mRootNode->mMeshes[m] = m;
  scene->mNumMeshes = unsigned(meshes.size());
  scene->mMeshes = new aiMesh*[meshes.size()];
  std::copy(meshes.begin(), meshes.end(), scene->mMeshes);
  scene->mNumMaterials = unsigned(materials.size());
  scene->mMaterials = new aiMaterial*[materials.size()];
  std::copy(materials.begin(), materials.end(), scene->mMaterials);
  if (!pictures.empty()) {
    scene->mNumTextures = unsigned(pictures.size());
    scene->mTextures = new aiTexture*[pictures.size()];
    for (size_t i = 0; i < pictures.size(); ++i) {
      std::vector<uint8_t> png = png_bytes(pictures[i]);
      aiTexture* t = new aiTexture;
      t->mWidth = unsigned(png.size());
      t->mHeight = 0;
      std::strcpy(t->achFormatHint, "png");
      t->pcData = reinterpret_cast<aiTexel*>(new uint8_t[png.size()]);
      std::memcpy(t->pcData, png.data(), png.size());
      scene->mTextures[i] = t;
    }
  }
  return scene;
}

void export_glb(aiScene* scene, const std::string& path) {
  Assimp::Exporter exporter;
  ASSERT_EQ(exporter.Export(scene, "glb2", path), aiReturn_SUCCESS) << exporter.GetErrorString();
  delete scene;
}

// Level 0 of a DDS file written by the import, decoded by libsquish.
Picture decode_dds(const std::vector<uint8_t>& dds) {
  Picture p{0, 0, {}};
  if (dds.size() < 128) return p;
  std::memcpy(&p.height, &dds[12], 4);
  std::memcpy(&p.width, &dds[16], 4);
  const std::string fourcc(reinterpret_cast<const char*>(&dds[84]), 4);
  const int flags = fourcc == "DXT1" ? squish::kDxt1 : fourcc == "DXT3" ? squish::kDxt3 : squish::kDxt5;
  p.rgba.resize(size_t(p.width) * p.height * 4);
  squish::DecompressImage(p.rgba.data(), int(p.width), int(p.height), &dds[128], flags);
  return p;
}

double psnr(const Picture& source, const Picture& texture, uint32_t x0, uint32_t y0) {
  double squared = 0;
  for (uint32_t y = 0; y < source.height; ++y)
    for (uint32_t x = 0; x < source.width; ++x)
      for (int k = 0; k < 3; ++k) {
        double d = double(source.rgba[(size_t(y) * source.width + x) * 4 + k]) -
                   texture.rgba[(size_t(y + y0) * texture.width + x + x0) * 4 + k];
        squared += d * d;
      }
  const double mse = squared / (3.0 * source.width * source.height);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

int srgb(double linear) {
  return int(
      std::lround(255 * (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055)));
}

TEST(MaterialImport, ColoursAndVertexColoursAreDrawnWhereTheirFacesAre) {
  GameDir dir;
  const aiColor4D red(1, 0, 0, 1), blue(0, 0, 1, 1);
  const aiColor4D corners[4] = {red, red, blue, blue};
  export_glb(scene_of({floor_quad(-4.5f, 0), floor_quad(-1.5f, 1), floor_quad(1.5f, 2),
                       floor_quad(4.5f, 3, corners)},
                      {colour_material("orange", aiColor4D(1, 0.214f, 0, 1)),
                       colour_material("mint", aiColor4D(0, 1, 0.214f, 1)),
                       colour_material("violet", aiColor4D(0.214f, 0, 1, 1)),
                       colour_material("white", aiColor4D(1, 1, 1, 1))}),
             dir.file("colours.glb").string());
  ToolRun run = run_import("--verbose " + quote(dir.file("colours.glb").string()));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("colours.dds: palette of 5 colours, 12x8 DXT1"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("): gradients are flattened"), std::string::npos) << run.err;

  // Row 240 is the world's x axis; screen right is world -x, 88 pixels for 3 units. The
  // vertex-coloured quad's diagonal runs from (3.5, -1) to (5.5, 1): its first triangle
  // lies right of 4.5 on the axis, its second left.
  dir.write("script.lua", R"(
local ffi = require("ffi")
ffi.cdef[[
void glReadBuffer(unsigned mode);
void glReadPixels(int x, int y, int w, int h, unsigned format, unsigned type, void* data);
]]
local pixel = ffi.new("uint8_t[4]")
local function colour_at(x)
  ffi.C.glReadBuffer(0x0405)
  ffi.C.glReadPixels(math.floor(320 - x * 88 / 3 + 0.5), 240, 1, 1, 0x1908, 0x1401, pixel)
  return pixel[0] .. " " .. pixel[1] .. " " .. pixel[2]
end
VRAM_Instances(1)
VRAM_Buffers(1)
VRAM_Instance_Create(0, Model_add("colours.iqm"))
Fill_VRAM_Buffer(0, 0, 0, 0)
SetBufferTexture(0, "colours.dds")
Camera_Position(0, 10, 10)
local frames = 0
function Tick(e)
  frames = frames + 1
  if frames == 5 then
    for _, x in ipairs({-4.5, -1.5, 1.5, 5.0, 4.0}) do print(colour_at(x)) end
    io.stdout:flush()
    os.exit(0)
  end
end
Entity_Create(1, 50, 50, 0, 0, 0, 0.1, Script_This(), "Tick")
)");
  RunResult r = run_stoat(dir);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line), std::getline(lines, line);  // "Script done.", "Loop"
  // sRGB of the linear colours: 0.214 is 128; the triangles average two reds and a blue,
  // and one red and two blues.
  const int want[5][3] = {{255, 128, 0},
                          {0, 255, 128},
                          {128, 0, 255},
                          {srgb(2 / 3.0), 0, srgb(1 / 3.0)},
                          {srgb(1 / 3.0), 0, srgb(2 / 3.0)}};
  for (const auto& colour : want) {
    int got[3] = {-1, -1, -1};
    lines >> got[0] >> got[1] >> got[2];
    for (int k = 0; k < 3; ++k)  // DXT1 keeps 5 or 6 bits of each channel
      EXPECT_NEAR(got[k], colour[k], 9)
          << "channel " << k << " of " << colour[0] << " " << colour[1] << " " << colour[2] << "\n"
          << r.out << r.err;
  }
}

struct PictureCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;  // one textured quad each
  bool colour_quad;                                  // and one quad of a plain colour
  bool beside;                                       // the pictures in files beside the model
  const char* description;
};

void PrintTo(const PictureCase& test, std::ostream* out) { *out << test.name; }

class PictureImport : public ::testing::TestWithParam<PictureCase> {};

// Each picture lands in the texture where the coordinates of its faces point, as close to
// its source as DXT keeps it.
TEST_P(PictureImport, PicturesMatchTheirSources) {
  const PictureCase& test = GetParam();
  Scratch dir;
  std::vector<Picture> pictures;
  std::vector<aiMesh*> meshes;
  std::vector<aiMaterial*> materials;
  for (size_t i = 0; i < test.sizes.size(); ++i) {
    pictures.push_back(make_picture(test.sizes[i].first, test.sizes[i].second, int(i)));
    meshes.push_back(floor_quad(3.0f * float(i), unsigned(i)));
    const std::string file = "picture" + std::to_string(i) + ".png";
    materials.push_back(picture_material(file.c_str(), test.beside ? file : "*" + std::to_string(i)));
    if (test.beside) write_bytes(dir.file(file), png_bytes(pictures.back()));
  }
  if (test.colour_quad) {
    meshes.push_back(floor_quad(-3, unsigned(materials.size())));
    materials.push_back(colour_material("plain", aiColor4D(0, 1, 0, 1)));
  }
  export_glb(scene_of(meshes, materials, test.beside ? std::vector<Picture>() : pictures),
             dir.file("model.glb"));
  ToolRun run = run_import("--verbose " + quote(dir.file("model.glb")));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(dir.file("model.dds") + ": " + test.description), std::string::npos) << run.out;
  Picture texture = decode_dds(read_bytes(dir.file("model.dds")));
  ASSERT_GT(texture.width, 0u);
  Loaded loaded(dir.file("model.iqm"));
  ASSERT_TRUE(loaded.ok);
  const Model& model = loaded.record.model;
  for (size_t i = 0; i < pictures.size(); ++i) {
    // The quad's corners carry the picture's corners in the texture.
    float lo_u = 2, lo_v = 2, hi_u = -1, hi_v = -1;
    for (uint32_t v = 0; v < model.vertex_count; ++v) {
      if (std::fabs(model.positions[v].x - 3.0f * float(i)) > 1.01f) continue;
      lo_u = std::min(lo_u, model.texcoords[v].x), hi_u = std::max(hi_u, model.texcoords[v].x);
      lo_v = std::min(lo_v, model.texcoords[v].y), hi_v = std::max(hi_v, model.texcoords[v].y);
    }
    EXPECT_NEAR((hi_u - lo_u) * float(texture.width), float(pictures[i].width), 0.01f);
    EXPECT_NEAR((hi_v - lo_v) * float(texture.height), float(pictures[i].height), 0.01f);
    const uint32_t x0 = uint32_t(std::lround(lo_u * float(texture.width)));
    const uint32_t y0 = uint32_t(std::lround(lo_v * float(texture.height)));
    ASSERT_LE(x0 + pictures[i].width, texture.width);
    ASSERT_LE(y0 + pictures[i].height, texture.height);
    EXPECT_GE(psnr(pictures[i], texture, x0, y0), 35.0) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PictureImport,
    ::testing::Values(
        PictureCase{"One", {{64, 48}}, false, false, "'*0' (embedded), 64x48 DXT1"},
        PictureCase{"Beside", {{32, 32}}, false, true, "'picture0.png' (beside the model), 32x32 DXT1"},
        PictureCase{
            "AtlasOfTwoAndAColour", {{64, 64}, {40, 24}}, true, false, "atlas of 2 pictures and 1 colour"}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// A picture that is missing, or named outside the model's folder, is left out with a
// warning: its faces take their material's colour and the model is still written.
TEST(MaterialImport, AMissingOrOutsidePictureIsAWarning) {
  Scratch dir;
  std::filesystem::create_directories(dir.path / "art");
  write_bytes(dir.file("outside.png"), png_bytes(make_picture(16, 16, 0)));
  export_glb(scene_of({floor_quad(0, 0), floor_quad(3, 1)}, {picture_material("lost", "missing.png"),
                                                             picture_material("escaped", "../outside.png")}),
             dir.file("art/model.glb"));
  ToolRun run = run_import("--verbose " + quote(dir.file("art/model.glb")));
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* line :
       {"texture 'missing.png' of material 'lost' dropped (no such file beside the model)",
        "texture '../outside.png' of material 'escaped' dropped (named outside the model's "
        "folder, not followed)"})
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("model.dds: palette of 1 colour"), std::string::npos) << run.out;
  EXPECT_TRUE(Loaded(dir.file("art/model.iqm")).ok);
}

// A mesh of `triangles` triangles, each of its own vertex colour.
aiMesh* speckled(unsigned triangles) {
  aiMesh* mesh = floor_quad(0, 0);
  delete[] mesh->mVertices, delete[] mesh->mNormals, delete[] mesh->mTextureCoords[0];
  mesh->mNumVertices = 3 * triangles;
  mesh->mVertices = new aiVector3D[mesh->mNumVertices];
  mesh->mNormals = new aiVector3D[mesh->mNumVertices];
  mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
  mesh->mColors[0] = new aiColor4D[mesh->mNumVertices];
  delete[] mesh->mFaces;
  mesh->mNumFaces = triangles;
  mesh->mFaces = new aiFace[triangles];
  for (unsigned t = 0; t < triangles; ++t) {
    const float x = float(t % 512), z = float(t / 512);
    // glTF's colours are linear: these are the ones whose sRGB bytes all differ.
    auto linear = [](unsigned byte) {
      const double v = byte / 255.0;
      return float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    };
    const aiColor4D colour(linear(t % 256), linear(t / 256 % 256), linear(t / 65536), 1);
    for (unsigned k = 0; k < 3; ++k) {
      mesh->mVertices[3 * t + k] = aiVector3D(x + (k == 1), 0, z + (k == 2));
      mesh->mNormals[3 * t + k] = aiVector3D(0, 1, 0);
      mesh->mColors[0][3 * t + k] = colour;
    }
    mesh->mFaces[t].mNumIndices = 3;
    mesh->mFaces[t].mIndices = new unsigned[3]{3 * t, 3 * t + 1, 3 * t + 2};
  }
  return mesh;
}

// What cannot be made is a warning, and the model is still written, without the texture.
TEST(MaterialImport, ATextureThatCannotBeMadeIsAWarning) {
  struct Row {
    const char* what;
    std::function<aiScene*()> scene;
    const char* warning;
  } rows[] = {
      {"an atlas over 4096x4096",
       [] {
         return scene_of({floor_quad(0, 0), floor_quad(3, 1)},
                         {picture_material("a", "*0"), picture_material("b", "*1")},
                         {make_picture(2100, 2100, 0), make_picture(2100, 2100, 1)});
       },
       "the atlas of 2 textures would be over 4096x4096: the model is written without texture"},
      {"more colours than a palette holds",
       [] {
         return scene_of({speckled(80000)}, {colour_material("c", {1, 1, 1, 1})});
       },
       "more than 65,536 distinct colours: no palette"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scratch dir;
    export_glb(row.scene(), dir.file("model.glb"));
    ToolRun run = run_import("--verbose " + quote(dir.file("model.glb")));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(row.warning), std::string::npos) << run.err << run.out;
    EXPECT_TRUE(Loaded(dir.file("model.iqm")).ok);
    EXPECT_FALSE(std::filesystem::exists(dir.file("model.dds")));
  }
}

}  // namespace
