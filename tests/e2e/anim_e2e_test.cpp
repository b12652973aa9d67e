// Animated models through the real binary: a looping skinned quad moves on screen from
// frame to frame while a static batch's instance never changes, and deleting the models
// under live batches draws nothing of them instead of reading freed memory.
#include <gtest/gtest.h>

#include "dds_writer.h"
#include "iqm_writer.h"
#include "support/stoat_run.h"

namespace {

// A 2 x 2 square on the floor plane centred at (0, y), drawn from both sides, every
// vertex bound to the one root joint.
IqmFileDesc skinned_quad(float y) {
  IqmMesh mesh;
  mesh.positions = {{-1, y - 1, 0}, {1, y - 1, 0}, {1, y + 1, 0}, {-1, y + 1, 0}};
  mesh.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // The last two triangles repeat the first two with reversed winding, so the quad shows from
  // either side even when back faces are culled.
  mesh.triangles = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
  mesh.blend_indexes.assign(16, 0);
  // Each vertex has four influences; the first carries the full 255 and the others nothing, so the
  // quad follows its joint rigidly and keeps its shape as it slides.
  mesh.blend_weights = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
  IqmFileDesc file;
  file.meshes.push_back(mesh);
  file.joints.resize(1);
  // Ten frames sliding the joint along x from -2 to 2.5, played as one looping entry.
  std::vector<std::vector<IqmJointDesc>> frames(10, std::vector<IqmJointDesc>(1));
  // Each frame adds 0.5, so frame 0 is at -2 and frame 9 at -2 + 4.5 = 2.5. No two frames share a
  // position.
  for (int f = 0; f < 10; ++f) frames[f][0].translate = Vec3{-2.0f + 0.5f * float(f), 0, 0};
  iqm_set_animation(&file, frames, {IqmAnimDesc{0, 10, 30, 0}});
  return file;
}

}  // namespace

TEST(AnimE2E, LoopingModelMovesWhileStaticBatchStaysPut) {
  GameDir dir;
  ASSERT_TRUE(iqm_write_file(dir.file("moving.iqm").string(), skinned_quad(0)));
  // Centred at y = -3 this quad covers -4 to -2 while the moving one covers -1 to 1. They slide
  // past each other without overlapping, so red can't hide green and change its count.
  ASSERT_TRUE(iqm_write_file(dir.file("still.iqm").string(), skinned_quad(-3)));
  ASSERT_TRUE(dds_write_file(dir.file("red.dds").string(),
                             dds_solid(DxtFormat::DXT1, 8, 8, {255, 0, 0, 255}, false)));
  ASSERT_TRUE(dds_write_file(dir.file("green.dds").string(),
                             dds_solid(DxtFormat::DXT1, 8, 8, {0, 255, 0, 255}, false)));
  // Both instances get the same looping animation; only the last argument of Fill_VRAM_Buffer
  // differs. Each picture is reduced to a pixel count and a sum of pixel indexes, so a shift shows
  // even when the count stays the same: 3 pixels moved right by one add 3 to the sum. Frames 5 to
  // 40 give 36 pictures and 35 comparisons. The models are deleted at frame 40 and the picture is
  // read again at 45, after frames have been drawn without them.
  dir.write("script.lua", R"(
local ffi = require("ffi")
ffi.cdef[[
void glReadBuffer(unsigned mode);
void glReadPixels(int x, int y, int w, int h, unsigned format, unsigned type, void* data);
]]
local gl = ffi.C
local W, H = 640, 480
local pixels = ffi.new("uint8_t[?]", W * H * 4)
-- Count and position sums of the red and the green pixels of the last frame.
local function picture()
  gl.glReadBuffer(0x0405)  -- the back buffer still holds the last frame before the clear
  gl.glReadPixels(0, 0, W, H, 0x1908, 0x1401, pixels)
  local red, red_sum, green, green_sum = 0, 0, 0, 0
  for i = 0, W * H - 1 do
    local r, g, b = pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2]
    if r > 200 and g < 50 and b < 50 then
      red, red_sum = red + 1, red_sum + i
    elseif g > 200 and r < 50 and b < 50 then
      green, green_sum = green + 1, green_sum + i
    end
  end
  return red, red .. ":" .. red_sum, green, green .. ":" .. green_sum
end

VRAM_Instances(2)
VRAM_Buffers(2)
local moving = Model_add("moving.iqm")
local still = Model_add("still.iqm")
local walk = Animation_add("moving.iqm")
assert(moving and still and walk)
local a = VRAM_Instance_Create(0, moving)
local b = VRAM_Instance_Create(1, still)
for _, instance in ipairs({a, b}) do
  Instance_Animations(instance, 1)
  Instance_Set_Animation(instance, 0, walk, 0)
  Instance_Animation_Set_Loop(instance, 0, true)
  Instance_Animation_Set_Interpolation(instance, 0, true)
  Instance_Animation_Set_Play(instance, 0, true)
end
Fill_VRAM_Buffer(0, 0, 0, 0)
Fill_VRAM_Buffer(1, 1, 1, 1)  -- static: drawn from its rest geometry, never skinned
SetBufferTexture(0, "red.dds")
SetBufferTexture(1, "green.dds")
Camera_Position(0, 10, 10)

local frames, last_red, last_green = 0, nil, nil
local red_changes, green_changes, compared, red_seen = 0, 0, 0, true
function Tick(e)
  frames = frames + 1
  if frames >= 5 and frames <= 40 then
    local red, red_sig, green, green_sig = picture()
    if red == 0 then red_seen = false end
    if last_red then
      compared = compared + 1
      if red_sig ~= last_red then red_changes = red_changes + 1 end
      if green_sig ~= last_green then green_changes = green_changes + 1 end
    end
    last_red, last_green = red_sig, green_sig
    if frames == 40 then
      print("red changed", red_changes == compared, "green changed", green_changes, "green shown", green > 0,
            "red always shown", red_seen)
      Model_delete_all()
    end
  elseif frames == 45 then
    local red, _, green = picture()
    print("after delete: red", red, "green shown", green > 0)
    io.stdout:flush()
    os.exit(0)
  end
end
Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), "Tick")
)");
  RunOptions options;
  options.timeout_seconds = 60;
  RunResult r = run_stoat(dir, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // Red must differ in every comparison and green in none. After the deletion red is gone, but
  // green is still expected, since the static batch keeps drawing without its model. The tabs are
  // what Lua's print puts between its arguments.
  EXPECT_EQ(r.out,
            "Script done.\nLoop\n"
            "red changed\ttrue\tgreen changed\t0\tgreen shown\ttrue\tred always shown\ttrue\n"
            "after delete: red\t0\tgreen shown\ttrue\n")
      << r.err;
  // A sanitizer's report of a read from freed memory would appear here, even if the picture came
  // out right.
  EXPECT_EQ(r.err, "");
}
