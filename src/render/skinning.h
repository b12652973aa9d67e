// Animation advance and CPU skinning of the live dynamic batches.
#pragma once
#include <cstdint>

#include "model/playback.h"
#include "render/vram.h"

// The reference formula for one vertex: the rest position deformed by every active slot
// of the instance in turn. A slot whose pose groups are missing, or that would read a
// joint or pose past the model's joints or the animation's poses, is left out.
Vec3 Vertex_Skin(const Vec3* rest, const uint8_t* weights, const uint8_t* joint_indices,
                 const PoseTransform* joints, const VramInstance* instance);

// Skins every vertex of the instances first..last (inclusive, in memory order) through
// their slots, transforms it by the instance's transform and writes x, y, z one vertex
// after another into `out`, never past `out_bytes`. A slot whose data would read past
// the model's joints or the animation's poses for any vertex is left out for that
// instance. Returns the bytes written. The per-joint work is done once per slot.
uint32_t Skin_Instances(const VramInstance* first, const VramInstance* last, void* out, uint32_t out_bytes);
