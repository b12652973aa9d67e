// The sound grid: banks of slots, loading Ogg files into them, and the PortAudio mixer.
#include "audio/audio.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/mixer.h"
#include "base/record.h"
#include "io/file.h"
#include "io/load_error.h"
#include "io/report.h"

SoundBankTable sound_bank_table = {0, nullptr};

namespace {

// The rest of the audio state; plain values only, nothing destroyed at exit.
struct AudioState {
  PaStream* output_stream;
  bool library_started;
  bool exit_handler_registered;
  bool stream_running;          // opened and started
  bool stream_tried;            // an open was tried, by the grid or a voice
  std::string* stream_failure;  // why the last open or start failed, if it did
};
AudioState audio_state = {nullptr, false, false, false, false, nullptr};

// How long the audio library may take to start before the game goes on without it.
constexpr double AUDIO_START_SECONDS = 2.0;

constexpr int BLOCK_BYTES = 256;  // 64 frames of interleaved stereo int16
constexpr int BLOCK_FRAMES = 64;

// vorbisfile's standard-I/O callbacks, spelled out here so the header's static copies
// stay out of every other file.
size_t read_file(void* buffer, size_t size, size_t count, void* file) {
  return std::fread(buffer, size, count, static_cast<std::FILE*>(file));
}
int seek_file(void* file, ogg_int64_t offset, int whence) {
  if (!file) return -1;
  return std::fseek(static_cast<std::FILE*>(file), static_cast<long>(offset), whence);
}
int close_file(void* file) { return std::fclose(static_cast<std::FILE*>(file)); }
long tell_file(void* file) { return std::ftell(static_cast<std::FILE*>(file)); }
const ov_callbacks stdio_callbacks = {read_file, seek_file, close_file, tell_file};

void flags_or(SoundSlot* slot, uint8_t bits) {
  __atomic_fetch_or(&slot->sound_flags, bits, __ATOMIC_ACQ_REL);
}
void flags_clear(SoundSlot* slot, uint8_t bits) {
  __atomic_fetch_and(&slot->sound_flags, static_cast<uint8_t>(~bits), __ATOMIC_ACQ_REL);
}

bool decoder_open(const SoundSlot* slot) {
  return __atomic_load_n(&slot->decoder_open, __ATOMIC_ACQUIRE) != 0;
}

void lock_decoder(SoundSlot* slot) {
  // The callback holds the lock for at most one slot's block, so a short spin is enough.
  while (__atomic_exchange_n(&slot->decoder_busy, 1, __ATOMIC_ACQUIRE)) sched_yield();
}
bool try_lock_decoder(SoundSlot* slot) {
  return !__atomic_exchange_n(&slot->decoder_busy, 1, __ATOMIC_ACQUIRE);
}
void unlock_decoder(SoundSlot* slot) { __atomic_store_n(&slot->decoder_busy, 0, __ATOMIC_RELEASE); }

// PortAudio's host back ends (ALSA, JACK) report every device they probe on stderr,
// which belongs to the runtime's own fatal report: they speak into /dev/null instead.
int silence_stderr() {
  std::fflush(stderr);
  int saved = dup(2);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null_fd >= 0) dup2(null_fd, 2);
  if (null_fd >= 0) close(null_fd);
  return saved;
}
void restore_stderr(int saved) {
  if (saved < 0) return;
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
}

// Developer messages go through the one report-once channel.
void warn_once(const std::string& text) { Report_Once(text.c_str()); }

const char* vorbis_open_error(int error) {
  switch (error) {
    case OV_ENOTVORBIS:
      return "not an Ogg Vorbis file";
    case OV_EREAD:
      return "it cannot be read (a folder, or a read error)";
    case OV_EVERSION:
      return "its Vorbis version is not supported";
    case OV_EBADHEADER:
      return "its Vorbis headers are damaged";
    default:
      return "vorbisfile cannot open it";
  }
}

std::string describe_layout(const vorbis_info* info) {
  std::string channels = info->channels == 1   ? "mono"
                         : info->channels == 2 ? "stereo"
                                               : std::to_string(info->channels) + " channels";
  return channels + " at " + std::to_string(info->rate) + " Hz";
}

// The callback sends the decoder's samples as they come: anything but stereo at
// 44100 Hz plays too fast or too slow, out of tune, or garbled.
void warn_layout(const char* path, OggVorbis_File* decoder) {
  const long links = ov_streams(decoder);
  for (long link = 0; link < links; ++link) {
    const vorbis_info* info = ov_info(decoder, static_cast<int>(link));
    if (!info || (info->channels == 2 && info->rate == 44100)) continue;
    std::string where =
        links > 1 ? "link " + std::to_string(link + 1) + " of " + std::to_string(links) + " of " : "";
    warn_once("stoat: " + where + "the sound " + path + " is " + describe_layout(info) +
              " and plays as it is, at the wrong speed or garbled: sounds must be stereo at 44100 Hz; "
              "convert it with `stoat-import file.wav`, which writes a 44100 Hz stereo Ogg");
    return;
  }
}

// Closes the stream. Returns false, keeping the handle, when it may still call back.
bool close_stream() {
  if (!audio_state.output_stream) return true;
  if (Pa_CloseStream(audio_state.output_stream) != paNoError) return false;
  audio_state.output_stream = nullptr;
  audio_state.stream_running = false;
  return true;
}

// A script may end the process while the stream runs; stop the callback before exit
// tears down stdio under the decoders.
void close_stream_at_exit() { close_stream(); }

void release_table(SoundBankTable* table) {
  for (int32_t b = 0; b < table->bank_count; ++b) {
    SoundBank& bank = table->banks[b];
    for (int32_t s = 0; s < bank.sound_slot_count; ++s) {
      SoundSlot& slot = bank.sound_slots[s];
      if (slot.decoder_open) ov_clear(&slot.decoder);  // closes the file too
    }
    std::free(bank.sound_slots);
  }
  std::free(table->banks);
  table->bank_count = 0;
  table->banks = nullptr;
}

// True once the decoder has delivered the last sample of its file (of its last link,
// for a chained file).
bool at_end(OggVorbis_File* decoder) {
  ogg_int64_t total = ov_pcm_total(decoder, -1);
  return total >= 0 && ov_pcm_tell(decoder) >= total;
}

// Fills one block from the decoder. The end of the data is seen by the read that
// delivers the last samples (or by the next read, which returns nothing), so every
// sample of the file is heard. At that end a looping slot goes on from sample 0 in the
// same block; any other slot has the rest of the block silent and `*ended` set. A read
// error ends the block early, silent for the rest.
void fill_block(OggVorbis_File* decoder, char* block, bool loop, bool* ended) {
  int bitstream = 0;
  long filled = 0;
  bool pass_had_data = true;  // a pass from sample 0 that yields nothing stops the loop
  while (filled < BLOCK_BYTES) {
    long got = ov_read(decoder, block + filled, static_cast<int>(BLOCK_BYTES - filled), 0, 2, 1, &bitstream);
    if (got > 0) {
      filled += got;
      pass_had_data = true;
      continue;
    }
    if (got < 0) break;
    if (!loop) {
      *ended = true;
      break;
    }
    if (!pass_had_data) break;
    ov_pcm_seek(decoder, 0);
    pass_had_data = false;
  }
  if (filled < BLOCK_BYTES) std::memset(block + filled, 0, static_cast<size_t>(BLOCK_BYTES - filled));
  // A file that ends exactly on a block boundary stops with this block rather than
  // after one more, empty, block.
  if (!*ended && !loop && filled == BLOCK_BYTES && at_end(decoder)) *ended = true;
}

void stream_failed(const std::string& what, PaError result) {
  const std::string text =
      what + " (" + Pa_GetErrorText(result) +
      "): there will be no sound; check the system's audio output (ALSA's default device)";
  if (!audio_state.stream_failure) audio_state.stream_failure = new std::string;
  *audio_state.stream_failure = text;
  warn_once("ERROR::AUDIO: " + text);
}

// Opens and starts the default output stream over the current table.
void open_stream() {
  audio_state.stream_tried = true;
  PaStream* stream = nullptr;
  int saved = silence_stderr();
  PaError result = Pa_OpenDefaultStream(&stream, 0, 2, paInt16, 44100.0, BLOCK_FRAMES, Audio_Stream_Callback,
                                        &sound_bank_table);
  restore_stderr(saved);
  if (result != paNoError) {
    stream_failed("the default output device cannot be opened", result);
    return;
  }
  audio_state.output_stream = stream;
  if (!audio_state.exit_handler_registered) {
    audio_state.exit_handler_registered = true;
    std::atexit(close_stream_at_exit);
  }
  result = Pa_StartStream(stream);
  if (result != paNoError) {
    stream_failed("the output stream does not start", result);
    return;
  }
  audio_state.stream_running = true;
}

}  // namespace

void Audio_Init_Library() {
  if (audio_state.library_started) return;
  std::string reason;
  int saved = silence_stderr();
  bool started = Audio_Start_Library(AUDIO_START_SECONDS, &reason);
  restore_stderr(saved);
  if (!started) {
    std::puts("ERROR");
    std::fflush(stdout);
    warn_once("ERROR::AUDIO: " + reason + "; the game runs without sound");
    return;
  }
  audio_state.library_started = true;
}

bool Audio_Library_Started() { return audio_state.library_started; }

void Audio_Setup(int64_t bank_count, int64_t slots_per_bank) {
  // The table may change only once its stream can no longer call back; should the
  // close fail, the old table and stream stay as they are.
  if (!close_stream()) return;
  release_table(&sound_bank_table);

  if (bank_count < 0 || bank_count > AUDIO_MAX_BANKS) bank_count = 0;
  if (slots_per_bank < 0 || slots_per_bank > AUDIO_MAX_SLOTS) slots_per_bank = 0;
  if (bank_count > 0) {
    auto* banks = static_cast<SoundBank*>(std::calloc(static_cast<size_t>(bank_count), sizeof(SoundBank)));
    if (banks) {
      sound_bank_table.banks = banks;
      sound_bank_table.bank_count = static_cast<int32_t>(bank_count);
      int64_t total = 0;
      for (int64_t b = 0; b < bank_count && slots_per_bank > 0; ++b) {
        if (total + slots_per_bank > AUDIO_MAX_SLOTS) break;  // the rest keep 0 slots
        auto* slots =
            static_cast<SoundSlot*>(std::calloc(static_cast<size_t>(slots_per_bank), sizeof(SoundSlot)));
        if (!slots) continue;
        banks[b].sound_slots = slots;
        banks[b].sound_slot_count = static_cast<int32_t>(slots_per_bank);
        total += slots_per_bank;
      }
    }
  }

  if (!audio_state.library_started) return;  // no library: the tables work, silently
  open_stream();
}

bool Audio_Open_Output(std::string* reason) {
  if (audio_state.stream_running) return true;
  if (!audio_state.library_started) {
    *reason = "the audio library did not start, so the game runs without sound";
    return false;
  }
  if (!audio_state.stream_tried) open_stream();
  if (audio_state.stream_running) return true;
  *reason = audio_state.stream_failure ? *audio_state.stream_failure : "there is no sound output";
  return false;
}

int Audio_Open_Decoder(const char* path, OggVorbis_File* decoder) {
  std::FILE* file = path ? File_Open_Regular(path) : nullptr;
  if (!file) {
    if (!path) Load_Error_Set("the path is not a string");
    return 0;
  }
  const int result = ov_open_callbacks(file, decoder, nullptr, 0, stdio_callbacks);
  if (result >= 0) return 1;
  std::fclose(file);  // a failed open leaves the file to its caller
  Load_Error_Set("%s", vorbis_open_error(result));
  return 0;
}

int Audio_Load_Sound(const char* path, SoundSlot* slot, uint8_t flags) {
  if (!slot) return 0;
  if (Audio_Slot_Flags(slot) & SOUND_LOADED) return 0;
  lock_decoder(slot);
  // A script that cleared SOUND_LOADED may load a new file into a used slot: the old
  // decoder is closed first instead of being overwritten while open.
  if (slot->decoder_open) {
    __atomic_store_n(&slot->decoder_open, 0, __ATOMIC_RELEASE);
    ov_clear(&slot->decoder);
  }
  if (!Audio_Open_Decoder(path, &slot->decoder)) {
    unlock_decoder(slot);
    std::printf("ERROR::AUDIO:: ");
    std::printf("%s ?\n", path ? path : "(null)");
    std::fflush(stdout);
    return -1;
  }
  // Opening a chained file whose first link is a single page leaves the decoder past
  // that link; a sound starts at its first sample.
  if (ov_pcm_tell(&slot->decoder) != 0) ov_pcm_seek(&slot->decoder, 0);
  __atomic_store_n(&slot->decoder_open, 1, __ATOMIC_RELEASE);
  warn_layout(path, &slot->decoder);
  unlock_decoder(slot);
  // The decoder is complete before the flags say so.
  Audio_Slot_Set_Flags(slot, static_cast<uint8_t>(flags | SOUND_LOADED));
  return 1;
}

SoundSlot* Audio_Find_Slot(int64_t bank, int64_t slot) {
  if (bank < 0 || bank >= sound_bank_table.bank_count) return nullptr;
  const SoundBank& b = sound_bank_table.banks[bank];
  if (slot < 0 || slot >= b.sound_slot_count) return nullptr;
  return &b.sound_slots[slot];
}

SoundSlot* SoundSlot_From_Handle(const void* handle) {
  for (int32_t b = 0; b < sound_bank_table.bank_count; ++b) {
    const SoundBank& bank = sound_bank_table.banks[b];
    if (SoundSlot* slot = Record_At(handle, bank.sound_slots, size_t(bank.sound_slot_count))) return slot;
  }
  return nullptr;
}

uint8_t Audio_Slot_Flags(const SoundSlot* slot) {
  return __atomic_load_n(&slot->sound_flags, __ATOMIC_ACQUIRE);
}

void Audio_Slot_Set_Flags(SoundSlot* slot, uint8_t flags) {
  __atomic_store_n(&slot->sound_flags, flags, __ATOMIC_RELEASE);
}

int Audio_Stream_Callback(const void*, void* output, unsigned long frame_count,
                          const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user_data) {
  char block[BLOCK_BYTES];
  char heard[BLOCK_BYTES];
  bool taken = false;
  bool enable = false;
  const auto* table = static_cast<const SoundBankTable*>(user_data);
  for (int32_t b = 0; table && b < table->bank_count; ++b) {
    const SoundBank& bank = table->banks[b];
    for (int32_t s = 0; s < bank.sound_slot_count; ++s) {
      SoundSlot* slot = &bank.sound_slots[s];
      const uint8_t f = Audio_Slot_Flags(slot);  // every test below uses this snapshot
      const bool playing = (f & (SOUND_LOADED | SOUND_PLAYING)) == (SOUND_LOADED | SOUND_PLAYING);
      if (!(f & SOUND_REWIND) && !playing) continue;
      // Whatever the flags say, a slot without an open file is never decoded or seeked.
      if (!decoder_open(slot) || !try_lock_decoder(slot)) continue;
      if (!decoder_open(slot)) {
        unlock_decoder(slot);
        continue;
      }
      OggVorbis_File* decoder = &slot->decoder;
      if (f & SOUND_REWIND) {
        ov_pcm_seek(decoder, 0);
        flags_or(slot, SOUND_REWOUND);
        flags_clear(slot, SOUND_REWIND);
      }
      if (!playing) {
        unlock_decoder(slot);
        continue;
      }
      bool ended = false;
      fill_block(decoder, block, (f & SOUND_LOOP) != 0, &ended);
      unlock_decoder(slot);
      if (ended) {
        // The block held the last samples: the next call rewinds, and the slot stays
        // stopped at its first sample.
        flags_or(slot, SOUND_REWIND);
        flags_clear(slot, SOUND_PLAYING);
      }
      flags_or(slot, SOUND_STARTED);
      flags_clear(slot, SOUND_REWOUND | 0x80);
      if (f & SOUND_MUTED) continue;
      if ((f & (SOUND_LOADED | SOUND_PLAYING | SOUND_STARTED)) ==
          (SOUND_LOADED | SOUND_PLAYING | SOUND_STARTED))
        enable = true;
      if (!taken) {
        std::memcpy(heard, block, BLOCK_BYTES);
        taken = true;
      }
    }
  }
  if (output) {
    // PortAudio always asks for the 64 frames the stream was opened with; never write
    // past a smaller buffer, and pad a larger one with silence.
    size_t bytes = static_cast<size_t>(frame_count) * 4;
    size_t copied = bytes < BLOCK_BYTES ? bytes : BLOCK_BYTES;
    if (enable)
      std::memcpy(output, heard, copied);
    else
      std::memset(output, 0, copied);
    if (bytes > copied) std::memset(static_cast<char*>(output) + copied, 0, bytes - copied);
    // The voices go on top of the grid's block; with none playing it stays as it is.
    Mixer_Mix(static_cast<int16_t*>(output), frame_count);
  }
  return paContinue;
}

void Audio_Close_Stream() { close_stream(); }

void Audio_Reset() {
  if (!close_stream()) return;
  Mixer_Reset();
  release_table(&sound_bank_table);
  audio_state.stream_tried = false;
  delete audio_state.stream_failure;
  audio_state.stream_failure = nullptr;
  if (audio_state.library_started) {
    Pa_Terminate();
    audio_state.library_started = false;
  }
}
