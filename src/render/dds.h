// DDS files holding DXT1, DXT3 or DXT5 blocks, uploaded as compressed GL textures.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t DDS_HEADER_BYTES = 128;  // magic and the 124-byte header
constexpr uint32_t DDS_MAX_LEVELS = 32;

struct DdsLevel {
  uint32_t width;
  uint32_t height;
  uint32_t offset;  // from the start of the level data (file offset 128)
  uint32_t size;
};

struct DdsImage {
  uint32_t width;
  uint32_t height;
  uint32_t linear_size;
  uint32_t mip_count;
  uint32_t format;      // GL compressed internal format
  uint32_t block_size;  // bytes per 4x4 block
  uint32_t level_count;
  DdsLevel levels[DDS_MAX_LEVELS];
};

// Bytes of level data a header announces: the linear size, twice it with mipmaps.
uint64_t DDS_Data_Size(uint32_t linear_size, uint32_t mip_count);

// Reads the header in bytes[0, 128) and lists the levels to upload, walking down from
// level 0 while the level number is below the mipmap count and both sides are above 4.
// Only levels that lie wholly inside the level data actually present (bytes[128, size),
// bounded by the announced size) are listed. Returns 1 for a DXT1/3/5 file, else 0.
// Pure: touches no GL and nothing outside bytes[0, size).
int DDS_Parse(const uint8_t* bytes, size_t size, DdsImage* out);
// For a parsed image that lists no level: why none is uploaded (the texture draws black),
// set as Load_Error_Reason(). Does nothing for an image with levels.
void DDS_Note_No_Level(const DdsImage& image);

// No level data past this many bytes is ever uploaded (the level offsets are 32-bit
// signed), so a larger file is refused before it is read.
constexpr uint64_t DDS_MAX_DATA_BYTES = INT32_MAX;

// Reads what DDS_Parse needs of the file at `path`: the header and at most the level data
// it announces (never more than the file holds, nor DDS_MAX_DATA_BYTES). Returns a
// malloc'd block of `*size` bytes, or null with the reason in Load_Error_Reason() for a
// file that is not a regular file, cannot be read, is shorter than a header or does not
// start like a DDS file, or is larger than the header and DDS_MAX_DATA_BYTES together.
uint8_t* DDS_Read_File(const char* path, size_t* size);

// Loads the file as a 2D texture with the given filters and GL_REPEAT wrapping. Returns
// the texture name, or 0 when no texture was made (nothing is printed). A texture made
// without any level leaves its reason in Load_Error_Reason() (DDS_Note_No_Level). Leaves
// no texture bound to GL_TEXTURE_2D.
unsigned DDS_Load(const char* path, int mag_filter, int min_filter);
