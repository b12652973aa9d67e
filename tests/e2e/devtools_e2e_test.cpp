// The developer's functions of the stoat module on the real binary: the error screen in
// the frame's picture, the pacing modes, and stoat.animations, whose table lists each
// animation's name, frame count, rate and loop flag as the file's own anim records and
// text block hold them, in file order.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "iqm_writer.h"
#include "support/stoat_run.h"

namespace {

// One joint swaying over 8 frames, cut into animations of 1 to 5 frames.
IqmFileDesc animated(const std::vector<IqmAnimDesc>& anims, const std::vector<std::string>& names) {
  IqmMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.triangles = {0, 1, 2};
  IqmFileDesc file;
  file.meshes.push_back(mesh);
  file.joints.resize(1);
  std::vector<std::vector<IqmJointDesc>> frames(8, std::vector<IqmJointDesc>(1));
  for (int f = 0; f < 8; ++f) frames[f][0].translate = Vec3{0.25f * float(f), 0, 0};
  iqm_set_animation(&file, frames, anims);
  file.anim_names = names;
  return file;
}

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, &bytes[at], 4);
  return v;
}

// The lines the probe prints for the set, from the file's anim records: name, frames,
// rate and loop, as Lua's %.17g shows the rate.
std::string expected_lines(const std::vector<uint8_t>& bytes) {
  const IqmHeader h = iqm_header(bytes);
  std::string out;
  for (uint32_t i = 0; i < h.num_anims; ++i) {
    const size_t at = h.ofs_anims + 20 * size_t(i);
    const uint32_t name = u32_at(bytes, at), frames = u32_at(bytes, at + 8), flags = u32_at(bytes, at + 16);
    float rate;
    std::memcpy(&rate, &bytes[at + 12], 4);
    std::string text;
    if (h.num_text && name < h.num_text) text = reinterpret_cast<const char*>(&bytes[h.ofs_text + name]);
    char line[256];
    std::snprintf(line, sizeof line, "%s|%u|%.17g|%s\n", text.c_str(), frames, double(rate),
                  (flags & 1) ? "true" : "false");
    out += line;
  }
  return out;
}

const char* const PROBE = R"(
local stoat = require("stoat")
local function show(what, list)
  print(what, type(list), list and #list)
  for _, a in ipairs(list or {}) do
    print(string.format("%s|%d|%.17g|%s", a.name, a.frames, a.rate, tostring(a.loop)))
  end
end
show("named", stoat.animations(Animation_add("named.iqm")))
show("unnamed", stoat.animations(Animation_add("unnamed.iqm")))
-- Not sets: a model of the same file, nothing, a number, a table, the state's handle.
local model = Model_add("named.iqm")
print("others", stoat.animations(model), stoat.animations(), stoat.animations(1),
      stoat.animations({}), stoat.animations(Script_This()))
os.exit(0)
)";

// Lit pixels of a screenshot inside and outside the box (x0, y0)-(x1, y1), top-down.
std::pair<int, int> lit_pixels(const std::string& path, int x0, int y0, int x1, int y1) {
  int w = 0, h = 0, channels = 0;
  unsigned char* png = stbi_load(path.c_str(), &w, &h, &channels, 3);
  if (!png) return {-1, -1};
  int inside = 0, outside = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &png[(size_t(y) * size_t(w) + size_t(x)) * 3];
      if (p[0] + p[1] + p[2] < 60) continue;
      (x >= x0 && x <= x1 && y >= y0 && y <= y1 ? inside : outside) += 1;
    }
  stbi_image_free(png);
  return {inside, outside};
}

}  // namespace

// A hook that fails shows its error over the game's picture from the next frame on, with
// nothing else drawn; turned off, the picture is black again; the game keeps running.
TEST(Devtools, ErrorScreenDrawsTheHooksErrorInTheFrame) {
  GameDir dir;
  dir.write("script.lua", R"(
local stoat = require("stoat")
print("screen", stoat.show_errors(), stoat.show_errors(true), stoat.show_errors(), stoat.show_errors(1))
local frame = 0
function Fail(e)
  frame = frame + 1
  if frame == 3 then stoat.screenshot("on.png") end
  if frame == 5 then stoat.show_errors(false) stoat.screenshot("off.png") end
  if frame == 7 then print("frames go on") os.exit(0) end
  if frame >= 2 then error("the door is stuck") end
end
Entity_Create(1, 0, 0, 0, 0, 0, 1, Script_This(), "Fail")
)");
  RunResult r = run_stoat(dir);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "screen\tfalse\ttrue\ttrue\tnil\nScript done.\nLoop\nframes go on\n");
  EXPECT_NE(r.err.find("script.lua:10: the door is stuck"), std::string::npos) << r.err;
  // Title, message and traceback in the top-left part of the window, and nothing else.
  const auto [inside, outside] = lit_pixels(dir.file("on.png").string(), 0, 0, 639, 160);
  EXPECT_GT(inside, 400);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(lit_pixels(dir.file("off.png").string(), 0, 0, 639, 479), std::make_pair(0, 0));
}

// The pacing in force as the script sets it; a value that is not a mode changes nothing.
TEST(Devtools, PaceGivesTheModeInForce) {
  GameDir dir;
  dir.write("script.lua", R"(
local stoat = require("stoat")
print(stoat.pace(), stoat.pace("wall"), stoat.pace(), stoat.pace("fast"), stoat.pace(), stoat.pace("cpu"))
os.exit(0)
)");
  RunResult r = run_stoat(dir);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "cpu\twall\twall\tnil\twall\tcpu\n");
  EXPECT_EQ(r.err, "stoat: stoat.pace: unknown pacing \"fast\"; use \"wall\" or \"cpu\"\n");
}

TEST(Devtools, AnimationsListTheFilesAnimRecordsInOrder) {
  const std::vector<IqmAnimDesc> anims = {
      {0, 2, 24, 1},     // looping
      {2, 5, 30, 0},     // not
      {7, 1, 12.5f, 1},  // one frame, a fractional rate
  };
  const IqmFileDesc file = animated(anims, {"idle", "walk", "w\xc3\xa4ve"});
  const std::vector<uint8_t> named = iqm_encode(file);
  IqmWriteOptions no_names;
  no_names.names = false;
  const std::vector<uint8_t> unnamed = iqm_encode(file, no_names);
  GameDir dir;
  dir.write("named.iqm", std::string(named.begin(), named.end()));
  dir.write("unnamed.iqm", std::string(unnamed.begin(), unnamed.end()));
  dir.write("script.lua", PROBE);
  RunResult r = run_stoat(dir);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string named_lines = expected_lines(named);
  ASSERT_EQ(named_lines,
            "idle|2|24|true\n"
            "walk|5|30|false\n"
            "w\xc3\xa4ve|1|12.5|true\n");  // the records say what the writer was given
  // A file without a text block: the same records, names empty.
  EXPECT_EQ(r.out, "named\ttable\t3\n" + named_lines + "unnamed\ttable\t3\n" + expected_lines(unnamed) +
                       "others\tnil\tnil\tnil\tnil\tnil\n");
  EXPECT_NE(expected_lines(unnamed).find("|5|30|false\n"), std::string::npos);
}
