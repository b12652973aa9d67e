// Sound banks: a grid of slots, each with an Ogg Vorbis decoder and a flag byte that
// the script drives, and the PortAudio output stream whose callback plays them.
#pragma once
#include <cstdint>
#include <string>

// The stdio callback tables of vorbisfile.h are static objects; audio.cpp brings its
// own, so everyone else includes the header without them.
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <portaudio.h>
#include <vorbis/vorbisfile.h>

#include "audio/sound_handle.h"

enum : uint8_t {
  SOUND_LOADED = 0x01,
  SOUND_PLAYING = 0x02,
  SOUND_LOOP = 0x04,
  SOUND_STARTED = 0x08,
  SOUND_REWOUND = 0x10,
  SOUND_REWIND = 0x20,
  SOUND_MUTED = 0x40,
};

// Scripts hold slot addresses and may read or write the flag byte (the first byte)
// through the FFI.
struct SoundSlot {
  uint8_t sound_flags;
  OggVorbis_File decoder;
  // Set only by the loader once `decoder` holds an open file: the flag byte alone
  // cannot say so, since scripts may write any bits into it.
  uint8_t decoder_open;
  // Taken by the callback while it works on the decoder and by the loader while it
  // replaces it, so the two never touch one decoder at once. The callback only tries.
  uint8_t decoder_busy;
};

struct SoundBank {
  int32_t sound_slot_count;
  SoundSlot* sound_slots;
};

struct SoundBankTable {
  int32_t bank_count;
  SoundBank* banks;
};

// The process-wide table, the user data of the output stream. Plain heap memory with
// no destructor, so the stream may outlive static destruction at exit.
extern SoundBankTable sound_bank_table;

// Grid limits: larger requests are treated like failed allocations.
constexpr int64_t AUDIO_MAX_BANKS = 4096;
constexpr int64_t AUDIO_MAX_SLOTS = 16384;  // over all banks together

// Starts PortAudio; prints "ERROR" when it cannot, with the reason on stderr. Remembers
// the outcome: without the library the tables still work and no stream is ever opened.
void Audio_Init_Library();

// Free file descriptors the start asks for: the device scan takes some of them for a
// moment, and the output stream keeps a few.
constexpr long AUDIO_START_DESCRIPTORS = 8;
// Pa_Initialize on a thread of its own, given up after `time_limit_seconds`; refused at
// once with too few free file descriptors. Returns false with the reason otherwise.
bool Audio_Start_Library(double time_limit_seconds, std::string* reason);
bool Audio_Library_Started();

// Closes the stream, then replaces the table with `bank_count` banks of
// `slots_per_bank` empty slots (releasing the old decoders), then opens and starts a
// fresh default output stream: stereo paInt16 at 44100 Hz, 64 frames per buffer.
void Audio_Setup(int64_t bank_count, int64_t slots_per_bank);

// For the voices: true when the output stream runs. When neither the grid nor a voice
// has tried to open it yet, opens it over the current (possibly empty) table first.
// False with the reason when there is no sound output.
bool Audio_Open_Output(std::string* reason);

// Opens `path` for decoding as the loader does (stdio callbacks). Returns 1 with the
// decoder open, or 0 with the reason in Load_Error_Reason() and nothing to clear.
int Audio_Open_Decoder(const char* path, OggVorbis_File* decoder);

// Opens `path` into the slot's decoder and sets its flags to `flags | SOUND_LOADED`:
// returns 1. Returns 0 without touching the slot when it is already loaded. When the file
// cannot be opened as Vorbis, prints the "ERROR::AUDIO:: " line and returns -1 with the
// reason in Load_Error_Reason(); the caller that names the file reports it.
int Audio_Load_Sound(const char* path, SoundSlot* slot, uint8_t flags);

// The slot at (bank, slot) of the current table, or null outside the grid.
SoundSlot* Audio_Find_Slot(int64_t bank, int64_t slot);

// Flag byte access shared with the callback thread.
uint8_t Audio_Slot_Flags(const SoundSlot* slot);
void Audio_Slot_Set_Flags(SoundSlot* slot, uint8_t flags);

// The stream callback: decodes one 64-frame block of every playing slot and sends the
// first audible slot's block, or silence; then adds the playing voices (audio/mixer.h).
int Audio_Stream_Callback(const void* input, void* output, unsigned long frame_count,
                          const PaStreamCallbackTimeInfo* time_info, PaStreamCallbackFlags status,
                          void* user_data);

// Closes the output stream (the callback stops) and keeps the tables; for a process about
// to replace itself, which must leave the device free for its successor.
void Audio_Close_Stream();

// Tests only: closes the stream, releases the table, forgets which messages were given
// and stops PortAudio if it runs.
void Audio_Reset();
