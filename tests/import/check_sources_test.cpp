// stoat-check on scripts that load the files stoat-import converts instead of the ones it
// writes: each such name is an error with the command that converts it, and a missing
// output whose source is there says how to make it.
#include <fstream>
#include <sstream>

#include "import_fixture.h"

using namespace import_test;

namespace {

TEST(CheckSources, ASourceFileWhereStoatLoadsItsOutputIsAnError) {
  Scratch dir;
  std::ofstream(dir.file("script.lua")) << "local robot = Model_add(\"robot.glb\")\n"
                                           "SetBufferTexture(0, 'art/cat.png')\n"
                                           "Audio_SoundFile_add(\"coin.wav\", 0, 0, 1)\n"
                                           "local hero = Model_add(\"hero.iqm\")\n"
                                           "print(\"robot.glb\", \"see robot.glb for the source\")\n"
                                           "stoat.screenshot(\"shot.png\")\n"
                                           "Model_add \"crate.obj\"\n";
  std::ofstream(dir.file("robot.glb")) << "made elsewhere";
  std::ofstream(dir.file("robot.iqm")) << "not looked at here";
  std::ofstream(dir.file("hero.fbx")) << "made elsewhere";
  const std::string command = std::string(STOAT_TOOLS_DIR) + "/stoat-check " + quote(dir.path.string());
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char chunk[512];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
  EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 2);
  const char* const expected[] = {
      "error: script.lua:1: names \"robot.glb\", a source file: Model_add, Animation_add load models as "
      ".iqm; "
      "convert it with \"stoat-import robot.glb\" (did you mean robot.iqm?)\n",
      "error: script.lua:2: names \"art/cat.png\", a source file: SetBufferTexture loads textures as .dds; "
      "convert it with \"stoat-import art/cat.png\"\n",
      "error: script.lua:3: names \"coin.wav\", a source file: Audio_SoundFile_add loads sounds as .ogg; "
      "convert it with \"stoat-import coin.wav\"\n",
      "error: script.lua:4: names \"hero.iqm\", which does not exist (convert its source with \"stoat-import "
      "hero.fbx\")\n",
      "error: script.lua:7: names \"crate.obj\", a source file: Model_add, Animation_add load models as "
      ".iqm; "
      "convert it with \"stoat-import crate.obj\"\n",
  };
  for (const char* line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // Names elsewhere than in a loading call (printed, or a screenshot that stoat writes)
  // are no error.
  EXPECT_EQ(out.find("robot.glb", out.find("robot.iqm?") + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("shot.png"), std::string::npos) << out;
}

}  // namespace
