// Shared fixture of the navigation tests: an empty map before and after each test, and
// STL floors written into a private folder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nav/nav.h"
#include "stl_writer.h"

// All three corners share one z, and their order is kept, which decides the order of the wall
// edges.
inline StlTriangle tri(float x0, float y0, float x1, float y1, float x2, float y2, float z = 0.0f) {
  return StlTriangle{{Vec3{x0, y0, z}, Vec3{x1, y1, z}, Vec3{x2, y2, z}}};
}

struct NavTest : ::testing::Test {
  std::filesystem::path dir;
  // Numbers the files f0.stl, f1.stl and so on, so a later floor never overwrites an earlier one
  // of the same test.
  int files = 0;

  void SetUp() override {
    SceneMap_Reset();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    // Parameterized names hold a slash, as in FailsAndKeepsThePreviousMap/EmptyFile, which would
    // otherwise nest a second folder.
    for (char& c : name)
      if (c == '/') c = '_';
    dir = std::filesystem::temp_directory_path() / ("stoat-nav-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    SceneMap_Reset();
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string write_bytes(const std::string& bytes) {
    std::string name = "f";  // appended, as GCC 12 warns (-Wrestrict) falsely on "f" + ...
    name.append(std::to_string(files++)).append(".stl");
    const std::string path = (dir / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a loader opens the path.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string write_floor(const std::vector<StlTriangle>& t) { return write_bytes(stl_encode(t)); }
  int load(const std::vector<StlTriangle>& t) { return scene_map_load(write_floor(t).c_str()); }
  // Indexes the current map without a range check; after another load the same number gives a
  // different node.
  NavNode* node(int i) { return scene_map.nav_graph.nodes + i; }
};
