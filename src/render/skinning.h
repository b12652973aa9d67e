// Animation advance and CPU skinning of the live dynamic batches.
#pragma once
#include <cstdint>
#include <vector>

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

// One piece of a skinning pass: up to SKIN_JOB_INSTANCES instances of one model, each
// written to its own output, the vertices first_vertex .. first_vertex + vertex_count - 1
// of each (a range of the model once split, or cut short by the end of the output). Jobs of one pass write
// disjoint ranges and read only their instances, models and animations, so they may run
// on any thread in any order with the same result.
constexpr uint32_t SKIN_JOB_INSTANCES = 8;
struct SkinJob {
  const VramInstance* instances[SKIN_JOB_INSTANCES];
  uint8_t* out[SKIN_JOB_INSTANCES];
  uint32_t instance_count;
  uint32_t first_vertex;
  uint32_t vertex_count;
};

// Splits the pass of Skin_Instances into jobs (replacing the contents of `jobs`, whose
// storage is reused) and returns the bytes the jobs will write, from `out` on.
uint32_t Skin_Plan(const VramInstance* first, const VramInstance* last, void* out, uint32_t out_bytes,
                   std::vector<SkinJob>* jobs);
// Cuts every job into up to `pieces` vertex ranges of at least `least` vertices, so that
// more threads find work; the bytes written stay the same.
void Skin_Split(std::vector<SkinJob>* jobs, uint32_t pieces, uint32_t least);
// Runs one job on the calling thread (scratch memory is per thread and kept).
void Skin_Run_Job(const SkinJob& job);
// Which vertex loop runs for several instances of one model: 1 when the 8-lane AVX loop is
// used, 0 for the SSE2 ones. Every loop gives the same bits; the setter forces SSE2 (false)
// or restores the choice made from the processor (true), for tests and benchmarks.
int Skin_Uses_Avx();
void Skin_Allow_Avx(bool allow);
// Without AVX, such instances go four at a time through the 4-lane SSE2 loop; false sends
// every instance through the single-instance loop instead (the reference of the tests).
void Skin_Allow_Lanes(bool allow);
