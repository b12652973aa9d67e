// DDS files: the header and level walk, refusals, and the levels uploaded to GL.
#include "render/dds.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <vector>

#include "render_fixture.h"

namespace {

// Header plus `data_bytes` of level data: the bytes a file of that length holds.
std::vector<uint8_t> dds_bytes(const char* fourcc, uint32_t width, uint32_t height, uint32_t linear_size,
                               uint32_t mip_count, size_t data_bytes) {
  DdsHeaderFields fields;
  fields.width = width;
  fields.height = height;
  fields.linear_size = linear_size;
  fields.mip_count = mip_count;
  std::memcpy(fields.fourcc, fourcc, 4);
  std::vector<uint8_t> bytes = dds_header(fields);
  // The bytes are only filler: the parse tests look at sizes and offsets and never decode a block.
  for (size_t i = 0; i < data_bytes; ++i) bytes.push_back(uint8_t(i * 7));
  return bytes;
}

// Also checks that the levels lie back to back, with offsets counted from the end of the header.
std::vector<uint32_t> level_sizes(const DdsImage& image) {
  std::vector<uint32_t> sizes;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < image.level_count; ++i) {
    EXPECT_EQ(image.levels[i].offset, offset) << "level " << i;
    offset += image.levels[i].size;
    sizes.push_back(image.levels[i].size);
  }
  return sizes;
}

}  // namespace

// A level takes its width and height in 4x4 blocks, rounded up, times 8 bytes for DXT1 or 16 for
// DXT3 and DXT5. 256x128 in DXT1 is 64 x 32 x 8 = 16384. The walk ends at the mip count, at a
// level with a side of 4 or less, or at one that does not fit the data.
TEST(DdsParse, LevelWalk) {
  struct Case {
    const char* name;
    const char* fourcc;
    // `linear` is the size announced in the header, while `data` is how many bytes really follow
    // it. With several mips the levels together may exceed `linear`: the 64x64 case lists 2048 +
    // 512 against an announced 2048.
    uint32_t width, height, linear, mips;
    size_t data;
    std::vector<uint32_t> sizes;
  } cases[] = {
      {"256x128 with 9 mips stops at 8x4", "DXT1", 256, 128, 16384, 9, 32768, {16384, 4096, 1024, 256, 64}},
      {"mip count 1 reads one level", "DXT1", 256, 128, 16384, 1, 16384, {16384}},
      {"mip count 0 uploads nothing", "DXT1", 256, 128, 16384, 0, 16384, {}},
      {"mip count bounds the walk", "DXT1", 64, 64, 2048, 2, 4096, {2048, 512}},
      {"short file keeps the levels it holds",
       "DXT1",
       256,
       128,
       16384,
       9,
       16384 + 4096 + 1023,
       {16384, 4096}},
      {"level 0 past a file's end", "DXT5", 64, 64, 4096, 1, 4095, {}},
      {"level 0 four wide", "DXT1", 4, 64, 256, 1, 256, {}},
      {"level 0 four high", "DXT3", 64, 4, 256, 1, 256, {}},
      {"DXT3 blocks are 16 bytes", "DXT3", 16, 8, 128, 2, 256, {128}},
      {"odd sides round up to whole blocks", "DXT5", 10, 6, 96, 1, 96, {96}},
      // Trailing bytes past the announced size are not level data.
      {"announced size bounds the data", "DXT1", 64, 64, 2048, 1, 8192, {2048}},
      {"linear size 0 announces no data", "DXT1", 64, 64, 0, 3, 4096, {}},
      {"huge sides need more than any file", "DXT1", 0x80000000u, 0x80000000u, 0xFFFFFFFFu, 9, 64, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = dds_bytes(c.fourcc, c.width, c.height, c.linear, c.mips, c.data);
    DdsImage image;
    // Parsing succeeds even when no level is listed; only a bad header is refused.
    ASSERT_EQ(DDS_Parse(bytes.data(), bytes.size(), &image), 1);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(level_sizes(image), c.sizes);
    for (uint32_t i = 0; i < image.level_count; ++i) {
      // A plain shift is enough because listed levels have sides above 4, so none reaches zero.
      EXPECT_EQ(image.levels[i].width, c.width >> i);
      EXPECT_EQ(image.levels[i].height, c.height >> i);
      // Added in 64 bits so that a huge offset or size cannot wrap round and pass.
      EXPECT_LE(uint64_t(image.levels[i].offset) + image.levels[i].size, bytes.size() - DDS_HEADER_BYTES);
    }
  }
}

TEST(DdsParse, FormatsAndRejections) {
  DdsImage image;
  // 8x8 is four blocks: 32 bytes in DXT1 and 64 in the other two formats.
  std::vector<uint8_t> dxt1 = dds_bytes("DXT1", 8, 8, 32, 1, 32);
  ASSERT_EQ(DDS_Parse(dxt1.data(), dxt1.size(), &image), 1);
  EXPECT_EQ(image.format, unsigned(GL_COMPRESSED_RGB_S3TC_DXT1_EXT));
  std::vector<uint8_t> dxt3 = dds_bytes("DXT3", 8, 8, 64, 1, 64);
  ASSERT_EQ(DDS_Parse(dxt3.data(), dxt3.size(), &image), 1);
  EXPECT_EQ(image.format, unsigned(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT));
  std::vector<uint8_t> dxt5 = dds_bytes("DXT5", 8, 8, 64, 1, 64);
  ASSERT_EQ(DDS_Parse(dxt5.data(), dxt5.size(), &image), 1);
  EXPECT_EQ(image.format, unsigned(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));

  // DXT2 is a real format code, but not one of the three accepted.
  std::vector<uint8_t> unknown = dds_bytes("DXT2", 8, 8, 64, 1, 64);
  EXPECT_EQ(DDS_Parse(unknown.data(), unknown.size(), &image), 0);
  std::vector<uint8_t> bad_magic = dxt1;
  // The magic ends in a space, so this shows that its fourth byte is compared as well.
  bad_magic[3] = 'X';
  EXPECT_EQ(DDS_Parse(bad_magic.data(), bad_magic.size(), &image), 0);
  // One byte short of a full header is refused, even though the vector itself holds more.
  EXPECT_EQ(DDS_Parse(dxt1.data(), DDS_HEADER_BYTES - 1, &image), 0);
  EXPECT_EQ(DDS_Parse(nullptr, 0, &image), 0);
}

using DdsLoad = RenderGL;

TEST_F(DdsLoad, FailuresGiveNoTexture) {
  std::vector<uint8_t> good = dds_solid(DxtFormat::DXT1, 8, 8, {255, 0, 0, 255});
  std::vector<uint8_t> bad_magic = good;
  bad_magic[0] = 'd';
  std::vector<uint8_t> unknown = good;
  // The format code sits at byte 84 of the file, counting the four magic bytes.
  std::memcpy(&unknown[84], "ATI2", 4);
  // 100 bytes still include the format code, so the refusal has to come from the length.
  std::vector<uint8_t> short_header(good.begin(), good.begin() + 100);
  EXPECT_EQ(DDS_Load((dir.path / "missing.dds").c_str(), GL_NEAREST, GL_NEAREST), 0u);
  EXPECT_EQ(DDS_Load(nullptr, GL_NEAREST, GL_NEAREST), 0u);
  EXPECT_EQ(load_texture(bad_magic), 0u);
  EXPECT_EQ(load_texture(unknown), 0u);
  EXPECT_EQ(load_texture(short_header), 0u);
  EXPECT_EQ(load_texture({}), 0u);
}

// What GL holds for each level after the load: width and compressed size.
static std::vector<std::pair<int, int>> uploaded_levels(unsigned texture) {
  std::vector<std::pair<int, int>> levels;
  glBindTexture(GL_TEXTURE_2D, texture);
  // Twelve is more than the nine levels of the largest chain used here.
  for (int level = 0; level < 12; ++level) {
    GLint width = 0, size = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    // GL reports width 0 for a level that was never defined, so the list ends at the first gap.
    if (width == 0) break;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
    levels.push_back({width, size});
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  return levels;
}

TEST_F(DdsLoad, UploadsTheLevelsTheFileHolds) {
  using Levels = std::vector<std::pair<int, int>>;
  // A real 256x128 chain (9 levels, down to 1x1): only levels above 4x4 are uploaded.
  std::vector<uint8_t> chain = dds_solid(DxtFormat::DXT1, 256, 128, {0, 255, 0, 255}, true);
  unsigned full = load_texture(chain, "chain.dds");
  ASSERT_NE(full, 0u);
  EXPECT_EQ(uploaded_levels(full), (Levels{{256, 16384}, {128, 4096}, {64, 1024}, {32, 256}, {16, 64}}));
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, 0);
  GLint filter = 0, wrap = 0;
  glBindTexture(GL_TEXTURE_2D, full);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
  glBindTexture(GL_TEXTURE_2D, 0);
  // GL starts a texture with a mipmapped minifying filter, so GL_NEAREST shows that the parameter
  // was set. It also lets a texture with an incomplete mip chain be sampled.
  EXPECT_EQ(filter, GL_NEAREST);
  EXPECT_EQ(wrap, GL_REPEAT);

  // Cut inside level 2: levels 0 and 1 stay, nothing is read from past the end.
  std::vector<uint8_t> cut(chain.begin(), chain.begin() + DDS_HEADER_BYTES + 16384 + 4096 + 500);
  // Level 2 needs 1024 bytes and only 500 are left, so it is dropped whole.
  unsigned partial = load_texture(cut, "cut.dds");
  ASSERT_NE(partial, 0u);
  EXPECT_EQ(uploaded_levels(partial), (Levels{{256, 16384}, {128, 4096}}));

  // A header announcing 8 GiB over a tiny file: a name, no image, no huge allocation.
  std::vector<uint8_t> liar = dds_bytes("DXT5", 0x10000, 0x10000, 0xFFFFFFFFu, 9, 256);
  // Level 0 alone needs 16384 x 16384 blocks of 16 bytes, 4 GiB, against 256 bytes of data. The
  // header is valid, so a texture name is still made.
  unsigned empty = load_texture(liar, "liar.dds");
  EXPECT_NE(empty, 0u);
  EXPECT_TRUE(uploaded_levels(empty).empty());
  for (unsigned t : {full, partial, empty}) glDeleteTextures(1, &t);
}

namespace {
const Rgba RED{255, 0, 0, 255}, GREEN{0, 255, 0, 255}, BLUE{0, 0, 255, 255}, WHITE{255, 255, 255, 255};
// Grey differs from all four test colours and from black, so an untouched pixel cannot pass for a
// drawn one.
const Pixel BACKGROUND{40, 40, 40, 255};
}  // namespace

// A full-screen quad through the identity matrix maps window pixel (x, y) to texture
// coordinate (x / 640, y / 480), and texture row 0 (the file's first) to v = 0.
class DdsDraw : public RenderGL {
 protected:
  // The order matters: the tables need room first, and the instance needs its model before the
  // fill reads it. A failed ASSERT leaves only this helper, not the calling test.
  void fill_screen_with(unsigned texture) {
    ASSERT_EQ(VramInstances_Resize(1), 1u);
    ASSERT_EQ(VramBuffers_Resize(1), 1u);
    HandModel* quad = keep(quad_model(-1, -1, 1, 1));
    VramInstance_Init(VramInstance_At(0), &quad->model);
    // First and last are the same instance, so the buffer holds just this quad.
    ASSERT_EQ(VramBuffer_Fill(VramBuffer_At(0), VramInstance_At(0), VramInstance_At(0), VRAM_BUFFER_STATIC),
              1);
    VramBuffer_Set_Texture(VramBuffer_At(0), texture);
  }
};

TEST_F(DdsDraw, EachFormatShowsItsColours) {
  // Four 8x8 quadrants: red, green on the first rows; blue, white below.
  std::vector<Rgba> pixels(16 * 16);
  // Each quadrant is made of whole 4x4 blocks, so a block has one colour and compression loses
  // nothing.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) pixels[y * 16 + x] = y < 8 ? (x < 8 ? RED : GREEN) : (x < 8 ? BLUE : WHITE);
  for (DxtFormat format : {DxtFormat::DXT1, DxtFormat::DXT3, DxtFormat::DXT5}) {
    SCOPED_TRACE(dxt_fourcc(format));
    // Each round starts from a reset, so nothing drawn for the previous format can satisfy the
    // checks.
    Render_Reset();
    unsigned texture = load_texture(dds_encode(format, pixels.data(), 16, 16, true));
    ASSERT_NE(texture, 0u);
    fill_screen_with(texture);
    draw_frame(BACKGROUND);
    // Pixel (160, 120) is texture coordinate (0.25, 0.25), near texel (4, 4) in the middle of the
    // red quadrant. The four points together also catch an image that is flipped or mirrored.
    EXPECT_EQ(pixel(160, 120), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel(480, 120), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pixel(160, 360), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixel(480, 360), (Pixel{255, 255, 255, 255}));
  }
}

TEST_F(DdsDraw, ZeroAlphaTexelsLeaveTheBackground) {
  // Left half alpha 0, right half opaque; blending keeps the background on the left.
  std::vector<Rgba> pixels(16 * 16);
  // The split at x = 8 falls on a block edge, so no block mixes transparent and opaque texels.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) pixels[y * 16 + x] = x < 8 ? Rgba{255, 0, 0, 0} : GREEN;
  for (DxtFormat format : {DxtFormat::DXT3, DxtFormat::DXT5}) {
    SCOPED_TRACE(dxt_fourcc(format));
    Render_Reset();
    fill_screen_with(load_texture(dds_encode(format, pixels.data(), 16, 16, false)));
    draw_frame(BACKGROUND);
    // 100 / 640 * 16 is 2.5, a transparent column; 540 gives 13.5, an opaque one.
    EXPECT_EQ(pixel(100, 240), BACKGROUND);
    EXPECT_EQ(pixel(540, 240), (Pixel{0, 255, 0, 255}));
  }
  // DXT1 goes up as RGB: its transparent texels come out opaque black.
  Render_Reset();
  fill_screen_with(load_texture(dds_encode(DxtFormat::DXT1, pixels.data(), 16, 16, false)));
  draw_frame(BACKGROUND);
  // Black rather than the background shows that the quad was drawn here with alpha 1, since an RGB
  // format has no alpha to blend with.
  EXPECT_EQ(pixel(100, 240), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(540, 240), (Pixel{0, 255, 0, 255}));
}
