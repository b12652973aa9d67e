// Shared fixtures of the audio tests: temporary folders, Ogg files from the writer,
// independent decodes of them (vorbisfile in one pass, and oggdec), their page layout,
// and the callback driven by hand.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "ogg_writer.h"

namespace audio_test {

constexpr size_t BLOCK_SAMPLES = 128;  // 64 stereo frames
using Block = std::array<int16_t, BLOCK_SAMPLES>;

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "stoat-audio-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Writes `seconds` of noise from `seed` as name.ogg and returns its path.
inline std::string write_noise_ogg(const TempDir& dir, const std::string& name, uint32_t seed,
                                   double seconds = 1.0) {
  std::string path = dir.file(name + ".ogg");
  EXPECT_TRUE(ogg_write_file(path, noise_samples(seed, seconds, 0.4)));
  return path;
}

// ogg_write_file in a child process that leaves with _exit: libvorbisenc's setup for six
// channels leaks one block per encoder, which LeakSanitizer would report at this
// process's exit.
inline bool ogg_write_file_in_child(const std::string& path, const std::vector<int16_t>& samples,
                                    const OggWriteOptions& options) {
  const pid_t child = fork();
  if (child == 0) _exit(ogg_write_file(path, samples, options) ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The whole file decoded in one pass with vorbisfile's own stdio opener, apart from
// the engine's block-by-block reads.
inline std::vector<int16_t> decode_all(const std::string& path) {
  std::vector<int16_t> out;
  OggVorbis_File file;
  if (ov_fopen(path.c_str(), &file) != 0) {
    ADD_FAILURE() << "cannot decode " << path;
    return out;
  }
  char buffer[8192];
  int bitstream = 0;
  std::vector<char> bytes;
  for (;;) {
    long got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &bitstream);
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ov_clear(&file);
  out.resize(bytes.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Raw little-endian 16-bit samples from a file.
inline std::vector<int16_t> read_raw_pcm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                  (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return pcm;
}

// The file as oggdec decodes it: raw signed 16-bit little-endian, every link.
inline std::vector<int16_t> oggdec_decode(const std::string& path) {
  std::string raw = path + ".oggdec.raw";
  std::string command = "oggdec -Q -R -b 16 -e 0 -s 1 -o '" + raw + "' '" + path + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command << " failed";
    return {};
  }
  std::vector<int16_t> pcm = read_raw_pcm(raw);
  std::filesystem::remove(raw);
  return pcm;
}

// What a chained file must play: oggdec's decodes of its links, each written to a file
// of its own, one after the other. (Decoding the chained file itself would skip a first
// link that fits in one page: vorbisfile's open leaves its position past it.)
inline std::vector<int16_t> oggdec_decode_links(const std::string& path,
                                                const std::vector<std::vector<int16_t>>& links) {
  std::vector<int16_t> all;
  for (size_t i = 0; i < links.size(); ++i) {
    std::string link_path = path + ".link" + std::to_string(i) + ".ogg";
    if (!ogg_write_file(link_path, links[i])) ADD_FAILURE() << "cannot write " << link_path;
    std::vector<int16_t> pcm = oggdec_decode(link_path);
    std::filesystem::remove(link_path);
    all.insert(all.end(), pcm.begin(), pcm.end());
  }
  return all;
}

// Writes the links one after the other as one chained Ogg file, each its own stream.
inline bool write_chained_ogg(const std::string& path, const std::vector<std::vector<int16_t>>& links) {
  std::filesystem::remove(path);
  OggWriteOptions options;
  options.append = true;
  for (const auto& link : links) {
    if (!ogg_write_file(path, link, options)) return false;
    ++options.serial;
  }
  return true;
}

// Pages of the file that carry audio (a granule position above 0), over all links.
inline int ogg_audio_pages(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  int pages = 0;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1)
    if (ogg_page_granulepos(&page) > 0) ++pages;
  ogg_sync_clear(&sync);
  return pages;
}

// Block `index` (64 frames) of a decode; past the end it is silence.
inline Block block_of(const std::vector<int16_t>& pcm, size_t index) {
  Block block{};
  for (size_t i = 0; i < BLOCK_SAMPLES; ++i) {
    size_t at = index * BLOCK_SAMPLES + i;
    block[i] = at < pcm.size() ? pcm[at] : 0;
  }
  return block;
}

inline size_t block_count(const std::vector<int16_t>& pcm) {
  return (pcm.size() + BLOCK_SAMPLES - 1) / BLOCK_SAMPLES;
}

// Block `index` of the decode repeated without end, as a looping slot plays it.
inline Block looped_block_of(const std::vector<int16_t>& pcm, size_t index) {
  Block block{};
  for (size_t i = 0; i < BLOCK_SAMPLES && !pcm.empty(); ++i)
    block[i] = pcm[(index * BLOCK_SAMPLES + i) % pcm.size()];
  return block;
}

// One callback over the process table, as PortAudio would make it.
inline Block run_callback() {
  Block out;
  out.fill(0x5555);  // the callback must overwrite every byte
  EXPECT_EQ(Audio_Stream_Callback(nullptr, out.data(), 64, nullptr, 0, &sound_bank_table), paContinue);
  return out;
}

// Open file descriptors of this process, to see decoders' files closed.
inline int open_file_count() {
  int n = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

inline bool is_silent(const Block& block) {
  for (int16_t s : block)
    if (s != 0) return false;
  return true;
}

// Points ALSA's default device at a file over the null device, through a private
// HOME; must run before PortAudio first starts in the process.
inline std::string use_alsa_file_sink(const TempDir& dir) {
  std::filesystem::create_directories(dir.path / "home");
  std::string capture = dir.file("capture.raw");
  std::ofstream(dir.path / "home" / ".asoundrc")
      << "pcm.!default { type file slave.pcm \"null\" file \"" << capture << "\" format \"raw\" }\n";
  setenv("HOME", (dir.path / "home").c_str(), 1);
  return capture;
}

}  // namespace audio_test
