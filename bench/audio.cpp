// CPU time of one output callback with 1 or 8 playing looping slots, also given as a
// fraction of the 64-frame period at 44100 Hz (1.451 ms) the callback must fit in; the
// short sounds wrap every few dozen calls, and a wrap seeks back inside the callback.
#include "audio/audio.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench_folder.h"
#include "ogg_writer.h"

namespace {

constexpr double PERIOD_SECONDS = 64.0 / 44100.0;

void BM_AudioCallback(benchmark::State& state) {
  const int playing = static_cast<int>(state.range(0));
  const double seconds = static_cast<double>(state.range(1)) / 1000.0;
  const BenchFolder folder("stoat-bench-audio");
  if (folder.path.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path& dir = folder.path;
  Audio_Reset();
  Audio_Setup(2, 8);
  for (int i = 0; i < playing; ++i) {
    // Appended rather than "s" + ...: GCC 12 warns (-Wrestrict) falsely on that once inlined.
    std::string name = "s";
    name.append(std::to_string(i)).append(".ogg");
    std::string path = (dir / name).string();
    // Full-band noise: the costliest kind of data to decode.
    if (!ogg_write_file(path, noise_samples(static_cast<uint32_t>(i + 1), seconds, 0.4))) {
      state.SkipWithError("cannot write the sound files");
      Audio_Reset();
      return;
    }
    // Timing a callback with nothing to decode would give a figure that means nothing.
    if (Audio_Load_Sound(path.c_str(), Audio_Find_Slot(i / 8, i % 8), SOUND_PLAYING | SOUND_LOOP) != 1) {
      state.SkipWithError(("cannot load " + path).c_str());
      Audio_Reset();
      return;
    }
  }
  int16_t out[128];
  timespec begin{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
  for (auto _ : state) {
    Audio_Stream_Callback(nullptr, out, 64, nullptr, 0, &sound_bank_table);
    benchmark::DoNotOptimize(out);
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  double cpu = static_cast<double>(end.tv_sec - begin.tv_sec) +
               1e-9 * static_cast<double>(end.tv_nsec - begin.tv_nsec);
  // CPU time of one call as a fraction of the period it must fit in.
  if (state.iterations() > 0)
    state.counters["of_period"] = cpu / static_cast<double>(state.iterations()) / PERIOD_SECONDS;
  Audio_Reset();
}
// Arguments: playing slots, sound length in milliseconds.
BENCHMARK(BM_AudioCallback)
    ->Args({8, 10000})
    ->Args({1, 10000})
    ->Args({8, 100})
    ->ArgNames({"slots", "ms"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
