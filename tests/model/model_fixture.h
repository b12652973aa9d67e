// Shared pieces of the model tests: scratch files, stdout capture, a Lua state with the
// script functions, and skinned models built by hand.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "iqm_writer.h"
#include "model/model.h"
#include "render/vram.h"
#include "support/stdout_capture.h"

struct lua_State;

// A scratch folder removed with the object.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir();
  ~ScratchDir();
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
};

// A fresh model store, render tables and Lua state with every script function.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs a chunk; fails the test on a Lua error.
  void run(const std::string& code);
  // The global's light userdata (null for nil).
  void* handle(const char* global);
  ScratchDir dir;
  lua_State* L = nullptr;
};

// Wipes the render tables and frees every slot array (the tables' reset does not know
// about them).
void reset_instances();

// A unit quaternion turning `degrees` about a unit axis.
Quat axis_angle(float x, float y, float z, float degrees);

// A pose or joint with the given translation and rotation, scale 1.
PoseTransform pose(Vec3 translate, Quat rotate = Quat{0, 0, 0, 1}, int32_t parent = -1);

// A Model and an Animation over arrays owned by the test. Positions keep the 4 spare
// bytes a loaded model has.
struct SkinModel {
  std::vector<Vec3> positions;  // vertex_count + 1 entries (spare)
  std::vector<uint8_t> weights, indexes;
  std::vector<Vec2> texcoords;    // zeros when left empty
  std::vector<uint32_t> indices;  // three per triangle
  std::vector<PoseTransform> joints;
  std::vector<PoseTransform> frames;  // frame f, pose p at f * poses + p
  std::vector<IqmAnim> anims;
  Model model{};
  Animation animation{};
  // Points the records at the vectors; call after filling them.
  void bind(uint32_t poses_per_frame);
};

// A looping, interpolated slot bound to entry 0 with the given poses selected.
InstanceAnimation bound_slot(Animation* animation, uint8_t flags, float blend, PoseTransform* frame_poses,
                             PoseTransform* next_frame_poses);
