// 10,000 frames of a whole scene, run in this process through the runtime's own frame:
// animated instances in a dynamic batch, entities walking paths found and destroyed
// every frame across a walled map, bouncing off walls and each other, triggers firing
// into a scene script that fails every other call, hooks that raise errors every frame,
// a script state loaded and destroyed every frame, and sounds looping on a live stream.
// After the warm-up the resident size must stay put, and no Lua stack may grow.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <lua.hpp>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "audio/audio.h"
#include "dds_writer.h"
#include "iqm_writer.h"
#include "ogg_writer.h"
#include "render/vram.h"
#include "scene/entity.h"
#include "script/script.h"
#include "soak_home.h"
#include "stl_writer.h"
#include "support/stoat_run.h"

// Under ASan freed blocks wait in a quarantine (256 MB by default) before reuse, and the
// resident size grows until it is full; a small one keeps the reading about the runtime.
// Options given in ASAN_OPTIONS still take precedence.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

constexpr int FRAMES = 10000;
constexpr int WARM_UP = 1000;

// Garbage waiting in the Lua heaps is not growth: both long-lived states are collected
// before each reading.
long resident_kb() {
  for (lua_State* state : {script_host.main_state, script_host.scene_script})
    if (state) lua_gc(state, LUA_GCCOLLECT, 0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

IqmFileDesc walking_square() {
  IqmMesh mesh;
  mesh.positions = {{-0.4f, -0.4f, 0}, {0.4f, -0.4f, 0}, {0.4f, 0.4f, 0.5f}, {-0.4f, 0.4f, 0.5f}};
  mesh.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  mesh.triangles = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
  mesh.blend_indexes = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  mesh.blend_weights = {255, 0, 0, 0, 255, 0, 0, 0, 200, 55, 0, 0, 200, 55, 0, 0};
  IqmFileDesc file;
  file.meshes.push_back(mesh);
  file.joints.resize(2);
  file.joints[1].parent = 0;
  file.joints[1].translate = Vec3{0, 0.5f, 0};
  std::vector<std::vector<IqmJointDesc>> frames(8, file.joints);
  for (int f = 0; f < 8; ++f) {
    float a = 0.2f * float(f);
    frames[f][1].rotate = Quat{0, std::sin(a), 0, std::cos(a)};
    frames[f][0].translate = Vec3{0, 0.05f * float(f), 0};
  }
  iqm_set_animation(&file, frames, {IqmAnimDesc{0, 8, 30, 0}, IqmAnimDesc{2, 5, 12, 0}});
  return file;
}

const char* const SOAK_SCRIPT = R"LUA(
local main = Script_This()
VRAM_Instances(16)
VRAM_Buffers(2)
local model = Model_add("walker.iqm")
local anim = Animation_add("walker.iqm")
assert(model and anim)
local instances = {}
for k = 0, 11 do
  local inst = VRAM_Instance_Create(k, model)
  instances[k + 1] = inst
  Instance_Animations(inst, 2)
  Instance_Set_Animation(inst, 0, anim, 0, 0.5 + 0.25 * k)
  Instance_Animation_Set_Loop(inst, 0, true)
  Instance_Animation_Set_Interpolation(inst, 0, k % 2 == 0)
  Instance_Animation_Set_Reverse(inst, 0, k % 3 == 0)
  Instance_Animation_Set_Play(inst, 0, true)
  Instance_Set_Animation(inst, 1, anim, 1)
  Instance_Animation_Set_Play(inst, 1, true)  -- runs to its end and holds there
end
Fill_VRAM_Buffer(0, 0, 9, 0)
Fill_VRAM_Buffer(1, 10, 11, 1)
SetBufferTexture(0, "tex.dds")
SetBufferTexture(1, "tex.dds")
assert(Scene_Set_Map("floor.stl") == 1)
Scene_Set_Script_File("scene.lua")
for _, x in ipairs({-4, 0, 4}) do Scene_Trigger_add(x, -7, x, 7, "Cross", Script_This()) end
Scene_Trigger_add(-7, 0, 7, 0, "Cross", nil)
Audio_Configure(1, 3)
local music = Audio_SoundFile_add("loop.ogg", 0, 0, 7)
local muted = Audio_SoundFile_add("loop.ogg", 0, 1, 0x47)
local once = Audio_SoundFile_add("loop.ogg", 0, 2, 3)
Camera_Position(0, -14, 12)

FRAMES, PATHS, ARRIVALS, CYCLES = 0, 0, 0, 0
local goals = {}
for _, xy in ipairs({{-6, -6}, {6, 6}, {-6, 6}, {6, -6}, {0, 5}, {-5, 0}}) do
  goals[#goals + 1] = assert(Scene_Find_Node_EXT(xy[1], xy[2]))
end

function Walk(e)
  local k = Entity_Get_ID(e)
  local here = Scene_Find_Node(Entity_Get_Position(e))
  local goal = goals[1 + (k + math.floor(FRAMES / 240)) % #goals]
  if here then
    local path = Path_Find(here, goal, 0)
    if path then
      PATHS = PATHS + 1
      Entity_Path_Set(e, path)
      local x, y = Entity_Path_Get_XY(e)
      if Entity_Goto_EXT(e, x, y, 1, k % 2 == 0 and -1 or 1) then ARRIVALS = ARRIVALS + 1 end
      Entity_Path_Clear(e, 1)
    end
    -- A path that nobody follows, released at once.
    local spare = Path_Find(goal, here, 0, 1, 1)
    if spare then Path_Destroy(spare) end
  end
  Entity_Sensor_Update(e)
end

function Bounce(e)
  Entity_Movement(e, 1, (FRAMES % 90 < 45) and 0.3 or -0.2)
end

function Broken(e)
  local t = nil
  return t.field  -- fails every frame
end

function Tick(e)
  FRAMES = FRAMES + 1
  local helper = Script_Load("helper.lua")
  if helper then CYCLES = CYCLES + 1 end
  Script_Destroy(helper)
  if FRAMES % 150 == 0 then Audio_Sound_Set_Flag(once, 0x23) end  -- again from the start
  if FRAMES % 400 == 0 then
    Instance_Animation_Set_Ignore(instances[2], 0, FRAMES % 800 == 0)
    Instance_Animation_Set_Frame(instances[3], 1, 0)
  end
end

Entity_Create(0, 0, 0, 0, 0, 0, 0.1, main, "Tick")
for k = 1, 6 do
  local x, y = -6 + 2 * k, (k % 2 == 0) and -5 or 5
  local e = Entity_Create(k, x, y, 0, 0.15, 12, 0.35, main, "Walk", instances[k])
  Entity_Set_Sensor(e, 90, 3)
end
for k = 7, 9 do
  Entity_Create(k, -6 + k - 7, 0.5, 45 * k, 0.2, 6, 0.4, main, "Bounce", instances[k])
end
Entity_Create(20, 6, -2, 0, 0, 0, 0.3, main, "Broken")
Entity_Create(21, 6, 2, 0, 0, 0, 0.3, main, "Missing")
)LUA";

const char* const SCENE_SCRIPT = R"LUA(
CROSSED = 0
function Cross(e, data)
  CROSSED = CROSSED + 1
  if CROSSED % 2 == 0 then error("every other crossing fails") end
  Entity_Get_ID(e)
end
)LUA";

double global_number(lua_State* state, const char* name) {
  lua_getglobal(state, name);
  double value = lua_tonumber(state, -1);
  lua_pop(state, 1);
  return value;
}

// The base of every state the engine calls into is an empty stack between frames.
std::string stacks_off_base() {
  std::string off;
  auto check = [&](lua_State* state, const char* what) {
    if (state && lua_gettop(state) != 0)
      off += std::string(what) + " at " + std::to_string(lua_gettop(state)) + "; ";
  };
  check(script_host.main_state, "main state");
  check(script_host.scene_script, "scene script");
  int k = 0;
  for (EntityHook* hook = scene_entities.hook_head; hook; hook = hook->next, ++k)
    check(static_cast<lua_State*>(hook->state), ("hook " + std::to_string(k)).c_str());
  return off;
}

TEST(Soak, TenThousandFramesOfAWholeSceneKeepMemoryAndStacksFlat) {
  soak_home();
  // glibc would keep freed large blocks in its heap once its mmap threshold has risen;
  // a fixed threshold lets the resident size show only what the runtime keeps.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  GameDir dir;
  ASSERT_TRUE(iqm_write_file(dir.file("walker.iqm").string(), walking_square()));
  ASSERT_TRUE(
      dds_write_file(dir.file("tex.dds").string(),
                     dds_checker(DxtFormat::DXT5, 32, 32, 8, {200, 60, 20, 255}, {20, 60, 200, 200}, true)));
  // A 16 x 16 room centred on the origin with four pillars.
  std::vector<StlTriangle> floor = stl_floor_from_text(
      {"........", "........", "..#..#..", "........", "........", "..#..#..", "........", "........"}, 2.0f);
  for (StlTriangle& t : floor)
    for (Vec3& v : t.v) v = Vec3{v.x - 8.0f, v.y - 8.0f, 0.0f};
  ASSERT_TRUE(stl_write_file(dir.file("floor.stl").string(), floor));
  ASSERT_TRUE(ogg_write_file(dir.file("loop.ogg").string(), tone_samples(330, 0.25, 0.3)));
  dir.write("helper.lua", "local me = Script_This()\nfunction Helper() return me end\n");
  dir.write("scene.lua", SCENE_SCRIPT);
  dir.write("script.lua", SOAK_SCRIPT);

  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  ASSERT_TRUE(Runtime_Start_Window());
  Runtime_Run_Main_Script();
  ASSERT_EQ(stacks_off_base(), "");
  ASSERT_NE(script_host.scene_script, nullptr);
  ASSERT_GE(vram_instance_table.count, 12u);

  long warm_kb = 0;
  float frame_at_warm_up = 0;
  std::string first_off;
  std::string samples;
  for (int frame = 1; frame <= FRAMES; ++frame) {
    Runtime_Frame();
    if (first_off.empty()) {
      std::string off = stacks_off_base();
      if (!off.empty()) first_off = "frame " + std::to_string(frame) + ": " + off;
    }
    // Appended, as GCC 12 warns (-Wrestrict) falsely on " " + std::to_string(...).
    if (frame % 1000 == 0) samples.append(" ").append(std::to_string(resident_kb()));
    if (frame == WARM_UP) {
      warm_kb = resident_kb();
      frame_at_warm_up = vram_instance_table.records[0].slots[0].frame;
    }
  }
  long end_kb = resident_kb();
  EXPECT_EQ(first_off, "");

  lua_State* main_state = script_host.main_state;
  EXPECT_EQ(global_number(main_state, "FRAMES"), FRAMES);
  EXPECT_EQ(global_number(main_state, "CYCLES"), FRAMES);  // every helper state loaded
  EXPECT_GT(global_number(main_state, "PATHS"), FRAMES);   // several walkers found paths every frame
  EXPECT_GT(global_number(script_host.scene_script, "CROSSED"), 50);
  EXPECT_NE(vram_instance_table.records[0].slots[0].frame, frame_at_warm_up);  // still animating
  uint8_t music = Audio_Slot_Flags(Audio_Find_Slot(0, 0));
  EXPECT_EQ(music & (SOUND_LOADED | SOUND_PLAYING | SOUND_LOOP | SOUND_STARTED),
            SOUND_LOADED | SOUND_PLAYING | SOUND_LOOP | SOUND_STARTED)
      << int(music);

  std::printf(
      "soak: resident memory %ld kB after %d frames, %ld kB after %d (growth %ld kB); every 1000 frames:%s\n",
      warm_kb, WARM_UP, end_kb, FRAMES, end_kb - warm_kb, samples.c_str());
  const long bound_kb = SANITIZED ? 16 * 1024 : 4 * 1024;
  EXPECT_LT(end_kb - warm_kb, bound_kb);
  Audio_Reset();  // the null device has no clock: do not leave its thread spinning
  std::filesystem::current_path(previous);
}

}  // namespace
