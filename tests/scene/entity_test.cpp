// Entities: creation with bodies and hooks, the three lists, hooks, instances and motion.
#include <cmath>
#include <cstring>

#include "render/vram.h"
#include "scene_fixture.h"

namespace {

// Gives each test a fresh Lua state, so entities can be created by script and then checked from
// C++ through their raw pointers. A test usually evaluates a create call with entity(), reads the
// fields of the result or the lists in scene_entities, and runs more script on the same state,
// whose globals persist between run calls.
class EntityTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // The same state is also stored as the host's main state. The hook tests below expect
    // Script_This(), called inside it, to give back L.
    L = new_state();
    script_host.main_state = L;
  }
  // Runs `return <expression>` and gives the first result as a pointer.
  void* pointer(const std::string& expression) {
    // Assigning to one global keeps only the first result and drops the rest. A nil or other
    // non-userdata value comes back as a null pointer. The global goes on holding the value after
    // the pop, until the next call overwrites it.
    run(L, "__r = " + expression);
    lua_getglobal(L, "__r");
    void* p = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return p;
  }
  // The cast is unchecked, so the expression must give an entity handle.
  Entity* entity(const std::string& create_call) { return static_cast<Entity*>(pointer(create_call)); }
  // A record of the real instance table: the bindings take no other address as an instance.
  static VramInstance& table_instance() {
    // The table must have a record before At(0) is asked for it. The record is then reset, so a
    // test does not depend on what it held before.
    VramInstances_Resize(1);
    VramInstance* instance = VramInstance_At(0);
    *instance = VramInstance{};
    return *instance;
  }
  lua_State* L = nullptr;
};

TEST_F(EntityTest, CreateWithSevenArgumentsHasNoHookNoInstanceAndStillBody) {
  // Argument order is id, x, y, angle, move speed, turn rate, half size. The single half size 0.5
  // fills both axes, and the id 12.9 is cut to 12.
  Entity* e = entity("Entity_Create(12.9, 1, 2, 30, 4, 5, 0.5)");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id, 12);
  EXPECT_EQ(e->data, nullptr);
  EXPECT_EQ(e->path, nullptr);
  EXPECT_EQ(e->instance, nullptr);
  EXPECT_EQ(e->instance_scale, 1.0f);
  EXPECT_EQ(e->angle, 30.0f);
  EXPECT_EQ(e->move_speed, 4.0f);
  EXPECT_EQ(e->turn_rate, 5.0f);
  EXPECT_EQ(e->sensor_fov, 0.0f);
  EXPECT_EQ(e->sensor_range, 0.0f);
  EXPECT_EQ(e->body->position.x, 1.0f);
  EXPECT_EQ(e->body->position.y, 2.0f);
  EXPECT_EQ(e->body->half_size.x, 0.5f);
  EXPECT_EQ(e->body->half_size.y, 0.5f);
  EXPECT_EQ(e->body->displacement.x, 0.0f);
  EXPECT_EQ(e->body->displacement.y, 0.0f);
  EXPECT_EQ(e->body->owner, e);
  // Even without a script the entity gets a hook record, and that record is linked into the hook
  // list. The null state is what marks it as having nothing to call.
  ASSERT_NE(e->hook, nullptr);
  EXPECT_EQ(e->hook->state, nullptr);
  EXPECT_EQ(scene_entities.hook_head, e->hook);

  // Truncation toward zero, and ids beyond 32 bits stay defined.
  EXPECT_EQ(entity("Entity_Create(-3.7, 0, 0, 0, 0, 0, 1)")->id, -3);
  // 1e20 clamps to the largest 32-bit value; a plain C++ cast of an out-of-range double would be
  // undefined.
  EXPECT_EQ(entity("Entity_Create(1e20, 0, 0, 0, 0, 0, 1)")->id, INT32_MAX);
  // 0/0 is NaN in Lua. It compares false with both bounds, so clamping alone would not settle it;
  // the expected id is 0.
  EXPECT_EQ(entity("Entity_Create(0/0, 0, 0, 0, 0, 0, 1)")->id, 0);
}

// Entity, body and hook are linked separately, each list with its own head and tail, and new
// records go to the tail. The checks on the heads also need the lists to be empty when the test
// starts.
TEST_F(EntityTest, ThreeListsHoldTheEntitiesInCreationOrder) {
  Entity* a = entity("Entity_Create(1, 0, 0, 0, 0, 0, 1)");
  Entity* b = entity("Entity_Create(2, 0, 0, 0, 0, 0, 1)");
  Entity* c = entity("Entity_Create(3, 0, 0, 0, 0, 0, 1)");
  EXPECT_EQ(scene_entities.entity_head, a);
  EXPECT_EQ(scene_entities.entity_tail, c);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, c);
  EXPECT_EQ(c->previous, b);
  EXPECT_EQ(scene_entities.body_head, a->body);
  EXPECT_EQ(a->body->next, b->body);
  EXPECT_EQ(b->body->next, c->body);
  EXPECT_EQ(scene_entities.body_tail, c->body);
  EXPECT_EQ(scene_entities.hook_head, a->hook);
  EXPECT_EQ(a->hook->next, b->hook);
  EXPECT_EQ(b->hook->next, c->hook);
  EXPECT_EQ(scene_entities.hook_tail, c->hook);
}

TEST_F(EntityTest, HookStateAndName) {
  struct Case {
    const char* call;
    bool live_state;
    const char* name;
  };
  // The stored name keeps seven characters, so 'update_player' becomes 'update_' while 'tick' fits
  // whole. A missing or nil name gives an empty string but still keeps the state. Without a live
  // state the name is dropped too.
  const Case cases[] = {
      {"Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), 'update_player')", true, "update_"},
      {"Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), 'tick')", true, "tick"},
      {"Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This())", true, ""},
      {"Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), nil)", true, ""},
      {"Entity_Create(1, 0, 0, 0, 0, 0, 1, nil, 'tick')", false, ""},
      // A pointer that is not a live state (here an entity handle) gives no hook.
      {"Entity_Create(1, 0, 0, 0, 0, 0, 1, Entity_Create(2, 0, 0, 0, 0, 0, 1), 'tick')", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Entity* e = entity(c.call);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->hook->state, c.live_state ? L : nullptr);
    EXPECT_STREQ(e->hook->function_name, c.name);
    EXPECT_EQ(e->hook->entity, c.live_state ? e : nullptr);
  }
}

TEST_F(EntityTest, HookRunsTheFunctionNamedByTheFirstSevenCharacters) {
  // Only the shortened name exists as a global here; update_player is never defined, so the count
  // can reach 2 only if the lookup uses the cut name. The hook also passes the entity's own
  // handle, which compares equal to me.
  run(L,
      "calls = 0\n"
      "function update_(e) calls = calls + 1; seen = e end\n"
      "me = Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), 'update_player')");
  EntityHooks_Run();
  EntityHooks_Run();
  run(L, "assert(calls == 2 and seen == me)");
}

TEST_F(EntityTest, InstanceAndScaleArguments) {
  VramInstance& instance = table_instance();
  lua_pushlightuserdata(L, &instance);
  lua_setglobal(L, "inst");
  // The two nils hold the places of state and function name, which puts the instance tenth and the
  // scale eleventh.
  Entity* e = entity("Entity_Create(1, 3, 4, 0, 0, 0, 1, nil, nil, inst, 0.5)");
  EXPECT_EQ(e->instance, &instance);
  EXPECT_EQ(e->instance_scale, 0.5f);
  // Creation writes rotation and scale; the angle 0 turns the model's +x onto world +y.
  EXPECT_NEAR(instance.transform.m[0], 0.0f, 1e-6);
  // The model is turned by angle + 90 degrees, so with scale 0.5 element 1 is 0.5 * sin 90 = 0.5
  // and element 4 is its negative.
  EXPECT_NEAR(instance.transform.m[1], 0.5f, 1e-6);
  EXPECT_NEAR(instance.transform.m[4], -0.5f, 1e-6);
  EXPECT_NEAR(instance.transform.m[10], 0.5f, 1e-6);
  // The scale must not reach the last diagonal element, which stays 1.
  EXPECT_EQ(instance.transform.m[15], 1.0f);
  EXPECT_EQ(instance.transform.m[12], 0.0f);  // translation comes with the sync
  entity_sync_instances();
  EXPECT_EQ(instance.transform.m[12], 3.0f);
  EXPECT_EQ(instance.transform.m[13], 4.0f);
  EXPECT_EQ(instance.transform.m[14], 0.0f);

  // Ten arguments: the instance, and the scale stays 1.
  Entity* f = entity("Entity_Create(1, 0, 0, 0, 0, 0, 1, nil, nil, inst)");
  EXPECT_EQ(f->instance, &instance);
  EXPECT_EQ(f->instance_scale, 1.0f);
}

TEST_F(EntityTest, MotionBuildsScaleTimesRotation) {
  VramInstance instance{};
  // Move speed is 2 and turn rate 10; the motion figures at the end of this test rest on them.
  Entity* e = make_entity(0, 0, 1, 0, 2.0f, 10.0f);
  e->instance = &instance;
  struct Case {
    float scale;
    float diagonal;  // element 10 (no rotation about z reaches it)
  };
  const Case cases[] = {{1.0f, 1.0f}, {0.5f, 0.5f}, {2.0f, 2.0f}, {NAN, NAN}};
  for (const Case& c : cases) {
    e->instance_scale = c.scale;
    e->angle = 0;
    entity_apply_motion(e);
    // NaN equals nothing, itself included, so this case needs its own check. A NaN scale is
    // expected to pass through to the matrix.
    if (std::isnan(c.diagonal))
      EXPECT_TRUE(std::isnan(instance.transform.m[10]));
    else
      EXPECT_EQ(instance.transform.m[10], c.diagonal);
  }
  // Exactly 1.0 leaves the rotation's own values in 0 and 5.
  e->instance_scale = 1.0f;
  e->angle = 30.0f;
  entity_apply_motion(e);
  Quat q;
  const Vec3 up{0, 0, 1};
  // 120 is the entity's 30 degrees plus the model's quarter turn.
  quat_from_axis_angle(&up, &q, 120.0f);
  Mat4 r;
  quat_to_mat4(&q, &r);
  // Compared byte by byte, so at scale 1 even a zero with the other sign would fail.
  EXPECT_EQ(std::memcmp(&r, &instance.transform, sizeof r), 0);

  // Inputs turn first, then move along the new heading, scaled by the time scale.
  scene_time_scale = 0.5f;
  e->angle = 0;
  e->move_input = 1;
  e->turn_input = 18;  // 18 * 10 * 0.5 = 90 degrees
  entity_apply_motion(e);
  EXPECT_EQ(e->angle, 90.0f);
  EXPECT_NEAR(e->body->displacement.x, 0.0f, 1e-6);
  // Input 1 * speed 2 * time scale 0.5 gives a step of 1, along +y because the heading is already
  // 90. Moving before turning would give (1, 0) instead.
  EXPECT_NEAR(e->body->displacement.y, 1.0f, 1e-6);
}

TEST_F(EntityTest, AccessorsThroughScripts) {
  VramInstance& instance = table_instance();
  lua_pushlightuserdata(L, &instance);
  lua_setglobal(L, "inst");
  run(L,
      "e = Entity_Create(7, 1.5, -2, 0, 1, 1, 1)\n"
      "pos = Entity_Get_Position(e)\n"
      "assert(Entity_Get_ID(e) == 7)\n"
      "local x, y = Entity_Get_Position_EXT(e)\n"
      "assert(x == 1.5 and y == -2)\n"
      // No instance: a null handle, not nil.
      "local none = Entity_Get_Instance(e)\n"
      "assert(type(none) == 'userdata' and none ~= nil)\n"
      "assert(Entity_Get_Data(e) == Entity_Get_Instance(e))\n"
      "Entity_Set_Data(e, inst)\n"
      "assert(Entity_Get_Data(e) == inst)\n"
      "Entity_Set_VRAM_Instance(e, inst)\n"
      "assert(Entity_Get_Instance(e) == inst)\n"
      "Entity_Teleport(e, 5, 6)\n"
      "local x2, y2 = Entity_Get_Position_EXT(e)\n"
      "assert(x2 == 5 and y2 == 6)\n"
      "assert(V2Distance(pos, Entity_Get_Position(e)) == 0)\n");
  Entity* e = static_cast<Entity*>(pointer("e"));
  EXPECT_EQ(e->angle, 0.0f);  // Teleport with three arguments
  // The handle taken before the teleport is the address of the body's own position, not a copy,
  // which is why the script's last distance is 0.
  EXPECT_EQ(pointer("pos"), &e->body->position);
  // The position handle follows the body.
  e->body->displacement = Vec2{1, 0};
  // The displacement is added to the position only in this step: 5 + 1 = 6.
  scene_step_bodies();
  run(L, "local x, y = Entity_Get_Position_EXT(e); assert(x == 6 and y == 6)");
  EXPECT_EQ(static_cast<Vec2*>(pointer("pos"))->x, 6.0f);
}

TEST_F(EntityTest, ScaleAndHeadingReachTheInstanceOnlyAtTheNextMotion) {
  VramInstance& instance = table_instance();
  lua_pushlightuserdata(L, &instance);
  lua_setglobal(L, "inst");
  run(L,
      "e = Entity_Create(1, 0, 0, 0, 1, 1, 1, nil, nil, inst)\nEntity_Set_VRAM_Scale(e, "
      "2)\nEntity_Set_Direction(e, 90)");
  // Taken after both setters, so the comparison below shows that the sync leaves the rotation
  // alone, while element 10 still at 1 shows that the new scale has not been written yet.
  Mat4 before = instance.transform;
  entity_sync_instances();
  EXPECT_EQ(instance.transform.m[0], before.m[0]);
  EXPECT_EQ(instance.transform.m[10], 1.0f);
  // Zero inputs still rebuild the matrix, which is enough to bring in the new scale and heading.
  run(L, "Entity_Movement(e, 0, 0)");
  EXPECT_EQ(instance.transform.m[10], 2.0f);
  // 2 * cos 180 = -2.
  EXPECT_NEAR(instance.transform.m[0], -2.0f, 1e-6);  // 90 + 90 degrees about z
}

TEST_F(EntityTest, NullEntityHandleDoesNothingAndGivesNoResult) {
  const char* calls[] = {
      "Entity_Set_Direction(nil, 1)",
      "Entity_Get_Instance(nil)",
      "Entity_Set_VRAM_Instance(nil, nil)",
      "Entity_Set_VRAM_Scale(nil, 2)",
      "Entity_Teleport(nil, 1, 2, 3)",
      "Entity_Get_Position_EXT(nil)",
      "Entity_Get_Position(nil)",
      "Entity_Goto_EXT(nil, 1, 2)",
      "Entity_Goto(nil, nil)",
      "Entity_Movement(nil, 1, 1)",
      "Entity_Path_Set(nil, nil)",
      "Entity_Path_Clear(nil)",
      "Entity_Get_Path(nil)",
      "Entity_Path_Get_XY(nil)",
      "Entity_Get_ID(nil)",
      "Entity_Get_Data(nil)",
      "Entity_Set_Data(nil, nil)",
      "Entity_Set_Sensor(nil, 90, 10)",
      "Entity_Sensor_Check_Entity(nil, nil)",
      "Entity_Sensor_Update(nil)",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    // select('#') counts results, so a call that returned nil would count as 1 and fail. No result
    // and a nil result are different things here.
    run(L, std::string("assert(select('#', ") + call + ") == 0)");
  }
  // A null target or other entity is refused the same way.
  run(L,
      "local e = Entity_Create(1, 0, 0, 0, 1, 1, 1)\n"
      "assert(select('#', Entity_Goto(e, nil)) == 0)\n"
      "assert(select('#', Entity_Sensor_Check_Entity(e, nil)) == 0)");
}

}  // namespace
