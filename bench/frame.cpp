// CPU time of one frame's VramBuffers_Update on a real GL context: the skinning scene's
// 100 instances in one live dynamic buffer, advanced and skinned into the mapped stream.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "render/skinning.h"
#include "skin_scene.h"
#include "support/gl_context.h"

namespace {

void BM_FrameUpdate(benchmark::State& state) {
  if (!gl_test_context()) {
    state.SkipWithError("no GL context (run under scripts/with-xvfb)");
    return;
  }
  Render_Reset();
  SkinScene scene;
  std::vector<InstanceAnimation> slots(2 * SkinScene::INSTANCES);
  if (VramInstances_Resize(SkinScene::INSTANCES) != SkinScene::INSTANCES || VramBuffers_Resize(1) != 1) {
    state.SkipWithError("cannot size the instance and buffer tables");
    return;
  }
  for (uint32_t i = 0; i < SkinScene::INSTANCES; ++i) scene.give_slots(VramInstance_At(i), &slots[2 * i], i);
  if (!VramBuffer_Fill(VramBuffer_At(0), VramInstance_At(0), VramInstance_At(SkinScene::INSTANCES - 1), 0)) {
    state.SkipWithError("cannot fill the buffer with the instances");
    return;
  }
  for (auto _ : state) VramBuffers_Update(1.0f);
  glFinish();
  state.counters["vertices_per_second"] = benchmark::Counter(
      double(state.iterations()) * SkinScene::INSTANCES * SkinScene::VERTICES, benchmark::Counter::kIsRate);
  // The slots live in this function: the table must not keep pointing at them.
  for (uint32_t i = 0; i < SkinScene::INSTANCES; ++i) VramInstance_At(i)->slots = nullptr;
  Render_Reset();
}
BENCHMARK(BM_FrameUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
