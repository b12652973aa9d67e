// Loaded IQM geometry, skeletons and baked animation frames.
#pragma once
#include <cstdint>
#include <vector>

#include "math/vmath.h"

// 48 bytes: the layout of an IQM joint record.
struct PoseTransform {
  uint32_t name;
  int32_t parent;
  Vec3 translate;
  Quat rotate;
  Vec3 scale;
};
static_assert(sizeof(PoseTransform) == 48);

// 20 bytes: the IQM animation record as read.
struct IqmAnim {
  uint32_t name;
  uint32_t first_frame;
  uint32_t num_frames;
  float framerate;
  uint32_t flags;
};
static_assert(sizeof(IqmAnim) == 20);
// IqmAnim flags: the file marks the animation as a loop.
constexpr uint32_t IQM_ANIM_LOOP = 0x1;

struct Model {
  uint32_t vertex_count;
  uint32_t triangle_count;
  uint32_t position_bytes;  // 12 * vertex_count + 4
  uint32_t texcoord_bytes;  // 8 * vertex_count
  uint32_t joint_count;
  uint32_t index_count;  // 3 * triangle_count
  Vec3* positions;
  Vec3* normals;
  Vec2* texcoords;
  uint8_t* blend_indexes;
  uint8_t* blend_weights;
  PoseTransform* joints;
  uint32_t* indices;
};

struct Animation {
  uint32_t pose_count;
  uint32_t anim_count;
  uint32_t frame_count;
  PoseTransform* frames;  // frame f, pose p at f * pose_count + p
  IqmAnim* anims;
};

struct ModelLoadRecord {
  Model model;
  Animation animation;
};

// Fills the record from the IQM file; 0 on success, -1 on failure (nothing kept).
int iqm_load(ModelLoadRecord* record, const char* path);
// As iqm_load, and on success copies the file's text block (the names its records point
// into) to `text`, or leaves it empty when the header places the block outside the file:
// names are not needed to load, so a bad text block refuses nothing.
int iqm_load_with_text(ModelLoadRecord* record, const char* path, std::vector<char>* text);

// Playback slot flags.
enum : uint8_t {
  ANIM_PLAY = 0x01,
  ANIM_LOOP = 0x02,
  ANIM_REVERSE = 0x04,
  ANIM_INTERPOLATE = 0x08,
  ANIM_IGNORE = 0x80,
};
constexpr float ANIMATION_TICK_RATE = 30.0f;

struct InstanceAnimation {
  Animation* animation;
  uint8_t flags;
  PoseTransform* frame_poses;
  PoseTransform* next_frame_poses;
  uint32_t anim_index;
  float frame;
  float next_frame;
  float blend;
  float speed;
};

// Frees a model's arrays (each only when present) and leaves it empty: zero counts, null
// arrays, so anything still pointing at the record sees a model with nothing to draw.
void Model_Release_Arrays(Model* model);
// Frees an animation set's frames and anims and leaves it empty.
void Animation_Release_Arrays(Animation* animation);
