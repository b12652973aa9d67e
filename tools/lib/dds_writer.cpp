/*
 * Compresses RGBA8 pixels into 4x4 DXT blocks and builds DDS files from them in memory. dds_encode
 * drives the work: it compresses a level, halves the pixels, repeats while mipmaps are wanted, and
 * only then makes the header, because the level count is known only at the end. Each block of an
 * image is gathered with its edge texels repeated and passed to dxt_encode_block, which puts the
 * alpha half before the colour half for DXT3 and DXT5. The solid and checker makers build plain
 * inputs for that same path. Nothing is kept between calls.
 */
#include "dds_writer.h"

#include <cstdio>
#include <cstring>
#include <utility>

// Shifting out the low byte first gives little-endian output whatever the host's byte order; bits
// above 16 are dropped.
static void put_u16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
static void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t dxt_block_bytes(DxtFormat format) { return format == DxtFormat::DXT1 ? 8 : 16; }

uint32_t dxt_level_bytes(DxtFormat format, uint32_t width, uint32_t height) {
  // Partial blocks count as whole ones: 5x3 in DXT1 is 2 * 1 blocks of 8 bytes, so 16.
  return ((width + 3) / 4) * ((height + 3) / 4) * dxt_block_bytes(format);
}

const char* dxt_fourcc(DxtFormat format) {
  switch (format) {
    case DxtFormat::DXT1:
      return "DXT1";
    case DxtFormat::DXT3:
      return "DXT3";
    case DxtFormat::DXT5:
      return "DXT5";
  }
  return "DXT1";
}

static uint16_t to_565(Rgba c) {
  // Adding 127 before dividing by 255 rounds to the nearest step: red 128 gives (3968 + 127) / 255
  // = 16.
  uint32_t r = (c.r * 31u + 127u) / 255u, g = (c.g * 63u + 127u) / 255u, b = (c.b * 31u + 127u) / 255u;
  return uint16_t(r << 11 | g << 5 | b);
}

static Rgba from_565(uint16_t v, uint8_t a) {
  uint32_t r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
  // The top bits are repeated in the low ones so that the full range is reached: 31 becomes 255, 0
  // stays 0 and 16 becomes 128 | 4 = 132.
  return Rgba{uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(b << 3 | b >> 2), a};
}

Rgba dxt_quantize(Rgba colour) { return from_565(to_565(colour), colour.a); }

// Alpha takes no part. The channels promote to int, so differences may be negative, and the
// largest sum, 3 * 255 * 255, fits easily.
static int distance2(Rgba a, Rgba b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// Colour part of a block from two 565 endpoints and 2-bit indices per texel.
static void colour_block(uint16_t c0, uint16_t c1, const uint8_t* indices, uint8_t* out) {
  put_u16(out, c0);
  put_u16(out + 2, c1);
  uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= uint32_t(indices[i] & 3) << (2 * i);
  put_u32(out + 4, bits);
}

// Palette of a colour block as the decoder forms it.
static void palette(uint16_t c0, uint16_t c1, bool four_colour, Rgba* out) {
  Rgba a = from_565(c0, 255), b = from_565(c1, 255);
  out[0] = a;
  out[1] = b;
  if (four_colour) {
    // The thirds round down: channels 255 and 0 give 170 here and 85 in the next entry.
    out[2] =
        Rgba{uint8_t((2 * a.r + b.r) / 3), uint8_t((2 * a.g + b.g) / 3), uint8_t((2 * a.b + b.b) / 3), 255};
    out[3] =
        Rgba{uint8_t((a.r + 2 * b.r) / 3), uint8_t((a.g + 2 * b.g) / 3), uint8_t((a.b + 2 * b.b) / 3), 255};
  } else {
    out[2] = Rgba{uint8_t((a.r + b.r) / 2), uint8_t((a.g + b.g) / 2), uint8_t((a.b + b.b) / 2), 255};
    out[3] = Rgba{0, 0, 0, 0};
  }
}

// Encodes the colours of 16 texels. In DXT1 a transparent texel takes index 3 of the
// three-colour mode; DXT3/5 always decode their colour block in the four-colour mode,
// so for them transparency is left to the alpha block.
static void encode_colours(const Rgba* texels, const bool* transparent, bool dxt1, uint8_t* out) {
  bool any_transparent = false;
  for (int i = 0; i < 16; ++i) any_transparent |= dxt1 && transparent[i];
  // Endpoints: the two opaque texels farthest apart.
  int best = -1, ia = -1, ib = -1;
  for (int i = 0; i < 16; ++i) {
    if (dxt1 && transparent[i]) continue;
    // Starting j at i pairs a lone opaque texel with itself at distance 0, which still beats -1.
    // So ia stays negative only when no texel is opaque.
    for (int j = i; j < 16; ++j) {
      if (dxt1 && transparent[j]) continue;
      int d = distance2(texels[i], texels[j]);
      if (d > best) best = d, ia = i, ib = j;
    }
  }
  uint8_t indices[16] = {};
  if (ia < 0) {  // every texel transparent
    for (uint8_t& index : indices) index = 3;
    // Equal endpoints select the three-colour mode in DXT1, where index 3 decodes as transparent.
    colour_block(0, 0, indices, out);
    return;
  }
  uint16_t c0 = to_565(texels[ia]), c1 = to_565(texels[ib]);
  bool four_colour = !any_transparent;
  // A DXT1 decoder reads the mode from the endpoint order: c0 > c1 means four colours, otherwise
  // three. The order is therefore set after quantising and before the palette is built, or the
  // indices would refer to other colours.
  if (four_colour) {
    if (c0 < c1) std::swap(c0, c1);
  } else if (c0 > c1) {
    std::swap(c0, c1);
  }
  Rgba pal[4];
  palette(c0, c1, four_colour, pal);
  // In three-colour mode entry 3 is the transparent one, so opaque texels must not be matched
  // against it.
  int choices = four_colour ? 4 : 3;
  for (int i = 0; i < 16; ++i) {
    if (dxt1 && transparent[i]) {
      indices[i] = 3;
      continue;
    }
    int pick = 0, pick_d = distance2(texels[i], pal[0]);
    // Equal endpoints: index 0 in either mode.
    for (int k = 1; k < choices && c0 != c1; ++k) {
      int d = distance2(texels[i], pal[k]);
      if (d < pick_d) pick = k, pick_d = d;
    }
    indices[i] = uint8_t(pick);
  }
  colour_block(c0, c1, indices, out);
}

static void encode_alpha_dxt3(const Rgba* texels, uint8_t* out) {
  uint64_t bits = 0;
  // Alpha is rounded to four bits, for example 128 to (1920 + 127) / 255 = 8. Texel 0 takes the
  // lowest bits of the 64.
  for (int i = 0; i < 16; ++i) bits |= uint64_t((texels[i].a * 15u + 127u) / 255u) << (4 * i);
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(bits >> (8 * i));
}

static void encode_alpha_dxt5(const Rgba* texels, uint8_t* out) {
  uint8_t lo = 255, hi = 0;
  for (int i = 0; i < 16; ++i) {
    if (texels[i].a < lo) lo = texels[i].a;
    if (texels[i].a > hi) hi = texels[i].a;
  }
  // Eight-value mode (a0 > a1): a0, a1 and six steps between them.
  uint8_t a0 = hi, a1 = lo;
  int values[8] = {a0, a1};
  // Step k lands at index k + 1, as the first two entries are the endpoints. With a0 = 255 and a1
  // = 0, index 2 is 1530 / 7 = 218 and index 7 is 36.
  for (int k = 1; k <= 6; ++k) values[k + 1] = ((7 - k) * a0 + k * a1) / 7;
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    int pick = 0, pick_d = 1 << 30;
    // Equal endpoints put the decoder in its other mode, but index 0 still reads a0 there, so it
    // is the only one tried.
    for (int k = 0; k < (a0 > a1 ? 8 : 1); ++k) {
      int d = texels[i].a - values[k];
      d = d < 0 ? -d : d;
      if (d < pick_d) pick = k, pick_d = d;
    }
    bits |= uint64_t(pick) << (3 * i);
  }
  out[0] = a0;
  out[1] = a1;
  for (int i = 0; i < 6; ++i) out[2 + i] = uint8_t(bits >> (8 * i));
}

void dxt_encode_block(DxtFormat format, const Rgba* texels, uint8_t* out) {
  bool transparent[16];
  // Only the DXT1 path acts on these flags: alpha 127 becomes transparent and 128 becomes opaque.
  for (int i = 0; i < 16; ++i) transparent[i] = texels[i].a < 128;
  switch (format) {
    case DxtFormat::DXT1:
      encode_colours(texels, transparent, true, out);
      break;
    case DxtFormat::DXT3:
      encode_alpha_dxt3(texels, out);
      encode_colours(texels, transparent, false, out + 8);
      break;
    case DxtFormat::DXT5:
      encode_alpha_dxt5(texels, out);
      encode_colours(texels, transparent, false, out + 8);
      break;
  }
}

void dxt_block_solid(DxtFormat format, Rgba colour, uint8_t* out) {
  Rgba texels[16];
  for (Rgba& t : texels) t = colour;
  dxt_encode_block(format, texels, out);
}

void dxt_block_two_colour(DxtFormat format, Rgba a, Rgba b, uint16_t mask, uint8_t* out) {
  Rgba texels[16];
  for (int i = 0; i < 16; ++i) texels[i] = (mask >> i & 1) ? b : a;
  dxt_encode_block(format, texels, out);
}

std::vector<uint8_t> dxt_encode_image(DxtFormat format, const Rgba* pixels, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out(dxt_level_bytes(format, width, height));
  uint8_t* at = out.data();
  // The two loops visit as many blocks as dxt_level_bytes counts, so the write position ends
  // exactly at the end of the buffer. A zero side gives an empty result.
  for (uint32_t by = 0; by < height; by += 4) {
    for (uint32_t bx = 0; bx < width; bx += 4) {
      Rgba texels[16];
      for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
          // Coordinates past the edge are clamped: at width 6 the second block reads columns 4, 5,
          // 5, 5.
          uint32_t px = bx + x < width ? bx + x : width - 1, py = by + y < height ? by + y : height - 1;
          texels[y * 4 + x] = pixels[size_t(py) * width + px];
        }
      }
      dxt_encode_block(format, texels, at);
      at += dxt_block_bytes(format);
    }
  }
  return out;
}

std::vector<uint8_t> dds_header(const DdsHeaderFields& fields) {
  std::vector<uint8_t> h(128, 0);
  std::memcpy(h.data(), "DDS ", 4);
  // The stored size leaves out the four magic bytes. The offsets used here count from the start of
  // the file and so include them; fields not set below stay zero.
  put_u32(&h[4], 124);
  // caps, height, width, pixel format, linear size, mipmap count
  put_u32(&h[8], 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000 | (fields.mip_count > 1 ? 0x20000 : 0));
  put_u32(&h[12], fields.height);
  put_u32(&h[16], fields.width);
  put_u32(&h[20], fields.linear_size);
  put_u32(&h[28], fields.mip_count);
  put_u32(&h[76], 32);   // pixel format size
  put_u32(&h[80], 0x4);  // four-character code present
  std::memcpy(&h[84], fields.fourcc, 4);
  put_u32(&h[108], 0x1000 | (fields.mip_count > 1 ? 0x400008 : 0));
  return h;
}

// Both sides must be at least 1, because clamping falls back on the last texel.
std::vector<Rgba> rgba_downsample(const std::vector<Rgba>& pixels, uint32_t width, uint32_t height,
                                  uint32_t* out_width, uint32_t* out_height) {
  // Sides round down but never below 1, so 5x3 becomes 2x1.
  uint32_t w = width > 1 ? width / 2 : 1, h = height > 1 ? height / 2 : 1;
  std::vector<Rgba> out(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t x0 = x * 2 < width ? x * 2 : width - 1, y0 = y * 2 < height ? y * 2 : height - 1;
      // On a side of 1 the second sample repeats the first, so the divisor can stay 4.
      uint32_t x1 = x0 + 1 < width ? x0 + 1 : x0, y1 = y0 + 1 < height ? y0 + 1 : y0;
      const Rgba* q[4] = {&pixels[size_t(y0) * width + x0], &pixels[size_t(y0) * width + x1],
                          &pixels[size_t(y1) * width + x0], &pixels[size_t(y1) * width + x1]};
      uint32_t s[4] = {};
      for (const Rgba* p : q) s[0] += p->r, s[1] += p->g, s[2] += p->b, s[3] += p->a;
      // Adding 2 rounds to nearest: 0, 0, 1, 1 sums to 2 and gives 1. Colour is averaged without
      // weighting by alpha.
      out[size_t(y) * w + x] = Rgba{uint8_t((s[0] + 2) / 4), uint8_t((s[1] + 2) / 4), uint8_t((s[2] + 2) / 4),
                                    uint8_t((s[3] + 2) / 4)};
    }
  }
  *out_width = w;
  *out_height = h;
  return out;
}

std::vector<uint8_t> dds_encode(DxtFormat format, const Rgba* pixels, uint32_t width, uint32_t height,
                                bool mipmaps) {
  std::vector<uint8_t> data;
  std::vector<Rgba> level(pixels, pixels + size_t(width) * height);
  uint32_t w = width, h = height, count = 0;
  for (;;) {
    std::vector<uint8_t> blocks = dxt_encode_image(format, level.data(), w, h);
    data.insert(data.end(), blocks.begin(), blocks.end());
    ++count;
    // The test follows the encoding, so the 1x1 level is included: 4x2 yields 4x2, 2x1 and 1x1, a
    // count of 3.
    if (!mipmaps || (w == 1 && h == 1)) break;
    // The old sizes go in by value and the new ones are stored only after the last texel is
    // computed, so w and h can serve as both.
    level = rgba_downsample(level, w, h, &w, &h);
  }
  DdsHeaderFields fields;
  fields.width = width;
  fields.height = height;
  // The linear size covers level 0 alone, not the whole mipmap chain.
  fields.linear_size = dxt_level_bytes(format, width, height);
  fields.mip_count = count;
  std::memcpy(fields.fourcc, dxt_fourcc(format), 4);
  std::vector<uint8_t> file = dds_header(fields);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

std::vector<uint8_t> dds_solid(DxtFormat format, uint32_t width, uint32_t height, Rgba colour, bool mipmaps) {
  std::vector<Rgba> pixels(size_t(width) * height, colour);
  return dds_encode(format, pixels.data(), width, height, mipmaps);
}

std::vector<uint8_t> dds_checker(DxtFormat format, uint32_t width, uint32_t height, uint32_t cell, Rgba a,
                                 Rgba b, bool mipmaps) {
  // A zero cell would divide by zero below.
  if (cell == 0) cell = 1;
  std::vector<Rgba> pixels(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) pixels[size_t(y) * width + x] = ((x / cell + y / cell) & 1) ? b : a;
  return dds_encode(format, pixels.data(), width, height, mipmaps);
}

bool dds_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that it runs even after a short write, and its own failure to flush
  // counts too. A partial file is then removed.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}
