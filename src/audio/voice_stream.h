// Streamed voices: sounds too long to keep decoded are read by a decoder thread into a
// ring buffer per voice, so that the audio callback only copies samples and a slow disk
// costs at most a silent block, never a late one.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/audio.h"

// Frames each ring holds (about 0.74 s at 44100 Hz); the callback asks for more when it
// has taken half of them.
constexpr uint32_t STREAM_RING_FRAMES = 32768;
// Frames decoded on the main thread before a streamed voice starts, so that it is heard
// from its first block.
constexpr uint32_t STREAM_PREFILL_FRAMES = 8192;

// One record per voice slot, made at the slot's first streamed sound and kept.
struct VoiceStream {
  // The ring: written by the decoder side, read by the callback. Both counters only grow;
  // a frame's place in the ring is its count modulo STREAM_RING_FRAMES.
  int16_t* ring = nullptr;  // STREAM_RING_FRAMES stereo frames (mono uses the first half)
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> taken{0};
  // Set once a stream that does not loop has put its last frame into the ring.
  std::atomic<bool> finished{false};
  // Set by the callback when it asks the decoder thread for more, cleared by the thread.
  std::atomic<bool> wake_asked{false};
  // Whether the decoder thread is to keep the ring filled.
  std::atomic<bool> active{false};

  // Decoder side: the main thread (while opening and closing) and the decoder thread
  // hold `busy` while they use these.
  std::mutex busy;
  OggVorbis_File decoder;
  bool decoder_open = false;
  int channels = 2;
  bool loop = false;
};

// The slot's record (made on first use), or null when no memory is left. Main thread.
VoiceStream* Stream_For_Slot(int slot);

// Main thread, with `stream->busy` held and `stream->decoder` open: rewinds the counters,
// decodes the first STREAM_PREFILL_FRAMES and hands the stream to the decoder thread
// (started on first use). False when no decoder thread can be started.
bool Stream_Start(VoiceStream* stream, int channels, bool loop);

// Main thread, once the callback no longer reads the stream: stops filling it and closes
// its decoder.
void Stream_Close(VoiceStream* stream);

// Callback: asks the decoder thread for more once half the ring is used. Never waits.
void Stream_Ask_For_More(VoiceStream* stream);

// Stops the decoder thread and releases every stream (tests, and exit). The callback
// must not be running.
void Streams_Reset();

// Tests: while held, the decoder thread reads nothing, as when the disk does not answer.
void Streams_Hold(bool held);
