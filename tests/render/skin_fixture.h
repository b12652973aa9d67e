// Skinned models built by hand for the skinning tests: arrays owned by the test, and the
// instance slots that play them.
#pragma once
#include <cstdint>
#include <vector>

#include "model/playback.h"
#include "model/pose_fixture.h"
#include "render/vram.h"

// Wipes the render tables and frees every slot array (the tables' reset does not know
// about them).
inline void reset_instances() {
  Render_Reset();
  Instance_Slots_Reset();
}

// A Model and an Animation over arrays owned by the test. Positions keep the 4 spare
// bytes a loaded model has.
struct SkinModel {
  std::vector<Vec3> positions;  // vertex_count + 1 entries (spare)
  std::vector<uint8_t> weights, indexes;
  std::vector<Vec2> texcoords;    // zeros when left empty
  std::vector<uint32_t> indices;  // three per triangle
  std::vector<PoseTransform> joints;
  std::vector<PoseTransform> frames;  // frame f, pose p at f * poses + p
  std::vector<IqmAnim> anims;
  Model model{};
  Animation animation{};
  // Points the records at the vectors; call after filling them.
  void bind(uint32_t poses_per_frame) {
    uint32_t vertices = uint32_t(positions.size());
    positions.push_back(Vec3{0, 0, 0});  // the spare bytes
    model = Model{};
    model.vertex_count = vertices;
    model.position_bytes = 12 * vertices + 4;
    model.texcoord_bytes = 8 * vertices;
    model.joint_count = uint32_t(joints.size());
    texcoords.resize(vertices);
    model.triangle_count = uint32_t(indices.size() / 3);
    model.index_count = uint32_t(indices.size());
    model.indices = indices.data();
    model.texcoords = texcoords.data();
    model.positions = positions.data();
    model.blend_weights = weights.data();
    model.blend_indexes = indexes.data();
    model.joints = joints.data();
    animation = Animation{};
    animation.pose_count = poses_per_frame;
    animation.frame_count = poses_per_frame ? uint32_t(frames.size() / poses_per_frame) : 0;
    animation.anim_count = uint32_t(anims.size());
    animation.frames = frames.data();
    animation.anims = anims.data();
  }
};

// A looping, interpolated slot bound to entry 0 with the given poses selected.
inline InstanceAnimation bound_slot(Animation* animation, uint8_t flags, float blend,
                                    PoseTransform* frame_poses, PoseTransform* next_frame_poses) {
  InstanceAnimation slot{};
  slot.animation = animation;
  slot.flags = flags;
  slot.blend = blend;
  slot.speed = 1.0f;
  slot.frame_poses = frame_poses;
  slot.next_frame_poses = next_frame_poses;
  return slot;
}
