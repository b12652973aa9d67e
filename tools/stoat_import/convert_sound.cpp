// Sounds through libsndfile into Ogg Vorbis at 44100 Hz stereo: mono goes to both sides,
// more channels are down-mixed, other rates go through libsamplerate's medium sinc
// converter, and libvorbisenc encodes the result.
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stoat_import.h"

namespace {

constexpr int OUTPUT_RATE = 44100;
// An hour of sound at the input's rate is plenty for a game and bounds the memory asked for.
constexpr sf_count_t MAX_SECONDS = 3600;

// Interleaved stereo from any channel count. Channels named by the file's channel map go
// to their side; unnamed or centre ones to both.
std::vector<float> to_stereo(const std::vector<float>& in, int channels, const std::vector<int>& map,
                             size_t frames) {
  std::vector<float> out(frames * 2);
  if (channels == 1) {
    for (size_t f = 0; f < frames; ++f) out[2 * f] = out[2 * f + 1] = in[f];
    return out;
  }
  if (channels == 2) return in;
  std::vector<float> left(static_cast<size_t>(channels), 0.0f), right(static_cast<size_t>(channels), 0.0f);
  for (int c = 0; c < channels; ++c) {
    int where = c < int(map.size()) ? map[size_t(c)] : SF_CHANNEL_MAP_INVALID;
    switch (where) {
      case SF_CHANNEL_MAP_LEFT:
      case SF_CHANNEL_MAP_FRONT_LEFT:
      case SF_CHANNEL_MAP_REAR_LEFT:
      case SF_CHANNEL_MAP_SIDE_LEFT:
      case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        left[size_t(c)] = 1;
        break;
      case SF_CHANNEL_MAP_RIGHT:
      case SF_CHANNEL_MAP_FRONT_RIGHT:
      case SF_CHANNEL_MAP_REAR_RIGHT:
      case SF_CHANNEL_MAP_SIDE_RIGHT:
      case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        right[size_t(c)] = 1;
        break;
      case SF_CHANNEL_MAP_INVALID:
        // Without a map: the first two channels are left and right, the rest in the middle.
        if (c == 0)
          left[0] = 1;
        else if (c == 1)
          right[1] = 1;
        else
          left[size_t(c)] = right[size_t(c)] = 0.7071f;
        break;
      default:
        left[size_t(c)] = right[size_t(c)] = 0.7071f;
        break;
    }
  }
  float left_sum = 0, right_sum = 0;
  for (int c = 0; c < channels; ++c) left_sum += left[size_t(c)], right_sum += right[size_t(c)];
  float norm = 1.0f / std::max({left_sum, right_sum, 1.0f});  // no clipping from the sum
  for (size_t f = 0; f < frames; ++f) {
    float l = 0, r = 0;
    for (int c = 0; c < channels; ++c) {
      float s = in[f * size_t(channels) + size_t(c)];
      l += s * left[size_t(c)];
      r += s * right[size_t(c)];
    }
    out[2 * f] = l * norm;
    out[2 * f + 1] = r * norm;
  }
  return out;
}

// Encodes interleaved stereo. `wait_for(n)` returns once the first n frames are in place
// (the resampler may still be writing the rest).
bool encode_vorbis(const std::vector<float>& stereo, const std::function<void(size_t)>& wait_for,
                   float quality, std::vector<uint8_t>* out, std::string* error) {
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, 2, OUTPUT_RATE, quality) != 0) {
    vorbis_info_clear(&info);
    return *error = "the Vorbis encoder refused the settings", false;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "ENCODER", "stoat-import");
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x5701a7);
  auto put_page = [&](const ogg_page& page) {
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
  };
  ogg_packet header, header_comment, header_code;
  vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &header_comment);
  ogg_stream_packetin(&stream, &header_code);
  ogg_page page;
  while (ogg_stream_flush(&stream, &page)) put_page(page);

  const size_t frames = stereo.size() / 2;
  const size_t chunk = 4096;
  for (size_t at = 0;; at += chunk) {
    size_t n = at < frames ? std::min(chunk, frames - at) : 0;
    if (n) {
      wait_for(at + n);
      float** buffer = vorbis_analysis_buffer(&dsp, int(n));
      for (size_t f = 0; f < n; ++f) {
        buffer[0][f] = stereo[2 * (at + f)];
        buffer[1][f] = stereo[2 * (at + f) + 1];
      }
    }
    vorbis_analysis_wrote(&dsp, int(n));  // 0 marks the end of the stream
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page)) put_page(page);
      }
    }
    if (!n) break;
  }
  while (ogg_stream_flush(&stream, &page)) put_page(page);
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return true;
}

// libsndfile reads as much of a cut WAV or AIFF as there is and only notes in its log that
// the data chunk is shorter than its header says. A streamed file that announces no length
// (0 or all ones) is not cut.
bool data_chunk_cut(SNDFILE* in) {
  std::vector<char> log(16384, '\0');
  sf_command(in, SFC_GET_LOG_INFO, log.data(), int(log.size()) - 1);
  const char* at = log.data();
  while (*at) {
    const char* end = std::strchr(at, '\n');
    std::string line(at, end ? size_t(end - at) : std::strlen(at));
    at = end ? end + 1 : at + line.size();
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.find("(should be") == std::string::npos) continue;
    if (line.compare(start, 4, "data") != 0 && line.compare(start, 4, "SSND") != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    unsigned long long announced = std::strtoull(line.c_str() + colon + 1, nullptr, 0);
    if (announced != 0 && announced < 0x7fffffffULL) return true;
  }
  return false;
}

// The reason a file does not open. libsndfile says "does not exist or is not a regular
// file" for any file it finds no frame in, which for a cut or empty MP3 misleads.
std::string open_failure(const std::string& path) {
  std::string why = sf_strerror(nullptr);
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "cannot read the sound: " + why;
  if (info.st_size == 0) return "cannot read the sound: the file is empty";
  if (why.find("does not exist") != std::string::npos)
    return "cannot read the sound: the file is cut or holds no sound libsndfile reads";
  return "cannot read the sound: " + why;
}

// The samples, read in chunks: memory follows the data that is there, not the length the
// header claims. False when fewer frames came than the header announced.
bool read_samples(SNDFILE* in, const SF_INFO& info, std::vector<float>* samples, sf_count_t* got) {
  const sf_count_t chunk = 1 << 16;
  const size_t channels = size_t(info.channels);
  *got = 0;
  while (*got < info.frames) {
    sf_count_t want = std::min(chunk, info.frames - *got);
    samples->resize(size_t(*got + want) * channels);
    sf_count_t read = sf_readf_float(in, samples->data() + size_t(*got) * channels, want);
    if (read <= 0) break;
    *got += read;
  }
  samples->resize(size_t(*got) * channels);
  return *got == info.frames;
}

// Stereo at another rate converted to OUTPUT_RATE while the encoder takes what is done:
// a thread per channel through libsamplerate's medium sinc converter, each publishing how
// many frames of `out` it has written. The converter was chosen by measurement
// (bench/import.cpp: BM_Resample60s): the medium sinc keeps 136 dB of signal to noise and
// passes 19 kHz within 0.1 dB, beyond both 16-bit sources and what Vorbis keeps, at under
// a third of the best one's time.
class Resampler {
 public:
  Resampler(const std::vector<float>& stereo, int rate)
      : in_(stereo),
        ratio_(double(OUTPUT_RATE) / rate),
        // The input's duration to the frame at the new rate: the converter's own rounding
        // of the length is trimmed or padded to it.
        want_(size_t(std::llround(double(stereo.size() / 2) * ratio_))),
        out(want_ * 2, 0.0f) {
    for (int channel = 0; channel < 2; ++channel)
      threads_[channel] = std::thread([this, channel] { run(channel); });
  }
  ~Resampler() { finish(); }

  void wait_for(size_t frames) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return std::min(ready_[0], ready_[1]) >= std::min(frames, want_); });
  }
  // Joins the threads; the libsamplerate error code of the first that failed, or 0.
  int finish() {
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
    return failed_[0] ? failed_[0] : failed_[1];
  }

 private:
  const std::vector<float>& in_;
  const double ratio_;
  const size_t want_;

 public:
  std::vector<float> out;  // interleaved, want_ frames

 private:
  std::thread threads_[2];
  std::mutex lock_;
  std::condition_variable changed_;
  size_t ready_[2] = {0, 0};
  int failed_[2] = {0, 0};

  void publish(int channel, size_t frames) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ready_[channel] = frames;
    }
    changed_.notify_all();
  }

  void run(int channel) {
    int error = 0;
    SRC_STATE* state = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
    size_t made = state ? convert(state, channel, &error) : 0;
    if (state) src_delete(state);
    failed_[channel] = error;
    for (; made < want_; ++made) out[2 * made + size_t(channel)] = 0;
    publish(channel, want_);
  }

  // Feeds the channel through in chunks; returns the frames written (at most want_).
  size_t convert(SRC_STATE* state, int channel, int* error) {
    const size_t frames = in_.size() / 2, chunk = 8192;
    std::vector<float> mono, made_now(size_t(double(chunk) * ratio_) + 256);
    size_t used = 0, made = 0;
    for (;;) {
      const size_t n = std::min(chunk, frames - used);
      mono.resize(n);
      for (size_t f = 0; f < n; ++f) mono[f] = in_[2 * (used + f) + size_t(channel)];
      SRC_DATA data{};
      data.data_in = mono.data();
      data.input_frames = long(n);
      data.data_out = made_now.data();
      data.output_frames = long(made_now.size());
      data.src_ratio = ratio_;
      data.end_of_input = used + n == frames;
      if ((*error = src_process(state, &data)) != 0) return made;
      used += size_t(data.input_frames_used);
      for (long f = 0; f < data.output_frames_gen && made < want_; ++f, ++made)
        out[2 * made + size_t(channel)] = made_now[size_t(f)];
      publish(channel, made);
      if (data.end_of_input && size_t(data.input_frames_used) == n && data.output_frames_gen == 0)
        return made;
    }
  }
};

}  // namespace

bool convert_sound(const std::string& path, const ImportOptions& options, std::vector<uint8_t>* out,
                   ImportReport* report) {
  SF_INFO info{};
  SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
  if (!in) return report->error = open_failure(path), false;
  if (info.channels < 1 || info.channels > 64 || info.samplerate < 1 || info.samplerate > 1000000) {
    sf_close(in);
    return report->error = "cannot read the sound: unsupported channel count or sample rate", false;
  }
  if (info.frames <= 0 || info.frames > MAX_SECONDS * info.samplerate) {
    sf_close(in);
    return report->error =
               info.frames <= 0 ? "the sound holds no samples" : "the sound is longer than an hour",
           false;
  }
  std::vector<int> map(size_t(info.channels), SF_CHANNEL_MAP_INVALID);
  if (info.channels > 2 &&
      !sf_command(in, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))))
    std::fill(map.begin(), map.end(), SF_CHANNEL_MAP_INVALID);
  std::vector<float> samples;
  sf_count_t got = 0;
  bool whole = read_samples(in, info, &samples, &got);
  int status = sf_error(in);
  std::string why = status ? sf_strerror(in) : "";
  bool cut = data_chunk_cut(in);
  sf_close(in);
  if (status || !whole || cut) {
    return report->error = "the sound is truncated or corrupt" + (why.empty() ? std::string() : ": " + why),
           false;
  }
  for (float& s : samples)
    if (!std::isfinite(s)) s = 0;

  std::vector<float> stereo = to_stereo(samples, info.channels, map, size_t(got));
  samples = std::vector<float>();
  if (info.channels > 2) report->warn(std::to_string(info.channels) + " channels down-mixed to stereo");

  if (info.samplerate == OUTPUT_RATE)
    return encode_vorbis(
        stereo, [](size_t) {}, options.quality, out, &report->error);
  Resampler resampler(stereo, info.samplerate);
  bool ok = encode_vorbis(
      resampler.out, [&](size_t frames) { resampler.wait_for(frames); }, options.quality, out,
      &report->error);
  if (int failed = resampler.finish())
    return report->error = std::string("resampling failed: ") + src_strerror(failed), false;
  return ok;
}
