// Named pipes and other files that are not regular files, handed to every loader of the
// real binary: each is refused at once (a pipe with no writer would hold open() forever)
// with the loader's usual failure result and one stderr line naming the path and why.
// Also a trigger function that replaces the scene script and then raises.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/stoat_run.h"

namespace {

// Nothing here should take more than a moment; the limit only keeps a blocked open() from
// holding the suite.
RunOptions hang_guard() {
  RunOptions options;
  options.timeout_seconds = 20;
  return options;
}

struct PipeCase {
  const char* loader;
  const char* file;
  const char* call;    // Lua, printing the call's result
  const char* out;     // the contract's stdout for the failure
  const char* reason;  // the stderr line
};

const PipeCase PIPE_CASES[] = {
    {"Model_add", "pipe.iqm", R"(print("model", Model_add("pipe.iqm")))", "ERROR::MODEL\nmodel\n",
     "stoat: cannot load the model pipe.iqm: is a named pipe, not a regular file"},
    {"Animation_add", "pipe.iqm", R"(print("anim", Animation_add("pipe.iqm")))", "ERROR::ANIMATION\nanim\n",
     "stoat: cannot load the animation set pipe.iqm: is a named pipe, not a regular file"},
    {"Scene_Set_Map", "pipe.stl", R"(print("map", Scene_Set_Map("pipe.stl")))", "map\t0\n",
     "stoat: cannot load the floor pipe.stl: is a named pipe, not a regular file; the previous map stays"},
    {"SetBufferTexture", "pipe.dds", R"(VRAM_Buffers(1) SetBufferTexture(0, "pipe.dds") print("texture"))",
     "texture\n", "stoat: cannot load the texture pipe.dds: is a named pipe, not a regular file"},
    {"Audio_SoundFile_add", "pipe.ogg", R"(Audio_Configure(1, 1) Audio_SoundFile_add("pipe.ogg", 0, 0, 1))",
     "ERROR::AUDIO:: pipe.ogg ?\n",
     "stoat: cannot load the sound pipe.ogg: is a named pipe, not a regular file"},
    {"Script_Load", "pipe.lua", R"(print("script", Script_Load("pipe.lua")))", "script\tuserdata: NULL\n",
     "stoat: error in Script_Load: cannot open pipe.lua: is a named pipe, not a regular file"},
    {"Scene_Set_Script_File", "pipe.lua", R"(Scene_Set_Script_File("pipe.lua") print("scene"))", "scene\n",
     "stoat: error in Scene_Set_Script_File: cannot open pipe.lua: is a named pipe, not a regular file"},
};

}  // namespace

TEST(HostileFiles, EveryLoaderRefusesANamedPipeAtOnce) {
  for (const PipeCase& c : PIPE_CASES) {
    SCOPED_TRACE(c.loader);
    GameDir dir;
    ASSERT_EQ(mkfifo(dir.file(c.file).c_str(), 0600), 0);
    dir.write("script.lua", std::string(c.call) + "\nio.stdout:flush()\nos.exit(0)\n");
    RunResult r = run_stoat(dir, hang_guard());
    ASSERT_FALSE(r.timed_out) << "blocked in open()";
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (c.reason) {
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
  }
}

TEST(HostileFiles, LoadersRefuseAFolderAndADevice) {
  GameDir dir;
  std::filesystem::create_directory(dir.file("folder.iqm"));
  dir.write("script.lua", R"(
print("folder", Model_add("folder.iqm"), Scene_Set_Map("folder.iqm"))
print("device", Animation_add("/dev/zero"), Scene_Set_Map("/dev/zero"))
io.stdout:flush()
os.exit(0)
)");
  RunResult r = run_stoat(dir, hang_guard());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("ERROR::MODEL\nfolder\tnil\t0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR::ANIMATION\ndevice\tnil\t0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("stoat: cannot load the model folder.iqm: is a folder, not a file\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("stoat: cannot load the floor /dev/zero: is a device, not a regular file"),
            std::string::npos)
      << r.err;
}

TEST(HostileFiles, AFontThatIsANamedPipeIsPassedOverForTheNextFont) {
  GameDir dir;
  ASSERT_EQ(mkfifo(dir.file("font.ttf").c_str(), 0600), 0);
  dir.write("script.lua", R"(
local stoat = require("stoat")
print("width", stoat.text_width("abc", 16) >= 0)
io.stdout:flush()
os.exit(0)
)");
  RunResult r = run_stoat(dir, hang_guard());
  ASSERT_FALSE(r.timed_out) << "blocked in open()";
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("width\ttrue\n"), std::string::npos) << r.out;
}

TEST(HostileFiles, AScriptLuaThatIsANamedPipeEndsTheRunWithItsReason) {
  GameDir dir;
  ASSERT_EQ(mkfifo(dir.file("script.lua").c_str(), 0600), 0);
  RunResult r = run_stoat(dir, hang_guard());
  ASSERT_FALSE(r.timed_out) << "blocked in open()";
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("cannot open script.lua: is a named pipe, not a regular file"), std::string::npos)
      << r.err;
}

// The trigger's record is freed when its function loads a new scene script; the error that
// follows is still reported with the function's name (under ASan, a read of the freed
// record would end the run).
TEST(HostileFiles, ATriggerThatReplacesTheSceneScriptAndRaisesIsReported) {
  GameDir dir;
  dir.write("scene.lua", R"(
function Boom(entity, data)
  Scene_Set_Script_File("next.lua")
  error("raised after the switch")
end
)");
  dir.write("next.lua", "print(\"next scene script\")\n");
  dir.write("script.lua", R"(
Scene_Set_Script_File("scene.lua")
-- a square of trigger lines around the start: the entity crosses one whichever way it heads
Scene_Trigger_add(-1, -1, 1, -1, "Boom", nil)
Scene_Trigger_add(1, -1, 1, 1, "Boom", nil)
Scene_Trigger_add(1, 1, -1, 1, "Boom", nil)
Scene_Trigger_add(-1, 1, -1, -1, "Boom", nil)
local frames = 0
function Tick(e)
  Entity_Movement(e, 1, 0)
  frames = frames + 1
  if frames == 40 then io.stdout:flush() os.exit(0) end
end
Entity_Create(1, 0, 0, 0, 0.2, 0, 0.1, Script_This(), "Tick")
)");
  RunResult r = run_stoat(dir, hang_guard());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("next scene script\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("stoat: error in trigger Boom: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("raised after the switch"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
}

// Sparse files of 8 GB behind a header of the right kind (free to ship in a tarball): each
// loader refuses the file for its size before reading it, and the game goes on. A script
// that large as script.lua ends the run with the reason.
TEST(HostileFiles, FilesLargerThanTheirLoaderTakesAreRefusedUnread) {
  const uintmax_t EIGHT_GB = uintmax_t(8) << 30;
  std::string iqm(124, '\0');
  iqm.replace(0, 16, std::string("INTERQUAKEMODEL\0", 16));
  iqm[16] = 2;    // version
  iqm[20] = 124;  // the file size its header gives
  std::string dds(128, '\0');
  dds.replace(0, 4, "DDS ");
  dds[4] = 124;
  for (int k = 20; k < 24; ++k) dds[size_t(k)] = '\xff';  // a linear size of 4 GB
  dds[28] = 2;                                            // two mipmap levels
  struct Case {
    const char* file;
    std::string head;
    const char* call;
    const char* out;
    const char* reason;
  };
  const Case cases[] = {
      {"big.iqm", iqm, R"(print("model", Model_add("big.iqm")))", "ERROR::MODEL\nmodel\n",
       "stoat: cannot load the model big.iqm: the file is 8589934592 bytes, more than the 124 its header "
       "gives"},
      {"zero.iqm", "", R"(print("anim", Animation_add("zero.iqm")))", "ERROR::ANIMATION\nanim\n",
       "stoat: cannot load the animation set zero.iqm: the file is 8589934592 bytes, more than the "
       "4294967295 an "
       "IQM file may have"},
      {"big.dds", dds, R"(VRAM_Buffers(1) SetBufferTexture(0, "big.dds") print("texture"))", "texture\n",
       "stoat: cannot load the texture big.dds: the file is 8589934592 bytes, more than the 2147483775 a "
       "texture file may have"},
      {"big.lua", "return 1\n", R"(print("script", Script_Load("big.lua")))", "script\tuserdata: NULL\n",
       "stoat: error in Script_Load: cannot open big.lua: the file is larger than the 64 MB a script may "
       "have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    GameDir dir;
    std::filesystem::resize_file(dir.write(c.file, c.head), EIGHT_GB);
    dir.write("script.lua", std::string(c.call) + "\nio.stdout:flush()\nos.exit(0)\n");
    RunResult r = run_stoat(dir, hang_guard());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  GameDir dir;
  std::filesystem::resize_file(dir.write("script.lua", "print('never')\n"), EIGHT_GB);
  RunResult r = run_stoat(dir, hang_guard());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("cannot open script.lua: the file is larger than the 64 MB a script may have"),
            std::string::npos)
      << r.err;
}
