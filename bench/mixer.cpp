// CPU cost of the voices per second of output: the callback driven at the stream's own
// pace (one 64-frame block every 1.451 ms, sleeping between blocks as PortAudio's thread
// waits for the device), with the decoder thread filling the rings of the streamed ones.
// The time reported per second of output is the CPU time of the callbacks themselves
// plus that of every other thread (the decoder's), not the pacing's sleeps; `of_one_core`
// is the same as a fraction of one core. The run without voices is the measurement's floor.
#include "audio/mixer.h"

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "alloc_count.h"
#include "audio/audio.h"
#include "bench_folder.h"
#include "ogg_writer.h"

namespace {

constexpr long BLOCK_NS = 64L * 1000000000L / 44100L;
constexpr int BLOCKS_PER_SECOND = 689;  // 44100 / 64, rounded down

double seconds_of(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void advance(timespec* t, long ns) {
  t->tv_nsec += ns;
  while (t->tv_nsec >= 1000000000L) {
    t->tv_nsec -= 1000000000L;
    t->tv_sec += 1;
  }
}

void BM_Voices(benchmark::State& state) {
  const int cached = static_cast<int>(state.range(0));
  const int streamed = static_cast<int>(state.range(1));
  const BenchFolder folder("stoat-bench-mixer");
  if (folder.path.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path& dir = folder.path;
  Audio_Reset();
  // Effects of a few seconds and music longer than the cache takes, as full-band noise
  // (the costliest to decode); every voice loops, so all of them play throughout.
  const std::string effect = (dir / "effect.ogg").string(), music = (dir / "music.ogg").string();
  if ((cached && !ogg_write_file(effect, noise_samples(1, 3.0, 0.3))) ||
      (streamed && !ogg_write_file(music, noise_samples(2, MIXER_CACHE_SECONDS + 2, 0.3)))) {
    state.SkipWithError("cannot write the sound files");
    return;
  }
  for (int i = 0; i < cached + streamed; ++i) {
    VoiceHandle voice{};
    std::string reason;
    const VoiceOptions options{0.5f, static_cast<float>(i % 5) * 0.5f - 1, true};
    if (!Mixer_Play(i < cached ? effect.c_str() : music.c_str(), options, &voice, &reason)) {
      state.SkipWithError(reason.c_str());
      Audio_Reset();
      return;
    }
  }
  int16_t out[128];
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  uint64_t blocks = 0, allocations = 0;
  double cpu = 0, callbacks = 0;
  for (auto _ : state) {
    const double process_begin = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    const double thread_begin = seconds_of(CLOCK_THREAD_CPUTIME_ID);
    double in_callbacks = 0;
    alloc_count_start();
    for (int b = 0; b < BLOCKS_PER_SECOND; ++b) {
      const double call_begin = seconds_of(CLOCK_THREAD_CPUTIME_ID);
      Audio_Stream_Callback(nullptr, out, 64, nullptr, 0, &sound_bank_table);
      in_callbacks += seconds_of(CLOCK_THREAD_CPUTIME_ID) - call_begin;
      benchmark::DoNotOptimize(out);
      advance(&due, BLOCK_NS);
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    }
    allocations += alloc_count_stop().thread;
    blocks += BLOCKS_PER_SECOND;
    const double other_threads = (seconds_of(CLOCK_PROCESS_CPUTIME_ID) - process_begin) -
                                 (seconds_of(CLOCK_THREAD_CPUTIME_ID) - thread_begin);
    const double used = in_callbacks + other_threads;
    cpu += used;
    callbacks += in_callbacks;
    state.SetIterationTime(used);
  }
  const double output_seconds = static_cast<double>(blocks) * 64 / 44100;
  state.counters["of_one_core"] = cpu / output_seconds;
  state.counters["callback_share"] = callbacks / cpu;
  if (alloc_count_available())
    state.counters["heap_allocations_per_block"] =
        static_cast<double>(allocations) / static_cast<double>(blocks);
  Audio_Reset();
}
// Arguments: cached voices, streamed voices. Each iteration is one second of output.
BENCHMARK(BM_Voices)
    ->Args({0, 0})
    ->Args({28, 4})
    ->Args({32, 0})
    ->Args({0, 4})
    ->ArgNames({"cached", "streamed"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
