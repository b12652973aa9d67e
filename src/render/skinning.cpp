// Per-frame animation advance and CPU skinning into the position streams.
//
// The skinning pass works joint-first: everything that depends only on a joint and a
// slot (the interpolated pose, the rest-relative rotation as a 3x3 matrix) is built once
// per slot per instance, and the vertex loop then runs on SSE registers, one vertex per
// register, in the formula's order: v - rest translate, rotate, + pose translate, times
// the weight, summed. Results are staged and copied to the mapping in order.
#include "render/skinning.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gl/gl.h"
#include "math/frame_phases.h"
#include "model/playback.h"

namespace {

// 1/255 steps exactly as the formula computes them: weights[k] / 255 in float.
struct WeightTable {
  float w[256];
  WeightTable() {
    for (int i = 0; i < 256; ++i) w[i] = float(i) / 255.0f;
  }
};
const WeightTable weight_table;

// A slot takes part in skinning only with an animation and its two pose groups.
bool slot_active(const InstanceAnimation& slot) {
  return !(slot.flags & ANIM_IGNORE) && slot.animation && slot.frame_poses && slot.next_frame_poses;
}

uint32_t joint_limit(const InstanceAnimation& slot, const Model* model) {
  uint32_t poses = slot.animation->pose_count;
  return model->joint_count < poses ? model->joint_count : poses;
}

// Number of influences the formula uses for a vertex: it stops once the weights taken
// reach a total of 1.0.
inline int influence_count(const uint8_t* weights) {
  float total = 0.0f;
  int k = 0;
  while (k < 4 && total < 1.0f) total += weight_table.w[weights[k++]];
  return k;
}

// Highest joint index any vertex of the model reaches, -1 for none.
int highest_reached_joint(const Model* model) {
  int highest = -1;
  for (uint32_t i = 0; i < model->vertex_count; ++i) {
    const uint8_t* w = model->blend_weights + 4 * size_t(i);
    const uint8_t* j = model->blend_indexes + 4 * size_t(i);
    int n = influence_count(w);
    for (int k = 0; k < n; ++k) {
      if (j[k] > highest) highest = j[k];
    }
  }
  return highest;
}

// One joint of one slot, ready for the vertex loop: x -> w * (M (x - t) + p).
struct JointXf {
  __m128 t, c0, c1, c2, p;
};

// The linear map of quat_rotate_vec3: 2 (u.x) u + (w^2 - u.u) x + 2 w (u cross x).
void joint_xf(const PoseTransform& pose, const PoseTransform& next, const PoseTransform& rest,
              bool interpolate, float blend, JointXf* out) {
  Vec3 p = pose.translate;
  Quat r = pose.rotate;
  if (interpolate) {
    vec3_lerp(&p, &next.translate, &p, blend);
    vec4_lerp(reinterpret_cast<const Vec4*>(&r), reinterpret_cast<const Vec4*>(&next.rotate),
              reinterpret_cast<Vec4*>(&r), blend);
  }
  Quat q;
  quat_conj_mul(&rest.rotate, &r, &q);
  const float ux = q.x, uy = q.y, uz = q.z, w = q.w;
  const float k = w * w - (ux * ux + uy * uy + uz * uz);
  const float w2 = 2.0f * w;
  const float x2 = 2.0f * ux, y2 = 2.0f * uy, z2 = 2.0f * uz;
  out->c0 = _mm_setr_ps(x2 * ux + k, x2 * uy + w2 * uz, x2 * uz - w2 * uy, 0.0f);
  out->c1 = _mm_setr_ps(y2 * ux - w2 * uz, y2 * uy + k, y2 * uz + w2 * ux, 0.0f);
  out->c2 = _mm_setr_ps(z2 * ux + w2 * uy, z2 * uy - w2 * ux, z2 * uz + k, 0.0f);
  out->t = _mm_setr_ps(rest.translate.x, rest.translate.y, rest.translate.z, 0.0f);
  out->p = _mm_setr_ps(p.x, p.y, p.z, 0.0f);
}

inline __m128 splat(__m128 v, int lane) {
  switch (lane) {
    case 0:
      return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    case 1:
      return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    default:
      return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
  }
}

struct ActiveSlot {
  const InstanceAnimation* slot;
  const JointXf* joints;
};

// Scratch reused from frame to frame (main thread only).
std::vector<JointXf> joint_scratch;
std::vector<ActiveSlot> slot_scratch;

constexpr uint32_t STAGE_VERTICES = 256;

}  // namespace

Vec3 Vertex_Skin(const Vec3* rest, const uint8_t* weights, const uint8_t* joint_indices,
                 const PoseTransform* joints, const VramInstance* instance) {
  Vec3 v = *rest;
  const uint32_t joint_count = instance->model ? instance->model->joint_count : 0;
  for (uint32_t s = 0; s < instance->slot_count && instance->slots; ++s) {
    const InstanceAnimation& slot = instance->slots[s];
    if (int8_t(slot.flags) < 0 || !slot.animation) continue;
    if (!slot.frame_poses || !slot.next_frame_poses) continue;
    const uint32_t limit =
        joint_count < slot.animation->pose_count ? joint_count : slot.animation->pose_count;
    Vec3 sum{0.0f, 0.0f, 0.0f};
    float total = 0.0f;
    const float t = slot.blend;
    bool inside = true;
    for (int k = 0; k < 4 && total < 1.0f; ++k) {
      const float w = float(weights[k]) / 255.0f;
      total += w;
      const uint32_t j = joint_indices[k];
      if (j >= limit) {
        inside = false;
        break;
      }
      const PoseTransform& P = slot.frame_poses[j];
      const PoseTransform& N = slot.next_frame_poses[j];
      const PoseTransform& J = joints[j];
      Quat r = P.rotate;
      Vec3 p = P.translate;
      if (slot.flags & ANIM_INTERPOLATE) {
        vec3_lerp(&p, &N.translate, &p, t);
        vec4_lerp(reinterpret_cast<const Vec4*>(&r), reinterpret_cast<const Vec4*>(&N.rotate),
                  reinterpret_cast<Vec4*>(&r), t);
      }
      Quat q;
      quat_conj_mul(&J.rotate, &r, &q);
      Vec3 d;
      vec3_sub(&v, &J.translate, &d);
      quat_rotate_vec3(&q, &d, &d);
      vec3_add(&d, &p, &d);
      vec3_scale(&d, &d, w);
      vec3_add(&sum, &d, &sum);
    }
    if (inside) v = sum;
  }
  return v;
}

uint32_t Skin_Instances(const VramInstance* first, const VramInstance* last, void* out, uint32_t out_bytes) {
  if (!first || !last || first > last || !out) return 0;
  uint8_t* dst = static_cast<uint8_t*>(out);
  uint32_t written = 0;
  alignas(16) float stage[3 * STAGE_VERTICES + 4];
  // Instances of one model usually come in a row: its reach is found once for them.
  const Model* reach_model = nullptr;
  int reach = -1;

  for (const VramInstance* instance = first; instance <= last; ++instance) {
    const Model* model = instance->model;
    if (!model || model->vertex_count == 0 || !model->positions) continue;
    uint32_t room = (out_bytes - written) / 12;
    if (room == 0) break;
    const uint32_t vertex_count = model->vertex_count < room ? model->vertex_count : room;
    const bool has_blend = model->blend_weights && model->blend_indexes && model->joints;

    // The slots applied to every vertex of this instance: the one filter of the pass.
    slot_scratch.clear();
    int reached = -2;  // not yet computed
    for (uint32_t s = 0; s < instance->slot_count && instance->slots; ++s) {
      const InstanceAnimation& slot = instance->slots[s];
      if (!slot_active(slot) || !has_blend) continue;
      if (reached == -2) {
        if (model != reach_model) {
          reach_model = model;
          reach = highest_reached_joint(model);
        }
        reached = reach;
      }
      if (reached < 0 || uint32_t(reached) >= joint_limit(slot, model)) continue;
      slot_scratch.push_back(ActiveSlot{&slot, nullptr});
    }
    // Their joint tables, laid out one after another once the scratch has its size (a
    // slot was kept only when `reached` is a joint index).
    const size_t table_size = slot_scratch.empty() ? 0 : size_t(reached) + 1;
    if (joint_scratch.size() < table_size * slot_scratch.size())
      joint_scratch.resize(table_size * slot_scratch.size());
    for (size_t a = 0; a < slot_scratch.size(); ++a) {
      const InstanceAnimation& slot = *slot_scratch[a].slot;
      JointXf* table = joint_scratch.data() + a * table_size;
      const bool interpolate = slot.flags & ANIM_INTERPOLATE;
      for (int j = 0; j <= reached; ++j)
        joint_xf(slot.frame_poses[j], slot.next_frame_poses[j], model->joints[j], interpolate, slot.blend,
                 &table[j]);
      slot_scratch[a].joints = table;
    }
    const ActiveSlot* slots = slot_scratch.data();
    const size_t active = slot_scratch.size();

    const float* m = instance->transform.m;
    const __m128 t0 = _mm_setr_ps(m[0], m[1], m[2], 0.0f);
    const __m128 t1 = _mm_setr_ps(m[4], m[5], m[6], 0.0f);
    const __m128 t2 = _mm_setr_ps(m[8], m[9], m[10], 0.0f);
    const __m128 t3 = _mm_setr_ps(m[12], m[13], m[14], 0.0f);

    const Vec3* rest = model->positions;
    for (uint32_t base = 0; base < vertex_count; base += STAGE_VERTICES) {
      const uint32_t n = vertex_count - base < STAGE_VERTICES ? vertex_count - base : STAGE_VERTICES;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t vi = base + i;
        const Vec3& r = rest[vi];
        __m128 v = _mm_setr_ps(r.x, r.y, r.z, 0.0f);
        if (active) {
          const uint8_t* weights = model->blend_weights + 4 * size_t(vi);
          const uint8_t* indices = model->blend_indexes + 4 * size_t(vi);
          const int influences = influence_count(weights);
          for (size_t s = 0; s < active; ++s) {
            const JointXf* table = slots[s].joints;
            __m128 sum = _mm_setzero_ps();
            for (int k = 0; k < influences; ++k) {
              const JointXf& x = table[indices[k]];
              const __m128 d = _mm_sub_ps(v, x.t);
              __m128 rot =
                  _mm_add_ps(_mm_add_ps(_mm_mul_ps(x.c0, splat(d, 0)), _mm_mul_ps(x.c1, splat(d, 1))),
                             _mm_mul_ps(x.c2, splat(d, 2)));
              rot = _mm_mul_ps(_mm_add_ps(rot, x.p), _mm_set1_ps(weight_table.w[weights[k]]));
              sum = _mm_add_ps(sum, rot);
            }
            v = sum;
          }
        }
        // The instance transform as a point, m0 x + m4 y + m8 z + m12 per row.
        const __m128 o =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(t0, splat(v, 0)), _mm_mul_ps(t1, splat(v, 1))),
                                  _mm_mul_ps(t2, splat(v, 2))),
                       t3);
        _mm_storeu_ps(stage + 3 * i, o);  // the fourth lane is overwritten by the next vertex
      }
      std::memcpy(dst + written, stage, size_t(12) * n);
      written += 12 * n;
    }
  }
  return written;
}

void VramBuffers_Update(float time_scale) {
  for (uint32_t b = 0; b < vram_buffer_table.count; ++b) {
    VramBuffer& buffer = vram_buffer_table.records[b];
    if (buffer.flags & (VRAM_BUFFER_STATIC | VRAM_BUFFER_EMPTY)) continue;
    if (!buffer.first_instance || !buffer.last_instance || buffer.first_instance > buffer.last_instance)
      continue;
    FramePhaseScope phase(FRAME_PHASE_ANIMATION);
    for (VramInstance* instance = buffer.first_instance; instance <= buffer.last_instance; ++instance) {
      if (!instance->slots) continue;
      for (uint32_t s = 0; s < instance->slot_count; ++s)
        InstanceAnimation_Advance(&instance->slots[s], time_scale);
    }
    phase.next(FRAME_PHASE_SKINNING);
    if (!buffer.position_vbo || !gl_map_buffer || !gl_unmap_buffer) continue;
    glBindBuffer(GL_ARRAY_BUFFER, buffer.position_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(buffer.position_total), nullptr, buffer.usage);
    // GL_WRITE_ONLY is GL_WRITE_ONLY_OES (0x88B9).
    void* mapping = buffer.position_total ? gl_map_buffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY) : nullptr;
    if (mapping) {
      uint32_t written =
          Skin_Instances(buffer.first_instance, buffer.last_instance, mapping, buffer.position_total);
      // Instances whose models were emptied by a delete leave part of the stream unwritten;
      // zeros keep the stale indices on degenerate triangles at the origin.
      if (written < buffer.position_total)
        std::memset(static_cast<uint8_t*>(mapping) + written, 0, buffer.position_total - written);
      gl_unmap_buffer(GL_ARRAY_BUFFER);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
}
