// Screen text: one frame's worth of 2,000 characters (40 HUD lines of 50) laid out and
// queued; queued and drawn on a real GL context with the driver's rasterising timed
// (glFinish) and without it; and the first frame, font opening and rasterising included.
#include "render/text.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/gl_context.h"

namespace {

constexpr int LINES = 40;
constexpr int CHARACTERS = 50;

std::vector<std::string> hud_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < LINES; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "Line %02d: score %06d, health %3d%%, FPS 59.9", i, i * 1234, i % 100);
    std::string text = line;
    text.resize(CHARACTERS, '.');
    lines.push_back(text);
  }
  return lines;
}

void queue(const std::vector<std::string>& lines) {
  for (int i = 0; i < LINES; ++i)
    Text_Queue(8, 4 + 11.5f * i, lines[size_t(i)].data(), lines[size_t(i)].size(), 12,
               TextColour{1, 1, 1, 1});
}

void report(benchmark::State& state) {
  state.counters["characters_per_second"] =
      benchmark::Counter(double(state.iterations()) * LINES * CHARACTERS, benchmark::Counter::kIsRate);
}

// The GL context and the font every text benchmark uses; false (with the error reported)
// when there is no context.
bool text_setup(benchmark::State& state) {
  if (!gl_test_context()) {
    state.SkipWithError("no GL context (run under scripts/with-xvfb)");
    return false;
  }
  static const char* const paths[] = {TEXT_FONT_PATHS[1]};
  Text_Use_Font_Files(paths, 1);
  return true;
}

void BM_TextQueue2000(benchmark::State& state) {
  if (!text_setup(state)) return;
  std::vector<std::string> lines = hud_lines();
  queue(lines);  // glyphs rasterised once, before timing
  Text_Clear_Queue();
  for (auto _ : state) {
    queue(lines);
    benchmark::DoNotOptimize(Text_Queued_Glyphs());
    Text_Clear_Queue();
  }
  report(state);
  Text_Reset();
}
BENCHMARK(BM_TextQueue2000)->Unit(benchmark::kMicrosecond);

void BM_TextFrame2000(benchmark::State& state) {
  if (!text_setup(state)) return;
  std::vector<std::string> lines = hud_lines();
  glViewport(0, 0, 640, 480);
  queue(lines);
  Text_Draw();  // atlas upload and GL objects, before timing
  glFinish();
  for (auto _ : state) {
    queue(lines);
    Text_Draw();
    glFinish();
  }
  report(state);
  Text_Reset();
}
BENCHMARK(BM_TextFrame2000)->Unit(benchmark::kMicrosecond);

// The runtime's part of the frame: layout, queue, atlas check, state changes and the
// draw calls; the driver's rasterising (glFinish) is left out of the timing.
void BM_TextSubmit2000(benchmark::State& state) {
  if (!text_setup(state)) return;
  std::vector<std::string> lines = hud_lines();
  glViewport(0, 0, 640, 480);
  queue(lines);
  Text_Draw();
  glFinish();
  for (auto _ : state) {
    queue(lines);
    Text_Draw();
    state.PauseTiming();
    glFinish();
    state.ResumeTiming();
  }
  report(state);
  Text_Reset();
}
BENCHMARK(BM_TextSubmit2000)->Unit(benchmark::kMicrosecond);

// The first frame of text: the font read and opened, the 2,000 characters' glyphs
// rasterised at 12 pixels (and again at 24 and 48), the atlas uploaded.
void BM_TextFirstFrame(benchmark::State& state) {
  if (!text_setup(state)) return;
  std::vector<std::string> lines = hud_lines();
  glViewport(0, 0, 640, 480);
  for (auto _ : state) {
    static const char* const paths[] = {TEXT_FONT_PATHS[1]};
    Text_Use_Font_Files(paths, 1);
    queue(lines);
    for (float size : {24.0f, 48.0f})
      Text_Queue(8, 4, lines[0].data(), lines[0].size(), size, TextColour{1, 1, 1, 1});
    Text_Draw();
    glFinish();
  }
  Text_Reset();
}
BENCHMARK(BM_TextFirstFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
