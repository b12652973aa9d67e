// Trigger lines: firing on crossing, order and data, names, and scene script changes.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "scene_fixture.h"

namespace {

// Drives trigger lines and sensor checks through real Lua states. A trigger test adds lines,
// places one entity with a fixed displacement and steps the bodies; a crossing calls the named
// function in the scene script, which appends to a Lua string that log() hands back and empties.
// An expectation therefore covers just the calls since the previous log(). The sensor tests at the
// end use the plain scene fixture and ask about pairs of entities, directly or through the script
// functions.
class TriggerTest : public SceneTest {
 protected:
  // The base set-up goes first because it resets the script host, whose scene script is then
  // filled in here.
  void SetUp() override {
    SceneTest::SetUp();
    scene = new_state();
    script_host.scene_script = scene;
    // Lua compares light userdata by address, so this global equals a null data pointer but not
    // nil. That lets the logger tell a null pointer from a missing argument.
    lua_pushlightuserdata(scene, nullptr);
    lua_setglobal(scene, "NULL");
    // Every call is logged as "<function>:<entity id>:<data>;".
    run(scene,
        "log = ''\n"
        "local function logger(name) return function(e, data)\n"
        "  log = log .. name .. ':' .. Entity_Get_ID(e) .. ':' .. (data == NULL and 'null' or (data == DATA "
        "and 'data' or 'other')) .. ';'\n"
        "end end\n"
        "for _, name in ipairs({'cross', 'second', 'trigger', 'tricky'}) do _G[name] = logger(name) end\n");
  }
  // The text is copied before the pop, since Lua may collect the string once it is off the stack.
  // It reads the fixture's own state, not the host's scene script, so it still works after a test
  // has cleared or replaced that one.
  std::string log() {
    lua_getglobal(scene, "log");
    std::string text = lua_tostring(scene, -1);
    lua_pop(scene, 1);
    run(scene, "log = ''");
    return text;
  }
  Trigger* add(Vec2 a, Vec2 b, const char* name, void* data = nullptr) {
    return trigger_add(&a, &b, name, data);
  }
  // One entity with id 1 that moves by `step` each frame.
  Entity* mover(Vec2 from, Vec2 step) {
    Entity* e = make_entity(from.x, from.y, 0.1f);
    e->id = 1;
    // The displacement is set once and stays in force: with 0.5 from x = -0.5, three steps visit
    // 0, 0.5 and 1.
    e->body->displacement = step;
    return e;
  }
  lua_State* scene = nullptr;
};

// The first step goes from -0.5 to 0.5 and crosses x = 0. The second goes from 0.5 to 1.5, wholly
// past the line, so it must add nothing to the log.
TEST_F(TriggerTest, CrossingFiresOnceAndPastTheLineNoMore) {
  add({0, -1}, {0, 1}, "cross");
  mover({-0.5f, 0}, {1, 0});
  scene_step_bodies();
  EXPECT_EQ(log(), "cross:1:null;");
  scene_step_bodies();
  EXPECT_EQ(log(), "");
}

// Touching counts at both ends of a movement: -0.5 to 0 fires on arrival, 0 to 0.5 fires again on
// departure, and 0.5 to 1 does not touch the line.
TEST_F(TriggerTest, EndingOnTheLineFiresAndLeavingItFiresAgain) {
  add({0, -1}, {0, 1}, "cross");
  mover({-0.5f, 0}, {0.5f, 0});
  scene_step_bodies();
  EXPECT_EQ(log(), "cross:1:null;");
  scene_step_bodies();
  EXPECT_EQ(log(), "cross:1:null;");
  scene_step_bodies();
  EXPECT_EQ(log(), "");
}

// The entity stands exactly on the line in both halves, so touching it is not enough: the movement
// needs a part across the line.
TEST_F(TriggerTest, StillOrParallelMovementNeverFires) {
  add({0, -1}, {0, 1}, "cross");
  Entity* e = mover({0, 0}, {0, 0});
  scene_step_bodies();
  EXPECT_EQ(log(), "");
  e->body->displacement = Vec2{0, 0.5f};  // along the line
  scene_step_bodies();
  EXPECT_EQ(log(), "");
}

TEST_F(TriggerTest, TriggersFireInCreationOrderWithTheirData) {
  static int marker;
  lua_pushlightuserdata(scene, &marker);
  lua_setglobal(scene, "DATA");
  // The line at x = 1 is created first but reached last on the way from -0.5 to 1.5. Its call must
  // still come first, which shows that distance along the path does not decide the order.
  add({1, -1}, {1, 1}, "second");
  add({0, -1}, {0, 1}, "cross", &marker);
  mover({-0.5f, 0}, {2, 0});
  scene_step_bodies();
  EXPECT_EQ(log(), "second:1:null;cross:1:data;");
}

TEST_F(TriggerTest, NamesKeepSevenCharacters) {
  Trigger* t = add({0, -1}, {0, 1}, "trickyname");
  EXPECT_STREQ(t->function_name, "trickyn");
  Trigger* u = add({0, -1}, {0, 1}, nullptr);
  EXPECT_STREQ(u->function_name, "");
  // The set-up also defines a function named tricky, so a name cut to six characters would log a
  // different text. The nameless trigger is crossed in the same step and must add nothing.
  run(scene, "function trickyn(e) log = log .. 'seven;' end");
  mover({-0.5f, 0}, {1, 0});
  scene_step_bodies();
  EXPECT_EQ(log(), "seven;");
}

TEST_F(TriggerTest, NoSceneScriptNoCalls) {
  add({0, -1}, {0, 1}, "cross");
  script_host.scene_script = nullptr;
  mover({-0.5f, 0}, {1, 0});
  scene_step_bodies();
  EXPECT_EQ(log(), "");
}

TEST_F(TriggerTest, ScriptAddsTriggersAndFailingFunctionsLeaveTheStackClean) {
  run(scene,
      "t = Scene_Trigger_add(0, -1, 0, 1, 'broken', Script_This())\n"
      "assert(type(t) == 'userdata')\n"
      "Scene_Trigger_add(0, -1, 0, 1)\n"  // no name: finds no function
      "Scene_Trigger_add(0, -1, 0, 1, 'missing')\n"
      "function broken() error('boom') end\n");
  ASSERT_NE(trigger_list.head, nullptr);
  // Script_This() passed as data arrives as the address of the calling state.
  EXPECT_EQ(trigger_list.head->data, scene);
  EXPECT_STREQ(trigger_list.head->next->function_name, "");
  mover({-0.5f, 0}, {1, 0});
  int top = lua_gettop(scene);
  testing::internal::CaptureStderr();
  // Each frame crosses the lines once, from -0.5 to 0.5, then moves on to 1.5 before the position
  // is put back. Three rounds of failing and missing functions would make a leaked stack slot add
  // up.
  for (int frame = 0; frame < 3; ++frame) {
    scene_step_bodies();
    scene_step_bodies();
    static_cast<Entity*>(scene_entities.entity_head)->body->position.x = -0.5f;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lua_gettop(scene), top);
  EXPECT_NE(err.find("boom"), std::string::npos);
}

TEST_F(TriggerTest, TriggerFunctionsMayMoveEntitiesAndReplaceTheSceneScript) {
  std::filesystem::path file = std::filesystem::temp_directory_path() / "stoat_scene_trigger_next.lua";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the script loads it.
  std::ofstream(file) << "loaded = true\n";
  // The first trigger teleports the entity and loads a new scene script, which empties
  // the list under the walk: the second trigger of the old list must not run.
  run(scene,
      "function first(e) log = log .. 'first;'; Entity_Teleport(e, 10, 0)\n"
      "  Scene_Set_Script_File('" +
          file.string() +
          "') end\n"
          "function later() log = log .. 'later;' end\n");
  // Both lines lie on the path from -0.5 to 0.5, so the second would be due in this same step if
  // the walk went on.
  add({0, -1}, {0, 1}, "first");
  add({0.2f, -1}, {0.2f, 1}, "later");
  Entity* e = mover({-0.5f, 0}, {1, 0});
  scene_step_bodies();
  EXPECT_EQ(log(), "first;");
  EXPECT_EQ(trigger_list.head, nullptr);
  EXPECT_NE(script_host.scene_script, scene);
  // The commit adds the displacement to the position the function left.
  EXPECT_EQ(e->body->position.x, 11.0f);
  std::filesystem::remove(file);
}

using SensorTest = SceneTest;

TEST_F(SensorTest, ConeAndReach) {
  Entity* eye = make_entity(0, 0, 0.5f);
  eye->sensor_fov = 90;
  eye->sensor_range = 10;
  // A field of view of 90 reaches 45 degrees to either side of the heading, which is 0 here.
  struct Case {
    Vec2 at;
    bool seen;
  };
  const Case cases[] = {
      {{5, 4}, true},       // bearing 38.7, distance 6.4
      {{4, 5}, false},      // bearing 51.3
      {{10, 0}, true},      // reach inclusive
      {{10.1f, 0}, false},  // beyond reach
      {{-3, 0}, false},     // behind
      {{5, -3}, true},      // on the clockwise side
  };
  for (const Case& c : cases) {
    Entity* other = make_entity(c.at.x, c.at.y, 0.5f);
    EXPECT_EQ(sensor_sees(eye, other), c.seen) << c.at.x << "," << c.at.y;
  }

  // 360 degrees sees everything in reach, and so does a heading grown to 720.
  Entity* behind = make_entity(-3, 0, 0.5f);
  eye->sensor_fov = 360;
  EXPECT_TRUE(sensor_sees(eye, behind));
  eye->sensor_fov = 10;
  // The entity behind is at bearing 180, far outside a 10 degree cone, yet a heading of 720 is
  // expected to see it: the heading is not wrapped to 0 first.
  eye->angle = 720;
  EXPECT_TRUE(sensor_sees(eye, behind));
  eye->angle = NAN;
  EXPECT_FALSE(sensor_sees(eye, behind));
  eye->angle = 0;
  eye->sensor_range = NAN;
  EXPECT_FALSE(sensor_sees(eye, behind));
}

TEST_F(SensorTest, UpdateLooksAtEveryOtherEntity) {
  lua_State* L = new_state();
  // With a range of 5, b at distance 8 is too far and c at distance 4 is near enough. Narrowing
  // the cone to 90 leaves bearings -45 to 45, so c drops out as well.
  run(L,
      "a = Entity_Create(1, 0, 0, 0, 0, 0, 0.5)\n"
      "Entity_Set_Sensor(a, 360, 5)\n"
      "assert(Entity_Sensor_Update(a) == false)\n"  // alone, whatever its heading
      "b = Entity_Create(2, 0, 8, 0, 0, 0, 0.5)\n"
      "assert(Entity_Sensor_Update(a) == false)\n"
      "c = Entity_Create(3, 0, -4, 0, 0, 0, 0.5)\n"
      "assert(Entity_Sensor_Update(a) == true)\n"
      "assert(Entity_Sensor_Check_Entity(a, c) == true)\n"
      "assert(Entity_Sensor_Check_Entity(a, b) == false)\n"
      "Entity_Set_Sensor(a, 90, 5)\n"  // facing +x now: c is at -90
      "assert(Entity_Sensor_Update(a) == false)\n");
  // The entity created first is still the head of the list after two more were added.
  Entity* a = scene_entities.entity_head;
  EXPECT_EQ(a->sensor_fov, 90.0f);
  EXPECT_EQ(a->sensor_range, 5.0f);
}

}  // namespace
