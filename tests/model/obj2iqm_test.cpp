// The obj2iqm tool, run as a program on an OBJ written here and loaded back.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "model_fixture.h"

namespace {

std::string tool() { return std::string(STOAT_TOOLS_DIR) + "/obj2iqm"; }

int run_tool(const std::string& args, std::string* output) {
  std::FILE* pipe = popen((tool() + " " + args + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char chunk[512];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, got);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Obj2Iqm, ConvertsAQuadIntoAStaticModel) {
  ASSERT_TRUE(std::filesystem::exists(tool())) << "build the obj2iqm target first";
  ScratchDir dir;
  // A quad as one polygon with relative indices, and a triangle reusing two corners.
  std::ofstream(dir.path / "quad.obj") << "# quad\no quad\n"
                                          "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                          "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
                                          "f -4/-4/1 -3/-3/1 -2/-2/1 -1/-1/1\n"
                                          "f 1/1/1 3/3/1 4/4\n";
  std::string in = (dir.path / "quad.obj").string(), out = (dir.path / "quad.iqm").string();
  std::string output;
  ASSERT_EQ(run_tool(in + " " + out, &output), 0) << output;
  ModelLoadRecord record{};
  ASSERT_EQ(iqm_load(&record, out.c_str()), 0);
  const Model& m = record.model;
  EXPECT_EQ(m.vertex_count, 5u);  // 4/4 without a normal is a corner of its own
  EXPECT_EQ(m.triangle_count, 3u);
  EXPECT_EQ(m.joint_count, 0u);
  const uint32_t want[9] = {0, 2, 1, 0, 3, 2, 0, 4, 2};  // reversed, to face the viewer
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.indices[i], want[i]);
  EXPECT_EQ(m.positions[2].x, 1.0f);
  EXPECT_EQ(m.positions[2].y, 1.0f);
  EXPECT_EQ(m.texcoords[0].y, 1.0f);  // v counted from the top
  EXPECT_EQ(m.texcoords[2].y, 0.0f);
  EXPECT_EQ(m.normals[0].z, 1.0f);
  EXPECT_EQ(m.normals[4].z, 0.0f);
  for (uint32_t i = 0; i < 4 * m.vertex_count; ++i) EXPECT_EQ(m.blend_weights[i], 0);
  Model_Release_Arrays(&record.model);
  Animation_Release_Arrays(&record.animation);

  output.clear();
  EXPECT_EQ(run_tool("--help", &output), 0);
  EXPECT_NE(output.find("usage: obj2iqm"), std::string::npos);
  std::ofstream(dir.path / "bad.obj") << "v 0 0 0\nf 1 2 3\n";
  output.clear();
  EXPECT_EQ(run_tool((dir.path / "bad.obj").string() + " " + out, &output), 1);
  EXPECT_NE(output.find("bad face corner"), std::string::npos) << output;
  output.clear();
  EXPECT_EQ(run_tool(in, &output), 2);
}
