// wav2ogg: converts a PCM16 WAV file to Ogg Vorbis for the runtime's sound slots.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ogg_writer.h"

// Reads the whole WAV into memory, walks its RIFF chunks to find the format and the sample data,
// and passes the samples to ogg_write_file with the source's channel count and rate. Nothing is
// resampled or remixed. Bad arguments exit with 2, and files that cannot be read, accepted or
// written exit with 1.
static void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: wav2ogg [--quality Q] INPUT.wav OUTPUT.ogg\n"
               "Encodes a 16-bit PCM WAV file as Ogg Vorbis (VBR quality Q from -0.1 to 1.0,\n"
               "default 0.4). stoat plays stereo 44100 Hz files; other layouts are encoded\n"
               "as they are, with a warning.\n");
}

// The top byte is widened before the shift, because 0x80 or more shifted by 24 would overflow a
// signed int.
static uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
static uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int main(int argc, char** argv) {
  OggWriteOptions options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--quality" && i + 1 < argc) {
      char* end = nullptr;
      double q = std::strtod(argv[++i], &end);
      // A non-zero *end means text was left after the number, as in "0.4x".
      if (!end || *end || q < -0.1 || q > 1.0) {
        std::fprintf(stderr, "wav2ogg: bad quality '%s'\n", argv[i]);
        return 2;
      }
      options.quality = static_cast<float>(q);
      continue;
    }
    files.push_back(arg);
  }
  if (files.size() != 2) {
    usage(stderr);
    return 2;
  }

  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "wav2ogg: cannot open %s\n", files[0].c_str());
    return 1;
  }
  // The extra parentheses stop this from being parsed as a function declaration.
  std::vector<uint8_t> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
      std::memcmp(wav.data() + 8, "WAVE", 4) != 0) {
    std::fprintf(stderr, "wav2ogg: %s is not a RIFF WAVE file\n", files[0].c_str());
    return 1;
  }
  int channels = 0, rate = 0, bits = 0, format = 0;
  const uint8_t* data = nullptr;
  size_t data_size = 0;
  // Chunks may come in any order and unknown ones are skipped. Each pass moves on by at least the
  // 8 header bytes, so the loop ends.
  for (size_t pos = 12; pos + 8 <= wav.size();) {
    uint32_t size = le32(&wav[pos + 4]);
    size_t body = pos + 8;
    size_t available = wav.size() - body;
    size_t length = size < available ? size : available;  // tolerate a truncated last chunk
    if (std::memcmp(&wav[pos], "fmt ", 4) == 0 && length >= 16) {
      format = le16(&wav[body]);
      channels = le16(&wav[body + 2]);
      rate = static_cast<int>(le32(&wav[body + 4]));
      bits = le16(&wav[body + 14]);
      // The extensible format keeps its real format code in the first two bytes of the GUID at
      // offset 24, hence the 26 bytes required.
      if (format == 0xFFFE && length >= 26) format = le16(&wav[body + 24]);  // extensible
    } else if (std::memcmp(&wav[pos], "data", 4) == 0) {
      data = &wav[body];
      data_size = length;
    }
    // Chunks are padded to even length: a 5-byte body at 44 puts the next header at 50.
    pos = body + length + (length & 1);
  }
  // A missing fmt chunk leaves the zeros set above and is refused here, as is a rate that turned
  // negative in the cast to int.
  if (format != 1 || bits != 16 || channels < 1 || channels > 8 || rate <= 0 || !data) {
    std::fprintf(stderr, "wav2ogg: %s is not 16-bit PCM (format %d, %d bits, %d channels)\n",
                 files[0].c_str(), format, bits, channels);
    return 1;
  }
  if (channels != 2 || rate != 44100)
    std::fprintf(stderr, "wav2ogg: warning: %d channels at %d Hz; stoat plays stereo 44100 Hz\n", channels,
                 rate);
  // Rounds down to whole frames: 1003 bytes of stereo give 250 frames, and the last 3 bytes are
  // dropped.
  size_t frames = data_size / (2u * static_cast<size_t>(channels));
  std::vector<int16_t> samples(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(le16(data + 2 * i));
  options.channels = channels;
  options.rate = rate;
  if (!ogg_write_file(files[1], samples, options)) {
    std::fprintf(stderr, "wav2ogg: cannot write %s\n", files[1].c_str());
    return 1;
  }
  return 0;
}
