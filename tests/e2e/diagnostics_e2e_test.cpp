// The developer messages of the real binary on stderr: a near miss of a function name, an
// entity or path off the floor, and why a file did not load. Each appears once, and the
// stdout lines the contract prints stay exactly what they were.
#include <gtest/gtest.h>

#include <string>

#include "stl_writer.h"
#include "support/stoat_run.h"

namespace {

// Overlapping matches count, since the search resumes one character after each hit: "aa" is found
// twice in "aaa". An empty `what` would match at every position and at the end.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every run in these tests ends through the script's own os.exit; the limit turns one that never
// gets there into `timed_out`, which each test asserts before it reads the output.
RunOptions limited() {
  RunOptions options;
  options.timeout_seconds = 30;
  return options;
}

}  // namespace

TEST(Diagnostics, ANearMissOfAFunctionNameSuggestsTheName) {
  struct Case {
    const char* wrong;
    const char* right;  // null: nothing is suggested
  };
  // Wrong case, an extra letter, two letters swapped and two letters missing all get a suggestion.
  // Prnt gets none, though it is one letter from Lua's print.
  const Case cases[] = {
      {"Entity_create", "Entity_Create"},
      {"Model_Add", "Model_add"},
      {"Audio_Sound_Set_Flags", "Audio_Sound_Set_Flag"},
      {"Scene_Set_Mpa", "Scene_Set_Map"},
      {"Enity_Creat", "Entity_Create"},
      {"Totally_Different", nullptr},
      {"Prnt", nullptr},
  };
  // Each case has its own folder and process, so a message given once per run is counted afresh.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrong);
    GameDir dir;
    // Twice from a hook (one message) and once from the main chunk.
    dir.write("script.lua",
              std::string("pcall(function() end)\nlocal n = 0\nfunction Tick(e)\n  n = n + 1\n  if n == 3 "
                          "then io.stdout:flush() os.exit(0) end\n  ") +
                  c.wrong + "()\nend\nEntity_Create(1, 0, 0, 0, 0, 0, 0.1, Script_This(), \"Tick\")\n" +
                  c.wrong + "(1)\n");
    RunResult r = run_stoat(dir, limited());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "Script done.\nLoop\n");
    // Three calls fail but two errors are printed: Tick raises at n = 1 and n = 2 with one message
    // between them, and the main chunk's last line adds its own. That line comes after
    // Entity_Create, so the hook exists by then and ends the run at n = 3.
    EXPECT_EQ(count(r.err, std::string("attempt to call global '") + c.wrong + "'"), 2u) << r.err;
    if (c.right) {
      EXPECT_EQ(count(r.err, std::string("stoat: ") + c.wrong + " is nil: did you mean " + c.right + "?\n"),
                1u)
          << r.err;
    } else {
      // Looks for a suggestion of any name, not just a particular one.
      EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
    }
  }
}

TEST(Diagnostics, EntitiesAndPathsOffTheFloorAreNamedOnce) {
  GameDir dir;
  // A 4 x 4 floor from (0, 0) to (4, 4).
  ASSERT_TRUE(stl_write_file(dir.file("floor.stl").string(),
                             stl_grid_floor(4, 4, 1.0f, [](int, int) { return true; })));
  dir.write("script.lua", R"(
local before = Entity_Create(1, -5, -5, 0, 0, 0, 0.1)   -- no floor yet: nothing said
print(Scene_Set_Map("floor.stl"))
local on = Entity_Create(2, 1, 1, 0, 0, 0, 0.1)
for i = 1, 3 do Entity_Create(3, 9, 2.5, 0, 0, 0, 0.1) end
Entity_Teleport(on, 2, 2, 0)
Entity_Teleport(on, -1, 0.5, 0)
print(Path_Find(Scene_Find_Node_EXT(1, 1), Scene_Find_Node_EXT(3, 3)) ~= nil)
print(Path_Find(Scene_Find_Node_EXT(1, 1), Scene_Find_Node_EXT(30, 3)))
print(Path_Find(Scene_Find_Node_EXT(1, 1), Scene_Find_Node_EXT(3, 3), 0, 7, 7) ~= nil)
io.stdout:flush()
os.exit(0)
)");
  RunResult r = run_stoat(dir, limited());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The last path is still returned although its end (7, 7) is off the floor; only the null goal
  // node gives nil.
  EXPECT_EQ(r.out, "1\ntrue\nnil\ntrue\n");
  const char* const expected[] = {
      "stoat: script.lua:5: Entity_Create: entity 3 created at (9, 2.5), off the floor; it finds no node or "
      "path "
      "there: create it on the floor\n",
      "stoat: script.lua:7: Entity_Teleport: entity 2 teleported to (-1, 0.5), off the floor; it finds no "
      "node or "
      "path there: teleport it onto the floor\n",
      "stoat: script.lua:9: Path_Find: the goal node is null (Scene_Find_Node of a point off the floor?): no "
      "path\n",
      "stoat: script.lua:10: Path_Find: the path's end is (7, 7), off the floor; entities following it walk "
      "off the "
      "floor\n",
  };
  // What is left after the expected lines are cut out must be empty, so a message about the entity
  // at (-5, -5) or the teleport to (2, 2) would fail the test.
  std::string rest = r.err;
  for (const char* line : expected) {
    EXPECT_EQ(count(r.err, line), 1u) << line << r.err;
    const size_t at = rest.find(line);
    // A failed EXPECT does not stop the loop, and erase() at npos would throw.
    if (at != std::string::npos) rest.erase(at, std::string(line).size());
  }
  EXPECT_EQ(rest, "");
}

TEST(Diagnostics, AFailedLoadSaysWhichFileAndWhyBesideTheContractLines) {
  GameDir dir;
  // Only the 15 letters of the magic, with no header after them.
  dir.write("short.iqm", "INTERQUAKEMODEL");
  dir.write("text.dds", "not a texture");
  // A 64x64 DXT1 header whose file ends 100 bytes into the 2048 of its first level.
  std::string cut(128 + 100, '\0');
  // Four bytes replace four, so the file stays 228 bytes long and the offsets below hold.
  cut.replace(0, 4, "DDS ");
  cut[4] = 124;
  cut[12] = cut[16] = 64;  // height, width
  // Second byte of the little-endian field at offset 20: 8 * 256 = 2048, which is 16 x 16 blocks
  // of 8 bytes.
  cut[21] = 8;             // linear size 2048
  cut[28] = 1;             // one mipmap level
  cut.replace(84, 4, "DXT1");
  dir.write("cut.dds", cut);
  dir.write("broken.lua", "this is not lua");
  // Both textures are set twice, yet each may be reported once. No failure here may raise, or the
  // chunk would end before its os.exit(0).
  dir.write("script.lua", R"(
print("model", Model_add("missing.iqm"))
print("anim", Animation_add("short.iqm"))
print("map", Scene_Set_Map("missing.stl"))
VRAM_Buffers(1)
SetBufferTexture(0, "text.dds")
SetBufferTexture(0, "text.dds")
SetBufferTexture(0, "cut.dds")
SetBufferTexture(0, "cut.dds")
print("script", Script_Load("broken.lua"))
Scene_Set_Script_File("missing.lua")
Audio_Configure(1, 1)
Audio_SoundFile_add("missing.ogg", 0, 0, 1)
io.stdout:flush()
os.exit(0)
)");
  RunResult r = run_stoat(dir, limited());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The contract's lines, unchanged.
  EXPECT_EQ(r.out,
            "ERROR::MODEL\nmodel\nERROR::ANIMATION\nanim\nmap\t0\nscript\tuserdata: NULL\nERROR::AUDIO:: "
            "missing.ogg ?\n0\n");
  // Entries ending in a colon and a space pin the file and leave the reason's wording open; those
  // ending in a newline pin the whole line.
  for (const char* line : {
           "stoat: cannot load the model missing.iqm: no such file\n",
           "stoat: cannot load the animation set short.iqm: ",
           "stoat: cannot load the floor missing.stl: no such file; the previous map stays\n",
           "stoat: cannot load the texture text.dds: ",
           "stoat: cannot load the texture cut.dds: the file ends inside its first level, so no level is "
           "uploaded and the texture draws black\n",
           "stoat: error in Script_Load: broken.lua:1: ",
           "stoat: error in Scene_Set_Script_File: cannot open missing.lua",
       }) {
    EXPECT_EQ(count(r.err, line), 1u) << line << "\n" << r.err;
  }
  EXPECT_NE(r.err.find("the buffer is drawn without texture (black)\n"), std::string::npos) << r.err;
}
