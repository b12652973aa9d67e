// dds_convert: turns a binary PPM (P6) picture into a DXT1 or DXT5 DDS texture.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dds_writer.h"

// The caller picks the stream: stdout when help was asked for, stderr when the arguments are
// wrong.
static void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: dds_convert [--dxt1 | --dxt5] [--no-mipmaps] INPUT.ppm OUTPUT.dds\n"
               "Compresses a binary PPM (P6, maxval up to 255) into a DDS texture for stoat's\n"
               "SetBufferTexture. --dxt1 (the default) stores opaque colour, --dxt5 adds an\n"
               "opaque alpha channel. Mipmap levels down to 1x1 are written unless\n"
               "--no-mipmaps is given. The first row of the picture lands at v = 0.\n");
}

// Skips white space and '#' comments between the header fields.
static bool skip_space(const std::vector<uint8_t>& in, size_t* at) {
  // A comment is skipped up to its newline, which the next round takes as white space. True means
  // that *at is on a readable byte; false means that the input ran out.
  while (*at < in.size()) {
    if (in[*at] == '#') {
      while (*at < in.size() && in[*at] != '\n') ++*at;
    } else if (std::isspace(in[*at])) {
      ++*at;
    } else {
      return true;
    }
  }
  return false;
}

// Leaves *at on the first byte after the digits. The limit is tested after each digit, so a long
// run of digits is refused before value can overflow: 1000000 passes, 1000001 does not.
static bool read_number(const std::vector<uint8_t>& in, size_t* at, uint32_t* out) {
  if (!skip_space(in, at) || !std::isdigit(in[*at])) return false;
  uint64_t value = 0;
  while (*at < in.size() && std::isdigit(in[*at])) {
    value = value * 10 + (in[*at] - '0');
    if (value > 1000000) return false;
    ++*at;
  }
  *out = uint32_t(value);
  return true;
}

static bool parse_ppm(const std::vector<uint8_t>& in, std::vector<Rgba>* pixels, uint32_t* width,
                      uint32_t* height, std::string* error) {
  // Starts behind the two magic bytes.
  size_t at = 2;
  uint32_t maxval = 0;
  if (in.size() < 2 || in[0] != 'P' || in[1] != '6') return *error = "not a binary PPM (P6) file", false;
  if (!read_number(in, &at, width) || !read_number(in, &at, height) || !read_number(in, &at, &maxval))
    return *error = "bad PPM header", false;
  // The upper limit also bounds the sample size computed below: 16384 * 16384 * 3 is 805306368,
  // which fits a 32-bit size_t.
  if (*width == 0 || *height == 0 || *width > 16384 || *height > 16384)
    return *error = "picture size out of range (1 to 16384)", false;
  if (maxval == 0 || maxval > 255)
    return *error = "only 8-bit PPM files (maxval 1 to 255) are supported", false;
  ++at;  // the single white-space byte before the samples
  size_t need = size_t(*width) * *height * 3;
  // If the file ends right after maxval, at is now one past the size. Testing that first keeps the
  // unsigned subtraction from wrapping round. Extra bytes after the samples are accepted.
  if (at > in.size() || in.size() - at < need)
    return *error = "PPM file is shorter than its header says", false;
  pixels->resize(size_t(*width) * *height);
  // Stretches samples to 0..255, rounding down: with maxval 15, a 7 becomes 7 * 255 / 15 = 119 and
  // a 15 becomes 255.
  for (size_t i = 0; i < pixels->size(); ++i) {
    const uint8_t* p = &in[at + i * 3];
    (*pixels)[i] = Rgba{uint8_t(p[0] * 255u / maxval), uint8_t(p[1] * 255u / maxval),
                        uint8_t(p[2] * 255u / maxval), 255};
  }
  return true;
}

// Returns 2 for wrong arguments and 1 when a file cannot be read, parsed or written. When both
// format options are given, the last one counts.
int main(int argc, char** argv) {
  DxtFormat format = DxtFormat::DXT1;
  bool mipmaps = true;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--dxt1") {
      format = DxtFormat::DXT1;
    } else if (arg == "--dxt5") {
      format = DxtFormat::DXT5;
    } else if (arg == "--no-mipmaps") {
      // Options may stand before, between or after the file names; a lone "-" is taken as a file
      // name.
      mipmaps = false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "dds_convert: unknown option '%s'\n", arg.c_str());
      usage(stderr);
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) {
    usage(stderr);
    return 2;
  }
  std::ifstream input(files[0], std::ios::binary);
  if (!input) {
    std::fprintf(stderr, "dds_convert: cannot open '%s'\n", files[0].c_str());
    return 1;
  }
  // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
  // iterators read raw bytes and skip no white space.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  std::vector<Rgba> pixels;
  uint32_t width = 0, height = 0;
  std::string error;
  if (!parse_ppm(bytes, &pixels, &width, &height, &error)) {
    std::fprintf(stderr, "dds_convert: %s: %s\n", files[0].c_str(), error.c_str());
    return 1;
  }
  // Only a warning: the texture is still written. One short side is enough, so 4x64 warns and 5x5
  // does not.
  if (width <= 4 || height <= 4)
    std::fprintf(stderr,
                 "dds_convert: warning: stoat shows no picture for textures of 4 texels or less a side\n");
  if (!dds_write_file(files[1], dds_encode(format, pixels.data(), width, height, mipmaps))) {
    std::fprintf(stderr, "dds_convert: cannot write '%s'\n", files[1].c_str());
    return 1;
  }
  return 0;
}
