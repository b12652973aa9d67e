// Sounds through stoat-import: files written by libsndfile, imported by the real tool and
// decoded by vorbisfile: 44100 Hz stereo, the same duration, the same pitch.
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <cmath>

#include "import_fixture.h"
#include "stoat_import.h"

using namespace import_test;

namespace {

// Sine waves of known length and pitch are written to a scratch folder, converted to Ogg Vorbis,
// decoded again and measured. One test runs the command-line tool over several containers, sample
// formats and channel counts; the other calls convert_sound in this process and sweeps rates
// against lengths. Both derive the expected length from the whole number of frames written, not
// from the nominal seconds.
void write_sine(const std::string& path, int format, int rate, int channels, double seconds,
                double frequency) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(out) << sf_strerror(nullptr);
  size_t frames = size_t(std::llround(seconds * rate));
  std::vector<double> samples(frames * size_t(channels));
  // The channels all carry the same sine in phase, so a down-mix of six still has one pitch to
  // measure.
  for (size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      samples[f * size_t(channels) + size_t(c)] = 0.5 * std::sin(2 * M_PI * frequency * double(f) / rate);
  EXPECT_EQ(sf_writef_double(out, samples.data(), sf_count_t(frames)), sf_count_t(frames));
  // Closing completes the file, so it must come before the importer reads it.
  sf_close(out);
}

struct Decoded {
  int rate = 0, channels = 0;
  std::vector<float> left, right;
};

Decoded decode(const std::string& path) {
  Decoded d;
  OggVorbis_File file;
  if (ov_fopen(path.c_str(), &file) != 0) {
    // ASSERT_ macros need a void function, so the failure is recorded here and the caller gets an
    // empty result with rate 0.
    ADD_FAILURE() << "vorbisfile cannot open " << path;
    return d;
  }
  vorbis_info* info = ov_info(&file, -1);
  d.rate = int(info->rate);
  d.channels = info->channels;
  float** pcm;
  int section = 0;
  long got;
  // Zero marks the end and a negative value an error; both end the loop, so a stream that breaks
  // off shows up as a wrong length. The pcm buffers belong to vorbisfile and are copied before the
  // next read.
  while ((got = ov_read_float(&file, &pcm, 4096, &section)) > 0) {
    d.left.insert(d.left.end(), pcm[0], pcm[0] + got);
    if (d.channels > 1) d.right.insert(d.right.end(), pcm[1], pcm[1] + got);
  }
  ov_clear(&file);
  return d;
}

// Frequency from the rising zero crossings of the middle of the signal.
double frequency(const std::vector<float>& s, int rate) {
  size_t from = s.size() / 10, to = s.size() - s.size() / 10, first = 0, last = 0, crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (!crossings) first = i;
      last = i;
      ++crossings;
    }
  }
  // N crossings span N - 1 periods: crossings at samples 100, 200 and 300 give 2 * 44100 / 200 =
  // 441 Hz. Fewer than two, as in an empty channel, give 0, which fails the caller's pitch check.
  return crossings > 1 ? double(crossings - 1) * rate / double(last - first) : 0;
}

struct Case {
  const char* name;
  int format, rate, channels;
  double seconds, frequency;
};

TEST(SoundImport, EveryInputBecomes44100HzStereoOfTheSameLengthAndPitch) {
  const Case cases[] = {
      {"mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 1, 0.75, 440},
      {"bytes.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 2, 0.5, 300},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, 1.0, 1000},
      {"same.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 44100, 2, 0.4, 523.25},
      {"surround.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 6, 0.3, 200},
  };
  Scratch dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_sine(dir.file(c.name), c.format, c.rate, c.channels, c.seconds, c.frequency);
    ToolRun run = run_import("--quality 0.5 " + quote(dir.file(c.name)));
    ASSERT_EQ(run.status, 0) << run.err;
    std::string ogg = dir.file(std::filesystem::path(c.name).stem().string() + ".ogg");
    Decoded d = decode(ogg);
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(d.channels, 2);
    // The inner rounding is the frame count written: 0.5 s at 11025 Hz is 5512.5, written as 5513
    // frames, which become 22052 and not 22050.
    EXPECT_EQ(double(d.left.size()), std::round(std::round(c.seconds * c.rate) * 44100.0 / c.rate));
    EXPECT_NEAR(frequency(d.left, 44100), c.frequency, c.frequency * 0.005);
    EXPECT_NEAR(frequency(d.right, 44100), c.frequency, c.frequency * 0.005);
    if (c.channels > 2) {
      EXPECT_NE(run.err.find("6 channels down-mixed to stereo"), std::string::npos) << run.err;
    }
  }
}

// The length at 44100 Hz is the input's duration to the frame at every rate, including the
// ones the converter does not hit exactly by itself, and for lengths that do not divide.
TEST(SoundImport, ResampledLengthIsTheDurationAtEveryRate) {
  Scratch dir;
  const int rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
  const double seconds[] = {0.0001, 0.0123457, 0.25, 0.3333, 1.00001};
  for (int rate : rates) {
    for (double length : seconds) {
      const std::string wav = dir.file("in.wav"), ogg = dir.file("out.ogg");
      write_sine(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 2, length, 330);
      // 0.0001 s at 8000 Hz is 0.8, written as one frame, which must come out as 5.5125 rounded to
      // 6, though the nominal time would give 4.
      const double frames = std::round(length * rate);
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(int(frames)) + " frames");
      ImportOptions options;
      ImportReport report;
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(convert_sound(wav, options, &bytes, &report)) << report.error;
      write_bytes(ogg, bytes);
      EXPECT_EQ(double(decode(ogg).left.size()), std::round(frames * 44100.0 / rate));
    }
  }
}

}  // namespace
