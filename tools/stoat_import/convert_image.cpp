// Images through stb_image into DXT1/DXT3/DXT5 DDS textures compressed by libsquish's
// cluster fit, with the full mipmap chain. The picture's first row is stored first, so
// it lands at v = 0, where stoat's texture coordinates start.
#include <squish.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dds_writer.h"
#include "stoat_import.h"

namespace {

constexpr int MAX_SIDE = 16384;

bool read_whole(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return *error = "cannot open the file", false;
  struct stat info;
  if (fstat(fileno(in), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > INT32_MAX) {
    std::fclose(in);
    return *error = "not an image stb_image reads", false;
  }
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return *error = "cannot read the file", false;
  return true;
}

bool starts(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// The fewest bytes in which the file's format can hold a picture of w x h, at its best
// compression of the plainest picture, with room to spare. stb_image decodes a stream that
// ends early as if the rest were zeros, so without this a small file claiming a huge size
// becomes a huge texture of garbage.
uint64_t least_bytes(const std::vector<uint8_t>& bytes, uint64_t w, uint64_t h) {
  const uint64_t pixels = w * h;
  if (starts(bytes, {0xff, 0xd8})) return (w + 7) / 8 * ((h + 7) / 8) / 8;    // a bit per 8x8 block
  if (starts(bytes, {0x89, 'P', 'N', 'G'})) return h * ((w + 7) / 8) / 1032;  // deflate's best ratio
  if (starts(bytes, {'G', 'I', 'F', '8'})) return pixels / 16384;             // LZW: 4096-pixel codes
  if (starts(bytes, {'B', 'M'})) return pixels / 8;                           // uncompressed only
  if (starts(bytes, {'8', 'B', 'P', 'S'})) return pixels / 64;                // PackBits runs
  if (starts(bytes, {'#', '?'})) return pixels / 64;                          // Radiance runs
  if (starts(bytes, {'P', '5'}) || starts(bytes, {'P', '6'})) return pixels;  // a byte a sample
  if (starts(bytes, {0x53, 0x80, 0xf6, 0x34})) return pixels / 16384;         // Softimage runs
  if (bytes.size() > 2 && (bytes[2] == 1 || bytes[2] == 2 || bytes[2] == 3)) return pixels;  // TGA
  if (bytes.size() > 2 && bytes[2] >= 9 && bytes[2] <= 11) return pixels / 64;               // RLE TGA
  return 0;
}

}  // namespace

uint64_t image_declared_pixels(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  if (!stbi_info(path.c_str(), &width, &height, &channels) || width <= 0 || height <= 0) return 0;
  return uint64_t(std::min(width, MAX_SIDE)) * uint64_t(std::min(height, MAX_SIDE));
}

bool convert_image(const std::string& path, const ImportOptions& options, std::vector<uint8_t>* out,
                   ImportReport* report) {
  std::vector<uint8_t> bytes;
  if (!read_whole(path, &bytes, &report->error)) return false;
  if (bytes.empty() || bytes.size() > size_t(INT32_MAX))
    return report->error = "not an image stb_image reads", false;
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels))
    return report->error = std::string("cannot read the image: ") + stbi_failure_reason(), false;
  if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE)
    return report->error = "image size " + std::to_string(width) + "x" + std::to_string(height) +
                           " out of range (1 to 16384 a side)",
           false;
  if (bytes.size() < least_bytes(bytes, uint64_t(width), uint64_t(height)))
    return report->error = "the image data is too short for its size " + std::to_string(width) + "x" +
                           std::to_string(height) + ": it is cut or corrupt",
           false;
  uint8_t* decoded = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
  if (!decoded) return report->error = std::string("cannot read the image: ") + stbi_failure_reason(), false;
  std::vector<Rgba> pixels(size_t(width) * size_t(height));
  std::memcpy(pixels.data(), decoded, pixels.size() * 4);
  stbi_image_free(decoded);

  if (options.pot) {
    auto nearest = [](int side) {
      int pot = 1;
      while (pot < side) pot *= 2;
      return pot - side > side - pot / 2 ? pot / 2 : pot;  // ties go up
    };
    int w = nearest(width), h = nearest(height);
    if (w != width || h != height) {
      std::vector<Rgba> resized(size_t(w) * size_t(h));
      if (!stbir_resize_uint8(reinterpret_cast<const unsigned char*>(pixels.data()), width, height, 0,
                              reinterpret_cast<unsigned char*>(resized.data()), w, h, 0, 4))
        return report->error = "cannot resize the image", false;
      pixels.swap(resized);
      width = w, height = h;
    }
  }

  image_to_dds(std::move(pixels), uint32_t(width), uint32_t(height), options, out, report);
  return true;
}

void image_to_dds(std::vector<Rgba> pixels, uint32_t width, uint32_t height, const ImportOptions& options,
                  std::vector<uint8_t>* out, ImportReport* report, uint32_t max_levels) {
  bool opaque = true;
  for (const Rgba& p : pixels) opaque = opaque && p.a == 255;
  DxtFormat format = opaque ? DxtFormat::DXT1 : DxtFormat::DXT5;
  if (options.dxt == 1) format = DxtFormat::DXT1;
  if (options.dxt == 3) format = DxtFormat::DXT3;
  if (options.dxt == 5) format = DxtFormat::DXT5;
  if (format == DxtFormat::DXT1 && !opaque) report->warn("alpha dropped (--dxt1): stoat draws DXT1 opaque");
  if (width <= 4 || height <= 4)
    report->warn("stoat shows no picture for textures of 4 texels or less a side");
  const int flags = (format == DxtFormat::DXT1   ? squish::kDxt1
                     : format == DxtFormat::DXT3 ? squish::kDxt3
                                                 : squish::kDxt5) |
                    squish::kColourClusterFit;

  std::vector<uint8_t> data;
  uint32_t w = width, h = height, levels = 0;
  for (;;) {
    size_t at = data.size();
    data.resize(at + dxt_level_bytes(format, w, h));
    squish::CompressImage(reinterpret_cast<const squish::u8*>(pixels.data()), int(w), int(h),
                          data.data() + at, flags);
    ++levels;
    if (!options.mipmaps || (w == 1 && h == 1) || levels == max_levels) break;
    uint32_t nw, nh;
    pixels = rgba_downsample(pixels, w, h, &nw, &nh);
    w = nw, h = nh;
  }
  DdsHeaderFields fields;
  fields.width = width;
  fields.height = height;
  fields.linear_size = dxt_level_bytes(format, fields.width, fields.height);
  fields.mip_count = levels;
  std::memcpy(fields.fourcc, dxt_fourcc(format), 4);
  *out = dds_header(fields);
  // The mark of stoat-import in the header's reserved words (--force replaces marked files).
  std::memcpy(out->data() + 32, "stoat-import", 12);
  out->insert(out->end(), data.begin(), data.end());
}
