// stoat.restart on the real binary: the game starts again from nothing in the same
// process (a new image: the messages already shown are shown again), in the folder it
// was started in, with the same arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

// Appended to the starter game of stoat-new: counts the runs in a file and ends the
// second one after a few frames; the starter's own hook handles F5.
const char* const STARTER_PROBE = R"(
local f = io.open("runs.txt", "r")
local runs = (f and tonumber(f:read("*a")) or 0) + 1
if f then f:close() end
f = io.open("runs.txt", "w") f:write(runs) f:close()
local starter_hook, frames = player, 0
function player(e)
  starter_hook(e)
  frames = frames + 1
  if (runs == 2 and frames == 3) or frames > 900 then io.stdout:flush() os.exit(0) end
end
)";

void press_f5(void*) {
  for (int i = 0; i < 50 && !x11_warp_pointer_to_stoat_window(320, 240); ++i) usleep(100000);
  usleep(300000);
  x11_key("F5", true);
  usleep(300000);
  x11_key("F5", false);
}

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

// F5 in the starter game: the whole game runs again, in a new image of the same process,
// so everything the first run printed is printed a second time.
TEST(Restart, F5RestartsTheStarterGame) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  GameDir dir;
  std::filesystem::remove(dir.path / "home");  // stoat-new wants an empty folder
  const std::string made = std::string(STOAT_TOOLS_DIR "/stoat-new '") + dir.path.string() + "' > /dev/null";
  ASSERT_EQ(std::system(made.c_str()), 0);
  dir.write("home/.asoundrc", "pcm.!default { type null }\n");
  std::ofstream(dir.file("script.lua"), std::ios::app) << STARTER_PROBE;
  RunOptions options;
  options.timeout_seconds = 40;
  options.after_seconds = 1;
  options.after = press_f5;
  RunResult r = run_stoat(dir, options);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The loader's lines show addresses, which differ in the new image: compared without them.
  std::string out;
  for (size_t i = 0; i < r.out.size(); ++i) {
    out += r.out[i];
    if (r.out.compare(i, 2, "0x") != 0) continue;
    out += "x?";
    for (i += 2; i < r.out.size() && std::isxdigit(static_cast<unsigned char>(r.out[i])); ++i) {
    }
    --i;
  }
  const std::string first_run = out.substr(0, out.size() / 2);
  EXPECT_NE(first_run.find("Loop\n"), std::string::npos) << r.out;
  EXPECT_NE(first_run.find("stoat-new game: "), std::string::npos) << r.out;
  EXPECT_EQ(out, first_run + first_run);
}
