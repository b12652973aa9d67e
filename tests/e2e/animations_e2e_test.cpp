// stoat.animations on the real binary: for sets written by the IQM writer, the table
// lists each animation's name, frame count, rate and loop flag as the file's own anim
// records and text block hold them, in file order; anything but a set gives nil.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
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

}  // namespace

TEST(StoatAnimations, ListsTheFilesAnimRecordsInOrder) {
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
