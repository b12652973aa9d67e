// A script that calls every global function thousands of times with wrong arguments:
// missing ones, nil, wrong types, negative, huge and NaN numbers, indices outside their
// tables, null handles, and paths of missing, unreadable or wrong-format files, mixed with
// valid calls on a live scene (animated batches, entities on a map, a looping sound).
// The real binary must keep running to the script's own exit, no sanitizer may speak,
// and its resident memory after the warm-up must stay put.
//
// Handle arguments get a handle of the right kind, a null one, or something that is not
// a userdata at all (which every binding reads as a null handle); handles of the wrong
// kind, freed and foreign ones are the table of HandleKinds below, one runtime per
// function. Last, a script that loads itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "dds_writer.h"
#include "iqm_writer.h"
#include "ogg_writer.h"
#include "script/registry.h"
#include "stl_writer.h"
#include "support/stoat_run.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro when building with the address sanitizer. The constant sets how many
// frames the misuse run gets and how much its memory may grow.
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature instead. The test sits in a nested #if because a
// preprocessor without __has_feature could not parse the call if it stood in the condition that
// asks whether it exists.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
// Other sanitizers, such as the thread sanitizer alone, also end up with false and so get the
// longer run and the tighter memory bound.
constexpr bool SANITIZED = false;
#endif

// A square of two triangles bound to two joints, with a four-frame animation.
IqmFileDesc animated_square() {
  IqmMesh mesh;
  mesh.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  mesh.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Both triangles share the diagonal from vertex 0 to vertex 2.
  mesh.triangles = {0, 1, 2, 0, 2, 3};
  // Four joint indexes per vertex, matched one to one with the weights below. Vertex 0 follows
  // joint 0 and vertex 1 follows joint 1. Vertices 2 and 3 blend both joints, so the skinning has
  // real mixing to do.
  mesh.blend_indexes = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
  // The four weights of a vertex add up to 255, which stands for 1: the blended vertices use 128 +
  // 127.
  mesh.blend_weights = {255, 0, 0, 0, 255, 0, 0, 0, 128, 127, 0, 0, 128, 127, 0, 0};
  IqmFileDesc file;
  file.meshes.push_back(mesh);
  file.joints.resize(2);
  file.joints[1].parent = 0;
  file.joints[1].translate = Vec3{0, 1, 0};
  // Each frame starts as a copy of the bind pose, so the joints must be complete before this line.
  std::vector<std::vector<IqmJointDesc>> frames(4, file.joints);
  // Joint 1 slides sideways by a quarter unit per frame: x is 0, 0.25, 0.5 and 0.75. Joint 0 stays
  // still.
  for (int f = 0; f < 4; ++f) frames[f][1].translate = Vec3{0.25f * float(f), 1, 0};
  // Two animations are stored because the scripts refer to more than the first: build_batches
  // passes k % 2, which is 0 or 1, and a fixed 1 for the second slot.
  iqm_set_animation(&file, frames, {IqmAnimDesc{0, 4, 30, 0}, IqmAnimDesc{1, 2, 10, 0}});
  return file;
}

// The walker's hook Misuse drives the run. Each frame it makes valid calls, then calls the
// functions in sorted order with random arguments under pcall, then releases what the frame made
// and restores the scene. Functions that keep records for good are called only up to frame WARM,
// where the first memory figure is taken. The seed is fixed, and the names are sorted because
// pairs has no set order; both keep the sequence of calls repeatable. script_with fills in the
// three @ markers.
const char* const MISUSE_SCRIPT = R"LUA(
local ffi = require("ffi")
local FRAMES, WARM = @FRAMES@, @WARM@
local ALL = {@ALL@}
local unpack = unpack or table.unpack
math.randomseed(9)
local R = math.random

local nan = 0 / 0
local NULL = Script_Load("missing.lua")  -- a null light userdata
assert(type(NULL) == "userdata")

local NUMS = {0, -0.0, 1, -1, 2, 3, 0.5, -0.5, 7.9, -7.9, 255, 256, 257, 65535, 65536, 2^20, 2^31 - 1,
  2^31, -2^31, -2^31 - 1, 2^32 - 1, 2^32, 2^32 + 1, 2^53, -2^53, 2^63, -2^63, 2^64, 1e18, 3.4e38, 3.5e38,
  -3.5e38, 1e308, -1e308, math.huge, -math.huge, nan, -nan, 5e-324, 1e-45, 1e-40}
-- Paths that can never load as anything.
local BAD_PATHS = {"", "missing.file", ".", "home", "/dev/null", "12", "nan", "-1", string.rep("y", 5000),
  "with\0nul", "broken.lua"}
-- Real files, each of them the wrong format for most loaders.
local FILES = {"model.iqm", "tex.dds", "floor.stl", "sound.ogg", "helper.lua", "truncated.iqm",
  "truncated.dds", "truncated.ogg", "short.stl"}
local OTHER = {false, true, {}, {1, 2, 3}, print, coroutine.create(function() end), ffi.new("int[4]"),
  ffi.cast("void*", 0), "0x7fffffff", "1e999"}

local function pick(t) return t[R(#t)] end

-- Scene built once with valid calls; refreshed whenever a misuse call tears part of it down.
local main = Script_This()
local model, anim, spare_anim
local instances = {}
local function build_batches()
  VRAM_Instances(8)
  VRAM_Buffers(3)
  if not model then model = Model_add("model.iqm") end
  for k = 0, 5 do
    local inst = VRAM_Instance_Create(k, model)
    instances[k + 1] = inst
    Instance_Animations(inst, 2)
    Instance_Set_Animation(inst, 0, anim, k % 2, 0.5 + k)
    Instance_Animation_Set_Loop(inst, 0, true)
    Instance_Animation_Set_Interpolation(inst, 0, k % 3 == 0)
    Instance_Animation_Set_Reverse(inst, 0, k == 4)
    Instance_Animation_Set_Play(inst, 0, true)
    Instance_Set_Animation(inst, 1, anim, 1)
    Instance_Animation_Set_Play(inst, 1, k > 2)
  end
  Fill_VRAM_Buffer(0, 0, 2, 0)
  Fill_VRAM_Buffer(1, 3, 5, 0)
  Fill_VRAM_Buffer(2, 0, 1, 1)
  SetBufferTexture(0, "tex.dds")
  SetBufferTexture(2, "tex.dds")
end
local slots = {}
local function start_sound()
  Audio_Configure(2, 3)
  slots = {Audio_SoundFile_add("sound.ogg", 0, 1, 7), Audio_SoundFile_add("sound.ogg", 1, 2, 0x47)}
end

anim = Animation_add("model.iqm")
spare_anim = Animation_add("anim.iqm")
assert(anim and spare_anim, "animations did not load")
build_batches()
assert(Scene_Set_Map("floor.stl") == 1, "map did not load")
start_sound()
Camera_Position(0, -12, 9)

local walker  -- follows a path found afresh every frame; only bookkeeping touches its path
local entities = {}
local hook_names = {"Misuse", "Fails", "", "missing", "abcdefghijklmnop", "Fails12"}
function Fails(e)
  error("this hook fails every frame")
end
local trigger_calls = 0
function Trig(e, data)
  trigger_calls = trigger_calls + 1
  if trigger_calls % 2 == 0 then error("this trigger fails every other call") end
end

-- Argument makers by kind.
local function any_number()
  local r = R(10)
  if r <= 7 then return pick(NUMS) elseif r == 8 then return pick(OTHER) elseif r == 9 then return NULL end
  return nil
end
local function any_path(growing)
  local r = R(10)
  if r <= 5 then return pick(BAD_PATHS) end
  if r <= 7 and not growing then return pick(FILES) end
  if r == 8 then return pick(NUMS) end
  if r == 9 then return pick(OTHER) end
  return nil
end
local function not_a_handle()
  local r = R(4)
  if r == 1 then return NULL elseif r == 2 then return pick(NUMS) elseif r == 3 then return pick(OTHER) end
  return nil
end
local function handle_from(pool)
  if #pool > 0 and R(2) == 1 then return pick(pool) end
  return not_a_handle()
end
local function any_entity() return handle_from(entities) end
local function other_entity()  -- never the walker, whose path the bookkeeping owns
  local pool = {}
  for k = 2, #entities do pool[#pool + 1] = entities[k] end
  return handle_from(pool)
end
local points = {}
local nodes = {}
local function refresh_points()
  points, nodes = {}, {}
  for k, e in ipairs(entities) do
    if k <= 8 then points[#points + 1] = Entity_Get_Position(e) end
  end
  for _, xy in ipairs({{1, 1}, {5, 5}, {-3, 2}, {6, -6}, {0, 0}}) do
    local n = Scene_Find_Node_EXT(xy[1], xy[2])
    if n and n ~= NULL then nodes[#nodes + 1] = n; points[#points + 1] = n end
  end
end
local function any_point() return handle_from(points) end
local function any_node() return handle_from(nodes) end
local function any_instance() return handle_from(instances) end
local function any_anim()
  local r = R(3)
  if r == 1 then return anim elseif r == 2 then return spare_anim end
  return not_a_handle()
end
local function any_model() if R(2) == 1 then return model end return not_a_handle() end
local function any_slot() return handle_from(slots) end
local function any_state() if R(3) == 1 then return main end return not_a_handle() end
local function any_value()
  local r = R(6)
  if r == 1 then return any_number() elseif r == 2 then return any_path(true) elseif r == 3 then return any_entity()
  elseif r == 4 then return any_point() elseif r == 5 then return any_instance() end
  return NULL
end
local function boolean_like() if R(3) == 1 then return R(2) == 1 end return any_value() end

-- Kinds per argument position; "growing" globals keep records for good when they
-- succeed, so after the warm-up they only get calls that cannot succeed.
local n, p, b, e, i = any_number, any_path, boolean_like, any_entity, any_instance
local SIGNATURES = {
  SetBufferTexture = {n, p}, Get_Mouse = {n}, Audio_Sound_Set_Flag = {any_slot, n},
  Audio_SoundFile_add = {p, n, n, n}, Entity_Set_Direction = {e, n}, Camera_Position = {n, n, n},
  Camera_Instance_Look = {e, n}, Instance_Animation_Set_Frame = {i, n, n}, Instance_Animation_Set_Speed = {i, n, n},
  Instance_Animation_Set_Play = {i, n, b}, Instance_Animation_Set_Loop = {i, n, b},
  Instance_Animation_Set_Interpolation = {i, n, b}, Instance_Animation_Set_Backwards = {i, n, b},
  Instance_Animation_Set_Reverse = {i, n, b}, Instance_Animation_Set_Ignore = {i, n, b},
  Entity_Get_Instance = {e}, InstanceBuffer_Set_Capacity = {n}, VRAM_Instances = {n},
  VRAMBuffers_allocate = {n}, VRAM_Buffers = {n}, VRAM_Instance_Create = {n, any_model},
  Instance_Animations_Set_Capacity = {i, n}, Instance_Animations = {i, n},
  Instance_Set_Animation = {i, n, any_anim, n, n}, Fill_VRAM_Buffer = {n, n, n, n}, VRAM_Buffer_fill = {n, n, n, n},
  Entity_Set_VRAM_Instance = {e, i}, Entity_Set_VRAM_Scale = {e, n}, Script_Destroy = {any_state},
  Script_Load = {p}, Script_This = {n}, Scene_Set_Script = {any_state}, Scene_Find_Node_EXT = {n, n},
  Scene_Find_Node = {any_point}, Entity_Teleport = {e, n, n, n}, Entity_Get_Position_EXT = {e},
  Entity_Get_Position = {e}, Entity_Goto_EXT = {e, n, n, n, n}, Entity_Goto = {e, any_point, n, n, n},
  Entity_Movement = {e, n, n}, Entity_Path_Set = {other_entity, not_a_handle}, Entity_Path_Clear = {other_entity, n},
  Entity_Get_Path = {e}, Entity_Path_Get_XY = {e}, Entity_Get_ID = {e}, Entity_Get_Data = {e},
  Entity_Set_Data = {e, any_value}, Entity_Set_Sensor = {e, n, n}, Entity_Sensor_Check_Entity = {e, e},
  Entity_Sensor_Update = {e}, Path_Find = {any_node, any_node, n, any_point, n}, Path_Destroy = {not_a_handle},
  VRAM_Buffer_Clear = {n}, V2Distance = {any_point, any_point}, V2Degrees_EXT = {n, n},
  V2Normalize_EXT = {n, n}, V2Length_EXT = {n, n}, print2D = {not_a_handle},
  -- Called less often: each one rebuilds part of the scene or prints.
  Audio_Configure = {n, n}, Get_API = {n}, Model_delete_all = {n}, Model_delete_Stack = {n}, print2D_valid = {any_point},
  -- Growing.
  Model_add = {p}, Animation_add = {p}, Scene_Set_Map = {p}, Scene_Set_Script_File = {p},
  Entity_Create = {n, n, n, n, n, n, n, any_state, function() return pick(hook_names) end, i, n},
  Scene_Trigger_add = {n, n, n, n, function() return R(2) == 1 and "Trig" or any_value() end, any_value},
}
local GROWING = {Model_add = true, Animation_add = true, Scene_Set_Map = true, Scene_Set_Script_File = true,
  Entity_Create = true, Scene_Trigger_add = true}
local EVERY = {Audio_Configure = 40, Get_API = 150, Model_delete_all = 200, Model_delete_Stack = 200,
  print2D_valid = 100}
for _, name in ipairs(ALL) do assert(SIGNATURES[name], "no signature for " .. name) end
local names = {}
for name in pairs(SIGNATURES) do names[#names + 1] = name end
table.sort(names)
local counted = {}

local api_errors, calls = 0, 0
local function misuse(name, warm)
  local signature = SIGNATURES[name]
  local args, count = {}, R(#signature + 2) - 1
  for k = 1, count do
    local make = signature[k]
    if make == p then args[k] = p(GROWING[name] and not warm) elseif make then args[k] = make() else args[k] = any_value() end
  end
  local fn = _G[name == "print2D_valid" and "print2D" or name]
  counted[name == "print2D_valid" and "print2D" or name] = true
  local ok, r1, r2 = pcall(fn, unpack(args, 1, count))
  calls = calls + 1
  if not ok then
    api_errors = api_errors + 1
    print("api error in " .. name .. ": " .. tostring(r1))
  end
  -- Whatever the call made must not outlive the frame.
  if name == "Path_Find" and type(r1) == "userdata" and r1 ~= NULL then Path_Destroy(r1) end
  if name == "Script_Load" and type(r1) == "userdata" and r1 ~= NULL then Script_Destroy(r1) end
  if name == "Entity_Create" and type(r1) == "userdata" and r1 ~= NULL then entities[#entities + 1] = r1 end
  if name == "Animation_add" and type(r1) == "userdata" and R(4) == 1 then spare_anim = r1 end
end

local function rss_kb()
  collectgarbage("collect")
  collectgarbage("collect")
  local f = io.open("/proc/self/status")
  local s = f:read("*a")
  f:close()
  return tonumber(s:match("VmRSS:%s*(%d+)"))
end

local frame, warm_rss = 0, nil
function Misuse(self)
  if self ~= walker then return end
  frame = frame + 1
  local warm = frame <= WARM

  -- Valid calls: the walker follows a fresh path across the room.
  local here = Scene_Find_Node(Entity_Get_Position(walker))
  local goal = nodes[1 + frame % math.max(#nodes, 1)]
  if here and here ~= NULL and goal then
    local path = Path_Find(here, goal, 0, 4, 4)
    if path then
      Entity_Path_Set(walker, path)
      local x, y = Entity_Path_Get_XY(walker)
      Entity_Goto_EXT(walker, x, y, 1, 1)
    end
  end
  local helper = Script_Load("helper.lua")
  V2Distance(Entity_Get_Position(walker), Entity_Get_Position(entities[2]))

  for _, name in ipairs(names) do
    local every = EVERY[name]
    if (not GROWING[name] or warm) and (not every or frame % every == 0) then
      for _ = 1, (warm and GROWING[name]) and 1 or 2 do misuse(name, warm) end
    end
  end

  -- Bookkeeping: release what was made this frame, restore what misuse tore down.
  Entity_Path_Clear(walker, 1)
  Script_Destroy(helper)
  Scene_Set_Script(main)
  if frame % 40 == 0 then start_sound() end
  if frame % 200 == 0 then model = nil end
  -- Measurements are taken here, with the scene just rebuilt to the same state.
  if frame % 20 == 0 then build_batches(); refresh_points() end
  if frame == WARM then
    -- The growing globals are done with: give the scene its triggers back and measure.
    Scene_Set_Script(main)
    Scene_Trigger_add(-3, -8, -3, 8, "Trig", NULL)
    Scene_Trigger_add(3, -8, 3, 8, "Trig", walker)
    warm_rss = rss_kb()
  end
  if frame % 100 == 0 then print("MISUSE frame " .. frame .. " rss_kb " .. rss_kb()) end
  if frame == FRAMES then
    local missing = {}
    for _, name in ipairs(ALL) do
      if not counted[name] then missing[#missing + 1] = name end
    end
    print("MISUSE calls " .. calls .. " api errors " .. api_errors .. " entities " .. #entities ..
      " triggers " .. trigger_calls .. " uncalled " .. table.concat(missing, ","))
    print("MISUSE rss_kb " .. warm_rss .. " " .. rss_kb())
    io.stdout:flush()
    os.exit(0)
  end
end

walker = Entity_Create(1, 0, 0, 0, 0.3, 10, 0.4, main, "Misuse", instances[1], 1.5)
entities[1] = walker
entities[2] = Entity_Create(2, 4, 4, 90, 0.2, 5, 0.5, main, "Fails", instances[2])
entities[3] = Entity_Create(3, -4, 4, 0, 0, 0, 0)
Entity_Movement(entities[2], 1, 0.5)
refresh_points()
Scene_Set_Script(main)
)LUA";

// No sanitizer (address, leak, undefined behaviour, thread) reported anything.
void expect_no_sanitizer_report(const std::string& err) {
  // The undefined behaviour sanitizer does not print its name in a report, so its "runtime error:"
  // text is searched for instead. The output is cut to 6000 characters to keep a failure readable.
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer"})
    EXPECT_EQ(err.find(report), std::string::npos) << report << "\n" << err.substr(0, 6000);
}

// Turns the template into a runnable script. Each marker occurs once, and the numbers 8, 6 and 5
// are the marker lengths, so they must change together with the marker names. A marker that is not
// found makes replace throw.
std::string script_with(int frames, int warm) {
  std::string s = MISUSE_SCRIPT;
  s.replace(s.find("@FRAMES@"), 8, std::to_string(frames));
  s.replace(s.find("@WARM@"), 6, std::to_string(warm));
  std::string all;
  // The names come from the runtime's own table, not from a list kept here. A newly registered
  // function therefore stops the script at its "no signature for" assertion until it gets a row in
  // SIGNATURES. Two entries a and b become "a", "b" in the Lua table.
  for (const ScriptGlobal& g : script_globals)
    all += std::string(all.empty() ? "" : ", ") + "\"" + g.name + "\"";
  s.replace(s.find("@ALL@"), 5, all);
  return s;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a folder of valid, damaged and cut-off files, runs the misuse script on it once, and then
// reads the outcome from the text alone: stderr for sanitizer and error reports, stdout for the
// summary and the two memory figures.
TEST(MisuseE2E, EveryGlobalWithWrongArgumentsKeepsTheRuntimeUpAndItsMemoryBounded) {
  GameDir dir;
  // The same content is written under two names, so that the script can hold two separate
  // animation sets, anim and spare_anim, and swap the second one.
  ASSERT_TRUE(iqm_write_file(dir.file("model.iqm").string(), animated_square()));
  ASSERT_TRUE(iqm_write_file(dir.file("anim.iqm").string(), animated_square()));
  ASSERT_TRUE(
      dds_write_file(dir.file("tex.dds").string(),
                     dds_checker(DxtFormat::DXT1, 16, 16, 4, {255, 0, 0, 255}, {0, 0, 255, 255}, true)));
  // Tiles of 2 units centred on the origin: shift the floor so that (0, 0) is walkable.
  {
    // 8 columns and 7 rows of 2-unit tiles make a floor of 16 by 14 units. The # tiles are gaps
    // that paths have to go around.
    auto triangles = stl_floor_from_text(
        {"........", "........", "...##...", "........", "..#..#..", "........", "........"}, 2.0f);
    // Half of 16 and half of 14 are taken off. The new origin was the point (8, 7), which lies in
    // the middle row, and that row has no gap, so the walker starts on the floor.
    for (auto& t : triangles)
      for (auto& v : t.v) v = Vec3{v.x - 8.0f, v.y - 7.0f, v.z};
    ASSERT_TRUE(stl_write_file(dir.file("floor.stl").string(), triangles));
  }
  ASSERT_TRUE(ogg_write_file(dir.file("sound.ogg").string(), noise_samples(5, 0.2, 0.3)));
  // Cut-off copies: each loader meets a file that ends in the middle.
  for (const char* name : {"model.iqm", "tex.dds", "sound.ogg", "floor.stl"}) {
    // The intact files have to be written before this loop, which reads them back.
    std::string bytes = file_bytes(dir.file(name));
    // extension() includes the dot, so model.iqm gives truncated.iqm. These names must match the
    // FILES list in the script, or the loaders would only meet missing files.
    std::string cut = std::string("truncated") + std::filesystem::path(name).extension().string();
    // The cut floor goes by the name the script's list uses for it.
    if (std::string(name) == "floor.stl") cut = "short.stl";
    // Half the file plus 3 bytes: a file of 1000 bytes is cut to 503.
    dir.write(cut, bytes.substr(0, bytes.size() / 2 + 3));
  }
  // The hook loads this file and destroys its state on each frame, so a state that is not fully
  // released would show up in the memory figures.
  dir.write("helper.lua", "local x = Script_This()\nfunction Helper() return x end\n");
  // The open parenthesis keeps this from compiling. The script lists it among the paths that can
  // never load, so it may still be used after the warm-up.
  dir.write("broken.lua", "this is not lua (\n");
  // The sound stream runs into ALSA's null device, so the callback thread runs all along.
  dir.write("home/.asoundrc",
            "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" }\n");
  // Sets the length of the run from outside. With 3000 the script gets FRAMES 3000 and WARM 600;
  // 2050 is rounded to 2040 and 400. Below 100 the warm-up comes out as 0, a frame number the hook
  // never sees, so no first memory figure would be taken.
  const char* frames_env = std::getenv("STOAT_MISUSE_FRAMES");
  // Sanitized builds run about four times slower; they get fewer frames.
  const int frames = frames_env ? std::atoi(frames_env) : SANITIZED ? 2000 : 3000;
  // Both counts must be multiples of 20, the period at which the scene is rebuilt.
  dir.write("script.lua", script_with(frames / 20 * 20, frames / 100 * 20));

  RunOptions options;
  // A generous limit, since the run covers thousands of frames and may be slowed by a sanitizer.
  options.timeout_seconds = 600;
  // Freed blocks wait in ASan's quarantine before reuse; keep it small so that what the
  // resident size shows is the program's own memory.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // The caller's options are kept and the new one is appended after a colon. Coming last, it wins
  // over a quarantine size the caller may have set.
  options.env["ASAN_OPTIONS"] = asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=8";
  // glibc raises its mmap threshold after large blocks are freed and then keeps up to
  // twice that much freed memory in the heap: the table resizes to their limits would
  // show up as growth. A fixed threshold returns large blocks at once.
  options.env["MALLOC_MMAP_THRESHOLD_"] = "131072";
  RunResult r = run_stoat(dir, options);
  // The log is written before the first assertion, so a run that times out or fails still leaves
  // its full output behind.
  if (std::getenv("STOAT_MISUSE_LOG")) {
    std::ofstream(std::getenv("STOAT_MISUSE_LOG")) << r.out << "\n---- stderr\n" << r.err;
  }
  // On a timeout the end of the output matters most: it holds the last "MISUSE frame" line,
  // printed every 100 frames, and so shows how far the run got.
  ASSERT_FALSE(r.timed_out) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_EQ(r.exit_status, 0) << r.err.substr(0, 4000);
  expect_no_sanitizer_report(r.err);
  // The random calls run under pcall, so an error reported for the hook itself comes from the
  // script's valid calls or its bookkeeping and would leave the rest of that frame undone.
  EXPECT_EQ(r.err.find("error in hook Misuse"), std::string::npos) << r.err.substr(0, 4000);
  // Every distinct error is reported once: the hook that fails every frame and the trigger
  // that fails every other call each have one report, and no report comes twice.
  std::map<std::string, int> reports;
  // The marker splits stderr into reports. A report can span several lines, so it is taken from
  // one marker to the next and not line by line.
  const std::string marker = "stoat: error in ";
  for (size_t at = r.err.find(marker); at != std::string::npos;) {
    // The newline in front makes sure that only a marker at the start of a line ends the report.
    // The search starts inside the current report, whose own marker has no newline within the
    // searched range.
    size_t next = r.err.find("\n" + marker, at);
    // The closing newline belongs to the report, hence the + 1. If the report starts at 0 and the
    // next newline with a marker is at 24, the report is 25 characters long and the next one
    // starts at 25. The last report runs to the end of the text.
    ++reports[r.err.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at)];
    at = next == std::string::npos ? next : next + 1;
  }
  int hook_reports = 0, trigger_reports = 0;
  for (const auto& [report, count] : reports) {
    EXPECT_EQ(count, 1) << report;
    // rfind with position 0 tests for a prefix. The colon after Fails matters, because the script
    // also uses the hook name Fails12.
    if (report.rfind("stoat: error in hook Fails: script.lua:", 0) == 0 &&
        report.find("this hook fails every frame") != std::string::npos)
      hook_reports += count;
    // The same test for the trigger, which raises on its even-numbered calls.
    if (report.rfind("stoat: error in trigger Trig: script.lua:", 0) == 0 &&
        report.find("this trigger fails every other call") != std::string::npos)
      trigger_reports += count;
  }
  // Zero would be as wrong as two: it would mean that the hook never ran or that its error was
  // swallowed.
  EXPECT_EQ(hook_reports, 1) << r.err.substr(0, 4000);
  EXPECT_EQ(trigger_reports, 1) << r.err.substr(0, 4000);

  size_t at = r.out.find("MISUSE calls ");
  // The summary is printed on the last frame only, so its absence means the script did not get
  // there. The end of stdout then shows where it stopped.
  ASSERT_NE(at, std::string::npos) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  // Keeps just the summary line, so that the searches below cannot match text printed elsewhere.
  std::string summary = r.out.substr(at, r.out.find('\n', at) - at);
  // Counts the calls that raised a Lua error: wrong arguments must be absorbed by the bindings and
  // not thrown back at the script. The spaces around the 0 keep a count such as 10 from matching.
  EXPECT_NE(summary.find(" api errors 0 "), std::string::npos) << summary;
  // The walker crosses the trigger lines often enough for the trigger to fail repeatedly.
  int triggers = 0;
  // Without this check the pointer sum below would use npos as an offset.
  ASSERT_NE(summary.find(" triggers "), std::string::npos) << summary;
  ASSERT_EQ(std::sscanf(summary.c_str() + summary.find(" triggers "), " triggers %d", &triggers), 1);
  // The trigger raises on every second call, so 4 calls mean at least 2 errors. Only then does the
  // single report counted above prove that repeats are held back.
  EXPECT_GE(triggers, 4) << summary;
  ASSERT_NE(summary.find(" uncalled "), std::string::npos);
  // 10 is the length of " uncalled ", and the rest is the list of registered functions the script
  // never called. Model_delete_all and Model_delete_Stack come up on every 200th frame only, so a
  // run has to last at least 200 frames to reach them.
  EXPECT_EQ(summary.substr(summary.find(" uncalled ") + 10), "") << summary;

  long warm_kb = 0, end_kb = 0;
  // The progress lines read "MISUSE frame N rss_kb M", so this text matches only the final line
  // with both figures.
  at = r.out.find("MISUSE rss_kb ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "MISUSE rss_kb %ld %ld", &warm_kb, &end_kb), 2);
  // Printed on success too, so that slow growth below the bound can be noticed.
  std::printf("resident memory after the warm-up %ld kB, at the end %ld kB\n", warm_kb, end_kb);
  // In kB: 32768 for a sanitized build, whose bookkeeping also counts as resident memory, and 8192
  // otherwise.
  const long bound_kb = SANITIZED ? 32 * 1024 : 8 * 1024;
  // Both figures are taken after full garbage collections and a fresh build_batches, so they
  // compare like with like. The difference is signed, and memory that shrank passes.
  EXPECT_LT(end_kb - warm_kb, bound_kb) << "warm " << warm_kb << " kB, end " << end_kb << " kB";
}

// Every handle-taking function, one fresh runtime each, given at each handle argument a
// handle of every other kind, freed ones and foreign ones: each call must do what the
// same call with a null handle does, be reported once (all of them come from one line),
// and leave the game running its frames.
struct HandleRow {
  const char* function;
  // Counted from 1, as in the report on stderr.
  int argument;
  // Used twice: as the key into RIGHT in the script, which decides which handles are left out as
  // valid, and by kind_text for the wording of the report.
  const char* kind;         // the kind the argument takes
  // Pasted as Lua source into a function with the parameter H. The rows stand at the top of the
  // script, above its setup, so a name used here has to be a global there, as inst, other, pos,
  // path, node and node2 are. A local declared later would not be seen.
  const char* args;         // the call's arguments, H standing for the one under test
  bool fresh = false;       // returns a new record, not what the null call returns
  bool count_only = false;  // returns its last argument: compare the number of results only
};

// Rows of one function must stay next to each other, because handle_functions drops only repeats
// that directly follow. A function split into two groups would be listed twice and give two tests
// of the same name. A function with several handle arguments has one row for each, as Path_Find
// does for arguments 1, 2 and 4.
const HandleRow HANDLE_ROWS[] = {
    {"Audio_Sound_Set_Flag", 1, "slot", "H, 1"},
    {"Entity_Set_Direction", 1, "entity", "H, 10"},
    {"Camera_Instance_Look", 1, "entity", "H, 1"},
    {"Instance_Animation_Set_Frame", 1, "instance", "H, 0, 1"},
    {"Instance_Animation_Set_Speed", 1, "instance", "H, 0, 2"},
    {"Instance_Animation_Set_Play", 1, "instance", "H, 0, true"},
    {"Instance_Animation_Set_Loop", 1, "instance", "H, 0, true"},
    {"Instance_Animation_Set_Interpolation", 1, "instance", "H, 0, true"},
    {"Instance_Animation_Set_Reverse", 1, "instance", "H, 0, true"},
    {"Instance_Animation_Set_Ignore", 1, "instance", "H, 0, true"},
    {"Entity_Get_Instance", 1, "entity", "H"},
    {"Instance_Animations_Set_Capacity", 1, "instance", "H, 1"},
    {"Instance_Set_Animation", 1, "instance", "H, 0, anim, 0, 1"},
    {"Instance_Set_Animation", 3, "animation", "inst, 0, H, 0, 1"},
    {"VRAM_Instance_Create", 2, "model", "1, H"},
    {"Entity_Create", 8, "state", "9, 0, 0, 0, 0, 0, 0.5, H, 'Walk'", true},
    {"Entity_Create", 10, "instance", "9, 0, 0, 0, 0, 0, 0.5, nil, nil, H, 1", true},
    {"Entity_Set_VRAM_Instance", 1, "entity", "H, inst"},
    {"Entity_Set_VRAM_Instance", 2, "instance", "other, H"},
    {"Entity_Set_VRAM_Scale", 1, "entity", "H, 2"},
    {"Script_Destroy", 1, "state", "H"},
    {"Scene_Set_Script", 1, "state", "H"},
    {"Scene_Find_Node", 1, "position", "H"},
    {"Entity_Teleport", 1, "entity", "H, 1, 1, 0"},
    {"Entity_Get_Position_EXT", 1, "entity", "H"},
    {"Entity_Get_Position", 1, "entity", "H"},
    {"Entity_Goto_EXT", 1, "entity", "H, 1, 1"},
    {"Entity_Goto", 1, "entity", "H, pos"},
    {"Entity_Goto", 2, "position", "other, H"},
    {"Entity_Movement", 1, "entity", "H, 1, 0"},
    {"Entity_Path_Set", 1, "entity", "H, path"},
    {"Entity_Path_Set", 2, "path", "other, H"},
    {"Entity_Path_Clear", 1, "entity", "H, 1"},
    {"Entity_Get_Path", 1, "entity", "H"},
    {"Entity_Path_Get_XY", 1, "entity", "H"},
    {"Entity_Get_ID", 1, "entity", "H"},
    {"Entity_Get_Data", 1, "entity", "H"},
    {"Entity_Set_Data", 1, "entity", "H, pos"},
    {"Entity_Set_Sensor", 1, "entity", "H, 90, 5"},
    {"Entity_Sensor_Check_Entity", 1, "entity", "H, other"},
    {"Entity_Sensor_Check_Entity", 2, "entity", "other, H"},
    {"Entity_Sensor_Update", 1, "entity", "H"},
    {"Path_Find", 1, "node", "H, node2, 0"},
    {"Path_Find", 2, "node", "node, H, 0"},
    {"Path_Find", 4, "position", "node, node2, 0, H", true},
    {"Path_Destroy", 1, "path", "H"},
    {"V2Distance", 1, "position", "H, pos"},
    {"V2Distance", 2, "position", "pos, H"},
    {"print2D", 1, "position", "H", false, true},
};

// How the report names each kind.
std::string kind_text(const std::string& kind) {
  // The names used in the table are short keys. These four are worded differently in the report.
  if (kind == "slot") return "a sound slot";
  if (kind == "state") return "a script state";
  if (kind == "node") return "a navigation node";
  if (kind == "animation") return "an animation set";
  // The two remaining kinds that begin with a vowel.
  if (kind == "entity" || kind == "instance") return "an " + kind;
  // Covers model, position and path, whose key is also the word in the report.
  return "a " + kind;
}

// For each row the function is first called with a null handle and its results are kept. It is
// then called with each handle that RIGHT does not list for the kind, and the results must be the
// same in number and value. pack stores the count, so a trailing nil is told apart from no result.
// Nodes are accepted as positions, so that pair is left out. Afterwards the walker's hook runs 20
// frames, to show that the scene survived the wrong calls.
const char* const HANDLE_SCRIPT = R"LUA(
local ROWS = {@ROWS@}
local NULL = Script_Load("missing.lua")
local main = Script_This()

-- One handle of every kind, and freed, stale and foreign ones.
VRAM_Instances(4)
VRAM_Buffers(1)
local model = Model_add("model.iqm")
local anim = Animation_add("model.iqm")
assert(model and anim)
inst = VRAM_Instance_Create(0, model)
Instance_Animations(inst, 1)
Instance_Set_Animation(inst, 0, anim, 0)
Instance_Animation_Set_Loop(inst, 0, true)
Instance_Animation_Set_Play(inst, 0, true)
local beyond = VRAM_Instance_Create(3, model)
Fill_VRAM_Buffer(0, 0, 0, 0)
VRAM_Instances(2)  -- the instance at index 3 is now outside the table
assert(Scene_Set_Map("floor.stl") == 1)
node = Scene_Find_Node_EXT(1, 1)
node2 = Scene_Find_Node_EXT(5, 5)
assert(node ~= NULL and node2 ~= NULL)
-- The grid is made anew and smaller: old_slot is freed, and lies beyond the new slots
-- even where the allocator hands out the same block again.
Audio_Configure(1, 8)
local old_slot = Audio_SoundFile_add("none.ogg", 0, 7, 0)
Audio_Configure(1, 2)
local slot = Audio_SoundFile_add("none.ogg", 0, 0, 0)
local walker = Entity_Create(1, 1, 1, 0, 0.1, 10, 0.3, main, "Walk", inst)
other = Entity_Create(2, 5, 5, 0, 0.1, 10, 0.3)
pos = Entity_Get_Position(walker)
path = Path_Find(node, node2, 0)
assert(path)
Entity_Path_Set(walker, path)
local destroyed = Path_Find(node2, node, 0)
Path_Destroy(destroyed)
local state = Script_Load("helper.lua")  -- before the closed one, which it cannot reuse
local closed = Script_Load("helper.lua")
Script_Destroy(closed)
assert(state ~= NULL and closed ~= NULL)
local input = Get_API()
local trigger = Scene_Trigger_add(-9, 0, -9, 1, "Trig", NULL)
Camera_Instance_Look(walker, 0)
Camera_Position(0, 10, 8)

local HANDLES = {
  model = model, animation = anim, instance = inst, entity = other, position = Entity_Get_Position(other),
  node = node, path = path, slot = slot, state = state, input = input, trigger = trigger,
  destroyed_path = destroyed, closed_state = closed, instance_beyond_table = beyond, freed_slot = old_slot,
  file = io.stdout, cdata = require("ffi").cast("void*", 1), text = "entity", number = 1,
}
local RIGHT = {entity = {entity = true}, position = {position = true, node = true}, node = {node = true},
  path = {path = true}, instance = {instance = true}, model = {model = true}, animation = {animation = true},
  slot = {slot = true}, state = {state = true}}

local function pack(...) return {n = select("#", ...), ...} end
local function same(a, b, count_only)
  if a.n ~= b.n then return false end
  if count_only then return true end
  for k = 1, a.n do if a[k] ~= b[k] then return false end end
  return true
end

local calls = 0
for _, row in ipairs(ROWS) do
  local fn = _G[row.fn]
  local null = pack(fn(row.make(NULL)))
  if row.fresh and row.fn == "Path_Find" then Path_Destroy(null[1]) end
  for name, handle in pairs(HANDLES) do
    if not RIGHT[row.kind][name] then
      local result = pack(pcall(fn, row.make(handle)))
      calls = calls + 1
      if not result[1] then
        print("ERROR " .. row.fn .. " with " .. name .. ": " .. tostring(result[2]))
      else
        local got = pack(select(2, unpack(result, 1, result.n)))
        if row.fresh then
          if got.n ~= null.n then print("MISMATCH " .. row.fn .. " with " .. name) end
          if row.fn == "Path_Find" then Path_Destroy(got[1]) end
        elseif not same(got, null, row.count_only) then
          print("MISMATCH " .. row.fn .. " " .. row.arg .. " with " .. name)
        end
      end
    end
  end
end
print("TABLE calls " .. calls)

-- The game goes on: the walker follows its path, the batch is skinned and drawn.
local frame = 0
function Walk(e)
  frame = frame + 1
  local x, y = Entity_Path_Get_XY(e)
  Entity_Goto_EXT(e, x, y, 1, 1)
  if frame == 20 then
    print("STILL RUNNING " .. frame)
    io.stdout:flush()
    os.exit(0)
  end
end
)LUA";

// The parameter is a function name from HANDLE_ROWS. One process per function keeps the stderr
// reports of different functions apart and gives each the same untouched scene.
class HandleKinds : public ::testing::TestWithParam<std::string> {};

TEST_P(HandleKinds, EveryOtherKindReadsAsNullIsReportedOnceAndTheGameRuns) {
  const std::string function = GetParam();
  std::string rows;
  std::vector<const HandleRow*> tested;
  for (const HandleRow& row : HANDLE_ROWS) {
    if (function != row.function) continue;
    // The pointers stay valid because the table is a constant array that lives as long as the
    // program.
    tested.push_back(&row);
    // The first Path_Find row becomes {fn = "Path_Find", arg = 1, kind = "node", make =
    // function(H) return H, node2, 0 end, fresh = false, count_only = false}, followed by a comma
    // and a newline.
    rows += std::string("{fn = \"") + row.function + "\", arg = " + std::to_string(row.argument) +
            ", kind = \"" + row.kind + "\", make = function(H) return " + row.args +
            " end, fresh = " + (row.fresh ? "true" : "false") +
            ", count_only = " + (row.count_only ? "true" : "false") + "},\n";
  }
  ASSERT_FALSE(tested.empty());
  std::string script = HANDLE_SCRIPT;
  // 6 is the length of the marker @ROWS@.
  script.replace(script.find("@ROWS@"), 6, rows);

  GameDir dir;
  ASSERT_TRUE(iqm_write_file(dir.file("model.iqm").string(), animated_square()));
  // Sixteen tiles without a gap, 8 units on each side. The points the script looks up, (1, 1) and
  // (5, 5), are tile centres, so both have a node and a path joins them.
  ASSERT_TRUE(stl_write_file(dir.file("floor.stl").string(),
                             stl_floor_from_text({"....", "....", "....", "...."}, 2.0f)));
  // Loaded twice by the script: one state stays open as a valid handle of its kind, the other is
  // destroyed to serve as a stale one.
  dir.write("helper.lua", "function Helper() end\n");
  // ALSA reads this from the home folder. The sound goes to the null device, so the test needs no
  // sound card.
  dir.write("home/.asoundrc",
            "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" }\n");
  dir.write("script.lua", script);
  RunOptions options;
  options.timeout_seconds = 120;
  RunResult r = run_stoat(dir, options);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err.substr(0, 4000);
  expect_no_sanitizer_report(r.err);
  // Printed after the whole table has been worked through. Without it, the absence of MISMATCH and
  // ERROR below would prove nothing.
  EXPECT_NE(r.out.find("TABLE calls "), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("MISMATCH"), std::string::npos) << r.out;
  // The space after ERROR matters: the failed load of none.ogg in the setup makes the runtime
  // print a contract line that begins with ERROR:: and must not count.
  EXPECT_EQ(r.out.find("ERROR "), std::string::npos) << r.out;
  // Printed from the walker's hook on its 20th frame, so the main loop was still stepping entities
  // after the wrong calls.
  EXPECT_NE(r.out.find("STILL RUNNING 20"), std::string::npos) << r.out << r.err;

  // One line per tested argument, and none for the null calls or the setup.
  size_t reports = 0;
  // Counts the phrase across the whole of stderr, whichever function or argument it names. The
  // message about missing.lua does not contain it.
  for (size_t at = r.err.find(" is not "); at != std::string::npos; at = r.err.find(" is not ", at + 1))
    ++reports;
  // A higher number means that a null call or the setup was reported as well, or that a report was
  // repeated. A lower one means that a wrong handle was taken without a word.
  EXPECT_EQ(reports, tested.size()) << r.err;
  for (const HandleRow* row : tested) {
    // For the first Path_Find row this gives ": Path_Find: argument 1 is not a navigation node".
    // The place in the script that comes before it is left open.
    const std::string line = std::string(": ") + row->function + ": argument " +
                             std::to_string(row->argument) + " is not " + kind_text(row->kind) + "\n";
    size_t first = r.err.find(line);
    // This has to stop the test: with npos, first + 1 would wrap round to 0 and the next search
    // would start from the beginning.
    ASSERT_NE(first, std::string::npos) << line << r.err;
    EXPECT_EQ(r.err.find(line, first + 1), std::string::npos) << line << r.err;
  }
}

std::vector<std::string> handle_functions() {
  std::vector<std::string> names;
  // Compares with the last name only, which is enough while the rows of a function are adjacent.
  // The three Path_Find rows give one entry.
  for (const HandleRow& row : HANDLE_ROWS)
    if (names.empty() || names.back() != row.function) names.push_back(row.function);
  return names;
}

// The function's name becomes the test's name, so a single function can be picked with a filter.
// GoogleTest accepts letters, digits and underscores there, which these names keep to.
INSTANTIATE_TEST_SUITE_P(EveryHandleFunction, HandleKinds, ::testing::ValuesIn(handle_functions()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A script that loads itself: the loads nest 64 deep, the 65th is refused with one line,
// every level goes on with a null state, and the game runs.
TEST(ScriptLoadE2E, SelfLoadingScriptStopsAtTheNestingLimit) {
  GameDir dir;
  // The script runs 65 times: once as the main script and 64 times through Script_Load. The
  // innermost run gets null back and prints first, then the others finish from the inside out. The
  // load of missing.lua gives each run a null state to compare with. Each run also creates an
  // entity with its own frame counter, and the first counter to reach 5 ends the process.
  dir.write("script.lua", R"LUA(
local child = Script_Load("script.lua")
local null = Script_Load("missing.lua")
print(child == null and "back null" or "back state")
local frames = 0
function Quit(e)
  frames = frames + 1
  if frames == 5 then print("STILL RUNNING"); io.stdout:flush(); os.exit(0) end
end
Entity_Create(0, 0, 0, 0, 0, 0, 0.1, Script_This(), "Quit")
)LUA");
  RunOptions options;
  options.timeout_seconds = 120;
  RunResult r = run_stoat(dir, options);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err.substr(0, 4000);
  expect_no_sanitizer_report(r.err);
  // Resumes one character after each hit, as the searches above do.
  auto count = [&](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Only the deepest run was refused. Together with the 64 below this accounts for all 65 runs, so
  // no level was cut short by the refusal.
  EXPECT_EQ(count(r.out, "back null\n"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "back state\n"), 64u) << r.out;
  // The main loop was entered, so the refused load did not end the program during start-up.
  EXPECT_NE(r.out.find("Loop\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("STILL RUNNING\n"), std::string::npos) << r.out;
  // Counting newlines counts the messages: one for missing.lua and one for the nesting limit, with
  // nothing else beside them.
  EXPECT_EQ(count(r.err, "\n"), 2u) << r.err;
  // All 65 runs ask for the missing file from the same place in the script, and still only one
  // message appears.
  EXPECT_EQ(count(r.err, "Script_Load: cannot open missing.lua"), 1u) << r.err;
  EXPECT_EQ(count(r.err, "Script_Load: more than 64 script files loading one another"), 1u) << r.err;
}

}  // namespace
