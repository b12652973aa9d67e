// The real binary with followers on a floor of 1-unit cells: a box too wide for the
// path's points is told so once, and the guide's give-way recipe takes two followers
// meeting head-on in a corridor past each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stl_writer.h"
#include "support/stoat_run.h"

namespace {

void write_corridor(GameDir& dir) {
  const std::vector<std::string> rows(3, "..............");
  ASSERT_TRUE(stl_write_file(dir.file("floor.stl").string(), stl_floor_from_text(rows, 1.0f)));
}

}  // namespace

TEST(PathFollowE2E, AFollowerTooWideForItsPathIsToldWhyOnce) {
  GameDir dir;
  // Two copies side by side (x from 0 and from 22) of a room 20 by 14 with four
  // pillars of 2 by 2 cells.
  const std::vector<std::string> room = {
      "....................", "....................", "....................", "....##........##....",
      "....##........##....", "....................", "....................", "....................",
      "....##........##....", "....##........##....", "....................", "....................",
      "....................", "...................."};
  std::vector<std::string> rows;
  for (const std::string& row : room) rows.push_back(row + "  " + row);
  ASSERT_TRUE(stl_write_file(dir.file("floor.stl").string(), stl_floor_from_text(rows, 1.0f)));
  // Entity 3 (half size 0.35) cannot reach the centroids, which lie 1/3 from the walls;
  // entity 4 (0.30) walks the same way in the other room to its end. Both ask every frame.
  dir.write("script.lua", R"(
assert(Scene_Set_Map('floor.stl') == 1)
local function path(x) return Path_Find(Scene_Find_Node_EXT(x + 0.5, 3.5), Scene_Find_Node_EXT(x + 19.5, 10.5)) end
wide = Entity_Create(3, 0.5, 3.5, 0, 0.2, 0, 0.35, Script_This(), 'follow')
narrow = Entity_Create(4, 22.5, 3.5, 0, 0.2, 0, 0.30, Script_This(), 'follow')
Entity_Path_Set(wide, path(0))
Entity_Path_Set(narrow, path(22))
frames, done = 0, {}
function follow(e)
  if e == narrow then frames = frames + 1 end
  local x, y = Entity_Path_Get_XY(e)
  if Entity_Goto_EXT(e, x, y) then
    Entity_Movement(e, 0, 0)
    if e == narrow and x > 41 and y > 10 then
      print('narrow arrived')
      local wx, wy = Entity_Get_Position_EXT(wide)
      print('wide stopped short', math.abs(wx - 19.5) + math.abs(wy - 10.5) > 2)
      os.exit(0)
    end
  end
  if frames > 2000 then print('narrow lost') os.exit(0) end
end
)");
  RunOptions options;
  options.timeout_seconds = 60;
  RunResult r = run_stoat(dir, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Script done.\nLoop\nnarrow arrived\nwide stopped short\ttrue\n") << r.err;
  EXPECT_EQ(r.err,
            "stoat: entity 3 (half size 0.35) can reach no point of its path; its points lie 0.33 from the "
            "walls: use a half size below that or a finer floor\n");
}

// The guide's recipe, as it stands there: two followers meeting head-on in the corridor
// stop against each other; the first to notice steps aside to its right, and both arrive.
TEST(PathFollowE2E, TwoFollowersMeetingHeadOnGiveWayAndArrive) {
  GameDir dir;
  write_corridor(dir);
  dir.write("script.lua", R"(
assert(Scene_Set_Map('floor.stl') == 1)
local function path(x0, x1) return Path_Find(Scene_Find_Node_EXT(x0, 1.5), Scene_Find_Node_EXT(x1, 1.5)) end
followers = {}

-- Follows the path; when the entity has not moved for 10 frames (another entity is in
-- the way), it steps aside to its right for 15 frames, then follows the path again.
function follow(e)
  local s = followers[e]
  if s.done then return end
  local px, py = Entity_Get_Position_EXT(e)
  local x, y = Entity_Path_Get_XY(e)
  if s.aside > 0 then
    s.aside = s.aside - 1
    x, y = s.ax, s.ay
  elseif math.abs(px - s.x) + math.abs(py - s.y) < 0.001 then
    s.still = s.still + 1
    local dx, dy = x - px, y - py
    local length = math.sqrt(dx * dx + dy * dy)
    if s.still >= 10 and length > 0 then
      s.ax, s.ay = px + dy / length * 0.8, py - dx / length * 0.8
      s.aside, s.still, s.asides = 15, 0, s.asides + 1
    end
  else
    s.still = 0
  end
  s.x, s.y = px, py
  if Entity_Goto_EXT(e, x, y) then
    Entity_Movement(e, 0, 0)
    if s.aside == 0 and x == s.gx and y == s.gy then s.done = true end
  end
end

local function add(id, x0, x1)
  local e = Entity_Create(id, x0, 1.5, 0, 0.1, 0, 0.3, Script_This(), 'follow')
  local p = path(x0, x1)
  Entity_Path_Set(e, p)
  local gx, gy = Entity_Path_Get_XY(e)  -- the goal is in plain view from the start
  followers[e] = { x = x0, y = 1.5, still = 0, aside = 0, asides = 0, gx = gx, gy = gy }
  return e
end
a = add(1, 0.5, 13.5)
b = add(2, 13.5, 0.5)
frames = 0
function referee()
  frames = frames + 1
  if followers[a].done and followers[b].done then
    local ax, ay = Entity_Get_Position_EXT(a)
    local bx, by = Entity_Get_Position_EXT(b)
    print(string.format('both arrived: %.1f %.1f and %.1f %.1f', ax, ay, bx, by))
    print('one gave way', followers[a].asides + followers[b].asides >= 1)
    os.exit(0)
  end
  if frames > 3000 then print('still blocked') os.exit(0) end
end
Entity_Create(3, 7, 0.5, 0, 0, 0, 0, Script_This(), 'referee')
)");
  RunOptions options;
  options.timeout_seconds = 60;
  RunResult r = run_stoat(dir, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Script done.\nLoop\nboth arrived: 13.7 1.3 and 0.7 1.3\none gave way\ttrue\n") << r.err;
  EXPECT_EQ(r.err, "");
}
