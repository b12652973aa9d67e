// The `stoat` module through the real binary: text in the frame it is drawn for and gone
// after, screenshots equal to the picture read back, dt against the wall clock, headings,
// mouse buttons through XTest, the window title, the game folder's font, bad arguments,
// and the 68 globals left as they are.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "script/registry.h"
#include "support/stoat_run.h"

// Last: Xlib defines macros (None, Bool) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Reads the back buffer through the FFI: after the swap it still holds the picture of the
// frame just ended, until this frame clears it.
const char* const READ_BACK = R"(
local ffi = require("ffi")
ffi.cdef[[
void glReadPixels(int x, int y, int w, int h, unsigned format, unsigned type, void* data);
]]
local W, H = 640, 480
local pixels = ffi.new("uint8_t[?]", W * H * 4)
local function read_back()
  ffi.C.glReadPixels(0, 0, W, H, 0x1908, 0x1401, pixels)  -- RGBA, unsigned bytes
end
-- The pixel at (x, y) counted from the top-left corner, as r, g, b.
local function at(x, y)
  local i = ((H - 1 - y) * W + x) * 4
  return pixels[i], pixels[i + 1], pixels[i + 2]
end
)";

// Returns the rest of each line that starts with the prefix, in output order. With the prefix
// "frame ", the line "frame 0.08 0.081" gives "0.08 0.081", ready for sscanf.
std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

}  // namespace

TEST(StoatModule, TextIsDrawnInItsFrameInItsColourAndGoneTheNext) {
  GameDir dir;
  // Each hook looks at the picture of the frame before it, so frame 4 surveys the text queued in
  // frame 3, and frame 5 surveys frame 4, which queued none. Pure yellow over black keeps red
  // equal to green and blue at 0 even on smoothed edges, so any other mix counts as off. The box
  // allows a margin of 1 or 2 pixels and a line height of 1.25 times the size: rows 99 to 140
  // here.
  dir.write("script.lua", std::string(READ_BACK) + R"(
local stoat = require("stoat")
local X, Y, SIZE, S = 200, 100, 32, "Stoat HUD"
local width = stoat.text_width(S, SIZE)
-- Lit pixels of the last picture: how many, how many outside the text's box, how many
-- not a shade of yellow, how many fully yellow.
local function survey()
  read_back()
  local lit, outside, off, full = 0, 0, 0, 0
  for y = 0, H - 1 do
    for x = 0, W - 1 do
      local r, g, b = at(x, y)
      if r + g + b > 0 then
        lit = lit + 1
        if x < X - 2 or x > X + width + 2 or y < Y - 1 or y > Y + SIZE * 1.25 then outside = outside + 1 end
        if b ~= 0 or r ~= g then off = off + 1 end
        if r == 255 and g == 255 then full = full + 1 end
      end
    end
  end
  return lit, outside, off, full
end
-- Queued while script.lua runs: shown in the first frame only.
print("at start-up", stoat.text(20, 400, "start", 24))
local function lit_in(x0, y0, x1, y1)
  local lit = 0
  for y = y0, y1 do
    for x = x0, x1 do
      local r, g, b = at(x, y)
      if r + g + b > 0 then lit = lit + 1 end
    end
  end
  return lit
end
local frame = 0
function Tick(e)
  frame = frame + 1
  if frame == 2 then
    read_back()  -- frame 1's picture
    print("start-up text in frame 1", lit_in(18, 398, 100, 430) > 50)
  end
  if frame <= 3 then
    print("queued", stoat.text(X, Y, S, SIZE, 1, 1, 0))
  elseif frame == 4 then
    local lit, outside, off, full = survey()  -- frame 3's picture
    print("drawn", lit > 200, outside, off, full > 20)
  elseif frame == 5 then
    print("gone", (survey()))  -- frame 4 drew no text
    io.stdout:flush()
    os.exit(0)
  end
end
print("width", width > 100 and width < 200)
Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), "Tick")
)");
  RunResult r = run_stoat(dir);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The start-up line stands between the first and second "queued" because frame 2 reads frame 1's
  // picture before it queues its own text. The two zeros after "drawn" are the pixels outside the
  // box and the pixels of a wrong colour.
  EXPECT_EQ(r.out,
            "at start-up\ttrue\nwidth\ttrue\nScript done.\nLoop\nqueued\ttrue\n"
            "start-up text in frame 1\ttrue\nqueued\ttrue\nqueued\ttrue\n"
            "drawn\ttrue\t0\t0\ttrue\ngone\t0\n")
      << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(StoatModule, ScreenshotWritesThePictureOfTheFrameItWasAskedIn) {
  GameDir dir;
  // Text moves with the frame number, so a shot of a neighbouring frame would not match: the first
  // text starts at x = 30 in frame 3 and at x = 40 in frame 4. Frame 4 can open shot.png, so the
  // file has to be written by the time the next hook runs, and the back buffer then still holds
  // the same picture for frame.raw.
  dir.write("script.lua", std::string(READ_BACK) + R"(
local stoat = require("stoat")
print("bad", stoat.screenshot("no-such-folder/shot.png"))
print("bad", stoat.screenshot(42))
local frame = 0
function Tick(e)
  frame = frame + 1
  -- A different picture every frame.
  stoat.text(10 * frame, 50, "frame " .. frame, 40, 1, 0.5, 0.25)
  stoat.text(300, 300 + frame, "\u{e9}t\u{e9}", 24, 0, 1, 1, 0.5)
  if frame == 3 then
    print("asked", stoat.screenshot("shot.png"))
  elseif frame == 4 then
    local size = io.open("shot.png", "rb"):seek("end")
    print("written", size > 1000)
    read_back()  -- frame 3's picture
    local out = io.open("frame.raw", "wb")
    out:write(ffi.string(pixels, W * H * 4))
    out:close()
    os.exit(0)
  end
end
Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), "Tick")
)");
  RunResult r = run_stoat(dir);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "bad\tnil\tcannot write no-such-folder/shot.png: No such file or directory\n"
            "bad\tnil\tthe path must be a string\nScript done.\nLoop\nasked\ttrue\nwritten\ttrue\n")
      << r.err;

  std::ifstream raw_file(dir.file("frame.raw"), std::ios::binary);
  std::vector<unsigned char> raw((std::istreambuf_iterator<char>(raw_file)),
                                 std::istreambuf_iterator<char>());
  // The loop below indexes raw without checks, so a short file has to stop the test here.
  ASSERT_EQ(raw.size(), 640u * 480u * 4u);
  int w = 0, h = 0, channels = 0;
  // The last argument makes stb_image deliver 3 bytes per pixel whatever the file holds; channels
  // only receives the file's own count. The buffer belongs to the caller and is released with
  // stbi_image_free after the loop.
  unsigned char* png = stbi_load(dir.file("shot.png").c_str(), &w, &h, &channels, 3);
  ASSERT_NE(png, nullptr) << stbi_failure_reason();
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  int differences = 0, lit = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The PNG starts with the top row and glReadPixels with the bottom one, so PNG row 0 is
      // compared with raw row 479. The strides differ too: 3 bytes per pixel in the PNG, 4 with
      // alpha in the raw picture.
      const unsigned char* p = &png[(size_t(y) * 640 + size_t(x)) * 3];
      const unsigned char* q = &raw[(size_t(479 - y) * 640 + size_t(x)) * 4];
      // This adds at most 1 per pixel, however many of its channels differ.
      differences += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
      lit += q[0] != 0 || q[1] != 0 || q[2] != 0;
    }
  }
  stbi_image_free(png);
  EXPECT_EQ(differences, 0);
  // Two black pictures would also be equal, so enough lit pixels are required to show that the
  // text was in both.
  EXPECT_GT(lit, 500);
}

TEST(StoatModule, DtIsTheWallClockLengthOfTheLastFrame) {
  GameDir dir;
  // stoat.dt() has no finished frame to measure before the loop or in the first hook, and is
  // expected to be 0 in both. From the second hook on, each line pairs dt with the time between
  // two hook calls, which spans the same blocked frame. Frame 1 blocks for 80 ms, frame 2 for 100
  // and frame 3 for 60, so a dt taken from the wrong frame would be off by 20 ms or more.
  dir.write("script.lua", R"(
local stoat = require("stoat")
local ffi = require("ffi")
ffi.cdef[[
typedef struct { long tv_sec; long tv_nsec; } stoat_timespec;
int clock_gettime(int clock, stoat_timespec* t);
int poll(void* fds, unsigned long n, int timeout);
]]
local t = ffi.new("stoat_timespec")
local function now()
  ffi.C.clock_gettime(1, t)  -- CLOCK_MONOTONIC
  return tonumber(t.tv_sec) + tonumber(t.tv_nsec) * 1e-9
end
print("before the loop", stoat.dt())
local frame, last = 0, nil
function Tick(e)
  frame = frame + 1
  local at = now()
  if last then
    print(string.format("frame %.6f %.6f", stoat.dt(), at - last))
  else
    print("first", stoat.dt())
  end
  last = at
  -- Each frame blocks for 60, 80 or 100 ms without using the CPU: the CPU-time pacing does
  -- not see it, the wall clock does. Frames this long keep the time between the start of
  -- a frame and its hook (which a busy display server can stretch) small beside them.
  ffi.C.poll(nil, 0, 60 + 20 * (frame % 3))
  if frame == 21 then
    io.stdout:flush()
    os.exit(0)
  end
end
Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), "Tick")
)");
  RunResult r = run_stoat(dir);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("before the loop\t0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("first\t0\n"), std::string::npos) << r.out;
  std::vector<std::string> frames = lines_starting(r.out, "frame ");
  // The script runs 21 frames and the first prints "first" instead, which leaves 20 pairs.
  ASSERT_EQ(frames.size(), 20u) << r.out;
  // The hook's own clock reads a little after each frame's start, and a loaded display server
  // can stretch that moment in one frame: the sum has to agree closely, single frames nearly all.
  double dt_sum = 0, wall_sum = 0;
  int close_frames = 0;
  for (const std::string& line : frames) {
    double dt = 0, wall = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf", &dt, &wall), 2) << line;
    // For a frame of 80 ms this accepts a dt from 64 to 96 ms.
    if (std::fabs(dt - wall) <= 0.2 * wall) ++close_frames;
    // The shortest block is 60 ms, so a dt that counted only CPU time would fall far below this
    // limit.
    EXPECT_GT(dt, 0.059) << line;
    dt_sum += dt;
    wall_sum += wall;
  }
  // Two of the 20 frames may stray. A hook that is called late makes one interval longer and the
  // next one shorter, so such errors nearly cancel in the sums, which are held to 5 percent.
  EXPECT_GE(close_frames, 18) << r.out;
  EXPECT_NEAR(dt_sum, wall_sum, 0.05 * wall_sum);
}

TEST(StoatModule, HeadingIsTheAngleTheMovementFunctionsUse) {
  GameDir dir;
  // The struct has to match the start of the program's entity record field by field, types and
  // order included, or angle reads other memory. With a turn rate of 10 and a time scale of 1, one
  // turn takes the heading from -120 to -110. The goal at (0, -10) seen from the origin lies at
  // -90 degrees. The teleport to 400 must read back as 400, not wrapped to 40.
  dir.write("script.lua", R"(
local stoat = require("stoat")
local ffi = require("ffi")
-- The entity record's first fields, to compare with what the movement code keeps.
ffi.cdef[[
typedef struct {
  int32_t id; void* data; float sensor_fov, sensor_range; void* hook; void* path;
  float instance_scale; void* instance; float move_input, turn_input, turn_rate, angle;
} HeadingEntity;
]]
local function angle(e) return ffi.cast("HeadingEntity*", e).angle end

local e = Entity_Create(1, 0, 0, 33, 0, 10, 1, Script_This(), "Tick")
print("created", stoat.heading(e))
Entity_Set_Direction(e, -120)
print("set", stoat.heading(e))
print("not entities", stoat.heading(), stoat.heading(nil), stoat.heading(7), stoat.heading("e"),
      stoat.heading({}), stoat.heading(Script_This()), stoat.heading(Entity_Get_Position(e)),
      stoat.heading(Entity_Get_Instance(e)))
local frame, same, turned = 0, true, 0
function Tick(e)
  frame = frame + 1
  if frame == 1 then
    Entity_Movement(e, 0, 1)  -- the first frame's time scale is exactly 1
    print("turned once", stoat.heading(e))
  elseif frame <= 20 then
    local before = stoat.heading(e)
    Entity_Goto_EXT(e, 0, -10, 0, 1)  -- only turns, towards -90 degrees
    if stoat.heading(e) ~= angle(e) then same = false end
    if stoat.heading(e) ~= before then turned = turned + 1 end
  else
    print("follows the record", same, turned > 0, math.abs(stoat.heading(e) + 90) < 1)
    Entity_Teleport(e, 0, 0, 400)
    print("teleported", stoat.heading(e))
    io.stdout:flush()
    os.exit(0)
  end
end
)");
  RunResult r = run_stoat(dir);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The eight nils are the eight calls in the "not entities" print, including the one without an
  // argument.
  EXPECT_EQ(r.out,
            "created\t33\nset\t-120\nnot entities\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\n"
            "Script done.\nLoop\nturned once\t-110\nfollows the record\ttrue\ttrue\ttrue\nteleported\t400\n")
      << r.err;
  // A handle of another kind (the state, the position) is reported like one given to a global.
  EXPECT_EQ(r.err, "stoat: script.lua:18: stoat.heading: argument 1 is not an entity\n");
}

namespace {

// The null name makes Xlib use the display in DISPLAY, so that has to be the one the game's window
// is on. If no connection can be opened nothing is sent, and the failure shows up as missing
// "held" lines in the test.
void fake_button(unsigned button, bool down) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
}

// X buttons: 1 left, 2 middle, 3 right.
void click_through_the_buttons(void*) {
  // XTest button events go to whatever is under the pointer, so the pointer is first put in the
  // middle of the 640 x 480 window. This waits about 5 s at most for the window to appear.
  for (int i = 0; i < 50 && !x11_warp_pointer_to_stoat_window(320, 240); ++i) usleep(100000);
  usleep(400000);
  // Left, right, middle in X numbers, which is the order 1, 2, 3 in stoat.mouse_button's
  // numbering: there 2 is right and 3 is middle.
  for (unsigned button : {1u, 3u, 2u}) {
    fake_button(button, true);
    // Each state is held for half a second so that at least one frame polls it. A press and
    // release between two polls could go unseen and leave a line out of the expected output.
    usleep(500000);
    fake_button(button, false);
    usleep(500000);
  }
}

}  // namespace

TEST(StoatModule, MouseButtonsAsOfTheFramesPoll) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  GameDir dir;
  // Only changes of state are printed, so the output does not depend on how many frames a button
  // is held. The script ends after the seventh state, or after 600 frames if some clicks do not
  // arrive.
  dir.write("script.lua", R"(
local stoat = require("stoat")
print("not buttons", stoat.mouse_button(0), stoat.mouse_button(4), stoat.mouse_button(1.5),
      stoat.mouse_button("1"), stoat.mouse_button())
print("before", stoat.mouse_button(1), stoat.mouse_button(2), stoat.mouse_button(3))
local last, seen, frame = nil, {}, 0
function Tick(e)
  frame = frame + 1
  local state = (stoat.mouse_button(1) and "L" or "-") .. (stoat.mouse_button(2) and "R" or "-") ..
                (stoat.mouse_button(3) and "M" or "-")
  if state ~= last then
    print("held", state)
    seen[#seen + 1] = state
    last = state
  end
  if #seen >= 7 or frame > 600 then
    io.stdout:flush()
    os.exit(0)
  end
end
Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), "Tick")
)");
  RunOptions options;
  // The clicks alone take about 4.4 s (1 s before the callback, 0.4 s of settling, 1 s per
  // button), and waiting for the window can add 5 s more.
  options.timeout_seconds = 25;
  options.after_seconds = 1.0;
  options.after = click_through_the_buttons;
  RunResult r = run_stoat(dir, options);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  // Seven states: nothing held in the first frame, then a press and a release for each of the
  // three buttons.
  EXPECT_EQ(r.out,
            "not buttons\tnil\tnil\tnil\tnil\tnil\nbefore\tfalse\tfalse\tfalse\nScript done.\nLoop\n"
            "held\t---\nheld\tL--\nheld\t---\nheld\t-R-\nheld\t---\nheld\t--M\nheld\t---\n")
      << r.err;
}

namespace {

// Looks every 50 ms for about 5 s and stops at the first match. The answer goes into the caller's
// bool through user, so that bool has to outlive the run.
void look_for_the_new_title(void* user) {
  bool* found = static_cast<bool*>(user);
  for (int i = 0; i < 100 && !*found; ++i) {
    *found = x11_window_titled("stoat module: the title");
    if (!*found) usleep(50000);
  }
}

}  // namespace

TEST(StoatModule, SetTitleRenamesTheWindow) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  GameDir dir;
  // The title changes in frame 2 and the game stays until frame 150, so that the search from
  // outside has time to see the new title before the window goes away.
  dir.write("script.lua", R"(
local stoat = require("stoat")
print("bad", stoat.set_title(), stoat.set_title({}))
local frame = 0
function Tick(e)
  frame = frame + 1
  if frame == 2 then print("set", stoat.set_title("stoat module: the title")) end
  if frame == 150 then os.exit(0) end
end
Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), "Tick")
)");
  bool found = false;
  RunOptions options;
  options.after_seconds = 0.5;
  options.after = look_for_the_new_title;
  options.user = &found;
  RunResult r = run_stoat(dir, options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "bad\tnil\tnil\nScript done.\nLoop\nset\ttrue\n");
  // set_title returning true is not enough: the title has to be found on the window through X as
  // well.
  EXPECT_TRUE(found);
}

TEST(StoatModule, TheGameFoldersFontIsUsedWhenItIsOne) {
  struct Case {
    const char* font;  // copied to font.ttf; null: none
    const char* widths;
    const char* err;
  };
  // The first case gives the built-in choice when the folder has no font. The third must end with
  // the same widths after one line on stderr, which shows that a bad font.ttf is passed over and
  // does not stop the game. "garbage" is a marker for the branch below, not a path.
  const Case cases[] = {
      {nullptr, "widths\tproportional\n", ""},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "widths\tmonospaced\n", ""},
      {"garbage", "widths\tproportional\n",
       "stoat: font.ttf is not a TrueType font stoat.text can use (FreeType cannot read it: invalid "
       "stream operation); trying the next font\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font ? c.font : "none");
    GameDir dir;
    // The null check has to come first, because building a std::string from a null pointer is
    // undefined.
    if (c.font && std::string(c.font) == "garbage")
      dir.write("font.ttf", "this is not a font");
    else if (c.font)
      std::filesystem::copy_file(c.font, dir.file("font.ttf"));
    // Four narrow and four wide letters have the same width only if every glyph advances equally,
    // which tells the monospaced font from a proportional one without comparing exact pixel
    // widths.
    dir.write("script.lua", R"(
local stoat = require("stoat")
local narrow, wide = stoat.text_width("iiii"), stoat.text_width("MMMM")
print("widths", narrow == wide and "monospaced" or narrow < wide and "proportional" or "?")
os.exit(0)
)");
    RunResult r = run_stoat(dir);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.widths);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(StoatModule, RequireAddsNoGlobalAndKeepsThe68InEveryState) {
  // The names come from the program's own registry table, so a renamed global is followed here
  // without an edit. A changed number of globals still fails, since the Lua side compares the
  // count with 68.
  std::string names = "local NAMES = {";
  for (const ScriptGlobal& global : script_globals) names += std::string("\"") + global.name + "\",";
  names += "}\n";
  // What every state checks: stoat is not loaded before require, require gives the same
  // table twice, and afterwards the globals (the 68 among them) are exactly as before.
  const std::string check = names + R"(
local function check(where)
  local before = {}
  for k, v in pairs(_G) do before[k] = v end
  local loaded_before = package.loaded.stoat
  local stoat = require("stoat")
  local same_table = require("stoat") == stoat
  stoat.text_width("x")
  stoat.dt()
  stoat.mouse_button(1)
  stoat.heading(nil)
  local globals_same = true
  for k, v in pairs(_G) do if before[k] ~= v then globals_same = false end end
  for k, v in pairs(before) do if _G[k] ~= v then globals_same = false end end
  local all_68 = #NAMES == 68
  for _, name in ipairs(NAMES) do
    if type(_G[name]) ~= "function" or _G[name] ~= before[name] then all_68 = false end
  end
  print(where, loaded_before == nil, same_table, globals_same, all_68, rawget(_G, "stoat") == nil,
        type(stoat.version) == "string" and stoat.version:match("^%d+%.%d+%.%d+$") ~= nil)
  return stoat
end
)";
  // The check is pasted as text into all three scripts because each Lua state has its own globals
  // and its own package.loaded. It compares the globals in both directions: one loop finds added
  // or changed ones, the other removed ones.
  GameDir dir;
  dir.write("child.lua", check + "check('loaded')\n");
  dir.write("scene.lua", check + "check('scene')\n");
  // In the table of bad calls, entry 1 is the function's name and the rest are its arguments, so
  // {"text"} unpacks from 2 to 1 and passes none. The sweep starts from eight valid arguments and
  // replaces one at a time. The explicit bounds 1 and 8 in unpack matter there, because a nil put
  // into args leaves a hole that would make its length unreliable.
  dir.write("script.lua", check + R"(
local stoat = check("main")
Script_Load("child.lua")
Scene_Set_Script_File("scene.lua")

-- Bad arguments give nil (screenshot: nil and a reason) and never raise.
local nan, inf = 0 / 0, 1 / 0
local calls = {
  {"text"}, {"text", 1}, {"text", 1, 2}, {"text", "1", 2, "s"}, {"text", 1, 2, {}},
  {"text", nan, 2, "s"}, {"text", 1, inf, "s"}, {"text", 1, 2, "s", "big"}, {"text", 1, 2, "s", 0},
  {"text", 1, 2, "s", -4}, {"text", 1, 2, "s", nan}, {"text", 1, 2, "s", 16, "red"},
  {"text", 1, 2, "s", 16, 1, 1, 1, {}},
  {"text_width"}, {"text_width", {}}, {"text_width", "s", "x"}, {"text_width", "s", 0},
  {"mouse_button", nan}, {"mouse_button", {}},
  {"heading", true}, {"heading", print},
  {"set_title", true}, {"set_title", print},
}
local all_nil = true
for _, call in ipairs(calls) do
  local ok, result = pcall(stoat[call[1]], unpack(call, 2, table.maxn(call)))
  if not ok or result ~= nil then
    all_nil = false
    print("not nil", call[1], ok, result)
  end
end
local ok, result, reason = pcall(stoat.screenshot)
print("bad arguments", all_nil, ok, result, reason)
-- Numbers are shown as text, as print shows them.
print("numbers", stoat.text(1, 2, 42), stoat.text_width(42) == stoat.text_width("42"))

-- Every function with every kind of value at every position raises nothing.
local values = { false, true, 0, -1, 0.5, 1e300, -inf, nan, "", "12", {}, print,
                 coroutine.create(function() end), Script_This(), Entity_Get_Instance(nil) }
local raised = 0
for name, f in pairs(stoat) do
  if type(f) == "function" then
    for position = 1, 8 do
      for i = 0, #values do  -- 0: nil
        local args = { 10, 10, "s", 16, 1, 1, 1, 1 }
        args[position] = values[i]
        if not pcall(f, unpack(args, 1, 8)) then raised = raised + 1 end
      end
    end
  end
end
print("raised", raised)
os.exit(0)
)");
  RunResult r = run_stoat(dir);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // Each of the first three lines has six results from check, all of which must be true. "main"
  // comes first because check runs in script.lua before the other two scripts are loaded.
  EXPECT_EQ(r.out,
            "main\ttrue\ttrue\ttrue\ttrue\ttrue\ttrue\n"
            "loaded\ttrue\ttrue\ttrue\ttrue\ttrue\ttrue\n"
            "scene\ttrue\ttrue\ttrue\ttrue\ttrue\ttrue\n"
            "bad arguments\ttrue\ttrue\tnil\tthe path must be a string\n"
            "numbers\ttrue\ttrue\nraised\t0\n");
  // The state handle given as an entity or a set, reported once for its line; a pacing
  // that is not one of the two names, once per value. Nothing else is said.
  std::istringstream lines(r.err);
  // Messages are counted by their text, so one that appears twice gives 2 and fails the comparison
  // below.
  std::map<std::string, int> said;
  for (std::string line; std::getline(lines, line);) {
    // The sweep gives stoat.pace many bad values, each with its own message, so these lines are
    // left out here and one of them is looked for at the end.
    if (line.rfind("stoat: stoat.pace: ", 0) == 0) continue;
    // The voice functions say what they did with each bad value (checked with the voices).
    if (line.find(": stoat.play: ") != std::string::npos ||
        line.find(": stoat.master_volume: ") != std::string::npos)
      continue;
    // Without the line number: "stoat: script.lua:64: ..." -> "stoat: script.lua:N: ...".
    const size_t digits = line.find("script.lua:") + 11, end = line.find(": ", digits);
    // When "script.lua:" is missing, find returns npos and adding 11 wraps round to 10, so digits
    // >= 11 means that it was found. In "stoat: script.lua:64: x" digits is 18 and end is 20, and
    // the two characters "64" become "N". This keeps the expected text independent of the length
    // of the check pasted in front.
    if (digits >= 11 && end != std::string::npos) line.replace(digits, end - digits, "N");
    ++said[line];
  }
  const std::map<std::string, int> expected = {
      {"stoat: script.lua:N: stoat.animations: argument 1 is not an animation set", 1},
      {"stoat: script.lua:N: stoat.heading: argument 1 is not an entity", 1},
  };
  // Comparing whole maps also fails on any message that is not listed, not only on a missing one.
  EXPECT_EQ(said, expected) << r.err;
  // The 12 here is the string "12" from the list of values in the sweep.
  EXPECT_NE(r.err.find("stoat: stoat.pace: unknown pacing \"12\"; use \"wall\" or \"cpu\"\n"),
            std::string::npos)
      << r.err;
}
