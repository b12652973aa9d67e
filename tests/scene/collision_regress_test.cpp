// Fixtures from fuzz_stl findings in the wall sweep.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nav/nav.h"
#include "scene/collision.h"
#include "stl_writer.h"
#include "support/collision_oracle.h"
#include "support/stoat_run.h"

namespace {

// Found by fuzz_stl: a box of negative size (a script may pass any size) turns the
// lengthening of an axis-aligned wall into a shortening, down to nothing, and the
// formula then reports contact anywhere along the wall's line. The wall grid, which
// bounds contacts by the box's extent, skipped such a far wall, so the sweep no longer
// agreed with testing every edge.
TEST(RegressCollision, NegativeBoxSweepsLikeEveryEdgeTest) {
  std::vector<StlTriangle> triangles;
  // Enough separate triangles far away for the wall grid to be used (3 edges each)...
  for (int k = 0; k < 12; ++k) {
    const float x = 20.0f + 2.0f * float(k);
    triangles.push_back(StlTriangle{{{x, 20, 0}, {x + 1, 20, 0}, {x, 21, 0}}});
  }
  // ...and the wall (4, 0) -> (3, 0), walkable below it, well to the side of the path.
  triangles.push_back(StlTriangle{{{4, 0, 0}, {3, 0, 0}, {3.5f, -1, 0}}});
  GameDir dir;
  dir.write("walls.stl", stl_encode(triangles));
  SceneMap_Reset();
  SceneCollision_Reset();
  ASSERT_EQ(scene_map_load(dir.file("walls.stl").c_str()), 1);
  ASSERT_GE(scene_map.wall_edge_count, 32);

  for (float half : {-0.5f, -0.25f, 0.5f}) {
    EntityBody body{};
    body.position = Vec2{0.53333336f, 0.33333334f};
    body.displacement = Vec2{-4.0f, 1.0f};
    body.half_size = Vec2{half, half};
    for (bool respond : {false, true}) {
      EntityBody indexed = body, plain = body;
      EXPECT_EQ(map_sweep_walls(&indexed, wall_edge_test, respond ? wall_slide : nullptr),
                oracle::sweep_walls(&plain, respond))
          << "half size " << half << " respond " << respond;
      EXPECT_EQ(std::memcmp(&indexed.displacement, &plain.displacement, sizeof(Vec2)), 0)
          << "half size " << half << " respond " << respond << ": (" << indexed.displacement.x << ", "
          << indexed.displacement.y << ") against (" << plain.displacement.x << ", " << plain.displacement.y
          << ")";
    }
  }
  SceneMap_Reset();
  SceneCollision_Reset();
}

}  // namespace
