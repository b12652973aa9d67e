// A model on screen through the real binary: an IQM quad in a batch with a DDS texture,
// placed by an entity, seen by the camera where the projection puts it.
#include <gtest/gtest.h>

#include "dds_writer.h"
#include "iqm_writer.h"
#include "support/stoat_run.h"

namespace {

// A 2 x 2 square around the origin on the floor plane, drawn from both sides.
IqmFileDesc floor_quad() {
  IqmMesh mesh;
  mesh.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  mesh.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  mesh.triangles = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
  IqmFileDesc file;
  file.meshes.push_back(mesh);
  return file;
}

}  // namespace

TEST(SceneRender, EntityDrivenModelAppearsWhereTheProjectionPutsIt) {
  GameDir dir;
  ASSERT_TRUE(iqm_write_file(dir.file("quad.iqm").string(), floor_quad()));
  ASSERT_TRUE(dds_write_file(dir.file("red.dds").string(),
                             dds_solid(DxtFormat::DXT1, 8, 8, {255, 0, 0, 255}, false)));
  dir.write("script.lua", R"(
local ffi = require("ffi")
ffi.cdef[[
void glReadBuffer(unsigned mode);
void glReadPixels(int x, int y, int w, int h, unsigned format, unsigned type, void* data);
]]
local gl = ffi.C
local pixel = ffi.new("uint8_t[4]")
local function red_at(x, y)
  gl.glReadBuffer(0x0405)  -- the back buffer still holds the last frame before the clear
  gl.glReadPixels(x, y, 1, 1, 0x1908, 0x1401, pixel)
  return pixel[0] > 200 and pixel[1] < 50 and pixel[2] < 50
end

VRAM_Instances(2)
VRAM_Buffers(1)
local model = Model_add("quad.iqm")
local instance = VRAM_Instance_Create(0, model)
Fill_VRAM_Buffer(0, 0, 0, 0)
SetBufferTexture(0, "red.dds")
-- Eye at (0, 10, 10) looking at the origin: screen right is world -x.
Camera_Position(0, 10, 10)
local frames = 0
function Tick(e)
  frames = frames + 1
  if frames == 10 then
    print("at +3", red_at(232, 240), red_at(320, 240), red_at(408, 240))
    Entity_Teleport(e, -3, 0, 0)
  elseif frames == 20 then
    print("at -3", red_at(232, 240), red_at(320, 240), red_at(408, 240))
    io.stdout:flush()
    os.exit(0)
  end
end
Entity_Create(1, 3, 0, 0, 0, 0, 1, Script_This(), "Tick", instance)
)");
  RunResult r = run_stoat(dir);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Script done.\nLoop\nat +3\ttrue\tfalse\tfalse\nat -3\tfalse\tfalse\ttrue\n") << r.err;
}
