// The heavy scene through the runtime's own frame (Runtime_Frame) on a real GL context:
// 100 skinned instances of a 2,400-vertex, 24-joint model with four influences per vertex
// and two interpolated slots each; 200 hooked entities, 100 of them following paths with
// Entity_Path_Get_XY and Entity_Goto_EXT, 100 wandering; a 20,000-triangle floor with
// pillars; trigger lines into a scene script; 4 playing sounds (the sound tables without
// an output stream, so no audio thread competes with the frame). Reports the frame's
// phases and, over 1,000 frames, its heap allocations. The scene is built once and shared
// by the runs; the frame clock is set so that it never sleeps.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <lua.hpp>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "app/frame_clock.h"
#include "app/runtime.h"
#include "audio/audio.h"
#include "base/frame_phases.h"
#include "dds_writer.h"
#include "iqm_writer.h"
#include "model/playback.h"
#include "model/store.h"
#include "nav/nav.h"
#include "ogg_writer.h"
#include "render/shader.h"
#include "render/vram.h"
#include "scene/collision.h"
#include "scene/entity.h"
#include "scene/trigger.h"
#include "script/script.h"
#include "stl_writer.h"
#include "support/gl_context.h"

namespace {

constexpr int RINGS = 60, SEGMENTS = 40;  // 2,400 vertices
constexpr int JOINTS = 24;
constexpr int ANIM_FRAMES = 24;
constexpr int FLOOR_SIDE = 108;  // cells of 1 x 1: about 20,000 triangles with the pillars
constexpr int WARM_UP_FRAMES = 100;

// 3 x 3 pillars (holes in the floor) every 8 cells.
bool walkable(int c, int r) { return !(c % 8 >= 3 && c % 8 <= 5 && r % 8 >= 3 && r % 8 <= 5); }

// A tube of rings around a chain of joints, each vertex bound to the four joints nearest
// its ring, bending back and forth over the animation (written Y-up, as IQM is).
IqmFileDesc skinned_model() {
  IqmMesh mesh;
  const float height = 1.8f, step = height / float(JOINTS - 1);
  for (int r = 0; r < RINGS; ++r) {
    const float h = float(r) / float(RINGS - 1);
    const float radius = 0.25f + 0.05f * std::sin(h * 9.4f);
    const int at = int(h * float(JOINTS - 1));
    const int first = at < 1 ? 0 : (at - 1 > JOINTS - 4 ? JOINTS - 4 : at - 1);
    for (int s = 0; s < SEGMENTS; ++s) {
      const float a = 6.2831853f * float(s) / float(SEGMENTS);
      mesh.positions.push_back(Vec3{radius * std::cos(a), height * h, radius * std::sin(a)});
      mesh.texcoords.push_back(Vec2{float(s) / float(SEGMENTS), h});
      const uint8_t weights[4] = {30, 130, 70, 25};  // sum 255
      for (int k = 0; k < 4; ++k) {
        mesh.blend_indexes.push_back(uint8_t(first + k));
        mesh.blend_weights.push_back(weights[k]);
      }
    }
  }
  for (int r = 0; r + 1 < RINGS; ++r)
    for (int s = 0; s < SEGMENTS; ++s) {
      const uint32_t a = r * SEGMENTS + s, b = r * SEGMENTS + (s + 1) % SEGMENTS;
      const uint32_t c = b + SEGMENTS, d = a + SEGMENTS;
      mesh.triangles.insert(mesh.triangles.end(), {a, b, c, a, c, d});
    }
  IqmFileDesc file;
  file.meshes.push_back(mesh);
  file.joints.resize(JOINTS);
  for (int j = 1; j < JOINTS; ++j) {
    file.joints[j].parent = j - 1;
    file.joints[j].translate = Vec3{0, step, 0};
  }
  std::vector<std::vector<IqmJointDesc>> frames(ANIM_FRAMES, file.joints);
  for (int f = 0; f < ANIM_FRAMES; ++f)
    for (int j = 0; j < JOINTS; ++j) {
      const float angle = 0.12f * std::sin(6.2831853f * float(f) / float(ANIM_FRAMES) + 0.3f * float(j));
      frames[f][j].rotate = Quat{0, 0, std::sin(angle / 2), std::cos(angle / 2)};
    }
  iqm_set_animation(
      &file, frames,
      {IqmAnimDesc{0, ANIM_FRAMES / 2, 30, 0}, IqmAnimDesc{ANIM_FRAMES / 2, ANIM_FRAMES / 2, 24, 0}});
  return file;
}

const char* const SCENE_SCRIPT = R"LUA(
CROSSED = 0
function Cross(e, data) CROSSED = CROSSED + 1 end
)LUA";

// Followers walk their path to its end, then the path back, and so on; wanderers circle,
// meeting walls, pillars and one another.
const char* const MAIN_SCRIPT = R"LUA(
local SIDE = 108
VRAM_Instances(100)
VRAM_Buffers(1)
local model = assert(Model_add("skinned.iqm"))
local anim = assert(Animation_add("skinned.iqm"))
local instances = {}
for k = 0, 99 do
  local inst = assert(VRAM_Instance_Create(k, model))
  Instance_Animations(inst, 2)
  for s = 0, 1 do
    Instance_Set_Animation(inst, s, anim, s, 1)
    Instance_Animation_Set_Loop(inst, s, true)
    Instance_Animation_Set_Interpolation(inst, s, true)
    Instance_Animation_Set_Frame(inst, s, (k * 7 + s * 3) % 12)
    Instance_Animation_Set_Play(inst, s, true)
  end
  instances[k] = inst
end
Fill_VRAM_Buffer(0, 0, 99, 0)
SetBufferTexture(0, "skin.dds")
assert(Scene_Set_Map("floor.stl") == 1)
Scene_Set_Script_File("scene.lua")
for _, x in ipairs({12, 36, 60, 84}) do Scene_Trigger_add(x, 0.5, x, SIDE - 0.5, "Cross", nil) end
Audio_Configure(1, 4)
for s = 0, 3 do Audio_SoundFile_add("tone.ogg", 0, s, 0x06) end  -- playing, looping

local main = Script_This()
local there, back, end_x, end_y, back_x, back_y = {}, {}, {}, {}, {}, {}
FOLLOWERS = 0

function Follow(e)
  local x, y = Entity_Path_Get_XY(e)
  if Entity_Goto_EXT(e, x, y) then
    local k = Entity_Get_ID(e)
    if math.abs(x - end_x[k]) < 0.01 and math.abs(y - end_y[k]) < 0.01 then
      there[k], back[k] = back[k], there[k]
      end_x[k], back_x[k] = back_x[k], end_x[k]
      end_y[k], back_y[k] = back_y[k], end_y[k]
      Entity_Path_Set(e, there[k])
    end
  end
end

function Wander(e)
  Entity_Movement(e, 1, Entity_Get_ID(e) % 2 == 0 and 0.3 or -0.3)
end

for k = 0, 99 do
  local sx, sy = 1.5, 1.5 + k
  local gx, gy = SIDE - 1.5, 1.5 + (k * 37) % 100
  local from, to = Scene_Find_Node_EXT(sx, sy), Scene_Find_Node_EXT(gx, gy)
  there[k] = Path_Find(from, to, 0, gx, gy)
  back[k] = Path_Find(to, from, 0, sx, sy)
  end_x[k], end_y[k], back_x[k], back_y[k] = gx, gy, sx, sy
  if there[k] and back[k] then
    local e = Entity_Create(k, sx, sy, 0, 0.12, 10, 0.3, main, "Follow", instances[k])
    Entity_Path_Set(e, there[k])
    FOLLOWERS = FOLLOWERS + 1
  end
end
for k = 100, 199 do
  local i, j = 1 + (k - 100) % 10, 1 + math.floor((k - 100) / 10)
  Entity_Create(k, 8 * i + 1.5, 8 * j + 1.5, 30 * k, 0.08, 4, 0.3, main, "Wander")
end
Camera_Instance_Look(Entity_Create(200, 54, 54, 0, 0, 0, 0.1), 1)
Camera_Position(30, 40, 30)
READY = true
)LUA";

struct Files {
  std::filesystem::path dir;
  size_t floor_triangles = 0;
  bool ok = false;
};

const Files& scene_files() {
  static Files files = [] {
    Files f;
    std::string pattern = (std::filesystem::temp_directory_path() / "stoat-bench-frame-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return f;
    f.dir = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scene_files().dir, ec);
    });
    const std::vector<StlTriangle> floor = stl_grid_floor(FLOOR_SIDE, FLOOR_SIDE, 1.0f, walkable);
    f.floor_triangles = floor.size();
    bool ok = iqm_write_file((f.dir / "skinned.iqm").string(), skinned_model()) &&
              stl_write_file((f.dir / "floor.stl").string(), floor) &&
              dds_write_file(
                  (f.dir / "skin.dds").string(),
                  dds_checker(DxtFormat::DXT5, 64, 64, 8, {200, 60, 20, 255}, {20, 60, 200, 255}, true)) &&
              ogg_write_file((f.dir / "tone.ogg").string(), tone_samples(330, 1.0, 0.3));
    for (auto [name, text] : {std::pair{"script.lua", MAIN_SCRIPT}, std::pair{"scene.lua", SCENE_SCRIPT}}) {
      std::FILE* out = std::fopen((f.dir / name).c_str(), "w");
      ok = ok && out && std::fputs(text, out) >= 0;
      if (out) ok = std::fclose(out) == 0 && ok;
    }
    f.ok = ok;
    return f;
  }();
  return files;
}

double global_number(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  const double value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return value;
}

// Everything the earlier benchmarks of this program may have left behind.
void reset_all() {
  ScriptHost_Reset();
  SceneEntities_Reset();
  ScenePaths_Reset();
  trigger_list_clear();
  SceneCollision_Reset();
  SceneMap_Reset();
  Render_Reset();
  Instance_Slots_Reset();
  ModelStore_Reset();
  Audio_Reset();
}

// What a built scene looks like, so that the runs of these benchmarks share one build
// unless another benchmark reset the tables in between.
struct BuiltScene {
  lua_State* main_state = nullptr;
  Entity* first_entity = nullptr;
  VramInstance* instances = nullptr;
  uint32_t instance_count = 0;
  bool matches() const {
    return main_state && main_state == script_host.main_state && first_entity == scene_entities.entity_head &&
           instances == vram_instance_table.records && instance_count == vram_instance_table.count &&
           ScriptState_From_Handle(main_state);
  }
};
BuiltScene built_scene;

// Builds the scene the way the runtime does: the window's program, the main script run
// by Runtime_Run_Main_Script, then a frame clock that never sleeps, and warms it up. A
// scene built by an earlier run is used as it is. Null on success, otherwise what failed.
const char* heavy_scene() {
  if (built_scene.matches()) return nullptr;
  built_scene = BuiltScene{};
  GLFWwindow* window = gl_test_context();
  if (!window) return "no GL context (run under scripts/with-xvfb)";
  const Files& files = scene_files();
  if (!files.ok) return "cannot write the scene's files";
  reset_all();
  ModelStore_Init();
  runtime.window = window;
  runtime.program = Shader_Program_Create(DIFFUSE_VERTEX_SOURCE, DIFFUSE_FRAGMENT_SOURCE);
  runtime.matrix_location = Shader_Uniform_Location(runtime.program, "Matrix");
  if (!runtime.program) return "the diffuse program did not build";

  // The script's progress lines and sound flags would land in the benchmark's table.
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, 1);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(files.dir);
  Runtime_Run_Main_Script();
  std::filesystem::current_path(previous);
  std::fflush(stdout);
  if (saved_stdout >= 0) dup2(saved_stdout, 1);
  if (saved_stdout >= 0) close(saved_stdout);
  if (null_fd >= 0) close(null_fd);

  lua_State* L = script_host.main_state;
  lua_getglobal(L, "READY");
  const bool ready = lua_toboolean(L, -1);
  lua_pop(L, 1);
  if (!ready) return "the scene script stopped before its end (see stderr)";
  if (global_number(L, "FOLLOWERS") != 100) return "not every follower found its paths";
  if (!script_host.scene_script) return "no scene script";
  // 1 frame per microsecond: the clock's sleep is always zero.
  runtime.time_scale = FrameClock_Init(1000000);
  for (int frame = 0; frame < WARM_UP_FRAMES; ++frame) Runtime_Frame();
  built_scene =
      BuiltScene{L, scene_entities.entity_head, vram_instance_table.records, vram_instance_table.count};
  return nullptr;
}

const char* const PHASE_NAMES[FRAME_PHASE_COUNT] = {
    "other",           "hooks", "path_following",    "movement_collision",
    "triggers",        "sync",  "animation_advance", "skinning",
    "draw_submission", "swap"};

// Per-phase wall time, main thread, in ms per frame; `work_cpu_ms` is the main thread's
// CPU time of everything but draw submission and swap.
void BM_WholeFrame(benchmark::State& state) {
  if (const char* failure = heavy_scene()) {
    state.SkipWithError(failure);
    return;
  }
  const double crossed = global_number(script_host.scene_script, "CROSSED");
  FramePhases_Enable(true);
  for (auto _ : state) Runtime_Frame();
  FramePhases_Enable(false);
  const double frames = double(frame_phases.frames);
  state.counters["trigger_calls"] = (global_number(script_host.scene_script, "CROSSED") - crossed) / frames;
  state.counters["floor_triangles"] = double(scene_files().floor_triangles);
  double work_wall = 0;
  for (int p = 0; p < FRAME_PHASE_COUNT; ++p) {
    const double ms = double(frame_phases.ns[p]) / frames / 1e6;
    state.counters[PHASE_NAMES[p]] = ms;
    if (p != FRAME_PHASE_DRAW && p != FRAME_PHASE_SWAP) work_wall += ms;
  }
  state.counters["work_wall_ms"] = work_wall;
  state.counters["work_cpu_ms"] = double(frame_phases.work_cpu_ns) / frames / 1e6;
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// Heap allocations of 1,000 steady frames: on the main thread (by phase: `alloc_work` for
// everything but draw submission and swap) and on all other threads; and the bytes the
// Lua states allocated, their collector stopped meanwhile. STOAT_BENCH_ALLOC_TRACE=n
// prints the call stacks of the first n main-thread allocations.
void BM_WholeFrameAllocations(benchmark::State& state) {
  if (!alloc_count_available()) {
    state.SkipWithError("allocations are not counted in sanitizer builds");
    return;
  }
  if (const char* failure = heavy_scene()) {
    state.SkipWithError(failure);
    return;
  }
  lua_State* states[2] = {script_host.main_state, script_host.scene_script};
  double lua_before = 0;
  for (lua_State* L : states) {
    lua_gc(L, LUA_GCSTOP, 0);
    lua_before += lua_gc(L, LUA_GCCOUNT, 0) * 1024.0 + lua_gc(L, LUA_GCCOUNTB, 0);
  }
  const char* trace = std::getenv("STOAT_BENCH_ALLOC_TRACE");
  FramePhases_Enable(true);
  alloc_count_start(trace ? std::atoi(trace) : 0);
  for (auto _ : state) Runtime_Frame();
  const AllocCounts counts = alloc_count_stop();
  FramePhases_Enable(false);
  double lua_after = 0;
  for (lua_State* L : states) {
    lua_after += lua_gc(L, LUA_GCCOUNT, 0) * 1024.0 + lua_gc(L, LUA_GCCOUNTB, 0);
    lua_gc(L, LUA_GCRESTART, 0);
  }
  uint64_t work = 0;
  for (int p = 0; p < FRAME_PHASE_COUNT; ++p) {
    if (p != FRAME_PHASE_DRAW && p != FRAME_PHASE_SWAP) work += counts.by_phase[p];
    if (counts.by_phase[p])
      state.counters[std::string("alloc_") + PHASE_NAMES[p]] = double(counts.by_phase[p]);
  }
  state.counters["allocations"] = double(counts.thread);
  state.counters["alloc_work"] = double(work);
  state.counters["alloc_other_threads"] = double(counts.other_threads);
  state.counters["lua_bytes_per_frame"] = (lua_after - lua_before) / double(state.iterations());
}
BENCHMARK(BM_WholeFrameAllocations)->Unit(benchmark::kMillisecond)->Iterations(1000);

}  // namespace
