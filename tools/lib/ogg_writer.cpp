/*
 * Encodes interleaved 16-bit samples into an Ogg Vorbis stream and generates sine tones and noise
 * to feed it. Disk and memory output share encode, which only needs an open FILE*: ogg_write_file
 * passes it a real file, ogg_encode a memory stream. encode sends the headers first, then feeds
 * samples in chunks, calling drain after each one to turn finished packets into pages. The callers
 * own the FILE and accept the result only once fclose has succeeded too, since buffered bytes may
 * fail that late.
 */
#include "ogg_writer.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

bool write_page(std::FILE* file, const ogg_page& page) {
  return std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), file) ==
             static_cast<size_t>(page.header_len) &&
         std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), file) ==
             static_cast<size_t>(page.body_len);
}

// Moves every finished packet of the encoder into the stream and writes full pages.
bool drain(vorbis_dsp_state& dsp, vorbis_block& block, ogg_stream_state& stream, std::FILE* file) {
  ogg_packet packet;
  ogg_page page;
  while (vorbis_analysis_blockout(&dsp, &block) == 1) {
    // No packet is taken here because the block goes through the bitrate manager, which hands
    // packets out below.
    vorbis_analysis(&block, nullptr);
    vorbis_bitrate_addblock(&block);
    while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
      ogg_stream_packetin(&stream, &packet);
      // Gives a page only once enough data has gathered; the remainder stays in the stream until a
      // later call or the final flush in encode.
      while (ogg_stream_pageout(&stream, &page) != 0) {
        if (!write_page(file, page)) return false;
      }
    }
  }
  return true;
}

// Encodes the samples as one Ogg Vorbis stream written to `file`; false when encoding or
// a write fails.
bool encode(std::FILE* file, const int16_t* samples, size_t frames, const OggWriteOptions& options) {
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, options.channels, options.rate, options.quality) != 0) {
    // The info struct needs clearing even when the encoder setup fails.
    vorbis_info_clear(&info);
    return false;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "ENCODER", "stoat ogg_writer");
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  // The mask keeps the serial non-negative as an int, so serials that differ only in the top bit
  // become equal.
  ogg_stream_init(&stream, static_cast<int>(options.serial & 0x7fffffff));

  bool ok = true;
  ogg_packet header, header_comment, header_code;
  vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
  // A Vorbis decoder expects these three packets in this order ahead of any audio.
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &header_comment);
  ogg_stream_packetin(&stream, &header_code);
  ogg_page page;
  // The headers get pages of their own so audio starts on a fresh page.
  while (ok && ogg_stream_flush(&stream, &page) != 0) ok = write_page(file, page);

  const size_t chunk = 1024;
  const int channels = options.channels;
  for (size_t done = 0; ok && done < frames;) {
    // 2500 frames go in as 1024, 1024 and 452. The count is never 0 here, which matters because
    // writing 0 frames means end of input.
    size_t count = frames - done < chunk ? frames - done : chunk;
    float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
    for (size_t f = 0; f < count; ++f)
      for (int c = 0; c < channels; ++c)
        buffer[c][f] = static_cast<float>(samples[(done + f) * channels + c]) / 32768.0f;
    vorbis_analysis_wrote(&dsp, static_cast<int>(count));
    done += count;
    ok = drain(dsp, block, stream, file);
  }
  if (ok) {
    vorbis_analysis_wrote(&dsp, 0);  // end of input: the last packet carries the end mark
    ok = drain(dsp, block, stream, file);
  }
  while (ok && ogg_stream_flush(&stream, &page) != 0) ok = write_page(file, page);

  // Torn down in reverse order of setup: the block and the encoder state refer to info, so info
  // goes last.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return ok;
}

}  // namespace

bool ogg_write_file(const std::string& path, const int16_t* samples, size_t frames,
                    const OggWriteOptions& options) {
  if (options.channels < 1 || options.channels > 8 || options.rate <= 0) return false;
  if (frames > 0 && samples == nullptr) return false;
  std::error_code ec;
  // The size is taken before opening, as undo needs it to cut a failed append back to the earlier
  // links. A missing file counts as 0, and undo then removes the file altogether.
  const uintmax_t kept =
      options.append && std::filesystem::exists(path, ec) ? std::filesystem::file_size(path, ec) : 0;
  if (ec) return false;
  // Drops what this call wrote: the whole file, or the link it was appending.
  auto undo = [&] {
    if (options.append && kept > 0)
      std::filesystem::resize_file(path, kept, ec);
    else
      std::remove(path.c_str());
  };
  std::FILE* file = std::fopen(path.c_str(), options.append ? "ab" : "wb");
  if (!file) return false;

  bool ok = encode(file, samples, frames, options);
  // Closing comes before undo so that no buffered bytes can reach the file after it was cut back.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) undo();
  return ok;
}

bool ogg_write_file(const std::string& path, const std::vector<int16_t>& samples,
                    const OggWriteOptions& options) {
  // Guards the division below; the other limits are checked by the overload it calls. A trailing
  // incomplete frame is dropped: 7 stereo samples make 3 frames.
  if (options.channels < 1) return false;
  return ogg_write_file(path, samples.data(), samples.size() / static_cast<size_t>(options.channels),
                        options);
}

static int16_t to_sample(double value) {
  // Full scale 1.0 maps to 32767 and 0.5 to 16384 (16383.5 rounded); louder values are clamped, as
  // the cast could not hold them.
  double scaled = std::round(value * 32767.0);
  if (scaled > 32767.0) scaled = 32767.0;
  if (scaled < -32768.0) scaled = -32768.0;
  return static_cast<int16_t>(scaled);
}

std::vector<int16_t> tone_samples(double frequency, double seconds, double amplitude, int channels,
                                  int rate) {
  // Written as a negation so that a NaN duration is refused as well.
  if (channels < 1 || rate <= 0 || !(seconds > 0)) return {};
  size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> out(frames * static_cast<size_t>(channels));
  const double two_pi = 6.283185307179586;
  for (size_t f = 0; f < frames; ++f) {
    double phase = two_pi * frequency * static_cast<double>(f) / rate;
    for (int c = 0; c < channels; ++c)
      out[f * channels + c] = to_sample(amplitude * std::sin(phase + c * (two_pi / 4)));
  }
  return out;
}

std::vector<int16_t> noise_samples(uint32_t seed, double seconds, double amplitude, int channels, int rate) {
  if (channels < 1 || rate <= 0 || !(seconds > 0)) return {};
  size_t count = static_cast<size_t>(seconds * rate) * static_cast<size_t>(channels);
  std::vector<int16_t> out(count);
  // Xorshift never leaves zero, so seed 0 is replaced and gives the same noise as seed 1.
  uint32_t state = seed ? seed : 1u;
  for (size_t i = 0; i < count; ++i) {
    // xorshift32: small, fast and the same on every machine
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // state is never 0, so unit lies above -1 and reaches at most 1.
    double unit = static_cast<double>(state) / 4294967295.0 * 2.0 - 1.0;
    out[i] = to_sample(amplitude * unit);
  }
  return out;
}

std::vector<uint8_t> ogg_encode(const std::vector<int16_t>& samples, const OggWriteOptions& options) {
  if (options.channels < 1 || options.channels > 8 || options.rate <= 0) return {};
  char* data = nullptr;
  size_t size = 0;
  std::FILE* memory = open_memstream(&data, &size);
  if (!memory) return {};
  const bool ok = encode(memory, samples.data(), samples.size() / size_t(options.channels), options);
  const bool closed = std::fclose(memory) == 0;
  std::vector<uint8_t> out;
  if (ok && closed) out.assign(data, data + size);
  // The buffer of open_memstream belongs to the caller and is freed on failure too; data and size
  // are final only after the fclose above.
  std::free(data);
  return out;
}
