// Fixtures from fuzz_iqm findings.
#include <gtest/gtest.h>

#include <filesystem>

#include "iqm_writer.h"
#include "model/model.h"
#include "support/stoat_run.h"

namespace {

// Found by fuzz_iqm: a 160-byte file claiming 620 million frames of no poses kept the
// loader in its baking loop for seconds (four billion frames for much longer), though
// there is nothing to bake.
TEST(RegressIqm, FramesWithoutPosesBakeNothing) {
  IqmFileDesc file;
  IqmMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.triangles = {0, 1, 2};
  file.meshes.push_back(mesh);
  file.anims.push_back(IqmAnimDesc{0, 5, 30, 0});
  std::vector<uint8_t> bytes = iqm_encode(file);
  iqm_patch_u32(&bytes, 92, 0xFFFFFFFFu);  // num_frames
  iqm_patch_u32(&bytes, 96, 0);            // num_framechannels
  GameDir dir;
  std::string path = dir.file("frames.iqm").string();
  dir.write("frames.iqm", std::string(bytes.begin(), bytes.end()));

  ModelLoadRecord record{};
  ASSERT_EQ(iqm_load(&record, path.c_str()), 0);
  EXPECT_EQ(record.animation.frame_count, 0xFFFFFFFFu);
  EXPECT_EQ(record.animation.pose_count, 0u);
  EXPECT_EQ(record.animation.frames, nullptr);
  EXPECT_EQ(record.model.vertex_count, 3u);
  Model_Release_Arrays(&record.model);
  Animation_Release_Arrays(&record.animation);
}

}  // namespace
