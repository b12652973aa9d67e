// The render tests' fixture: hand-made models, temporary folders and a clean GL renderer.
#include "render_fixture.h"

#include <GL/gl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "gl/gl.h"
#include "render/dds.h"
#include "render/shader.h"
#include "support/require_gl.h"

// Builds models in memory, writes scratch files and drives one GL renderer for the tests that
// derive from RenderGL. SetUp resets the renderer, then sets the program, matrix location,
// viewport and fixed state that draw_frame relies on. A test hands its models to keep(), fills
// buffers from them, calls draw_frame and then reads the back buffer with pixel(). TearDown resets
// the renderer while the models' arrays are still alive, and only then deletes them.
HandModel::HandModel(const std::vector<Vec3>& vertices, const std::vector<Vec2>& uvs,
                     const std::vector<uint32_t>& tris) {
  for (const Vec3& v : vertices) positions.insert(positions.end(), {v.x, v.y, v.z});
  positions.push_back(0.0f);  // spare 4 bytes
  for (const Vec2& t : uvs) texcoords.insert(texcoords.end(), {t.x, t.y});
  indices = tris;
  model.vertex_count = uint32_t(vertices.size());
  model.triangle_count = uint32_t(tris.size() / 3);
  // Matches the 13 floats of a quad: 4 * 12 + 4 = 52 bytes.
  model.position_bytes = model.vertex_count * 12 + 4;
  model.texcoord_bytes = model.vertex_count * 8;
  model.index_count = uint32_t(tris.size());
  // Taken after the last insertion, since growing a vector later would leave these pointers
  // dangling.
  model.positions = reinterpret_cast<Vec3*>(positions.data());
  model.texcoords = reinterpret_cast<Vec2*>(texcoords.data());
  model.indices = indices.data();
}

HandModel* quad_model(float x0, float y0, float x1, float y1, float z) {
  // The caller owns the result; keep() hands it to the fixture. Both triangles run clockwise seen
  // from +z and share the 0-2 diagonal.
  return new HandModel({{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x1, y0, z}}, {{0, 0}, {0, 1}, {1, 1}, {1, 0}},
                       {0, 1, 2, 0, 2, 3});
}

std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path = std::filesystem::temp_directory_path() /
           ("stoat-render-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    // True only when the folder was newly made, so a name already taken leads to another draw.
    if (std::filesystem::create_directory(path, ec)) break;
  }
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::string full = (path / name).string();
  EXPECT_TRUE(dds_write_file(full, bytes)) << full;
  return full;
}

void RenderGL::SetUp() {
  REQUIRE_GL_CONTEXT();
  Render_Reset();
  static unsigned shared_program = 0;
  // Built once per process and shared by the tests; a result of 0 is tried again at the next
  // SetUp.
  if (!shared_program) shared_program = Shader_Program_Create(DIFFUSE_VERTEX_SOURCE, DIFFUSE_FRAGMENT_SOURCE);
  program = shared_program;
  matrix_location = glGetUniformLocation(program, "Matrix");
  glViewport(0, 0, 640, 480);
  GL_Set_Fixed_State();
}

void RenderGL::TearDown() {
  Render_Reset();
  for (HandModel* model : models) delete model;
  models.clear();
}

void RenderGL::draw_frame(Pixel background, const Mat4* matrix) {
  Mat4 identity;
  mat4_identity(&identity);
  glClearColor(background.r / 255.0f, background.g / 255.0f, background.b / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glUseProgram(program);
  // Uploaded untransposed, so m is column-major and m[12] is the x translation.
  glUniformMatrix4fv(matrix_location, 1, GL_FALSE, (matrix ? matrix : &identity)->m);
  VramBuffers_Draw();
  glFinish();
}

Pixel RenderGL::pixel(int x, int y) {
  Pixel p{};
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
  return p;
}

unsigned RenderGL::load_texture(const std::vector<uint8_t>& dds_bytes, const std::string& name) {
  return DDS_Load(dir.write(name, dds_bytes).c_str(), GL_NEAREST, GL_NEAREST);
}

unsigned RenderGL::solid_texture(Rgba colour) {
  return load_texture(dds_solid(DxtFormat::DXT1, 8, 8, colour), "solid.dds");
}
