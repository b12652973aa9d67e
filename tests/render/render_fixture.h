// Shared pieces of the renderer tests: a GL fixture with the diffuse program, models
// built by hand, DDS fixtures on disk, pixel read-back and stdout capture.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dds_writer.h"
#include "model/model.h"
#include "render/vram.h"
#include "support/stdout_capture.h"

// A Model record over arrays owned by the test. The position array keeps the 4 spare
// bytes a loaded model has after its last element.
struct HandModel {
  std::vector<float> positions;
  std::vector<float> texcoords;
  std::vector<uint32_t> indices;
  Model model{};
  HandModel(const std::vector<Vec3>& vertices, const std::vector<Vec2>& uvs,
            const std::vector<uint32_t>& tris);
  HandModel(const HandModel&) = delete;
};

// A quad from (x0, y0) to (x1, y1) at height z, wound so that it survives the runtime's
// front-face culling when seen from +z (or through the identity matrix). UV (0, 0) sits
// at (x0, y0) and (1, 1) at (x1, y1).
HandModel* quad_model(float x0, float y0, float x1, float y1, float z = 0.0f);

struct Pixel {
  uint8_t r, g, b, a;
  bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Pixel& p);

// A scratch folder removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
};

class RenderGL : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Clears to `background`, draws every buffer through `matrix` (identity when null)
  // and waits for the result in the back buffer.
  void draw_frame(Pixel background, const Mat4* matrix = nullptr);
  // Reads one pixel of the back buffer, window coordinates from the bottom left.
  Pixel pixel(int x, int y);
  // Loads a DDS file written into the scratch folder.
  unsigned load_texture(const std::vector<uint8_t>& dds_bytes, const std::string& name = "t.dds");
  // A solid-colour 8x8 DXT1 texture.
  unsigned solid_texture(Rgba colour);
  TempDir dir;
  unsigned program = 0;
  int matrix_location = -1;
  std::vector<HandModel*> models;
  HandModel* keep(HandModel* model) {
    models.push_back(model);
    return model;
  }
};
