// IQM loader: any file either fails cleanly or yields a record whose every count, index
// and parent link stays inside its arrays (the batches trust them). What loaded is then
// played and skinned the way a frame does it, so a file that loads but lies in its
// animation entries, blend indexes or pose counts cannot make skinning read outside the
// arrays. The header's last 16 bytes, which the loader does not use, choose how the
// two slots play.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz_file.h"
#include "model/model.h"
#include "model/playback.h"
#include "render/skinning.h"
#include "render/vram.h"

namespace {

volatile uint8_t sink;

// Reads every byte, so ASan sees an array shorter than its count says.
void touch(const void* p, size_t bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint8_t x = 0;
  for (size_t i = 0; i < bytes; ++i) x ^= b[i];
  sink = x;
}

void check_group(const PoseTransform* poses, uint64_t groups, uint32_t group_size) {
  for (uint64_t g = 0; g < groups; ++g)
    for (uint32_t i = 0; i < group_size; ++i) {
      int32_t parent = poses[g * group_size + i].parent;
      FUZZ_CHECK(parent == -1 || (parent >= 0 && uint32_t(parent) < i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile file(data, size);
  ModelLoadRecord record;
  std::memset(&record, 0xA5, sizeof record);
  if (iqm_load(&record, file.path) != 0) return 0;

  const Model& m = record.model;
  FUZZ_CHECK(m.index_count == 3 * m.triangle_count);
  FUZZ_CHECK(m.position_bytes == 12 * m.vertex_count + 4);
  FUZZ_CHECK(m.texcoord_bytes == 8 * m.vertex_count);
  // The arrays must hold what the counts promise: positions and normals with their
  // spare 4 bytes.
  if (m.vertex_count) {
    FUZZ_CHECK(m.positions && m.normals && m.texcoords && m.blend_indexes && m.blend_weights);
    touch(m.positions, m.position_bytes);
    touch(m.normals, m.position_bytes);
    touch(m.texcoords, m.texcoord_bytes);
    touch(m.blend_indexes, 4 * size_t(m.vertex_count));
    touch(m.blend_weights, 4 * size_t(m.vertex_count));
  }
  if (m.index_count) {
    FUZZ_CHECK(m.indices);
    for (uint32_t i = 0; i < m.index_count; ++i) FUZZ_CHECK(m.indices[i] < m.vertex_count);
  }
  if (m.joint_count) {
    FUZZ_CHECK(m.joints);
    touch(m.joints, sizeof(PoseTransform) * size_t(m.joint_count));
    check_group(m.joints, 1, m.joint_count);
  }

  const Animation& a = record.animation;
  uint64_t baked = uint64_t(a.frame_count) * a.pose_count;
  if (baked) {
    FUZZ_CHECK(a.frames);
    touch(a.frames, sizeof(PoseTransform) * baked);
    check_group(a.frames, a.frame_count, a.pose_count);
  }
  if (a.anim_count) {
    FUZZ_CHECK(a.anims);
    touch(a.anims, sizeof(IqmAnim) * size_t(a.anim_count));
  }

  // Two slots of one instance, bound to entries chosen by the file (one past the last
  // entry too), advanced and skinned for a few ticks into a stream of exactly the
  // instance's size.
  const uint8_t* knobs = data + 108;
  VramInstance instance{};
  instance.transform = Mat4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  instance.model = &record.model;
  FUZZ_CHECK(Instance_Animations_Set_Capacity(&instance, 2) == 1);
  for (uint32_t k = 0; k < 2; ++k) {
    InstanceAnimation* slot = Instance_Slot(&instance, k);
    InstanceAnimation_Bind(slot, &record.animation, knobs[k] % (a.anim_count + 1),
                           float(int8_t(knobs[4 + k])) / 16.0f);
    InstanceAnimation_Set_Frame(slot, float(knobs[6 + k]));
    for (uint8_t flag : {ANIM_PLAY, ANIM_LOOP, ANIM_REVERSE, ANIM_INTERPOLATE, ANIM_IGNORE})
      InstanceAnimation_Set_Flag(slot, flag, (knobs[2 + k] & flag) != 0);
  }
  const float time_scale = float(knobs[8]) / 32.0f;
  const int ticks = 1 + knobs[9] % 6;
  const uint32_t bytes = 12 * m.vertex_count;
  float* out = static_cast<float*>(std::malloc(bytes ? bytes : 1));
  for (int t = 0; t < ticks; ++t) {
    for (uint32_t k = 0; k < 2; ++k) InstanceAnimation_Advance(Instance_Slot(&instance, k), time_scale);
    FUZZ_CHECK(Skin_Instances(&instance, &instance, out, bytes) <= bytes);
    if (m.vertex_count && m.joints)
      (void)Vertex_Skin(&m.positions[0], m.blend_weights, m.blend_indexes, m.joints, &instance);
  }
  std::free(out);
  Instance_Animations_Set_Capacity(&instance, 0);

  Model_Release_Arrays(&record.model);
  Animation_Release_Arrays(&record.animation);
  return 0;
}
