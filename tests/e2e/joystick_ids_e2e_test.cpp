// Joystick ids outside GLFW's range through Get_API's native table in the real binary:
// each reads as an absent joystick instead of reaching GLFW.
#include <gtest/gtest.h>

#include "support/stoat_run.h"

TEST(Input, JoystickIdsOutsideTheRangeReadAsAbsent) {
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
for _, id in ipairs({16, 17, -1, 1000, 2147483647, -2147483648}) do
  print("joystick", id, api.joystick_button(id, 0), api.joystick_axis(id, 0))
end
io.stdout:flush()
os.exit(0)
)");
  RunResult r = run_stoat(dir);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* id : {"16", "17", "-1", "1000", "2147483647", "-2147483648"}) {
    EXPECT_NE(r.out.find(std::string("joystick\t") + id + "\t0\t0\n"), std::string::npos) << id << "\n"
                                                                                          << r.out;
  }
}
