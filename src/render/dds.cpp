// DDS loading: the header decides the format and levels, the blocks go to GL as they are.
#include "render/dds.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/file.h"
#include "io/load_error.h"

// The bytes are put together lowest first, so the result is the same on a host of either byte
// order and p needs no alignment: 00 01 00 00 reads as 256.
static uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Widening before the doubling keeps a linear size of 3000000000 from wrapping: it gives
// 6000000000. Twice is a roomy bound for a mipmap chain, since each level takes about a quarter of
// the bytes of the one before.
uint64_t DDS_Data_Size(uint32_t linear_size, uint32_t mip_count) {
  return mip_count > 1 ? uint64_t(linear_size) * 2 : uint64_t(linear_size);
}

int DDS_Parse(const uint8_t* bytes, size_t size, DdsImage* out) {
  // Cleared before the first check, so a refused file leaves level_count at 0 and no stale levels.
  std::memset(out, 0, sizeof *out);
  if (!bytes || size < 4 || std::memcmp(bytes, "DDS ", 4) != 0) {
    Load_Error_Set("not a DDS file");
    return 0;
  }
  // The reads below use fixed offsets, the last being the four bytes at 84, so this one check
  // covers them all.
  if (size < DDS_HEADER_BYTES) {
    Load_Error_Set("truncated: %zu bytes, shorter than the 128-byte DDS header", size);
    return 0;
  }
  out->height = read_u32(bytes + 12);
  out->width = read_u32(bytes + 16);
  out->linear_size = read_u32(bytes + 20);
  out->mip_count = read_u32(bytes + 28);
  const uint8_t* fourcc = bytes + 84;
  if (std::memcmp(fourcc, "DXT1", 4) == 0) {
    out->format = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    // Bytes per 4x4 block: a 256x256 level is 64 x 64 blocks, 32768 bytes here and 65536 with the
    // 16-byte formats.
    out->block_size = 8;
  } else if (std::memcmp(fourcc, "DXT3", 4) == 0) {
    out->format = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    out->block_size = 16;
  } else if (std::memcmp(fourcc, "DXT5", 4) == 0) {
    out->format = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    out->block_size = 16;
  } else {
    char name[20];
    bool printable = true;
    // A code with unprintable bytes is reported as a hex number instead, which keeps the message
    // readable.
    for (int i = 0; i < 4; ++i) printable = printable && fourcc[i] >= 0x20 && fourcc[i] < 0x7f;
    if (printable)
      std::snprintf(name, sizeof name, "%.4s", reinterpret_cast<const char*>(fourcc));
    else
      std::snprintf(name, sizeof name, "0x%08x", read_u32(fourcc));
    Load_Error_Set("DDS format %s is not read (only DXT1, DXT3 and DXT5)", name);
    return 0;
  }
  // Cannot wrap: size was checked above to be at least the header.
  uint64_t present = size - DDS_HEADER_BYTES;
  uint64_t announced = DDS_Data_Size(out->linear_size, out->mip_count);
  if (present > announced) present = announced;

  // 64-bit arithmetic throughout: the header's sizes are untrusted.
  uint64_t width = out->width, height = out->height, offset = 0;
  for (uint32_t level = 0; level < out->mip_count && level < DDS_MAX_LEVELS; ++level) {
    // Tested before the level is listed: 64x32 with enough mipmaps and data gives 64x32, 32x16 and
    // 16x8, then stops at 8x4.
    if (height <= 4 || width <= 4) break;
    // A level the file does not hold in full is not uploaded, nor anything after it.
    // Compared in blocks: the byte size of a level near 2^32 on a side overflows 64 bits.
    uint64_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
    // offset never passes present, because each listed level fitted in what was left, so the
    // subtraction cannot wrap.
    if (blocks > (present - offset) / out->block_size) break;
    uint64_t level_size = blocks * out->block_size;
    // GL takes sizes as signed ints; nothing this large is a texture.
    if (offset + level_size > uint64_t(INT32_MAX)) break;
    // The bound just checked makes the narrowing of offset and size lossless.
    out->levels[level] = DdsLevel{uint32_t(width), uint32_t(height), uint32_t(offset), uint32_t(level_size)};
    out->level_count = level + 1;
    offset += level_size;
    width >>= 1;
    height >>= 1;
  }
  // Success even when no level was listed; the caller has to look at level_count.
  return 1;
}

uint8_t* DDS_Read_File(const char* path, size_t* size) {
  *size = 0;
  if (!path) return nullptr;
  FILE* file = File_Open_Regular(path);
  if (!file) return nullptr;
  uint8_t header[DDS_HEADER_BYTES];
  const size_t head = std::fread(header, 1, sizeof header, file);
  if (head != sizeof header || std::memcmp(header, "DDS ", 4) != 0) {
    std::fclose(file);
    DdsImage unused;
    // Given head rather than the full header size, it looks at no byte that fread did not fill.
    DDS_Parse(header, head, &unused);  // for the reason only
    return nullptr;
  }
  // Stays -1 when the seek fails, which the next check refuses along with a file that shrank below
  // the header.
  long end = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) end = std::ftell(file);
  if (end < long(DDS_HEADER_BYTES) || std::fseek(file, DDS_HEADER_BYTES, SEEK_SET) != 0) {
    std::fclose(file);
    Load_Error_Set("cannot read it");
    return nullptr;
  }
  const uint64_t available = uint64_t(end) - DDS_HEADER_BYTES;
  if (available > DDS_MAX_DATA_BYTES) {
    std::fclose(file);
    Load_Error_Set("the file is %ld bytes, more than the %llu a texture file may have", end,
                   (unsigned long long)(DDS_HEADER_BYTES + DDS_MAX_DATA_BYTES));
    return nullptr;
  }
  // Never allocate more than the file can hold, whatever the header announces.
  uint64_t want = DDS_Data_Size(read_u32(header + 20), read_u32(header + 28));
  if (want > available) want = available;
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(DDS_HEADER_BYTES + want)));
  if (!bytes) {
    std::fclose(file);
    Load_Error_Set("out of memory");
    return nullptr;
  }
  std::memcpy(bytes, header, sizeof header);
  // A short read is no error here: *size counts what arrived, and DDS_Parse then lists just the
  // levels that fit in it.
  const size_t got = std::fread(bytes + DDS_HEADER_BYTES, 1, size_t(want), file);
  std::fclose(file);
  *size = DDS_HEADER_BYTES + got;
  return bytes;
}

void DDS_Note_No_Level(const DdsImage& image) {
  if (image.level_count > 0) return;
  // Comes before the size test because a count of 0 stops the level loop whatever the dimensions
  // are.
  if (image.mip_count == 0)
    Load_Error_Set(
        "the header's mipmap count is 0, so no level is uploaded and the texture draws "
        "black; write a mipmap count of at least 1");
  else if (image.width <= 4 || image.height <= 4)
    Load_Error_Set(
        "%ux%u pixels: levels of 4 pixels or less on a side are not uploaded, so the "
        "texture draws black; make it at least 8x8",
        image.width, image.height);
  else
    Load_Error_Set(
        "the file ends inside its first level, so no level is uploaded and the texture "
        "draws black");
}

unsigned DDS_Load(const char* path, int mag_filter, int min_filter) {
  size_t size = 0;
  uint8_t* bytes = DDS_Read_File(path, &size);
  if (!bytes) return 0;
  DdsImage image;
  if (!DDS_Parse(bytes, size, &image)) {
    std::free(bytes);
    return 0;
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (!texture) {
    std::free(bytes);
    Load_Error_Set("the GL gave no texture name (no current context?)");
    return 0;
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  const uint8_t* data = bytes + DDS_HEADER_BYTES;
  for (uint32_t i = 0; i < image.level_count; ++i) {
    const DdsLevel& level = image.levels[i];
    // GL copies the blocks during the call, so bytes can be freed right after the loop.
    glCompressedTexImage2D(GL_TEXTURE_2D, GLint(i), image.format, GLsizei(level.width), GLsizei(level.height),
                           0, GLsizei(level.size), data + level.offset);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  std::free(bytes);
  // Needs just the counts and dimensions in image, which holds offsets and no pointer into the
  // freed bytes.
  DDS_Note_No_Level(image);
  return texture;
}
