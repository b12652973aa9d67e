// A clean scene for every test: no entities, no triggers, no script states, no walls,
// time scale 1.
#pragma once
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "nav/nav.h"
#include "scene/collision.h"
#include "scene/entity.h"
#include "scene/trigger.h"
#include "script/registry.h"
#include "script/script.h"

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }

  static void clean() { Stoat_Reset_All(); }

  // The walls are the test's own array, not a loaded map (the map's reset leaves it alone).
  void set_walls(const std::vector<WallEdge>& edges) {
    walls_ = edges;
    scene_map.wall_edges = walls_.empty() ? nullptr : walls_.data();
    scene_map.wall_edge_count = static_cast<int32_t>(walls_.size());
    ++scene_map.generation;
  }

  // A live state with every script function, as the host makes them.
  static lua_State* new_state() {
    lua_State* L = Script_State_New();
    Script_Register_API(L);
    return L;
  }
  static void run(lua_State* L, const std::string& code) {
    ASSERT_EQ(luaL_dostring(L, code.c_str()), 0) << lua_tostring(L, -1);
  }

  static Entity* make_entity(float x, float y, float size, float angle = 0, float speed = 0,
                             float turn_rate = 0) {
    EntitySpec desc{};
    desc.position = Vec2{x, y};
    desc.size = size;
    desc.angle = angle;
    desc.speed = speed;
    desc.turn_rate = turn_rate;
    desc.instance_scale = 1.0f;
    return entity_create(&desc);
  }

  std::vector<WallEdge> walls_;
};
