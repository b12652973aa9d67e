// DDS header and level walk: the levels listed for upload lie wholly inside the level
// data the file holds and the header announces, and follow each other tightly packed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_file.h"
#include "render/dds.h"

namespace {
volatile uint8_t sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file side of the loader too: header read, size bounds, the one data read. There
  // is no GL context here, so the GL calls after the parse do nothing and no texture
  // comes back.
  {
    FuzzFile file(data, size);
    FUZZ_CHECK(DDS_Load(file.path, 0x2600, 0x2600) == 0);
  }
  // A private copy of exactly `size` bytes: ASan then catches any read past the file.
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(bytes, data, size);
  DdsImage image;
  int ok = DDS_Parse(bytes, size, &image);
  if (!ok) {
    FUZZ_CHECK(image.level_count == 0);
    std::free(bytes);
    return 0;
  }
  FUZZ_CHECK(size >= DDS_HEADER_BYTES);
  FUZZ_CHECK(image.block_size == 8 || image.block_size == 16);
  FUZZ_CHECK(image.level_count <= DDS_MAX_LEVELS);
  FUZZ_CHECK(image.level_count <= image.mip_count);
  const uint64_t announced = DDS_Data_Size(image.linear_size, image.mip_count);
  const uint64_t present = size - DDS_HEADER_BYTES;
  uint64_t offset = 0;
  uint64_t width = image.width, height = image.height;
  for (uint32_t i = 0; i < image.level_count; ++i) {
    const DdsLevel& level = image.levels[i];
    FUZZ_CHECK(level.width == width && level.height == height);
    FUZZ_CHECK(level.width > 4 && level.height > 4);
    FUZZ_CHECK(level.offset == offset);
    FUZZ_CHECK((unsigned __int128)level.size ==
               (unsigned __int128)((width + 3) / 4) * ((height + 3) / 4) * image.block_size);
    FUZZ_CHECK(level.size > 0);
    FUZZ_CHECK(uint64_t(level.offset) + level.size <= present);
    FUZZ_CHECK(uint64_t(level.offset) + level.size <= announced);
    // What glCompressedTexImage2D would read.
    const uint8_t* level_data = bytes + DDS_HEADER_BYTES + level.offset;
    uint8_t x = 0;
    for (uint32_t b = 0; b < level.size; b += 61) x ^= level_data[b];
    x ^= level_data[level.size - 1];
    sink = x;
    offset += level.size;
    width >>= 1;
    height >>= 1;
  }
  std::free(bytes);
  return 0;
}
