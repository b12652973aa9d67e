// A model's size and origin through stoat-import: the bounds --verbose prints after --scale,
// the hint towards a walking size, and --origin moving the mesh, the skeleton and every
// frame together, so that the skinned model in every pose is the kept one moved.
#include <assimp/Exporter.hpp>
#include <cmath>

#include "import_fixture.h"

using namespace import_test;

namespace {

// Each row exports the same skinned scene and imports it twice, once with at most the scale and
// once with the row's full options. The shift expected of the second model is worked out from the
// first one's vertex bounds, then looked for in the skinned vertices of three frames of each
// animation. The first import has its own output folder because the second writes the same file
// name beside the source.
struct Placement {
  const char* name;
  const char* options;
  const char* bounds;  // the --verbose line
  const char* hint;    // "" when none
  char origin;         // 'k', 'f' or 'c'
};

// GoogleTest finds this by argument type and prints the row's name instead of the struct's raw
// bytes.
void PrintTo(const Placement& p, std::ostream* out) { *out << p.name; }

class ModelPlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(ModelPlacement, BoundsAndOriginMoveEverythingTogether) {
  const Placement& test = GetParam();
  Scratch dir;
  {
    aiScene* scene = make_skinned_scene();
    Assimp::Exporter exporter;
    ASSERT_EQ(exporter.Export(scene, "glb2", dir.file("walker.glb")), aiReturn_SUCCESS);
    delete scene;
  }
  // Options that begin with --scale reach the reference import whole. A row such as "--scale 20
  // --origin feet" would move the reference too, so scale and origin belong in separate rows.
  const std::string scale = std::string(test.options).find("--scale") == 0 ? test.options : "";
  ASSERT_EQ(
      run_import("--fps 30 " + scale + " -o " + quote(dir.file("kept")) + " " + quote(dir.file("walker.glb")))
          .status,
      0);
  ToolRun run =
      run_import("--fps 30 --verbose " + std::string(test.options) + " " + quote(dir.file("walker.glb")));
  ASSERT_EQ(run.status, 0) << run.err;
  // The newlines on both sides force a whole-line match: "lowest z 1" cannot pass on "lowest z
  // 1.5".
  EXPECT_NE(run.out.find(std::string("\n  bounds ") + test.bounds + "\n"), std::string::npos) << run.out;
  if (*test.hint)
    EXPECT_NE(run.out.find(std::string("\n  hint: ") + test.hint + "\n"), std::string::npos) << run.out;
  else
    EXPECT_EQ(run.out.find("hint"), std::string::npos) << run.out;

  Loaded kept(dir.file("kept/walker.iqm")), moved(dir.file("walker.iqm"));
  ASSERT_TRUE(kept.ok && moved.ok);
  const Model &a = kept.record.model, &b = moved.record.model;
  ASSERT_EQ(a.vertex_count, b.vertex_count);
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  for (uint32_t v = 0; v < a.vertex_count; ++v) {
    const float p[3] = {a.positions[v].x, a.positions[v].y, a.positions[v].z};
    for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], double(p[i])), hi[i] = std::max(hi[i], double(p[i]));
  }
  double d[3] = {0, 0, 0};
  // For 'k' the shift stays zero and both imports must agree. With z from 1 to 2.65, 'c' gives
  // -3.65 / 2 = -1.825; 'f' then replaces z with -1 while x and y stay centred.
  if (test.origin != 'k')
    for (int i = 0; i < 3; ++i) d[i] = -(lo[i] + hi[i]) / 2;
  if (test.origin == 'f') d[2] = -lo[2];
  const double tolerance = 1e-4 * (hi[2] - lo[2]);
  Animation* anims[2] = {&kept.record.animation, &moved.record.animation};
  ASSERT_EQ(anims[0]->anim_count, anims[1]->anim_count);
  for (uint32_t anim = 0; anim < anims[0]->anim_count; ++anim) {
    const uint32_t frames = anims[0]->anims[anim].num_frames;
    for (uint32_t frame : {0u, frames / 2, frames - 1}) {
      double worst = 0;
      for (uint32_t v = 0; v < a.vertex_count; ++v) {
        const Vec3 p = skin(a, anims[0], anim, frame, v), q = skin(b, anims[1], anim, frame, v);
        worst = std::max(
            {worst, std::fabs(q.x - p.x - d[0]), std::fabs(q.y - p.y - d[1]), std::fabs(q.z - p.z - d[2])});
      }
      EXPECT_LT(worst, tolerance) << "animation " << anim << " frame " << frame;
    }
  }
}

// The hinted factor applies to the unscaled model: Giant is 1.65 * 20 = 33 tall and 20 * 2 / 33
// rounds to 1.21, as does Tiny's 0.05 * 2 / 0.0825.
INSTANTIATE_TEST_SUITE_P(
    Options, ModelPlacement,
    ::testing::Values(
        Placement{"Keep", "", "0.6 x 0.65 x 1.65 (width x depth x height), lowest z 1", "", 'k'},
        Placement{"Feet", "--origin feet", "0.6 x 0.65 x 1.65 (width x depth x height), lowest z 0", "", 'f'},
        Placement{"Center", "--origin center", "0.6 x 0.65 x 1.65 (width x depth x height), lowest z -0.825",
                  "", 'c'},
        Placement{"Giant", "--scale 20", "12 x 13 x 33 (width x depth x height), lowest z 20",
                  "33 units tall is far from a walking size; --scale 1.21 makes it 2 units tall", 'k'},
        Placement{"Tiny", "--scale 0.05", "0.03 x 0.0325 x 0.0825 (width x depth x height), lowest z 0.05",
                  "0.0825 units tall is far from a walking size; --scale 1.21 makes it 2 units tall", 'k'}),
    [](const ::testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

TEST(ModelPlacement, RefusesAnUnknownOrigin) {
  ToolRun run = run_import("--origin top x.glb");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--origin needs keep, feet or center"), std::string::npos) << run.err;
}

}  // namespace
