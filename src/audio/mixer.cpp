// The voice mixer. The main thread owns the slots' bookkeeping and the cache of decoded
// sounds; the callback owns the playing voices. They meet in two lock-free queues (start
// and stop one way, "this slot is free again" the other) and in one atomic word of gains
// per slot, so the callback never waits, locks, allocates or opens a file.
#include "audio/mixer.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "audio/audio.h"
#include "audio/spsc_queue.h"
#include "audio/voice_stream.h"
#include "io/load_error.h"

namespace {

constexpr int OUTPUT_RATE = 44100;
constexpr uint64_t CACHE_FRAMES = static_cast<uint64_t>(MIXER_CACHE_SECONDS * OUTPUT_RATE);
constexpr unsigned long MIX_FRAMES = 64;  // one grid block

struct CachedSound {
  int16_t* samples;  // interleaved, `channels` per frame
  uint64_t frames;
  int channels;
};

enum class SlotUse : uint8_t { FREE, PLAYING, STOPPING };

// The main thread's view of a slot.
struct MainSlot {
  SlotUse use;
  uint32_t generation;
  bool streamed;
  int channels;
  float volume;
  float pan;
};

enum : uint8_t { COMMAND_START, COMMAND_STOP };

struct Command {
  uint8_t kind;
  uint8_t slot;
  uint32_t generation;
  const CachedSound* sound;  // start: one of these two
  VoiceStream* stream;
  int channels;
  bool loop;
};

struct Ended {
  uint32_t slot;
  uint32_t generation;
};

// The callback's view of a slot.
struct CallbackVoice {
  bool active;
  uint32_t generation;
  const CachedSound* sound;
  VoiceStream* stream;
  int channels;
  bool loop;
  uint64_t position;  // next frame of `sound`
};

// Each slot has at most a start and a stop in flight (a slot is reused only once the
// callback has given it back), so the queues never fill.
struct MixerShared {
  SpscQueue<Command, 4 * MIXER_MAX_VOICES> commands;
  SpscQueue<Ended, 2 * MIXER_MAX_VOICES> ended;
  // Left and right gain of each slot as two floats in one word, so they change together.
  std::atomic<uint64_t> gains[MIXER_MAX_VOICES];
  std::atomic<uint32_t> master_bits{0x3f800000u};  // 1.0f
};

struct MixerState {
  MainSlot slots[MIXER_MAX_VOICES];
  float master;
  std::unordered_map<std::string, CachedSound*>* cache;  // made at first use, kept to exit
  uint64_t cache_bytes;
};

struct CallbackState {
  CallbackVoice voices[MIXER_MAX_VOICES];
  int active_count;
};

MixerShared shared;
MixerState mixer = {{}, 1.0f, nullptr, 0};
CallbackState callback = {{}, 0};

uint32_t float_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
float bits_float(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// NaN gives `low`.
float clamp(float value, float low, float high) {
  if (!(value >= low)) return low;
  return value > high ? high : value;
}

void store_gains(int slot) {
  const MainSlot& s = mixer.slots[slot];
  float left, right;
  Mixer_Gains(s.channels, s.volume, s.pan, &left, &right);
  const uint64_t word = static_cast<uint64_t>(float_bits(left)) | static_cast<uint64_t>(float_bits(right))
                                                                      << 32;
  shared.gains[slot].store(word, std::memory_order_relaxed);
}

// Frees the slots the callback has given back.
void reclaim() {
  Ended ended;
  while (shared.ended.pop(&ended)) {
    MainSlot& slot = mixer.slots[ended.slot];
    if (slot.streamed) Stream_Close(Stream_For_Slot(static_cast<int>(ended.slot)));
    slot.use = SlotUse::FREE;
    slot.streamed = false;
  }
}

MainSlot* live_slot(VoiceHandle voice) {
  reclaim();
  if (voice.slot >= MIXER_MAX_VOICES || voice.generation == 0) return nullptr;
  MainSlot& slot = mixer.slots[voice.slot];
  return slot.use == SlotUse::PLAYING && slot.generation == voice.generation ? &slot : nullptr;
}

std::string layout_text(const vorbis_info* info) {
  const std::string rate = std::to_string(info->rate) + " Hz";
  if (info->channels == 1) return rate + " mono";
  if (info->channels == 2) return rate + " stereo";
  return rate + " with " + std::to_string(info->channels) + " channels";
}

std::string import_hint(const char* path) {
  return std::string("voices play Ogg Vorbis at 44100 Hz, mono or stereo: convert it with `stoat-import ") +
         path + "`";
}

// The channel count shared by every link at 44100 Hz, or 0 with the reason.
int playable_channels(OggVorbis_File* decoder, const char* path, std::string* reason) {
  const long links = ov_streams(decoder);
  const vorbis_info* first = ov_info(decoder, 0);
  for (long link = 0; first && link < links; ++link) {
    const vorbis_info* info = ov_info(decoder, static_cast<int>(link));
    if (!info) break;
    if (info->rate != OUTPUT_RATE || info->channels < 1 || info->channels > 2) {
      *reason = (links > 1 ? "part " + std::to_string(link + 1) + " of it is " : "it is ") +
                layout_text(info) + "; " + import_hint(path);
      return 0;
    }
    if (info->channels != first->channels) {
      *reason = "its parts mix mono and stereo; " + import_hint(path);
      return 0;
    }
  }
  if (!first) {
    *reason = "its Vorbis headers cannot be read";
    return 0;
  }
  return first->channels;
}

// Decodes the whole open file (at most CACHE_FRAMES frames). Null when memory is short.
CachedSound* decode_whole(OggVorbis_File* decoder, int channels, uint64_t frames) {
  if (frames > CACHE_FRAMES) frames = CACHE_FRAMES;
  auto* sound = static_cast<CachedSound*>(std::calloc(1, sizeof(CachedSound)));
  auto* samples = static_cast<int16_t*>(std::malloc((frames ? frames : 1) * channels * sizeof(int16_t)));
  if (!sound || !samples) {
    std::free(sound);
    std::free(samples);
    return nullptr;
  }
  const uint64_t bytes = frames * channels * sizeof(int16_t);
  uint64_t filled = 0;
  int bitstream = 0;
  while (filled < bytes) {
    const uint64_t ask = bytes - filled < 65536 ? bytes - filled : 65536;
    const long got = ov_read(decoder, reinterpret_cast<char*>(samples) + filled, static_cast<int>(ask), 0, 2,
                             1, &bitstream);
    if (got == OV_HOLE) continue;
    if (got <= 0) break;
    filled += static_cast<uint64_t>(got);
  }
  sound->samples = samples;
  sound->frames = filled / (channels * sizeof(int16_t));
  sound->channels = channels;
  return sound;
}

CachedSound* find_cached(const char* path) {
  if (!mixer.cache) return nullptr;
  auto found = mixer.cache->find(path);
  return found == mixer.cache->end() ? nullptr : found->second;
}

// Callback side.

void end_voice(int slot) {
  CallbackVoice& voice = callback.voices[slot];
  voice.active = false;
  --callback.active_count;
  shared.ended.push(Ended{static_cast<uint32_t>(slot), voice.generation});
}

void apply_commands() {
  Command command;
  while (shared.commands.pop(&command)) {
    CallbackVoice& voice = callback.voices[command.slot];
    if (command.kind == COMMAND_START) {
      if (voice.active) continue;  // cannot happen: a slot is reused only once given back
      voice = CallbackVoice{
          true, command.generation, command.sound, command.stream, command.channels, command.loop, 0};
      ++callback.active_count;
    } else if (voice.active && voice.generation == command.generation) {
      end_voice(command.slot);
    }
  }
}

// Adds `count` frames of `from` (interleaved, `channels` each) to the stereo `acc`, each
// sample times its side's gain. The SSE2 loops do the scalar loop's multiply and add per
// sample, four at a time, so both give the same floats.
inline void add_frames(float* __restrict acc, const int16_t* __restrict from, unsigned long count,
                       int channels, float left, float right) {
  unsigned long f = 0;
#ifdef __SSE2__
  const __m128 gains = _mm_setr_ps(left, right, left, right);
  if (channels == 2) {
    for (; f + 4 <= count; f += 4) {
      const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * f));
      // Each 16-bit sample into the high half of a 32-bit lane, then shifted down with its sign.
      const __m128 low = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(samples, samples), 16));
      const __m128 high = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(samples, samples), 16));
      _mm_storeu_ps(acc + 2 * f, _mm_add_ps(_mm_loadu_ps(acc + 2 * f), _mm_mul_ps(low, gains)));
      _mm_storeu_ps(acc + 2 * f + 4, _mm_add_ps(_mm_loadu_ps(acc + 2 * f + 4), _mm_mul_ps(high, gains)));
    }
  } else {
    for (; f + 4 <= count; f += 4) {
      const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + f));
      // Each sample twice, for the left and the right output.
      const __m128 four = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(samples, samples), 16));
      const __m128 first = _mm_unpacklo_ps(four, four), second = _mm_unpackhi_ps(four, four);
      _mm_storeu_ps(acc + 2 * f, _mm_add_ps(_mm_loadu_ps(acc + 2 * f), _mm_mul_ps(first, gains)));
      _mm_storeu_ps(acc + 2 * f + 4, _mm_add_ps(_mm_loadu_ps(acc + 2 * f + 4), _mm_mul_ps(second, gains)));
    }
  }
#endif
  if (channels == 2) {
    for (; f < count; ++f) {
      acc[2 * f] += static_cast<float>(from[2 * f]) * left;
      acc[2 * f + 1] += static_cast<float>(from[2 * f + 1]) * right;
    }
  } else {
    for (; f < count; ++f) {
      const float sample = static_cast<float>(from[f]);
      acc[2 * f] += sample * left;
      acc[2 * f + 1] += sample * right;
    }
  }
}

// Adds the voices' sums to the block, each rounded to the nearest integer (ties to even)
// and the total saturated to 16 bits.
inline void add_saturated(int16_t* __restrict block, const float* __restrict acc, unsigned long samples) {
  unsigned long i = 0;
#ifdef __SSE2__
  // The sums stay far inside 32 bits (32 voices of at most 32768), where the conversion
  // rounds as lrint does; the pack saturates as the clamp below does.
  for (; i + 8 <= samples; i += 8) {
    const __m128i grid = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    const __m128i low = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(grid, grid), 16),
                                      _mm_cvtps_epi32(_mm_loadu_ps(acc + i)));
    const __m128i high = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(grid, grid), 16),
                                       _mm_cvtps_epi32(_mm_loadu_ps(acc + i + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_packs_epi32(low, high));
  }
#endif
  for (; i < samples; ++i) {
    const long sum = static_cast<long>(block[i]) + std::lrint(acc[i]);
    block[i] = static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
  }
}

void mix_cached(int slot, CallbackVoice& voice, float* acc, unsigned long frames, float left, float right) {
  const CachedSound* sound = voice.sound;
  uint64_t position = voice.position;
  unsigned long done = 0;
  while (done < frames) {
    if (position >= sound->frames) {
      if (!voice.loop) break;
      position = 0;  // the loop goes on in the same block, without a gap
    }
    uint64_t take = sound->frames - position;
    if (take > frames - done) take = frames - done;
    add_frames(acc + 2 * done, sound->samples + position * sound->channels, take, sound->channels, left,
               right);
    done += take;
    position += take;
  }
  voice.position = position;
  // A one-shot ends with the block that holds its last sample.
  if (!voice.loop && position >= sound->frames) end_voice(slot);
}

void mix_streamed(int slot, CallbackVoice& voice, float* acc, unsigned long frames, float left, float right) {
  VoiceStream* stream = voice.stream;
  // The end mark first: once it is seen, every frame is in the ring.
  const bool finished = stream->finished.load(std::memory_order_acquire);
  const uint64_t taken = stream->taken.load(std::memory_order_relaxed);
  const uint64_t available = stream->written.load(std::memory_order_acquire) - taken;
  if (available < frames && !finished) {
    // Underrun: this block goes without the voice, which picks up where it was.
    Stream_Ask_For_More(stream);
    return;
  }
  const uint64_t take = available < frames ? available : frames;
  const uint64_t at = taken % STREAM_RING_FRAMES;
  const uint64_t first = take < STREAM_RING_FRAMES - at ? take : STREAM_RING_FRAMES - at;
  add_frames(acc, stream->ring + at * voice.channels, first, voice.channels, left, right);
  add_frames(acc + 2 * first, stream->ring, take - first, voice.channels, left, right);
  stream->taken.store(taken + take, std::memory_order_release);
  if (finished && available == take)
    end_voice(slot);
  else
    Stream_Ask_For_More(stream);
}

}  // namespace

void Mixer_Gains(int channels, float volume, float pan, float* left, float* right) {
  volume = clamp(volume, 0, 1);
  pan = clamp(pan, -1, 1);
  const double angle = (static_cast<double>(pan) + 1.0) * M_PI / 4.0;
  if (channels == 1) {
    *left = static_cast<float>(volume * std::cos(angle));
    *right = static_cast<float>(volume * std::sin(angle));
    return;
  }
  // Stereo: the nearer side stays whole, the other fades as the mono curve does.
  *left = volume;
  *right = volume;
  if (pan > 0) *left = static_cast<float>(volume * std::sqrt(2.0) * std::cos(angle));
  if (pan < 0) *right = static_cast<float>(volume * std::sqrt(2.0) * std::sin(angle));
}

bool Mixer_Play(const char* path, const VoiceOptions& options, VoiceHandle* voice, std::string* reason) {
  reclaim();
  if (!path) {
    *reason = "the path is not a string";
    return false;
  }
  int slot = -1;
  for (int s = 0; s < MIXER_MAX_VOICES && slot < 0; ++s)
    if (mixer.slots[s].use == SlotUse::FREE) slot = s;
  if (slot < 0) {
    *reason = std::to_string(MIXER_MAX_VOICES) +
              " voices are playing already: stop one (voice:stop()) or wait for one to end";
    return false;
  }

  Command command{COMMAND_START, static_cast<uint8_t>(slot), 0, nullptr, nullptr, 0, options.loop};
  if (CachedSound* cached = find_cached(path)) {
    command.sound = cached;
    command.channels = cached->channels;
  } else {
    VoiceStream* stream = Stream_For_Slot(slot);
    if (!stream) {
      *reason = "out of memory";
      return false;
    }
    std::lock_guard<std::mutex> lock(stream->busy);
    Load_Error_Clear();
    if (!Audio_Open_Decoder(path, &stream->decoder)) {
      *reason = Load_Error_Reason();
      if (*reason == "not an Ogg Vorbis file") *reason += "; " + import_hint(path);
      return false;
    }
    stream->decoder_open = true;
    auto close = [&] {
      ov_clear(&stream->decoder);
      stream->decoder_open = false;
    };
    const int channels = playable_channels(&stream->decoder, path, reason);
    if (!channels) {
      close();
      return false;
    }
    // A chained file whose first part is a single page leaves the decoder past it.
    if (ov_pcm_tell(&stream->decoder) != 0) ov_pcm_seek(&stream->decoder, 0);
    const ogg_int64_t total = ov_pcm_total(&stream->decoder, -1);
    const uint64_t bytes = static_cast<uint64_t>(total > 0 ? total : 0) * channels * sizeof(int16_t);
    command.channels = channels;
    if (total >= 0 && static_cast<uint64_t>(total) <= CACHE_FRAMES &&
        mixer.cache_bytes + bytes <= MIXER_CACHE_BYTES) {
      CachedSound* sound = decode_whole(&stream->decoder, channels, static_cast<uint64_t>(total));
      close();
      if (!sound) {
        *reason = "out of memory";
        return false;
      }
      if (sound->frames == 0) {
        std::free(sound->samples);
        std::free(sound);
        *reason = "it holds no samples";
        return false;
      }
      if (!mixer.cache) mixer.cache = new std::unordered_map<std::string, CachedSound*>;
      (*mixer.cache)[path] = sound;
      mixer.cache_bytes += sound->frames * channels * sizeof(int16_t);
      command.sound = sound;
    } else {
      if (!Stream_Start(stream, channels, options.loop)) {
        close();
        *reason = "no thread can be started to read it";
        return false;
      }
      command.stream = stream;
    }
  }

  MainSlot& s = mixer.slots[slot];
  if (++s.generation == 0) s.generation = 1;
  s.use = SlotUse::PLAYING;
  s.streamed = command.stream != nullptr;
  s.channels = command.channels;
  s.volume = clamp(options.volume, 0, 1);
  s.pan = clamp(options.pan, -1, 1);
  store_gains(slot);
  command.generation = s.generation;
  if (!shared.commands.push(command)) {
    // Not reached: a free slot has nothing in flight.
    if (s.streamed) Stream_Close(command.stream);
    s.use = SlotUse::FREE;
    *reason = "the mixer is busy";
    return false;
  }
  *voice = VoiceHandle{static_cast<uint32_t>(slot), s.generation};
  return true;
}

bool Mixer_Voice_Playing(VoiceHandle voice) { return live_slot(voice) != nullptr; }

void Mixer_Voice_Stop(VoiceHandle voice) {
  MainSlot* slot = live_slot(voice);
  if (!slot) return;
  slot->use = SlotUse::STOPPING;
  shared.commands.push(
      Command{COMMAND_STOP, static_cast<uint8_t>(voice.slot), voice.generation, nullptr, nullptr, 0, false});
}

void Mixer_Voice_Set_Volume(VoiceHandle voice, float volume) {
  MainSlot* slot = live_slot(voice);
  if (!slot || std::isnan(volume)) return;
  slot->volume = clamp(volume, 0, 1);
  store_gains(static_cast<int>(voice.slot));
}

void Mixer_Voice_Set_Pan(VoiceHandle voice, float pan) {
  MainSlot* slot = live_slot(voice);
  if (!slot || std::isnan(pan)) return;
  slot->pan = clamp(pan, -1, 1);
  store_gains(static_cast<int>(voice.slot));
}

void Mixer_Stop_All() {
  reclaim();
  for (uint32_t s = 0; s < MIXER_MAX_VOICES; ++s)
    if (mixer.slots[s].use == SlotUse::PLAYING) Mixer_Voice_Stop(VoiceHandle{s, mixer.slots[s].generation});
}

void Mixer_Set_Master_Volume(float volume) {
  if (std::isnan(volume)) return;
  mixer.master = clamp(volume, 0, 1);
  shared.master_bits.store(float_bits(mixer.master), std::memory_order_relaxed);
}

float Mixer_Master_Volume() { return mixer.master; }

void Mixer_Mix(int16_t* out, unsigned long frames) {
  apply_commands();
  if (callback.active_count == 0 || !out) return;
  const float master = bits_float(shared.master_bits.load(std::memory_order_relaxed));
  for (unsigned long done = 0; done < frames && callback.active_count > 0;) {
    const unsigned long count = frames - done < MIX_FRAMES ? frames - done : MIX_FRAMES;
    float acc[2 * MIX_FRAMES] = {};
    for (int slot = 0; slot < MIXER_MAX_VOICES; ++slot) {
      CallbackVoice& voice = callback.voices[slot];
      if (!voice.active) continue;
      const uint64_t word = shared.gains[slot].load(std::memory_order_relaxed);
      const float left = bits_float(static_cast<uint32_t>(word)) * master;
      const float right = bits_float(static_cast<uint32_t>(word >> 32)) * master;
      if (voice.sound)
        mix_cached(slot, voice, acc, count, left, right);
      else
        mix_streamed(slot, voice, acc, count, left, right);
    }
    add_saturated(out + 2 * done, acc, 2 * count);
    done += count;
  }
}

bool Mixer_Sound_Cached(const char* path) { return path && find_cached(path); }

int Mixer_Voices_In_Use() {
  reclaim();
  int used = 0;
  for (const MainSlot& slot : mixer.slots)
    if (slot.use != SlotUse::FREE) ++used;
  return used;
}

void Mixer_Reset() {
  Streams_Reset();
  shared.commands.clear();
  shared.ended.clear();
  callback = CallbackState{{}, 0};
  for (MainSlot& slot : mixer.slots) slot = MainSlot{};
  if (mixer.cache) {
    for (auto& entry : *mixer.cache) {
      std::free(entry.second->samples);
      std::free(entry.second);
    }
    delete mixer.cache;
    mixer.cache = nullptr;
  }
  mixer.cache_bytes = 0;
  Mixer_Set_Master_Volume(1);
}
