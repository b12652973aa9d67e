// The Ogg Vorbis writer and the wav2ogg tool: files that vorbisfile reads back with
// the right layout, length and (lossy but close) samples.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>

#include "audio_fixtures.h"

using namespace audio_test;

namespace {

struct Info {
  int channels = 0;
  long rate = 0;
  ogg_int64_t frames = -1;
};

Info info_of(const std::string& path) {
  Info info;
  OggVorbis_File file;
  if (ov_fopen(path.c_str(), &file) != 0) return info;
  vorbis_info* vi = ov_info(&file, -1);
  info.channels = vi->channels;
  info.rate = vi->rate;
  info.frames = ov_pcm_total(&file, -1);
  ov_clear(&file);
  return info;
}

// Signal to error ratio in dB of a lossy copy.
double snr_db(const std::vector<int16_t>& original, const std::vector<int16_t>& copy) {
  double signal = 0, error = 0;
  for (size_t i = 0; i < original.size() && i < copy.size(); ++i) {
    signal += double(original[i]) * original[i];
    double d = double(original[i]) - copy[i];
    error += d * d;
  }
  return 10 * std::log10(signal / (error + 1e-9));
}

TEST(OggWriter, WritesWhatVorbisfileReadsBack) {
  TempDir dir;
  std::vector<int16_t> tone = tone_samples(440, 0.75);
  ASSERT_EQ(tone.size(), size_t(33075) * 2);
  std::string path = dir.file("tone.ogg");
  ASSERT_TRUE(ogg_write_file(path, tone));
  Info info = info_of(path);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.rate, 44100);
  EXPECT_EQ(info.frames, 33075);
  std::vector<int16_t> pcm = decode_all(path);
  EXPECT_EQ(pcm.size(), tone.size());
  EXPECT_GT(snr_db(tone, pcm), 20.0);

  // Reproducible: fixtures made twice are the same bytes.
  std::string again = dir.file("again.ogg");
  ASSERT_TRUE(ogg_write_file(again, tone));
  std::ifstream a(path, std::ios::binary), b(again, std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                         std::istreambuf_iterator<char>(b)));

  // Mono, another rate, and refusals.
  OggWriteOptions mono;
  mono.channels = 1;
  mono.rate = 22050;
  ASSERT_TRUE(ogg_write_file(dir.file("mono.ogg"), noise_samples(3, 0.5, 0.4, 1, 22050), mono));
  info = info_of(dir.file("mono.ogg"));
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.rate, 22050);
  EXPECT_EQ(info.frames, 11025);
  EXPECT_FALSE(ogg_write_file(dir.file("none/x.ogg"), tone));
  OggWriteOptions bad;
  bad.channels = 0;
  EXPECT_FALSE(ogg_write_file(dir.file("bad.ogg"), tone, bad));
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad.ogg")));
}

TEST(OggWriter, AppendsLinksIntoAChainedFile) {
  TempDir dir;
  std::string path = dir.file("chain.ogg");
  std::vector<int16_t> first = tone_samples(440, 0.25), second = noise_samples(4, 0.5, 0.4);
  ASSERT_TRUE(write_chained_ogg(path, {first, second}));
  OggVorbis_File file;
  ASSERT_EQ(ov_fopen(path.c_str(), &file), 0);
  EXPECT_EQ(ov_streams(&file), 2);
  EXPECT_EQ(ov_pcm_total(&file, 0), ogg_int64_t(first.size() / 2));
  EXPECT_EQ(ov_pcm_total(&file, 1), ogg_int64_t(second.size() / 2));
  ov_clear(&file);

  // A link the encoder refuses leaves the links before it as they were.
  auto size = std::filesystem::file_size(path);
  OggWriteOptions bad;
  bad.append = true;
  bad.rate = 1000000;  // a rate the encoder has no setup for
  EXPECT_FALSE(ogg_write_file(path, first, bad));
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

int run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
  return out;
}

TEST(OggWriter, Wav2oggConvertsPcm16Wav) {
  const std::string tool = std::string(STOAT_TOOLS_DIR) + "/wav2ogg";
  TempDir dir;
  EXPECT_EQ(run(tool + " --help"), 0);
  EXPECT_EQ(run(tool), 2);

  std::vector<int16_t> tone = tone_samples(330, 0.5);
  std::string data;
  for (int16_t s : tone) data += le(uint16_t(s), 2);
  std::string fmt = le(1, 2) + le(2, 2) + le(44100, 4) + le(44100 * 4, 4) + le(4, 2) + le(16, 2);
  // An odd-sized chunk before the data is followed by its pad byte.
  std::string extra = "LIST" + le(3, 4) + std::string("odd\0", 4);
  std::string wav = "RIFF" + le(uint32_t(4 + 8 + fmt.size() + extra.size() + 8 + data.size()), 4) + "WAVE" +
                    "fmt " + le(uint32_t(fmt.size()), 4) + fmt + extra + "data" +
                    le(uint32_t(data.size()), 4) + data;
  std::ofstream(dir.file("in.wav"), std::ios::binary) << wav;
  ASSERT_EQ(run(tool + " --quality 0.6 " + dir.file("in.wav") + " " + dir.file("out.ogg")), 0);
  Info info = info_of(dir.file("out.ogg"));
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.rate, 44100);
  EXPECT_EQ(info.frames, ogg_int64_t(tone.size() / 2));
  EXPECT_GT(snr_db(tone, decode_all(dir.file("out.ogg"))), 20.0);

  // 8-bit data and non-WAV files are refused.
  std::string fmt8 = le(1, 2) + le(2, 2) + le(44100, 4) + le(44100 * 2, 4) + le(2, 2) + le(8, 2);
  std::ofstream(dir.file("u8.wav"), std::ios::binary)
      << "RIFF" + le(36, 4) + "WAVEfmt " + le(16, 4) + fmt8 + "data" + le(0, 4);
  EXPECT_EQ(run(tool + " " + dir.file("u8.wav") + " " + dir.file("u8.ogg")), 1);
  std::ofstream(dir.file("text.wav")) << "hello";
  EXPECT_EQ(run(tool + " " + dir.file("text.wav") + " " + dir.file("t.ogg")), 1);
  EXPECT_EQ(run(tool + " " + dir.file("missing.wav") + " " + dir.file("m.ogg")), 1);
}

}  // namespace
