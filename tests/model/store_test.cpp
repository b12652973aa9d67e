// The model store through the script functions on a real LuaJIT state.
#include "model/store.h"

#include <lua.hpp>

#include "model_fixture.h"

namespace {

class StoreTest : public ModelTest {
 protected:
  std::string model_path() {
    IqmFileDesc f;
    IqmMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.triangles = {0, 1, 2};
    f.meshes = {mesh};
    f.joints.resize(2);
    f.joints[1].parent = 0;
    return dir.write("tri.iqm", iqm_encode(f));
  }
};

}  // namespace

TEST_F(StoreTest, EachAddIsAnIndependentCompleteModel) {
  std::string path = model_path();
  run("a = Model_add('" + path + "'); b = Model_add('" + path + "')");
  Model* a = static_cast<Model*>(handle("a"));
  Model* b = static_cast<Model*>(handle("b"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_NE(a->positions, b->positions);
  EXPECT_EQ(model_list.count, 2u);
  EXPECT_TRUE(Model_From_Handle(a));
  EXPECT_FALSE(Model_From_Handle(reinterpret_cast<Model*>(&model_list)));
  // The handle is the address of the Model itself: its first field is the vertex count.
  run(R"(local ffi = require('ffi')
         n = ffi.cast('uint32_t*', a)[0]; t = ffi.cast('uint32_t*', a)[1]; j = ffi.cast('uint32_t*', a)[4])");
  lua_getglobal(L, "n");
  lua_getglobal(L, "t");
  lua_getglobal(L, "j");
  EXPECT_EQ(lua_tointeger(L, -3), 3);
  EXPECT_EQ(lua_tointeger(L, -2), 1);
  EXPECT_EQ(lua_tointeger(L, -1), 2);
  lua_pop(L, 3);
}

// Deleting releases the arrays but keeps each record, empty, so an instance that still
// points at one sees a model with nothing in it (and the sanitizers see no stale read).
TEST_F(StoreTest, DeleteEmptiesRecordsAndTheList) {
  std::string path = model_path();
  run("Model_delete_all()");  // empty store: nothing happens
  EXPECT_EQ(model_list.count, 0u);
  run("m = {}; for i = 1, 5 do m[i] = Model_add('" + path + "') end");
  EXPECT_EQ(model_list.count, 5u);
  run("first = m[1]");
  Model* first = static_cast<Model*>(handle("first"));
  ASSERT_NE(first, nullptr);
  run("Model_delete_Stack(3)");
  EXPECT_EQ(model_list.count, 0u);
  EXPECT_EQ(model_list.first, nullptr);
  EXPECT_EQ(first->vertex_count, 0u);
  EXPECT_EQ(first->index_count, 0u);
  EXPECT_EQ(first->joint_count, 0u);
  EXPECT_EQ(first->positions, nullptr);
  EXPECT_EQ(first->joints, nullptr);
  EXPECT_TRUE(Model_From_Handle(first));
  // The store stays usable.
  run("again = Model_add('" + path + "')");
  Model* again = static_cast<Model*>(handle("again"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->vertex_count, 3u);
  EXPECT_EQ(model_list.count, 1u);
  run("Model_delete_all()");
  EXPECT_EQ(again->positions, nullptr);
}

TEST_F(StoreTest, AnimationsAreKept) {
  IqmFileDesc f;
  f.poses.resize(2);
  f.poses[1].parent = 0;
  f.frame_count = 4;
  f.anims = {IqmAnimDesc{0, 4, 30, 0}};
  std::string path = dir.write("walk.iqm", iqm_encode(f));
  run("a = Animation_add('" + path + "'); b = Animation_add('" + path + "'); Model_delete_all()");
  Animation* a = static_cast<Animation*>(handle("a"));
  Animation* b = static_cast<Animation*>(handle("b"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(animation_list.count, 2u);
  EXPECT_EQ(a->pose_count, 2u);
  EXPECT_EQ(a->frame_count, 4u);
  EXPECT_EQ(a->anim_count, 1u);
  EXPECT_EQ(a->anims[0].num_frames, 4u);
  EXPECT_TRUE(Animation_From_Handle(a));
  EXPECT_FALSE(Animation_From_Handle(reinterpret_cast<Animation*>(&f)));
}
