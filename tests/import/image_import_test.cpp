// Images through stoat-import: PNG files written by stb_image_write, imported by the real
// tool, and their DDS read by stoat's own parser and decoded back with libsquish.
#include <GL/gl.h>
#include <GL/glext.h>
#include <squish.h>
#include <stb_image_write.h>

#include <cmath>

#include "import_fixture.h"
#include "render/dds.h"

using namespace import_test;

namespace {

struct Picture {
  int width, height;
  std::vector<uint8_t> rgba;
};

// A colour gradient; with `holes`, an alpha ramp and a fully transparent rectangle; with
// `alpha` instead, that alpha everywhere.
Picture gradient(int width, int height, bool holes, uint8_t alpha = 255) {
  Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.rgba[(size_t(y) * width + x) * 4];
      px[0] = uint8_t(255 * x / (width - 1));
      px[1] = uint8_t(255 * y / (height - 1));
      px[2] = uint8_t(255 - 255 * (x + y) / (width + height - 2));
      px[3] = alpha;
      if (holes) {
        px[3] = uint8_t(128 + 127 * y / (height - 1));
        if (x >= width / 4 && x < width / 2 && y >= height / 4 && y < height / 2) px[3] = 0;
      }
    }
  }
  return p;
}

double psnr(const Picture& a, const std::vector<uint8_t>& b, int first, int count) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    for (int c = first; c < first + count; ++c) {
      double d = double(a.rgba[i + size_t(c)]) - b[i + size_t(c)];
      sum += d * d;
      ++n;
    }
  }
  double mse = sum / double(n);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Imported {
  std::vector<uint8_t> bytes;
  DdsImage image{};
  bool parsed = false;
};

Imported import_png(const Scratch& dir, const Picture& picture, const std::string& options = "") {
  std::string png = dir.file("picture.png");
  EXPECT_NE(
      stbi_write_png(png.c_str(), picture.width, picture.height, 4, picture.rgba.data(), picture.width * 4),
      0);
  std::filesystem::remove(dir.file("picture.dds"));
  ToolRun run = run_import(options + " " + quote(png));
  EXPECT_EQ(run.status, 0) << run.err;
  Imported out;
  out.bytes = read_bytes(dir.file("picture.dds"));
  out.parsed = DDS_Parse(out.bytes.data(), out.bytes.size(), &out.image) == 1;
  return out;
}

TEST(ImageImport, AlphaGradientBecomesDxt5AndDecodesClose) {
  Scratch dir;
  Picture picture = gradient(64, 48, true);
  Imported dds = import_png(dir, picture);
  ASSERT_TRUE(dds.parsed);
  EXPECT_EQ(dds.image.format, unsigned(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
  EXPECT_EQ(dds.image.width, 64u);
  EXPECT_EQ(dds.image.height, 48u);
  EXPECT_EQ(dds.image.linear_size, 16u * 12u * 16u);
  EXPECT_EQ(dds.image.mip_count, 7u);  // 64x48 down to 1x1
  // Every level is in the file, back to back, down to 1x1.
  uint64_t total = 0;
  for (uint32_t w = 64, h = 48, level = 0; level < 7;
       ++level, w = std::max(1u, w / 2), h = std::max(1u, h / 2))
    total += ((w + 3) / 4) * ((h + 3) / 4) * 16;
  EXPECT_EQ(dds.bytes.size(), DDS_HEADER_BYTES + total);

  // Decoded in file order: the picture's first row is the first row of blocks (v = 0).
  std::vector<uint8_t> decoded(picture.rgba.size());
  squish::DecompressImage(decoded.data(), 64, 48, dds.bytes.data() + DDS_HEADER_BYTES, squish::kDxt5);
  EXPECT_GE(psnr(picture, decoded, 0, 3), 35.0);
  EXPECT_GE(psnr(picture, decoded, 3, 1), 35.0);
  EXPECT_EQ(decoded[(size_t(20) * 64 + 20) * 4 + 3], 0);  // inside the transparent rectangle
}

// No texel is transparent, yet none is opaque: DXT1 would draw it solid.
TEST(ImageImport, EverywhereSemiTransparentPictureBecomesDxt5) {
  Scratch dir;
  Picture picture = gradient(32, 32, false, 128);
  Imported dds = import_png(dir, picture);
  ASSERT_TRUE(dds.parsed);
  EXPECT_EQ(dds.image.format, unsigned(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
  std::vector<uint8_t> decoded(picture.rgba.size());
  squish::DecompressImage(decoded.data(), 32, 32, dds.bytes.data() + DDS_HEADER_BYTES, squish::kDxt5);
  EXPECT_GE(psnr(picture, decoded, 3, 1), 45.0);
}

TEST(ImageImport, OpaquePictureBecomesDxt1AndOptionsForceTheRest) {
  Scratch dir;
  Picture opaque = gradient(64, 64, false);
  Imported dds = import_png(dir, opaque);
  ASSERT_TRUE(dds.parsed);
  EXPECT_EQ(dds.image.format, unsigned(GL_COMPRESSED_RGB_S3TC_DXT1_EXT));
  EXPECT_EQ(dds.image.mip_count, 7u);
  std::vector<uint8_t> decoded(opaque.rgba.size());
  squish::DecompressImage(decoded.data(), 64, 64, dds.bytes.data() + DDS_HEADER_BYTES, squish::kDxt1);
  EXPECT_GE(psnr(opaque, decoded, 0, 3), 35.0);

  dds = import_png(dir, opaque, "--dxt5 --no-mipmaps");
  ASSERT_TRUE(dds.parsed);
  EXPECT_EQ(dds.image.format, unsigned(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
  EXPECT_EQ(dds.image.mip_count, 1u);
  EXPECT_EQ(dds.bytes.size(), DDS_HEADER_BYTES + 16u * 16u * 16u);

  dds = import_png(dir, gradient(32, 32, true), "--dxt3");
  ASSERT_TRUE(dds.parsed);
  EXPECT_EQ(dds.image.format, unsigned(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT));

  // A non-power-of-two picture keeps its size.
  dds = import_png(dir, gradient(24, 10, true), "--dxt1");
  ASSERT_TRUE(dds.parsed);
  EXPECT_EQ(dds.image.format, unsigned(GL_COMPRESSED_RGB_S3TC_DXT1_EXT));
  EXPECT_EQ(dds.image.width, 24u);
  EXPECT_EQ(dds.image.height, 10u);
  dds = import_png(dir, gradient(24, 10, true), "--pot");
  ASSERT_TRUE(dds.parsed);
  EXPECT_EQ(dds.image.width, 32u);  // 24 is as near 16 as 32: ties go up
  EXPECT_EQ(dds.image.height, 8u);
}

}  // namespace
