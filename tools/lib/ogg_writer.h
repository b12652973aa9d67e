// Ogg Vorbis writer for fixtures, benchmarks and the demo's sounds, plus small
// signal generators. Samples are interleaved signed 16-bit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OggWriteOptions {
  int channels = 2;
  int rate = 44100;
  float quality = 0.4f;         // libvorbisenc VBR quality, -0.1 .. 1.0
  uint32_t serial = 0x5701a7u;  // a fixed stream serial keeps the output reproducible
  // Adds the stream after what the file already holds, making a chained Ogg file (give
  // each link its own serial). A failed append leaves the earlier links as they were.
  bool append = false;
};

// Encodes `frames` frames of interleaved samples and writes them as an Ogg Vorbis
// file. Returns false (and leaves no partial file or link) when encoding or writing fails.
bool ogg_write_file(const std::string& path, const int16_t* samples, size_t frames,
                    const OggWriteOptions& options = {});
bool ogg_write_file(const std::string& path, const std::vector<int16_t>& samples,
                    const OggWriteOptions& options = {});
// The bytes of the same file (`append` aside); empty when encoding fails.
std::vector<uint8_t> ogg_encode(const std::vector<int16_t>& samples, const OggWriteOptions& options = {});

// A sine of `frequency` Hz at `amplitude` (0..1 of full scale) on every channel,
// the right channel shifted by a quarter period so the channels differ.
std::vector<int16_t> tone_samples(double frequency, double seconds, double amplitude = 0.5, int channels = 2,
                                  int rate = 44100);
// Reproducible white noise from `seed` at `amplitude`, independent per channel.
std::vector<int16_t> noise_samples(uint32_t seed, double seconds, double amplitude = 0.5, int channels = 2,
                                   int rate = 44100);
