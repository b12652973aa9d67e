// Fixtures from fuzzer findings in the DDS header walk.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dds_writer.h"
#include "render/dds.h"

namespace {

// Found by fuzz_dds: at 0xFFFFFFFF pixels a side the byte size of level 0, 2^30 x 2^30
// blocks of 16 bytes, is 2^64 and wrapped to 0, so a level that no file can hold was
// listed for upload with a size of 0.
TEST(RegressDds, LevelSizeThatOverflowsIsNeverListed) {
  struct Case {
    uint32_t width, height;
    const char* fourcc;
  };
  const Case cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu, "DXT3"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, "DXT1"},
      {0xFFFFFFFDu, 0xFFFFFFFFu, "DXT5"},
      {0xFFFFFFFFu, 0x10u, "DXT5"},
  };
  for (const Case& c : cases) {
    DdsHeaderFields fields;
    fields.width = c.width;
    fields.height = c.height;
    fields.linear_size = 0x1000;
    fields.mip_count = 4;
    std::memcpy(fields.fourcc, c.fourcc, 4);
    std::vector<uint8_t> file = dds_header(fields);
    file.resize(file.size() + 0x2000, 0xAB);
    DdsImage image;
    ASSERT_EQ(DDS_Parse(file.data(), file.size(), &image), 1) << c.fourcc;
    EXPECT_EQ(image.level_count, 0u) << std::hex << c.width << " x " << c.height << " " << c.fourcc;
  }
}

// Found by the misuse test under ASan: fopen succeeds on a directory. This fails on the
// header read, before any GL call, so no context is needed.
TEST(RegressDds, LoaderRefusesADirectory) {
  const std::string path = std::filesystem::temp_directory_path().string();
  EXPECT_EQ(DDS_Load(path.c_str(), 0x2600, 0x2600), 0u);
}

}  // namespace
