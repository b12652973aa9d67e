// Fixtures from loader findings: files that open but are not what a loader can read.
#include <gtest/gtest.h>

#include <filesystem>

#include "model/model.h"

namespace {

// Found by the misuse test under ASan: fopen succeeds on a directory, and the IQM loader
// took the size its stream reported (near 2^63) as the bytes to allocate. The other loaders
// have the same fixture beside their tests.
TEST(RegressLoaders, IqmLoaderRefusesADirectory) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string path = dir.string();
  ModelLoadRecord record{};
  EXPECT_EQ(iqm_load(&record, path.c_str()), -1);
  EXPECT_EQ(iqm_load(&record, "."), -1);
}

}  // namespace
