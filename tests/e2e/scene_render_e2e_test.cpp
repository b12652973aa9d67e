// Models on screen through the real binary: an IQM quad in a batch with a DDS texture,
// placed by an entity, seen by the camera where the projection puts it, and drawn in the
// frame where its entity moved.
#include <gtest/gtest.h>

#include <string>

#include "dds_writer.h"
#include "iqm_writer.h"
#include "support/stoat_run.h"

namespace {

// A square of side 2 * half around the origin on the floor plane, drawn from both sides.
IqmFileDesc floor_quad(float half) {
  IqmMesh mesh;
  mesh.positions = {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}};
  mesh.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  mesh.triangles = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
  IqmFileDesc file;
  file.meshes.push_back(mesh);
  return file;
}

// The start of both scripts: one red quad instance in a batch, the eye at (0, 10, 10)
// looking at the origin, so that screen right is world -x and the world's x axis runs
// along screen row 240, 88 pixels for every 3 units. red_at reads the back buffer, which
// in a hook still holds the picture of the frame before.
const char* const SCENE = R"(
local ffi = require("ffi")
ffi.cdef[[
void glReadBuffer(unsigned mode);
void glReadPixels(int x, int y, int w, int h, unsigned format, unsigned type, void* data);
]]
local gl = ffi.C
local pixel = ffi.new("uint8_t[4]")
function red_at(x, y)
  gl.glReadBuffer(0x0405)
  gl.glReadPixels(x, y, 1, 1, 0x1908, 0x1401, pixel)
  return pixel[0] > 200 and pixel[1] < 50 and pixel[2] < 50
end
function column(x) return math.floor(320 - x * 88 / 3 + 0.5) end

VRAM_Instances(2)
VRAM_Buffers(1)
local model = Model_add("quad.iqm")
instance = VRAM_Instance_Create(0, model)
Fill_VRAM_Buffer(0, 0, 0, 0)
SetBufferTexture(0, "red.dds")
Camera_Position(0, 10, 10)
)";

void write_scene(const GameDir& dir, float half, const std::string& script) {
  ASSERT_TRUE(iqm_write_file(dir.file("quad.iqm").string(), floor_quad(half)));
  ASSERT_TRUE(dds_write_file(dir.file("red.dds").string(),
                             dds_solid(DxtFormat::DXT1, 8, 8, {255, 0, 0, 255}, false)));
  dir.write("script.lua", SCENE + script);
}

}  // namespace

TEST(SceneRender, EntityDrivenModelAppearsWhereTheProjectionPutsIt) {
  GameDir dir;
  write_scene(dir, 1.0f, R"(
local frames = 0
function Tick(e)
  frames = frames + 1
  if frames == 10 then
    print("at +3", red_at(column(3), 240), red_at(column(0), 240), red_at(column(-3), 240))
    Entity_Teleport(e, -3, 0, 0)
  elseif frames == 20 then
    print("at -3", red_at(column(3), 240), red_at(column(0), 240), red_at(column(-3), 240))
    io.stdout:flush()
    os.exit(0)
  end
end
Entity_Create(1, 3, 0, 0, 0, 0, 1, Script_This(), "Tick", instance)
)");
  RunResult r = run_stoat(dir);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Script done.\nLoop\nat +3\ttrue\tfalse\tfalse\nat -3\tfalse\tfalse\ttrue\n") << r.err;
  EXPECT_EQ(r.err, "");
}

// A frame moves the entity first and then puts its position into the instance: the
// picture of a frame shows the model where the entity stands after that frame's move, not
// one step behind. The quad is half a unit wide and each step is a unit or more (two
// units per 1/30 s, frames of 1/60 s or longer), so the two places cannot be confused.
TEST(SceneRender, ModelIsDrawnWhereItsEntityStandsAfterTheFramesMove) {
  GameDir dir;
  write_scene(dir, 0.25f, R"(
local frames, before = 0, nil
function Tick(e)
  frames = frames + 1
  local x, y = Entity_Get_Position_EXT(e)
  -- Facing -x at two units per 1/30 s: from now on every frame moves it by one step.
  if frames == 5 then Entity_Movement(e, 1, 0) end
  if frames == 8 then
    local step = x - before
    print("one step of a unit or more", step <= -0.99 and step > -5, math.abs(y) < 0.01)
    print("drawn where it stands", red_at(column(x), 240))
    print("drawn a step behind", red_at(column(x - step), 240))
    io.stdout:flush()
    os.exit(0)
  end
  before = x
end
Entity_Create(1, 8, 0, 180, 2, 0, 0.25, Script_This(), "Tick", instance)
)");
  RunResult r = run_stoat(dir);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Script done.\nLoop\n"
            "one step of a unit or more\ttrue\ttrue\n"
            "drawn where it stands\ttrue\n"
            "drawn a step behind\tfalse\n")
      << r.err;
  EXPECT_EQ(r.err, "");
}
