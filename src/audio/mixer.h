// Voices: sounds played on their own beside the sound grid, many at once, each with a
// volume and a pan, mixed into the output stream after the grid's block. The main thread
// starts and steers voices; the audio callback mixes them; a decoder thread reads the
// long ones (audio/voice_stream.h).
#pragma once
#include <cstdint>
#include <string>

// Voices that can play at once.
constexpr int MIXER_MAX_VOICES = 32;
// Sounds up to this long are decoded once and kept by path; longer ones are streamed.
constexpr double MIXER_CACHE_SECONDS = 10.0;
// Decoded samples kept for all paths together; past it, short sounds are streamed too.
constexpr uint64_t MIXER_CACHE_BYTES = 128ull << 20;

// A voice as the script holds it: a slot and the generation of the voice that was
// started in it, so that a handle never answers for a later voice in the same slot.
struct VoiceHandle {
  uint32_t slot;
  uint32_t generation;  // 0 is never given out
};

struct VoiceOptions {
  float volume = 1;  // 0 .. 1
  float pan = 0;     // -1 left .. 1 right
  bool loop = false;
};

// Starts the Ogg Vorbis file at `path` (44100 Hz, mono or stereo). Returns false with a
// one-line reason when the file cannot be played or every voice is in use. Main thread.
bool Mixer_Play(const char* path, const VoiceOptions& options, VoiceHandle* voice, std::string* reason);

// Main thread. A voice that ended or was stopped is not playing, and the calls that
// change it do nothing.
bool Mixer_Voice_Playing(VoiceHandle voice);
void Mixer_Voice_Stop(VoiceHandle voice);
void Mixer_Voice_Set_Volume(VoiceHandle voice, float volume);  // clamped to 0 .. 1
void Mixer_Voice_Set_Pan(VoiceHandle voice, float pan);        // clamped to -1 .. 1
void Mixer_Stop_All();
// The volume every voice is scaled by (not the grid), 0 .. 1; starts at 1.
void Mixer_Set_Master_Volume(float volume);
float Mixer_Master_Volume();

// The gains of the left and right output for a voice of `channels` at `volume` and
// `pan`. Mono is panned at constant power (cos and sin of (pan + 1) * pi / 4); stereo
// plays as it is at pan 0, and towards one side the other side fades along the same
// curve, scaled to 1 at the centre.
void Mixer_Gains(int channels, float volume, float pan, float* left, float* right);

// The audio callback: adds the playing voices to the `frames` interleaved stereo frames
// in `out`, saturated to 16 bits. With no voice playing, `out` is left as it is.
void Mixer_Mix(int16_t* out, unsigned long frames);

// True when a play of `path` would take its samples from memory (tests).
bool Mixer_Sound_Cached(const char* path);
// Voice slots that are taken, including stopped ones the callback has not let go of yet
// (tests).
int Mixer_Voices_In_Use();

// Forgets every voice and cached sound and stops the decoder thread. The callback must
// not be running (Audio_Reset closes the stream first).
void Mixer_Reset();
