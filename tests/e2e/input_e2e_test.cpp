// Input through the real window: Get_Mouse after a pointer move, key_state through
// Get_API's native table after an XTest key press.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/stoat_run.h"

static void move_then_press(void*) {
  for (int i = 0; i < 50 && !x11_warp_pointer_to_stoat_window(160, 120); ++i) usleep(100000);
  usleep(500000);
  x11_key("a", true);
  usleep(1500000);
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
local seen_mouse = false
function Tick(e)
  local x, y = Get_Mouse()
  if not seen_mouse and x == -0.5 and y == -0.5 then
    seen_mouse = true
    print("mouse", x, y)
  end
  if seen_mouse and api.key_state(65) == 1 then
    print("key", 1)
    io.stdout:flush()
    os.exit(0)
  end
end
Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), "Tick")
)");
  RunOptions options;
  options.timeout_seconds = 20;
  options.after_seconds = 1.0;
  options.after = move_then_press;
  RunResult r = run_stoat(dir, options);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("before\t0\t0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("joystick\t0\t0\t0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mouse\t-0.5\t-0.5\nkey\t1\n"), std::string::npos) << r.out;
  // Get_API prints the table's address and its first entry's.
  EXPECT_EQ(r.out.rfind("->0x", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n-->0x"), std::string::npos) << r.out;
}
