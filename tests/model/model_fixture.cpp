// The model tests' fixture: scratch folders, a clean store and instance table, running Lua.
#include "model_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <random>

#include "model/playback.h"
#include "model/store.h"
#include "script/registry.h"

// Gives the model tests a scratch folder that lives as long as its object, a per-test Lua state
// over a fresh store, and hand-filled model records. SetUp prepares the store before the script
// functions are registered, and run and handle then work on that one Lua state. TearDown goes
// backwards: Lua first, then the instances, then the store. bind and bound_slot store bare
// pointers, so the arrays behind them must outlive the records.
ScratchDir::ScratchDir() {
  std::random_device rd;
  for (;;) {
    path = std::filesystem::temp_directory_path() /
           ("stoat-model-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    // False also when the folder already exists, so a name clash draws a new number and the
    // destructor removes only a folder made here.
    if (std::filesystem::create_directory(path, ec)) break;
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path, ec);
}

std::string ScratchDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::string full = (path / name).string();
  std::FILE* out = std::fopen(full.c_str(), "wb");
  if (out) {
    // An empty vector may have a null data(); skipping the write still leaves a file of zero
    // bytes.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  return full;
}

void reset_instances() {
  Render_Reset();
  Instance_Slots_Reset();
}

void ModelTest::SetUp() {
  ModelStore_Reset();
  ModelStore_Init();
  L = luaL_newstate();
  luaL_openlibs(L);
  Script_Register_API(L);
}

void ModelTest::TearDown() {
  lua_close(L);
  // Slots point at animations in the store, so they go before it.
  reset_instances();
  ModelStore_Reset();
}

void ModelTest::run(const std::string& code) {
  // A failed ASSERT returns from run only; the calling test goes on.
  ASSERT_EQ(luaL_dostring(L, code.c_str()), 0) << lua_tostring(L, -1);
}

void* ModelTest::handle(const char* global) {
  lua_getglobal(L, global);
  void* p = lua_touserdata(L, -1);
  lua_pop(L, 1);
  return p;
}

Quat axis_angle(float x, float y, float z, float degrees) {
  // Half the angle in radians: 90 degrees gives pi/4, so s and w are both about 0.7071.
  double half = degrees * M_PI / 360.0;
  float s = float(std::sin(half));
  return Quat{x * s, y * s, z * s, float(std::cos(half))};
}

PoseTransform pose(Vec3 translate, Quat rotate, int32_t parent) {
  PoseTransform p{};
  p.parent = parent;
  p.translate = translate;
  p.rotate = rotate;
  p.scale = Vec3{1, 1, 1};
  return p;
}

void SkinModel::bind(uint32_t poses_per_frame) {
  uint32_t vertices = uint32_t(positions.size());
  // Pushed after counting and before data() is taken, since growth may move the array. Three
  // vertices give 40 position bytes out of 48 held. A second bind would count the spare as a
  // vertex.
  positions.push_back(Vec3{0, 0, 0});  // the spare bytes
  model = Model{};
  model.vertex_count = vertices;
  model.position_bytes = 12 * vertices + 4;
  model.texcoord_bytes = 8 * vertices;
  model.joint_count = uint32_t(joints.size());
  texcoords.resize(vertices);
  model.triangle_count = uint32_t(indices.size() / 3);
  model.index_count = uint32_t(indices.size());
  model.indices = indices.data();
  model.texcoords = texcoords.data();
  model.positions = positions.data();
  model.blend_weights = weights.data();
  model.blend_indexes = indexes.data();
  model.joints = joints.data();
  animation = Animation{};
  animation.pose_count = poses_per_frame;
  // Without poses there is nothing to divide by, so the count is 0.
  animation.frame_count = poses_per_frame ? uint32_t(frames.size() / poses_per_frame) : 0;
  animation.anim_count = uint32_t(anims.size());
  animation.frames = frames.data();
  animation.anims = anims.data();
}

InstanceAnimation bound_slot(Animation* animation, uint8_t flags, float blend, PoseTransform* frame_poses,
                             PoseTransform* next_frame_poses) {
  InstanceAnimation slot{};
  slot.animation = animation;
  slot.flags = flags;
  slot.blend = blend;
  slot.speed = 1.0f;
  slot.frame_poses = frame_poses;
  slot.next_frame_poses = next_frame_poses;
  return slot;
}
