// The render script functions through a real LuaJIT state with every global registered.
#include <GL/gl.h>

#include <lua.hpp>

#include "model/store.h"
#include "render/camera.h"
#include "render_fixture.h"
#include "scene/entity.h"
#include "script/registry.h"

// Runs Lua snippets against the registered script functions and checks what they leave in the C
// side tables, the camera globals and the drawn pixels. SetUp builds a Lua state on top of the GL
// fixture and publishes one quad as the global `model`; a test adds further globals with the set_
// helpers. Results come back through global_pointer or by reading the tables directly. A failed
// Lua assert reaches the test result through run.
class RenderApi : public RenderGL {
 protected:
  void SetUp() override {
    RenderGL::SetUp();
    // A skip or fatal failure in the base SetUp leaves only that function, so it has to be tested
    // again here. L then stays null, which TearDown allows for.
    if (IsSkipped() || HasFatalFailure()) return;
    L = luaL_newstate();
    luaL_openlibs(L);
    Script_Register_API(L);
    model = keep(quad_model(-0.9f, -0.5f, -0.1f, 0.5f));
    Model_Store_Accept(&model->model);  // a model handle as Model_add gives one
    set_pointer("model", &model->model);
  }
  void TearDown() override {
    if (L) lua_close(L);
    RenderGL::TearDown();
  }
  void set_pointer(const char* name, void* p) {
    // Light userdata is a bare pointer: Lua neither owns nor frees it, so the object must outlive
    // its use by the script.
    lua_pushlightuserdata(L, p);
    lua_setglobal(L, name);
  }
  void set_string(const char* name, const std::string& s) {
    lua_pushstring(L, s.c_str());
    lua_setglobal(L, name);
  }
  void run(const char* code) {
    // A non-zero result covers syntax errors and runtime errors alike, with the message left on
    // the stack. The pop restores the stack, and the failure is non-fatal, so the test goes on
    // after the broken chunk.
    if (luaL_dostring(L, code) != 0) {
      ADD_FAILURE() << lua_tostring(L, -1);
      lua_pop(L, 1);
    }
  }
  void* global_pointer(const char* name) {
    lua_getglobal(L, name);
    // Gives null when the global is nil, as when a create call was refused.
    void* p = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return p;
  }
  lua_State* L = nullptr;
  HandModel* model = nullptr;
};

TEST_F(RenderApi, InstanceIndicesAreCheckedAndHandlesSurviveGrowth) {
  // With four instances the valid indices are 0 to 3. 1e300 fits no integer type, so the range has
  // to be checked on the Lua number before it is converted.
  run(R"(
    VRAM_Instances(4)
    a = VRAM_Instance_Create(1, model)
    assert(VRAM_Instance_Create(4, model) == nil)
    assert(VRAM_Instance_Create(-1, model) == nil)
    assert(VRAM_Instance_Create(1e300, model) == nil)
    assert(VRAM_Instance_Create(0, nil) == nil)
  )");
  VramInstance* a = static_cast<VramInstance*>(global_pointer("a"));
  ASSERT_EQ(a, &vram_instance_table.records[1]);
  EXPECT_EQ(a->model, &model->model);
  EXPECT_EQ(a->slot_count, 0u);
  // A new instance starts from the identity matrix; element 12 is the x translation.
  EXPECT_EQ(a->transform.m[0], 1.0f);
  EXPECT_EQ(a->transform.m[12], 0.0f);
  EXPECT_EQ(vram_instance_table.records[0].model, nullptr);  // index 0 with no model: untouched
  a->transform.m[12] = 7.0f;                                 // as an entity would write it

  // 99999 is the last index of the grown table. The counts -5 and 2^21 (2097152) are both refused.
  run(R"(
    InstanceBuffer_Set_Capacity(100000)
    b = VRAM_Instance_Create(99999, model)
    VRAM_Instances(-5)
    VRAM_Instances(2^21)
  )");
  EXPECT_EQ(vram_instance_table.count, 100000u);  // refused counts keep the table
  // Scripts hold raw record pointers, so growth must not move the records.
  EXPECT_EQ(&vram_instance_table.records[1], a);
  EXPECT_EQ(a->model, &model->model);
  EXPECT_EQ(a->transform.m[12], 7.0f);
  EXPECT_EQ(global_pointer("b"), &vram_instance_table.records[99999]);

  // Shrinking and growing again brings the same records back as they were.
  run("VRAM_Instances(1); assert(VRAM_Instance_Create(1, model) == nil); VRAM_Instances(2)");
  // The create call refused while the count was 1 must not have touched the record beyond the end.
  EXPECT_EQ(a->model, &model->model);
  EXPECT_EQ(a->transform.m[12], 7.0f);
}

TEST_F(RenderApi, BufferFunctionsCheckEveryIndex) {
  // Instances 0 and 1 get a model and instance 2 does not, so each fill below breaks exactly one
  // rule.
  run(R"(
    VRAM_Instances(3)
    VRAM_Instance_Create(0, model)
    VRAM_Instance_Create(1, model)
    VRAMBuffers_allocate(2)
    Fill_VRAM_Buffer(0, 1, 0, 0)     -- backwards
    Fill_VRAM_Buffer(2, 0, 1, 0)     -- no buffer 2
    Fill_VRAM_Buffer(-1, 0, 1, 0)
    Fill_VRAM_Buffer(0, 0, 3, 0)     -- no instance 3
    Fill_VRAM_Buffer(0, 1, 2, 0)     -- instance 2 has no model
    VRAM_Buffer_Clear(5)
    VRAM_Buffer_Clear(-3)
    SetBufferTexture(9, "x.dds")
  )");
  ASSERT_EQ(vram_buffer_table.count, 2u);
  EXPECT_EQ(VramBuffer_At(0)->flags, VRAM_BUFFER_EMPTY);
  EXPECT_EQ(VramBuffer_At(0)->vao, 0u);

  run(R"(
    VRAM_Buffer_fill(0, 0, 1, 0x101)  -- only the low 8 bits are flags
    VRAM_Buffers(-1)                  -- refused: the table stays
  )");
  ASSERT_EQ(vram_buffer_table.count, 2u);
  EXPECT_EQ(VramBuffer_At(0)->flags, 0x01);
  // The range 0 to 1 includes both ends: two quads of six indices each.
  EXPECT_EQ(VramBuffer_At(0)->index_total, 12u);
  draw_frame({30, 30, 30, 255});
  // In the 640x480 window this pixel is (-0.5, 0) in clip space, inside the quad. Black differs
  // from the grey 30 clear colour, so the quad was drawn.
  EXPECT_EQ(pixel(160, 240), (Pixel{0, 0, 0, 255}));  // live, with no texture yet

  run("VRAM_Buffer_Clear(0)");
  // Clearing sets 0x80 and keeps the 0x01 given by the fill.
  EXPECT_EQ(VramBuffer_At(0)->flags, 0x81);
  EXPECT_EQ(VramBuffer_At(0)->vao, 0u);
}

TEST_F(RenderApi, SetBufferTextureReplacesAndDeletes) {
  set_string("red", dir.write("red.dds", dds_solid(DxtFormat::DXT1, 8, 8, {255, 0, 0, 255})));
  set_string("green", dir.write("green.dds", dds_solid(DxtFormat::DXT5, 8, 8, {0, 255, 0, 255})));
  set_string("missing", (dir.path / "missing.dds").string());
  run(R"(
    VRAM_Instances(1)
    VRAM_Instance_Create(0, model)
    VRAM_Buffers(1)
    SetBufferTexture(0, red)         -- before the fill: kept by it
    Fill_VRAM_Buffer(0, 0, 0, 1)
  )");
  // The name is kept so that its deletion can be checked once the buffer has moved on to another
  // texture.
  unsigned red = VramBuffer_At(0)->texture;
  ASSERT_NE(red, 0u);
  draw_frame({30, 30, 30, 255});
  EXPECT_EQ(pixel(160, 240), (Pixel{255, 0, 0, 255}));

  run("SetBufferTexture(0, green)");
  unsigned green = VramBuffer_At(0)->texture;
  EXPECT_NE(green, 0u);
  EXPECT_FALSE(glIsTexture(red));
  draw_frame({30, 30, 30, 255});
  EXPECT_EQ(pixel(160, 240), (Pixel{0, 255, 0, 255}));

  run("SetBufferTexture(0, missing)");  // a failed load leaves no texture
  EXPECT_EQ(VramBuffer_At(0)->texture, 0u);
  // The old texture goes even when its replacement cannot be loaded.
  EXPECT_FALSE(glIsTexture(green));
  run("SetBufferTexture(0, red); SetBufferTexture(0)");
  EXPECT_EQ(VramBuffer_At(0)->texture, 0u);
}

TEST_F(RenderApi, CameraFunctions) {
  SceneEntities_Reset();
  EntitySpec desc{};
  desc.position = {1, 2};
  desc.instance_scale = 1.0f;
  set_pointer("entity", entity_create(&desc));
  // The look comes first because Camera_Position places the eye around the current target.
  run(R"(
    Camera_Instance_Look(entity, 0)
    Camera_Position(90, 10, 5)
    Camera_Instance_Look(nil, 3)     -- no entity: nothing happens
  )");
  EXPECT_EQ(CameraTarget.x, 1.0f);
  EXPECT_EQ(CameraTarget.y, 2.0f);
  EXPECT_EQ(CameraTarget.z, 0.0f);
  // At 90 degrees and distance 10 the eye is at x = 1 - 10 = -9 with y still 2. Sine and cosine
  // round, hence the tolerance.
  EXPECT_NEAR(CameraEye.x, -9.0f, 1e-5f);
  EXPECT_NEAR(CameraEye.y, 2.0f, 1e-5f);
  EXPECT_EQ(CameraEye.z, 5.0f);
  SceneEntities_Reset();
}
