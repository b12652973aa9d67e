// Shared pieces of the stoat-import tests: scratch folders, running the real tool, and
// a skinned, animated scene built as an aiScene for assimp's exporters.
#pragma once
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/model.h"

namespace import_test {

// A scratch folder removed with the object.
struct Scratch {
  std::filesystem::path path;
  Scratch();
  ~Scratch();
  std::string file(const std::string& name) const { return (path / name).string(); }
};

struct ToolRun {
  int status = -1;  // exit status, or -1 when the tool did not exit normally
  std::string out, err;
};
// Runs build/stoat-import with the arguments (already quoted where needed), after `prefix`
// (a command that runs the tool, such as setpriv).
ToolRun run_import(const std::string& args, const std::string& prefix = "");
std::string quote(const std::string& path);

std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Folder entries (names only) other than the ones listed, to catch stray temporaries.
std::vector<std::string> entries(const std::filesystem::path& folder);

// The skinned scene: Scene > Armature (animated) > Hip > Spine (no weights) > Chest >
// Head, the mesh "Body" under Armature and an unrelated node "Lamp". A square column of
// 4 rings weighted Hip / Hip+Chest / Chest+Head / Head (weights that 8 bits hold
// exactly), and the animations "Walk" (25 ticks at 25 per second) and "Wave" (48 ticks
// at 24 per second, the head turning 340 degrees from 88, so that the quaternion stoat
// stores for it changes sign between the first two frames);
// a rigid triangle "Brim" on the node "Hat" under Head. Y-up.
aiScene* make_skinned_scene();

// The source's vertex positions at `seconds` into animation `anim` (-1: the rest pose),
// evaluated from the scene's own node keys: global(t) * v for meshes without bones, then
// the sum of w * global(t) * offset * v for skinned ones.
// Turned into stoat's Z-up axes when `y_up`.
std::vector<aiVector3D> evaluate_skin(const aiScene* scene, int anim, double seconds, bool y_up);

// An IQM file loaded by stoat's own loader, released with the object.
struct Loaded {
  ModelLoadRecord record{};
  bool ok = false;
  explicit Loaded(const std::string& path);
  ~Loaded();
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

// Vertex v as stoat skins it at a frame of an animation, or with `blend` on the way to
// the next frame (interpolated).
Vec3 skin(const Model& model, Animation* animation, uint32_t anim, uint32_t frame, uint32_t v,
          float blend = 0);

}  // namespace import_test
