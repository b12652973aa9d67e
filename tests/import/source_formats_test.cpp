// The source formats stoat-import takes: files of bones and motion only (BVH, .md5anim)
// as animation sets, an extension the asset table does not list asked of assimp, and the
// list --formats prints, which the asset docs must show.
#include <assimp/Exporter.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "asset_kinds.h"
#include "import_fixture.h"

using namespace import_test;

namespace {

struct MotionFile {
  const char* name;
  const char* text;
  uint32_t joints, frames;
  float rate;
};

void PrintTo(const MotionFile& f, std::ostream* out) { *out << f.name; }

class MotionOnly : public ::testing::TestWithParam<MotionFile> {};

TEST_P(MotionOnly, BecomesAnAnimationSet) {
  const MotionFile& file = GetParam();
  Scratch dir;
  std::ofstream(dir.file(file.name)) << file.text;
  ToolRun run = run_import(quote(dir.file(file.name)));
  ASSERT_EQ(run.status, 0) << run.err;
  Loaded loaded((dir.path / std::filesystem::path(file.name).replace_extension(".iqm")).string());
  ASSERT_TRUE(loaded.ok);
  // No stick figure of the skeleton: poses and frames only.
  EXPECT_EQ(loaded.record.model.vertex_count, 0u);
  EXPECT_EQ(loaded.record.animation.pose_count, file.joints);
  ASSERT_EQ(loaded.record.animation.anim_count, 1u);
  EXPECT_EQ(loaded.record.animation.anims[0].num_frames, file.frames);
  EXPECT_FLOAT_EQ(loaded.record.animation.anims[0].framerate, file.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MotionOnly,
    ::testing::Values(
        MotionFile{"walk.bvh",
                   "HIERARCHY\nROOT Hips\n{\n OFFSET 0 0 0\n CHANNELS 6 Xposition Yposition "
                   "Zposition Zrotation Xrotation Yrotation\n JOINT Chest\n {\n  OFFSET 0 5 0\n"
                   "  CHANNELS 3 Zrotation Xrotation Yrotation\n  End Site\n  {\n   OFFSET 0 3 0\n"
                   "  }\n }\n}\nMOTION\nFrames: 3\nFrame Time: 0.0333333\n"
                   "0 10 0 0 0 0 0 0 0\n0 10 0 0 0 0 45 0 0\n0 10 0 0 0 0 90 0 0\n",
                   2, 3, 30},
        MotionFile{"wave.md5anim",
                   "MD5Version 10\ncommandline \"\"\n\nnumFrames 2\nnumJoints 2\nframeRate 24\n"
                   "numAnimatedComponents 1\n\nhierarchy {\n\t\"root\"\t-1 0 0\n\t\"arm\"\t0 8 0\n}\n\n"
                   "bounds {\n\t( -1 -1 -1 ) ( 1 1 1 )\n\t( -1 -1 -1 ) ( 1 1 1 )\n}\n\n"
                   "baseframe {\n\t( 0 0 0 ) ( 0 0 0 )\n\t( 0 0 2 ) ( 0 0 0 )\n}\n\n"
                   "frame 0 {\n\t0\n}\n\nframe 1 {\n\t0.3\n}\n",
                   2, 2, 24}),
    [](const ::testing::TestParamInfo<MotionFile>& info) {
      return std::filesystem::path(info.param.name).extension().string().substr(1);
    });

// Assimp's own binary format is in no row of the table: named on the command line it is
// asked of assimp and converts; in a folder it is left alone, like any unlisted file.
TEST(SourceFormats, AnExtensionAssimpReadsConvertsWhenNamed) {
  Scratch dir;
  aiScene* scene = make_skinned_scene();
  Assimp::Exporter exporter;
  ASSERT_EQ(exporter.Export(scene, "assbin", dir.file("walker.assbin")), aiReturn_SUCCESS);
  delete scene;
  ASSERT_EQ(asset_kind_converted("walker.assbin", false), nullptr);
  ToolRun run = run_import(quote(dir.path.string()));
  EXPECT_EQ(run.out, "stoat-import: 0 converted, 1 skipped, 0 failed\n");
  run = run_import(quote(dir.file("walker.assbin")));
  ASSERT_EQ(run.status, 0) << run.err;
  Loaded loaded(dir.file("walker.iqm"));
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.record.model.joint_count, 4u);
  EXPECT_EQ(loaded.record.animation.anim_count, 2u);

  std::ofstream(dir.file("notes.txt")) << "not a model";
  run = run_import(quote(dir.file("notes.txt")));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("notes.txt: unknown extension"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--formats lists them all"), std::string::npos) << run.err;
}

// Every extension of every kind, as --formats prints them from the table and the installed
// assimp, is named in the asset docs.
TEST(SourceFormats, TheDocsListEveryFormat) {
  ToolRun run = run_import("--formats");
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(std::string(STOAT_SOURCE_DIR) + "/docs/assets.md");
  std::stringstream docs;
  docs << in.rdbuf();
  size_t kinds = 0;
  for (const AssetKind& kind : asset_kinds()) {
    if (!kind.convert) continue;
    ++kinds;
    EXPECT_NE(run.out.find(std::string(kind.name) + "s (" + kind.loads + ", through " + kind.reader + "):"),
              std::string::npos)
        << run.out;
    for (const std::string& ext : asset_kind_sources(kind)) {
      EXPECT_NE(run.out.find(" " + ext), std::string::npos) << ext;
      EXPECT_NE(docs.str().find("`" + ext + "`"), std::string::npos) << ext << " is not in docs/assets.md";
    }
  }
  EXPECT_EQ(size_t(std::count(run.out.begin(), run.out.end(), '\n')), kinds);
}

}  // namespace
