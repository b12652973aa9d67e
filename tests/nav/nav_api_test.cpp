// The map and path script functions on a real LuaJIT state with every global registered.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "nav/nav.h"
#include "nav_fixture.h"
#include "script/registry.h"
#include "script/script.h"

namespace {

// Runs Lua snippets that store results in globals, then reads those globals back and compares them
// with the C++ scene_map. SetUp must call the base fixture first, because writing the floor needs
// its folder. Node numbers follow the order of the triangles in the file, so node(1) is the far
// triangle and node(2) ends the strip. The pieces of a snippet join without a space, so each must
// end in a token such as ')'.
struct NavApi : NavTest {
  ScriptState* L = nullptr;
  void SetUp() override {
    NavTest::SetUp();
    ScriptHost_Reset();
    L = Script_State_New();
    ASSERT_NE(L, nullptr);
    Script_Register_API(L);
    // The strip 0 - 3 - 2 of the unit square cells (0,0) and (1,0), plus a far triangle.
    const std::string map = write_floor(
        {tri(0, 0, 1, 0, 0, 1), tri(9, 9, 10, 9, 9, 10), tri(1, 0, 2, 0, 1, 1), tri(1, 0, 1, 1, 0, 1)});
    lua_pushstring(L, map.c_str());
    lua_setglobal(L, "map");
    lua_pushstring(L, (dir / "missing.stl").c_str());
    lua_setglobal(L, "missing");
  }
  void TearDown() override {
    ScriptHost_Reset();
    NavTest::TearDown();
  }
  // ASSERT_EQ returns from this helper only; after a script error the calling test records a
  // failure but carries on.
  void run(const char* code) { ASSERT_EQ(luaL_dostring(L, code), 0) << lua_tostring(L, -1); }
  // Gives null for nil as well as for a null userdata; type() tells the two apart.
  void* handle(const char* global) {
    lua_getglobal(L, global);
    void* p = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return p;
  }
  std::string type(const char* global) {
    lua_getglobal(L, global);
    std::string t = lua_typename(L, lua_type(L, -1));
    lua_pop(L, 1);
    return t;
  }
  double number(const char* global) {
    lua_getglobal(L, global);
    const double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  }
};

TEST_F(NavApi, SceneSetMapReportsSuccessAndFailure) {
  run("ok = Scene_Set_Map(map) bad = Scene_Set_Map(missing) none = Scene_Set_Map()");
  EXPECT_EQ(number("ok"), 1);
  EXPECT_EQ(number("bad"), 0);
  EXPECT_EQ(number("none"), 0);
  // The failed calls ran after the good one, so four triangles also show that the first map was
  // kept.
  EXPECT_EQ(scene_map.triangle_count, 4);
}

TEST_F(NavApi, FindNodeByNumbersAndByHandle) {
  run("Scene_Set_Map(map)"
      "a = Scene_Find_Node_EXT(0.25, 0.25) off = Scene_Find_Node_EXT(5, 5)"
      "b = Scene_Find_Node(a) none = Scene_Find_Node(nil)");
  EXPECT_EQ(handle("a"), node(0));
  // The handle is read as a point: node 0's centroid (1/3, 1/3), which lies in triangle 0 again.
  EXPECT_EQ(handle("b"), node(0));  // a node handle doubles as a position handle
  EXPECT_EQ(type("off"), "userdata");
  EXPECT_EQ(handle("off"), nullptr);
  EXPECT_EQ(type("none"), "nil");
}

TEST_F(NavApi, PathFindEndFollowsTheArgumentCount) {
  run("Scene_Set_Map(map)"
      "a = Scene_Find_Node_EXT(0.25, 0.25) g = Scene_Find_Node_EXT(1.75, 0.25)"
      "p3 = Path_Find(a, g, 0)"
      "p4 = Path_Find(a, g, 0, a)"
      "p4nil = Path_Find(a, g, 0, nil)"
      "p5 = Path_Find(a, g, 0, 5, 7)");
  // The query (1.75, 0.25) lies on the slanted edge of triangle 2, where x + y = 2, and an edge
  // counts as part of the triangle.
  NavNode* goal = node(2);
  Path* p3 = static_cast<Path*>(handle("p3"));
  ASSERT_NE(p3, nullptr);
  EXPECT_EQ(p3->end.x, goal->centroid.x);
  EXPECT_EQ(p3->end.y, goal->centroid.y);
  int points = 0;
  for (PathPoint* p = p3->head; p; p = p->next) ++points;
  EXPECT_EQ(points, 3);
  EXPECT_EQ(p3->tail->point, &goal->centroid);
  Path* p4 = static_cast<Path*>(handle("p4"));
  EXPECT_EQ(p4->end.x, node(0)->centroid.x);  // the point the fourth handle holds
  EXPECT_EQ(p4->end.y, node(0)->centroid.y);
  Path* p4nil = static_cast<Path*>(handle("p4nil"));
  // An explicit nil as fourth argument acts like a missing one: the end falls back to the goal's
  // centroid.
  EXPECT_EQ(p4nil->end.x, goal->centroid.x);
  Path* p5 = static_cast<Path*>(handle("p5"));
  EXPECT_EQ(p5->end.x, 5.0f);
  EXPECT_EQ(p5->end.y, 7.0f);
  EXPECT_EQ(p5->tail->point, &goal->centroid);  // the points stay centroids
  run("Path_Destroy(p3) Path_Destroy(p4) Path_Destroy(p4nil) Path_Destroy(p5)");
}

TEST_F(NavApi, NoPathIsNil) {
  // The point (9.2, 9.2) is inside triangle 1, which shares no edge with the strip, while (50, 50)
  // is on no triangle and gives a null node.
  run("Scene_Set_Map(map)"
      "a = Scene_Find_Node_EXT(0.25, 0.25) far = Scene_Find_Node_EXT(9.2, 9.2)"
      "off = Scene_Find_Node_EXT(50, 50)"
      "unreachable = Path_Find(a, far, 0) from_off = Path_Find(off, a, 0) to_off = Path_Find(a, off, 0, 1, 2)"
      "none = Path_Find()"
      "Path_Destroy(nil) Path_Destroy()");
  EXPECT_NE(handle("far"), nullptr);
  EXPECT_EQ(type("unreachable"), "nil");
  EXPECT_EQ(type("from_off"), "nil");
  EXPECT_EQ(type("to_off"), "nil");
  EXPECT_EQ(type("none"), "nil");
}

}  // namespace
