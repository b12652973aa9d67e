// DXT1/DXT3/DXT5 block encoders and DDS file writers for fixtures, benchmarks and the
// demo's textures. Pixels are RGBA8, rows top to bottom; the first row is stored first,
// so it lands at texture coordinate v = 0 once uploaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class DxtFormat { DXT1, DXT3, DXT5 };

struct Rgba {
  uint8_t r, g, b, a;
};

// Bytes per 4x4 block: 8 for DXT1, 16 for DXT3 and DXT5.
uint32_t dxt_block_bytes(DxtFormat format);
// Bytes of one level of the given size.
uint32_t dxt_level_bytes(DxtFormat format, uint32_t width, uint32_t height);
// The colour as the decoder gives it back after RGB565 quantisation.
Rgba dxt_quantize(Rgba colour);

// One block of a single colour. In DXT1 an alpha below 128 codes the transparent texel.
void dxt_block_solid(DxtFormat format, Rgba colour, uint8_t* out);
// One block of two colours: texel i (row-major in the block) takes `b` when bit i of
// `mask` is set, else `a`.
void dxt_block_two_colour(DxtFormat format, Rgba a, Rgba b, uint16_t mask, uint8_t* out);
// A real encoder for 16 texels (row-major): endpoints from the farthest pair of colours,
// each texel to its nearest palette entry; alpha explicit (DXT3) or interpolated (DXT5).
void dxt_encode_block(DxtFormat format, const Rgba* texels, uint8_t* out);
// Every block of an image, block rows top to bottom; edge blocks repeat the last texel.
std::vector<uint8_t> dxt_encode_image(DxtFormat format, const Rgba* pixels, uint32_t width, uint32_t height);

// The 128 bytes of magic and header. `fourcc` is any four characters so that tests can
// write unknown formats.
struct DdsHeaderFields {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t linear_size = 0;
  uint32_t mip_count = 1;
  char fourcc[4] = {'D', 'X', 'T', '1'};
};
std::vector<uint8_t> dds_header(const DdsHeaderFields& fields);
const char* dxt_fourcc(DxtFormat format);

// A whole file from RGBA pixels: level 0 and, with `mipmaps`, every smaller level down
// to 1x1 (2x2 box filter), with the linear size and mipmap count set to match.
std::vector<uint8_t> dds_encode(DxtFormat format, const Rgba* pixels, uint32_t width, uint32_t height,
                                bool mipmaps = true);
// A file whose every level is one colour.
std::vector<uint8_t> dds_solid(DxtFormat format, uint32_t width, uint32_t height, Rgba colour,
                               bool mipmaps = false);
// A checkerboard of `cell`-texel squares of colours a and b (a at the top-left).
std::vector<uint8_t> dds_checker(DxtFormat format, uint32_t width, uint32_t height, uint32_t cell, Rgba a,
                                 Rgba b, bool mipmaps = false);

// Halves an image with a 2x2 box filter (odd sides keep their last texel); 1x1 stays.
std::vector<Rgba> rgba_downsample(const std::vector<Rgba>& pixels, uint32_t width, uint32_t height,
                                  uint32_t* out_width, uint32_t* out_height);

bool dds_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
