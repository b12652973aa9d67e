// Input through the real window: Get_Mouse after pointer moves, key_state through
// Get_API's native table after an XTest key press.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/stoat_run.h"

// Waits up to 15 s for the script to write the file `name` into the game folder: it says
// so once it has seen what was sent, however slowly frames come on a loaded machine.
static bool script_saw(const GameDir& dir, const char* name) {
  for (int i = 0; i < 150; ++i) {
    if (std::filesystem::exists(dir.file(name))) return true;
    usleep(100000);
  }
  return false;
}

// Two points off the diagonals, so that neither swapped nor mirrored axes read the same:
// (480, 60) is x 0.5, y -0.75 and (160, 420) is x -0.5, y 0.75 (y grows downwards). Each
// input is held until the script has seen it.
static void move_then_press(void* user) {
  const GameDir& dir = *static_cast<const GameDir*>(user);
  for (int i = 0; i < 50 && !x11_warp_pointer_to_stoat_window(480, 60); ++i) usleep(100000);
  script_saw(dir, "seen1");
  x11_warp_pointer_to_stoat_window(160, 420);
  script_saw(dir, "seen2");
  x11_key("a", true);
  script_saw(dir, "seen3");
  x11_key("a", false);
}

TEST(Input, MouseAndKeyboardReachTheScript) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  GameDir dir;
  dir.write("script.lua", R"(
local ffi = require("ffi")
ffi.cdef[[
typedef struct {
  int (*key_state)(int key);
  int (*joystick_button)(int joystick, int button);
  float (*joystick_axis)(int joystick, int axis);
} InputApi;
]]
local api = ffi.cast("InputApi*", Get_API())
print("before", Get_Mouse())
print("joystick", api.joystick_button(0, 0), api.joystick_button(0, 1000), api.joystick_axis(0, 2))
local wanted = {{0.5, -0.75}, {-0.5, 0.75}}
local seen, start = 0, os.time()
function Tick(e)
  local x, y = Get_Mouse()
  local next = wanted[seen + 1]
  if next and x == next[1] and y == next[2] then
    seen = seen + 1
    print("mouse", x, y)
    io.open("seen" .. seen, "w"):close()
  end
  if seen == #wanted and api.key_state(65) == 1 then
    print("key", 1)
    io.open("seen3", "w"):close()
    io.stdout:flush()
    os.exit(0)
  end
  if os.time() - start > 15 then
    print("gave up at mouse", x, y, "key", api.key_state(65))
    io.stdout:flush()
    os.exit(3)
  end
end
Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), "Tick")
)");
  RunOptions options;
  options.timeout_seconds = 30;
  options.after_seconds = 1.0;
  options.after = move_then_press;
  options.user = &dir;
  RunResult r = run_stoat(dir, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("before\t0\t0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("joystick\t0\t0\t0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mouse\t0.5\t-0.75\nmouse\t-0.5\t0.75\nkey\t1\n"), std::string::npos) << r.out;
  // Get_API prints the table's address and its first entry's.
  EXPECT_EQ(r.out.rfind("->0x", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n-->0x"), std::string::npos) << r.out;
}
