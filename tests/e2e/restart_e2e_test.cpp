// stoat.restart on the real binary: the game starts again from nothing in the same
// process (a new image: the messages already shown are shown again), in the folder it
// was started in, with the same arguments.
#include <gtest/gtest.h>

#include "support/stoat_run.h"

namespace {

// Counts its runs in a file; the first run restarts after a few frames, the second ends.
// Each prints its process id and a message the report channel shows once per process.
const char* const RESTARTING_GAME = R"(
local stoat = require("stoat")
local ffi = require("ffi")
ffi.cdef("int getpid(void); long readlink(const char* path, char* buffer, size_t size);")
local f = io.open("runs.txt", "r")
local runs = (f and tonumber(f:read("*a")) or 0) + 1
if f then f:close() end
f = io.open("runs.txt", "w") f:write(runs) f:close()
print(string.format("run %d pid %d", runs, ffi.C.getpid()))
if runs == 2 then
  local buffer = ffi.new("char[4096]")
  for fd = 3, 255 do
    local n = ffi.C.readlink("/proc/self/fd/" .. fd, buffer, 4096)
    if n > 0 and ffi.string(buffer, n):find("runs.txt", 1, true) then print("inherited", fd) end
  end
end
kept_open = io.open("runs.txt", "r") -- not handed on to the next image
Script_Destroy(Script_This())
local frames = 0
function hook(e)
  frames = frames + 1
  if frames == 3 then
    if runs == 1 then print("restart", stoat.restart()) else os.exit(0) end
  end
  if frames > 3 and runs == 1 then print("frame after the restart") end
end
Entity_Create(1, 0, 0, 0, 0, 0, 0, Script_This(), "hook")
)";

}  // namespace

TEST(Restart, StartsTheGameAgainInTheSameProcessAndFolder) {
  GameDir dir;
  dir.write("script.lua", RESTARTING_GAME);
  // Started from the folder above with the game folder's relative name: the new image
  // must enter it from there again.
  RunOptions options;
  options.cwd = dir.path.parent_path();
  options.args = {dir.path.filename().string()};
  int pid = -1;
  options.user = &pid;
  options.after_seconds = 0;
  options.after = [](void* user) { *static_cast<int*>(user) = running_stoat_pid(); };
  RunResult r = run_stoat(dir, options);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string p = std::to_string(pid);
  EXPECT_EQ(r.out, "run 1 pid " + p + "\nScript done.\nLoop\nrestart\ttrue\nrun 2 pid " + p +
                       "\nScript done.\nLoop\n");
  const std::string refusal =
      "stoat: error in Script_Destroy: the state is left open: it is the main state\n";
  EXPECT_EQ(r.err, refusal + refusal);
}
