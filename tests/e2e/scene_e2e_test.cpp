// The real binary walks an entity along a path around the corner of an L-shaped floor,
// steering every frame from its hook, and crosses a trigger line on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stl_writer.h"
#include "support/stoat_run.h"

TEST(SceneE2E, EntityFollowsAPathAroundTheCornerAndArrives) {
  GameDir dir;
  // Three cells wide: a bar along y = 0..3 from x = 0 to 10 and one along x = 0..3 up to
  // y = 10. The straight line from one end to the other leaves the floor.
  std::vector<std::string> rows(7, "...");
  for (int k = 0; k < 3; ++k) rows.push_back("..........");
  ASSERT_TRUE(stl_write_file(dir.file("floor.stl").string(), stl_floor_from_text(rows, 1.0f)));
  dir.write("script.lua", R"(
assert(Scene_Set_Map('floor.stl') == 1)
local start = Scene_Find_Node_EXT(8.5, 1.5)
local goal = Scene_Find_Node_EXT(1.5, 8.5)
local path = Path_Find(start, goal, 0, 1.5, 8.5)
assert(path, 'no path')
Scene_Set_Script(Script_This())
crossings = 0
function crossed(e, data) crossings = crossings + 1 end
Scene_Trigger_add(0, 5, 3, 5, 'crossed')

walker = Entity_Create(1, 8.5, 1.5, 0, 0.2, 0, 0.3, Script_This(), 'walk')
NULL = Entity_Get_Data(walker)
Entity_Path_Set(walker, path)
frames, off_floor, turned = 0, 0, false

function walk(e)
  frames = frames + 1
  local px, py = Entity_Get_Position_EXT(e)
  if Scene_Find_Node_EXT(px, py) == NULL then off_floor = off_floor + 1 end
  local x, y = Entity_Path_Get_XY(e)
  if x ~= 1.5 or y ~= 8.5 then turned = true end
  local arrived = Entity_Goto_EXT(e, x, y)
  if arrived and x == 1.5 and y == 8.5 then
    Entity_Movement(e, 0, 0)
    local ax, ay = Entity_Get_Position_EXT(e)
    print(string.format('arrived %.3f %.3f', ax, ay))
    print('off floor', off_floor, 'steered by path points', turned, 'crossings', crossings)
    Entity_Path_Clear(e)
    print('path results', select('#', Entity_Get_Path(e)))
    os.exit(0)
  end
  if frames > 3000 then
    print(string.format('lost at %.3f %.3f heading for %.3f %.3f', px, py, x, y))
    os.exit(0)
  end
end
)");
  RunOptions options;
  options.timeout_seconds = 60;
  RunResult r = run_stoat(dir, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Script done.\nLoop\n"
            "arrived 1.500 8.500\n"
            "off floor\t0\tsteered by path points\ttrue\tcrossings\t1\n"
            "path results\t0\n")
      << r.err;
  EXPECT_EQ(r.err, "");
}
