// The decoder thread of streamed voices and their ring buffers. The thread sleeps on a
// semaphore: the callback posts it (sem_post neither locks nor waits) when a ring is half
// used, and the main thread when a stream starts; it never spins.
#include "audio/voice_stream.h"

#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "audio/mixer.h"

namespace {

struct StreamState {
  // Written by the main thread as slots first stream, read by the decoder thread.
  std::atomic<VoiceStream*> streams[MIXER_MAX_VOICES];
  std::thread* thread = nullptr;  // made at the first streamed voice
  sem_t wake{};
  bool wake_made = false;
  std::atomic<bool> quit{false};
  std::atomic<bool> held{false};
  bool exit_handler_registered = false;
};
StreamState stream_state;

// How long the thread sleeps without being asked while a stream is filled: a missed
// request costs at most this much of the ring.
constexpr long IDLE_CHECK_NS = 50 * 1000 * 1000;

// Decodes into the ring until it is full or holds `most` new frames, the file ends (a
// loop starts again from the first sample), or a read fails. Called with `busy` held.
void fill(VoiceStream* stream, uint64_t most = STREAM_RING_FRAMES) {
  if (!stream->decoder_open) return;
  const int channels = stream->channels;
  uint64_t written = stream->written.load(std::memory_order_relaxed);
  const uint64_t stop_at = written + most;
  bool pass_had_data = true;  // a pass from sample 0 that yields nothing stops a loop
  while (!stream->finished.load(std::memory_order_relaxed)) {
    const uint64_t taken = stream->taken.load(std::memory_order_acquire);
    const uint64_t room = STREAM_RING_FRAMES - (written - taken);
    if (room == 0) break;
    // Up to the end of the ring, so that ov_read writes one piece.
    const uint64_t at = written % STREAM_RING_FRAMES;
    uint64_t frames = STREAM_RING_FRAMES - at;
    if (frames > room) frames = room;
    if (frames > stop_at - written) frames = stop_at - written;
    if (frames == 0) break;
    int bitstream = 0;
    char* into = reinterpret_cast<char*>(stream->ring + at * static_cast<uint64_t>(channels));
    const long got =
        ov_read(&stream->decoder, into, static_cast<int>(frames * 2 * channels), 0, 2, 1, &bitstream);
    if (got == OV_HOLE) continue;  // a gap in the data: go on after it
    if (got > 0) {
      written += static_cast<uint64_t>(got) / (2 * static_cast<uint64_t>(channels));
      stream->written.store(written, std::memory_order_release);
      pass_had_data = true;
      continue;
    }
    if (got == 0 && stream->loop && pass_had_data) {
      ov_pcm_seek(&stream->decoder, 0);
      pass_had_data = false;
      continue;
    }
    // The end (or an error that cannot be read past): the callback plays what is there.
    stream->finished.store(true, std::memory_order_release);
  }
}

void decoder_thread() {
  for (;;) {
    bool any_active = false;
    for (auto& entry : stream_state.streams) {
      VoiceStream* stream = entry.load(std::memory_order_acquire);
      if (stream && stream->active.load(std::memory_order_acquire)) any_active = true;
    }
    if (any_active) {
      timespec until{};
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_nsec += IDLE_CHECK_NS;
      if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
      }
      while (sem_timedwait(&stream_state.wake, &until) != 0 && errno == EINTR) {
      }
    } else {
      while (sem_wait(&stream_state.wake) != 0 && errno == EINTR) {
      }
    }
    if (stream_state.quit.load(std::memory_order_acquire)) return;
    if (stream_state.held.load(std::memory_order_acquire)) continue;
    for (auto& entry : stream_state.streams) {
      VoiceStream* stream = entry.load(std::memory_order_acquire);
      if (!stream || !stream->active.load(std::memory_order_acquire)) continue;
      stream->wake_asked.store(false, std::memory_order_relaxed);
      // Refilled in halves of the ring: each visit to a decoder costs more in cold caches
      // than decoding a few packets does.
      const uint64_t used =
          stream->written.load(std::memory_order_relaxed) - stream->taken.load(std::memory_order_acquire);
      if (used > STREAM_RING_FRAMES / 2) continue;
      std::lock_guard<std::mutex> lock(stream->busy);
      if (stream->active.load(std::memory_order_relaxed)) fill(stream);
    }
  }
}

void stop_thread() {
  if (!stream_state.thread) return;
  stream_state.quit.store(true, std::memory_order_release);
  sem_post(&stream_state.wake);
  stream_state.thread->join();
  delete stream_state.thread;
  stream_state.thread = nullptr;
  stream_state.quit.store(false, std::memory_order_relaxed);
}

// A script may end the process while a stream is being read: the thread stops before
// exit closes the files under it.
void stop_thread_at_exit() { stop_thread(); }

bool start_thread() {
  if (stream_state.thread) return true;
  if (!stream_state.wake_made) {
    if (sem_init(&stream_state.wake, 0, 0) != 0) return false;
    stream_state.wake_made = true;
  }
  try {
    stream_state.thread = new std::thread(decoder_thread);
  } catch (...) {
    stream_state.thread = nullptr;
    return false;
  }
  if (!stream_state.exit_handler_registered) {
    stream_state.exit_handler_registered = true;
    std::atexit(stop_thread_at_exit);
  }
  return true;
}

}  // namespace

VoiceStream* Stream_For_Slot(int slot) {
  if (slot < 0 || slot >= MIXER_MAX_VOICES) return nullptr;
  VoiceStream* stream = stream_state.streams[slot].load(std::memory_order_relaxed);
  if (stream) return stream;
  stream = new (std::nothrow) VoiceStream;
  if (!stream) return nullptr;
  stream->ring = static_cast<int16_t*>(std::calloc(STREAM_RING_FRAMES * 2, sizeof(int16_t)));
  if (!stream->ring) {
    delete stream;
    return nullptr;
  }
  stream_state.streams[slot].store(stream, std::memory_order_release);
  return stream;
}

bool Stream_Start(VoiceStream* stream, int channels, bool loop) {
  if (!start_thread()) return false;
  stream->channels = channels;
  stream->loop = loop;
  stream->finished.store(false, std::memory_order_relaxed);
  stream->wake_asked.store(false, std::memory_order_relaxed);
  stream->taken.store(0, std::memory_order_relaxed);
  stream->written.store(0, std::memory_order_relaxed);
  // The first frames are decoded on this thread, the rest on the decoder thread.
  fill(stream, STREAM_PREFILL_FRAMES);
  stream->active.store(true, std::memory_order_release);
  sem_post(&stream_state.wake);
  return true;
}

void Stream_Close(VoiceStream* stream) {
  if (!stream) return;
  std::lock_guard<std::mutex> lock(stream->busy);
  stream->active.store(false, std::memory_order_release);
  if (stream->decoder_open) ov_clear(&stream->decoder);
  stream->decoder_open = false;
}

void Stream_Ask_For_More(VoiceStream* stream) {
  const uint64_t used =
      stream->written.load(std::memory_order_acquire) - stream->taken.load(std::memory_order_relaxed);
  if (used > STREAM_RING_FRAMES / 2 || stream->finished.load(std::memory_order_relaxed)) return;
  if (stream->wake_asked.exchange(true, std::memory_order_relaxed)) return;
  if (stream_state.wake_made) sem_post(&stream_state.wake);
}

void Streams_Hold(bool held) {
  stream_state.held.store(held, std::memory_order_release);
  if (!held && stream_state.wake_made) sem_post(&stream_state.wake);
}

void Streams_Reset() {
  stop_thread();
  stream_state.held.store(false, std::memory_order_relaxed);
  for (auto& entry : stream_state.streams) {
    VoiceStream* stream = entry.exchange(nullptr, std::memory_order_relaxed);
    if (!stream) continue;
    Stream_Close(stream);
    std::free(stream->ring);
    delete stream;
  }
}
