// Fixtures from fuzz_stl findings in the path search.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "nav/nav.h"
#include "stl_writer.h"
#include "support/stoat_run.h"

namespace {

// Found by fuzz_stl: degenerate triangles that all share the positions (0, 0) and
// (0, tiny) are all linked to each other, at distances that tie over and over. Every
// tied route made another record, each expanded again: 80 such triangles kept one
// Path_Find busy for minutes and growing in memory (the search now makes a record only
// when it lowers a node's cost). With a NaN vertex among them the query goes to the
// plain list search, which must end as well.
TEST(RegressNav, TiedDegenerateFanEndsItsSearch) {
  for (bool with_nan : {false, true}) {
    std::vector<StlTriangle> triangles;
    const float tiny = 2.27795e-41f;  // a denormal: the centroids differ only slightly
    for (int k = 0; k < 80; ++k) {
      const float y = 1.5f * float(k % 7);
      triangles.push_back(StlTriangle{{{0, y, 0}, {0, 0, 0}, {0, tiny, 0}}});
    }
    if (with_nan) triangles.push_back(StlTriangle{{{NAN, NAN, 0}, {0, 0, 0}, {0, tiny, 0}}});
    // The goal: a triangle far away that shares no edge with the fan.
    triangles.push_back(StlTriangle{{{100, 100, 0}, {101, 100, 0}, {100, 101, 0}}});
    GameDir dir;
    dir.write("fan.stl", stl_encode(triangles));
    SceneMap_Reset();
    ASSERT_EQ(scene_map_load(dir.file("fan.stl").c_str()), 1);
    NavNode* nodes = scene_map.nav_graph.nodes;
    const int32_t last = scene_map.nav_graph.node_count - 1;
    EXPECT_EQ(nav_find_path(&nodes[0], &nodes[last]), nullptr) << "NaN vertex " << with_nan;
    Path* within = nav_find_path(&nodes[0], &nodes[40]);
    ASSERT_NE(within, nullptr) << "NaN vertex " << with_nan;
    EXPECT_EQ(within->tail->point, &nodes[40].centroid);
    path_destroy(within);
  }
  SceneMap_Reset();
}

// Found by the misuse test under ASan: fopen succeeds on a directory.
TEST(RegressNav, MapLoaderRefusesADirectory) {
  const std::string path = std::filesystem::temp_directory_path().string();
  SceneMap_Reset();
  EXPECT_EQ(scene_map_load(path.c_str()), 0);
  EXPECT_EQ(scene_map.triangle_count, 0);
}

}  // namespace
