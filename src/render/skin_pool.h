// The renderer's skinning threads: the instances of a pass skinned in parallel.
#pragma once
#include <cstdint>

#include "render/vram.h"

// Skins the instances first..last into `out` like Skin_Instances, with the same bytes and
// the same result, spread over the pool's threads; the calling thread takes part and
// returns once every job is done. Call from the main thread only. Small passes run on
// the calling thread alone. The workers are started on first use.
uint32_t SkinPool_Skin(const VramInstance* first, const VramInstance* last, void* out, uint32_t out_bytes);

// Threads that skin a pass, the caller included: the processors this process may run on,
// at most SKIN_POOL_MAX; 1 means no worker threads.
constexpr uint32_t SKIN_POOL_MAX = 8;
uint32_t SkinPool_Default_Size();
// Sets the number of threads (0: the default), stopping the current workers. For tests
// and benchmarks; `min_vertices` is the smallest pass handed to the workers (0 hands out
// every pass, however small; below SKIN_POOL_MIN_VERTICES a pass costs less than waking
// the workers).
constexpr uint32_t SKIN_POOL_MIN_VERTICES = 8192;
void SkinPool_Configure(uint32_t threads, uint32_t min_vertices);
uint32_t SkinPool_Size();
// Wakes, stops and joins every worker; the next pass starts them again.
void SkinPool_Stop();
