// The Ogg Vorbis writer: files that vorbisfile reads back with the right layout, length
// and (lossy but close) samples.
#include <gtest/gtest.h>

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

}  // namespace
