// CPU skinning into the position streams (the per-frame advance and upload that call it are
// VramBuffers_Update in vram.cpp).
//
// The skinning pass works joint-first: everything that depends only on a joint and a
// slot (the interpolated pose, the rest-relative rotation as a 3x3 matrix) is built once
// per slot per instance, and the vertex loop then runs in the formula's order: v - rest
// translate, rotate, + pose translate, times the weight, summed. Every lane of a register
// does exactly the scalar steps of one coordinate, so both loops below give the same bits.
// The lane loops skin several instances of one model at once, one instance per lane (eight
// with AVX, four with SSE2): they share the vertex's rest position, weights and joint
// indices, so only the joint tables differ per lane and every register is full. A lone
// instance, or instances whose slots differ, go through the single loop, which holds one
// vertex per register (x, y, z, unused). Results are staged and copied to the output in
// order.
#include "render/skinning.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// 1/255 steps exactly as the formula computes them: weights[k] / 255 in float, also
// repeated over four lanes for the SSE2 loop.
struct WeightTable {
  float w[256];
  alignas(16) float w4[256][4];
  WeightTable() {
    for (int i = 0; i < 256; ++i) {
      w[i] = float(i) / 255.0f;
      for (float& lane : w4[i]) lane = w[i];
    }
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

// Highest joint index stored for any vertex, used or not: a bound on the reached joint
// that takes a byte-wise maximum only.
int highest_stored_joint(const Model* model) {
  const uint8_t* p = model->blend_indexes;
  const size_t bytes = 4 * size_t(model->vertex_count);
  size_t i = 0;
  __m128i m = _mm_setzero_si128();
  for (; i + 16 <= bytes; i += 16)
    m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  alignas(16) uint8_t lanes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m);
  uint8_t highest = 0;
  for (uint8_t b : lanes) highest = b > highest ? b : highest;
  for (; i < bytes; ++i) highest = p[i] > highest ? p[i] : highest;
  return highest;
}

// One joint of one slot, ready for the vertex loop: x -> w * (M (x - t) + p), with each
// coordinate of t repeated over the lanes and the columns of M and p as (x, y, z, 0).
struct alignas(16) JointXf {
  float tx[4], ty[4], tz[4], c0[4], c1[4], c2[4], p[4];
};
// One joint of up to eight instances' slots, one instance per lane: the rest translate,
// the matrix row by row of its columns (c0.x, c0.y, c0.z, c1.x, ...) and the pose
// translate, each field a register.
constexpr uint32_t LANES = 8;
enum { F_TX, F_TY, F_TZ, F_C0 = 3, F_C1 = 6, F_C2 = 9, F_P = 12, F_COUNT = 16 };
struct alignas(32) JointLanes {
  float f[F_COUNT][LANES];
};

void set4(float* lanes, float a, float b, float c, float d) {
  lanes[0] = a, lanes[1] = b, lanes[2] = c, lanes[3] = d;
}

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
  set4(out->c0, x2 * ux + k, x2 * uy + w2 * uz, x2 * uz - w2 * uy, 0.0f);
  set4(out->c1, y2 * ux - w2 * uz, y2 * uy + k, y2 * uz + w2 * ux, 0.0f);
  set4(out->c2, z2 * ux + w2 * uy, z2 * uy - w2 * ux, z2 * uz + k, 0.0f);
  const Vec3& t = rest.translate;
  set4(out->tx, t.x, t.x, t.x, t.x);
  set4(out->ty, t.y, t.y, t.y, t.y);
  set4(out->tz, t.z, t.z, t.z, t.z);
  set4(out->p, p.x, p.y, p.z, 0.0f);
}

// An instance ready for the vertex loop: its active slots' joint tables, one after
// another, `table_size` joints each.
struct Prepared {
  std::vector<JointXf> joints;
  uint32_t active = 0;
  uint32_t table_size = 0;
  const JointXf* table(uint32_t slot) const { return joints.data() + size_t(slot) * table_size; }
};

// Scratch of one thread, kept from pass to pass so that steady frames allocate nothing.
struct Scratch {
  Prepared prepared[SKIN_JOB_INSTANCES];
  std::vector<const InstanceAnimation*> slots;
  std::vector<JointLanes> lanes;
  std::vector<SkinJob> plan;
};
thread_local Scratch scratch;

// Selects the instance's active slots and builds their joint tables.
void prepare(const VramInstance* instance, Prepared* out) {
  out->active = 0;
  out->table_size = 0;
  const Model* model = instance->model;
  if (!(model->blend_weights && model->blend_indexes && model->joints)) return;
  std::vector<const InstanceAnimation*>& slots = scratch.slots;
  slots.clear();
  uint32_t least_limit = UINT32_MAX;
  for (uint32_t s = 0; s < instance->slot_count && instance->slots; ++s) {
    const InstanceAnimation& slot = instance->slots[s];
    if (!slot_active(slot)) continue;
    slots.push_back(&slot);
    const uint32_t limit = joint_limit(slot, model);
    if (limit < least_limit) least_limit = limit;
  }
  if (slots.empty()) return;
  // Every stored index inside every slot's joints is the common case; otherwise only the
  // influences the formula takes count.
  int reached = highest_stored_joint(model);
  if (uint32_t(reached) >= least_limit) {
    reached = highest_reached_joint(model);
    if (reached < 0) return;
    size_t kept = 0;
    for (const InstanceAnimation* slot : slots) {
      if (uint32_t(reached) < joint_limit(*slot, model)) slots[kept++] = slot;
    }
    slots.resize(kept);
    if (slots.empty()) return;
  }
  out->table_size = uint32_t(reached) + 1;
  out->active = uint32_t(slots.size());
  if (out->joints.size() < size_t(out->table_size) * out->active)
    out->joints.resize(size_t(out->table_size) * out->active);
  for (uint32_t a = 0; a < out->active; ++a) {
    const InstanceAnimation& slot = *slots[a];
    JointXf* table = out->joints.data() + size_t(a) * out->table_size;
    const bool interpolate = slot.flags & ANIM_INTERPOLATE;
    for (uint32_t j = 0; j < out->table_size; ++j)
      joint_xf(slot.frame_poses[j], slot.next_frame_poses[j], model->joints[j], interpolate, slot.blend,
               &table[j]);
  }
}

constexpr uint32_t STAGE_VERTICES = 256;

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

// One instance, four lanes per vertex (SSE2).
void skin_one(const VramInstance* instance, const Prepared& prep, uint32_t first, uint32_t vertex_count,
              uint8_t* dst) {
  const Model* model = instance->model;
  alignas(16) float stage[3 * STAGE_VERTICES + 4];
  const float* m = instance->transform.m;
  const __m128 t0 = _mm_setr_ps(m[0], m[1], m[2], 0.0f);
  const __m128 t1 = _mm_setr_ps(m[4], m[5], m[6], 0.0f);
  const __m128 t2 = _mm_setr_ps(m[8], m[9], m[10], 0.0f);
  const __m128 t3 = _mm_setr_ps(m[12], m[13], m[14], 0.0f);
  const Vec3* rest = model->positions;
  const uint32_t active = prep.active;
  for (uint32_t base = 0; base < vertex_count; base += STAGE_VERTICES) {
    const uint32_t n = vertex_count - base < STAGE_VERTICES ? vertex_count - base : STAGE_VERTICES;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t vi = first + base + i;
      __m128 vx = _mm_set1_ps(rest[vi].x), vy = _mm_set1_ps(rest[vi].y), vz = _mm_set1_ps(rest[vi].z);
      if (active) {
        const uint8_t* weights = model->blend_weights + 4 * size_t(vi);
        const uint8_t* indices = model->blend_indexes + 4 * size_t(vi);
        const int influences = influence_count(weights);
        for (uint32_t s = 0; s < active; ++s) {
          const JointXf* table = prep.table(s);
          __m128 sum = _mm_setzero_ps();
          for (int k = 0; k < influences; ++k) {
            const JointXf& x = table[indices[k]];
            const __m128 dx = _mm_sub_ps(vx, _mm_load_ps(x.tx));
            const __m128 dy = _mm_sub_ps(vy, _mm_load_ps(x.ty));
            const __m128 dz = _mm_sub_ps(vz, _mm_load_ps(x.tz));
            __m128 rot =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(x.c0), dx), _mm_mul_ps(_mm_load_ps(x.c1), dy)),
                           _mm_mul_ps(_mm_load_ps(x.c2), dz));
            rot = _mm_mul_ps(_mm_add_ps(rot, _mm_load_ps(x.p)), _mm_load_ps(weight_table.w4[weights[k]]));
            sum = _mm_add_ps(sum, rot);
          }
          vx = splat(sum, 0), vy = splat(sum, 1), vz = splat(sum, 2);
        }
      }
      // The instance transform as a point, m0 x + m4 y + m8 z + m12 per row.
      const __m128 o =
          _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(t0, vx), _mm_mul_ps(t1, vy)), _mm_mul_ps(t2, vz)), t3);
      _mm_storeu_ps(stage + 3 * i, o);  // the fourth lane is overwritten by the next vertex
    }
    std::memcpy(dst + 12 * size_t(base), stage, size_t(12) * n);
  }
}

constexpr uint32_t GROUP_STAGE = 64;

// Eight instances per register (AVX).
#define SKIN_LANES_NAME skin_group8
#define SKIN_LANES_ATTR __attribute__((target("avx")))
#define V __m256
#define VW 8u
#define SKIN_LANES_PREFIX _mm256
#include "render/skin_lanes.inc"

// Four instances per register (SSE2), for processors without AVX.
#define SKIN_LANES_NAME skin_group4
#define SKIN_LANES_ATTR
#define V __m128
#define VW 4u
#define SKIN_LANES_PREFIX _mm
#include "render/skin_lanes.inc"

__attribute__((target("avx"))) void skin_avx(const SkinJob& job, const JointLanes* tables,
                                             uint32_t table_size, uint32_t active) {
  skin_group8(job, tables, table_size, active, 0);
  _mm256_zeroupper();
}

bool cpu_has_avx() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}
const bool avx_present = cpu_has_avx();
std::atomic<bool> avx_allowed{true};
std::atomic<bool> lanes_allowed{true};

// Spreads the instances' joint tables over the lanes; spare lanes repeat the first.
void spread(const Prepared* prepared, uint32_t n, std::vector<JointLanes>* out) {
  const size_t count = size_t(prepared[0].active) * prepared[0].table_size;
  if (out->size() < count) out->resize(count);
  for (uint32_t l = 0; l < LANES; ++l) {
    const JointXf* from = prepared[l < n ? l : 0].joints.data();
    for (size_t j = 0; j < count; ++j) {
      const JointXf& x = from[j];
      JointLanes& to = (*out)[j];
      to.f[F_TX][l] = x.tx[0], to.f[F_TY][l] = x.ty[0], to.f[F_TZ][l] = x.tz[0];
      for (int c = 0; c < 3; ++c) {
        to.f[F_C0 + c][l] = x.c0[c];
        to.f[F_C1 + c][l] = x.c1[c];
        to.f[F_C2 + c][l] = x.c2[c];
        to.f[F_P + c][l] = x.p[c];
      }
    }
  }
}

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

uint32_t Skin_Plan(const VramInstance* first, const VramInstance* last, void* out, uint32_t out_bytes,
                   std::vector<SkinJob>* jobs) {
  jobs->clear();
  if (!first || !last || first > last || !out) return 0;
  uint8_t* dst = static_cast<uint8_t*>(out);
  uint32_t written = 0;
  bool open = false;  // the last job holds whole instances of one model and may take more
  for (const VramInstance* instance = first; instance <= last; ++instance) {
    const Model* model = instance->model;
    if (!model || model->vertex_count == 0 || !model->positions) continue;
    const uint32_t room = (out_bytes - written) / 12;
    if (room == 0) break;
    const uint32_t count = model->vertex_count < room ? model->vertex_count : room;
    if (open && jobs->back().instances[0]->model == model && count == model->vertex_count) {
      SkinJob& job = jobs->back();
      job.instances[job.instance_count] = instance;
      job.out[job.instance_count] = dst + written;
      open = ++job.instance_count < SKIN_JOB_INSTANCES;
    } else {
      SkinJob job{};
      job.instances[0] = instance;
      job.out[0] = dst + written;
      job.instance_count = 1;
      job.vertex_count = count;
      jobs->push_back(job);
      open = count == model->vertex_count;
    }
    written += 12 * count;
  }
  return written;
}

void Skin_Run_Job(const SkinJob& job) {
  Prepared* prepared = scratch.prepared;
  const uint32_t n = job.instance_count;
  bool alike = true;
  for (uint32_t l = 0; l < n; ++l) {
    prepare(job.instances[l], &prepared[l]);
    alike =
        alike && prepared[l].active == prepared[0].active && prepared[l].table_size == prepared[0].table_size;
  }
  if (n > 1 && alike && avx_present && avx_allowed.load(std::memory_order_relaxed)) {
    spread(prepared, n, &scratch.lanes);
    skin_avx(job, scratch.lanes.data(), prepared[0].table_size, prepared[0].active);
    return;
  }
  if (n > 1 && alike && lanes_allowed.load(std::memory_order_relaxed)) {
    spread(prepared, n, &scratch.lanes);
    for (uint32_t lane0 = 0; lane0 < n; lane0 += 4)
      skin_group4(job, scratch.lanes.data(), prepared[0].table_size, prepared[0].active, lane0);
    return;
  }
  for (uint32_t l = 0; l < n; ++l)
    skin_one(job.instances[l], prepared[l], job.first_vertex, job.vertex_count, job.out[l]);
}

void Skin_Split(std::vector<SkinJob>* jobs, uint32_t pieces, uint32_t least) {
  if (pieces < 2) return;
  if (least == 0) least = 1;
  const size_t whole = jobs->size();
  for (size_t i = 0; i < whole; ++i) {
    SkinJob& job = (*jobs)[i];
    uint32_t n = pieces;
    if (job.vertex_count / n < least) n = job.vertex_count / least;
    if (n < 2) continue;
    const uint32_t total = job.vertex_count, step = (total + n - 1) / n;
    job.vertex_count = step;
    const SkinJob head = job;  // `job` may move as pieces are appended
    for (uint32_t from = step; from < total; from += step) {
      SkinJob piece = head;
      piece.first_vertex = head.first_vertex + from;
      piece.vertex_count = total - from < step ? total - from : step;
      for (uint32_t l = 0; l < piece.instance_count; ++l) piece.out[l] = head.out[l] + 12 * size_t(from);
      jobs->push_back(piece);
    }
  }
}

int Skin_Uses_Avx() { return avx_present && avx_allowed.load(std::memory_order_relaxed) ? 1 : 0; }

void Skin_Allow_Avx(bool allow) { avx_allowed.store(allow, std::memory_order_relaxed); }

void Skin_Allow_Lanes(bool allow) { lanes_allowed.store(allow, std::memory_order_relaxed); }

uint32_t Skin_Instances(const VramInstance* first, const VramInstance* last, void* out, uint32_t out_bytes) {
  std::vector<SkinJob>& plan = scratch.plan;
  const uint32_t written = Skin_Plan(first, last, out, out_bytes, &plan);
  for (const SkinJob& job : plan) Skin_Run_Job(job);
  return written;
}
