// A private folder for a benchmark's files, under the temporary directory, removed with
// everything in it when it goes.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

struct BenchFolder {
  std::filesystem::path path;  // empty when the folder could not be made

  explicit BenchFolder(const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~BenchFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  std::string file(const char* name) const { return (path / name).string(); }
};
