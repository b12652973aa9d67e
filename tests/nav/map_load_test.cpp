// Loading STL floors: the wall edges a floor gives, the replacement of one map by the
// next, and malformed files that must fail without touching the current map.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nav/nav.h"
#include "nav_fixture.h"

namespace {

struct Edge {
  float ax, ay, bx, by;
};

std::vector<Edge> walls() {
  std::vector<Edge> out;
  for (int32_t i = 0; i < scene_map.wall_edge_count; ++i) {
    const WallEdge& e = scene_map.wall_edges[i];
    out.push_back(Edge{e.a.x, e.a.y, e.b.x, e.b.y});
  }
  return out;
}

void expect_walls(const std::vector<Edge>& want) {
  const std::vector<Edge> got = walls();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].ax, want[i].ax) << "edge " << i;
    EXPECT_EQ(got[i].ay, want[i].ay) << "edge " << i;
    EXPECT_EQ(got[i].bx, want[i].bx) << "edge " << i;
    EXPECT_EQ(got[i].by, want[i].by) << "edge " << i;
  }
}

using MapLoad = NavTest;

TEST_F(MapLoad, OneTriangleKeepsItsThreeEdgesInVertexOrder) {
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1)}), 1);
  EXPECT_EQ(scene_map.triangle_count, 1);
  EXPECT_EQ(scene_map.nav_graph.node_count, 1);
  expect_walls({{0, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 0}});
}

TEST_F(MapLoad, TrianglesAreKeptIn3DAsRead) {
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1, 2.5f), tri(5, 5, 6, 5, 5, 6, -1.0f)}), 1);
  ASSERT_EQ(scene_map.triangle_count, 2);
  const float want[18] = {0, 0, 2.5f, 1, 0, 2.5f, 0, 1, 2.5f, 5, 5, -1, 6, 5, -1, 5, 6, -1};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(scene_map.triangles[i], want[i]) << i;
}

TEST_F(MapLoad, UnitSquareDropsTheSharedDiagonal) {
  ASSERT_EQ(load({tri(0, 0, 1, 0, 1, 1), tri(0, 0, 1, 1, 0, 1)}), 1);
  expect_walls({{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}});
}

TEST_F(MapLoad, EdgesMetAnEvenNumberOfTimesCancelWhateverTheirDirection) {
  // Listed twice: every edge is met twice in the same direction.
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1), tri(0, 0, 1, 0, 0, 1)}), 1);
  EXPECT_EQ(scene_map.wall_edge_count, 0);
  EXPECT_EQ(scene_map.nav_graph.nodes[0].neighbour_count, 1);
  // Neighbours differing only in z share their edge; -0.0 is the same coordinate as 0.
  ASSERT_EQ(load({tri(0, 0, 1, 0, 1, 1, 0.0f), tri(-0.0f, -0.0f, 1, 1, 0, 1, 3.0f)}), 1);
  expect_walls({{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, -0.0f, -0.0f}});
  EXPECT_EQ(scene_map.nav_graph.nodes[0].neighbour_count, 1);
  // Met three times: the third meeting opens the edge again, at the end of the list.
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1), tri(1, 0, 0, 0, 0, -1), tri(0, 0, 1, 0, 0, 2)}), 1);
  expect_walls(
      {{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 0, -1}, {0, -1, 1, 0}, {0, 0, 1, 0}, {1, 0, 0, 2}, {0, 2, 0, 0}});
}

TEST_F(MapLoad, ZeroFacetsGiveAnEmptyMap) {
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1)}), 1);
  ASSERT_EQ(load({}), 1);
  EXPECT_EQ(scene_map.triangle_count, 0);
  EXPECT_EQ(scene_map.wall_edge_count, 0);
  EXPECT_EQ(scene_map.nav_graph.node_count, 0);
  const Vec2 p{0.2f, 0.2f};
  EXPECT_EQ(nav_find_node(&p), nullptr);
}

TEST_F(MapLoad, DataBeyondTheAnnouncedFacetsIsIgnored) {
  std::string bytes = stl_encode({tri(0, 0, 1, 0, 0, 1), tri(5, 5, 6, 5, 5, 6)}, 1);
  bytes.resize(bytes.size() - 20);  // and the unread second facet is cut short
  ASSERT_EQ(scene_map_load(write_bytes(bytes).c_str()), 1);
  EXPECT_EQ(scene_map.triangle_count, 1);
  EXPECT_EQ(scene_map.wall_edge_count, 3);
}

TEST_F(MapLoad, EverySuccessfulLoadRaisesTheGeneration) {
  const uint32_t g0 = scene_map.generation;
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1)}), 1);
  const uint32_t g1 = scene_map.generation;
  EXPECT_NE(g1, g0);
  EXPECT_EQ(scene_map_load((dir / "missing.stl").c_str()), 0);
  EXPECT_EQ(scene_map.generation, g1);
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1)}), 1);
  EXPECT_NE(scene_map.generation, g1);
}

TEST_F(MapLoad, PathsAndNodesOfAReplacedMapKeepWorking) {
  // A strip of three triangles; the path runs over all of them.
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1), tri(1, 0, 1, 1, 0, 1), tri(1, 0, 2, 0, 1, 1)}), 1);
  NavNode* start = node(0);
  NavNode* goal = node(2);
  const Vec2 goal_centroid = goal->centroid;
  Path* path = nav_find_path(start, goal);
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(load({tri(10, 10, 11, 10, 10, 11)}), 1);
  // The old path still points at the old graph's centroids.
  EXPECT_EQ(path->tail->point->x, goal_centroid.x);
  EXPECT_EQ(path->tail->point->y, goal_centroid.y);
  // And the old nodes still search: same path again.
  Path* again = nav_find_path(start, goal);
  ASSERT_NE(again, nullptr);
  int n = 0;
  for (PathPoint *a = path->head, *b = again->head; a || b; a = a->next, b = b->next, ++n) {
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->point, b->point);
  }
  EXPECT_EQ(n, 3);
  // Nodes of different maps are never linked.
  EXPECT_EQ(nav_find_path(start, node(0)), nullptr);
  path_destroy(path);
  path_destroy(again);
}

// A malformed or missing file fails, and the map loaded before stays whole: its
// triangles, walls, nodes and the paths found on it.
struct Malformed {
  const char* name;
  std::string (*bytes)();
};

std::string facets(int n, long long announced) {
  std::vector<StlTriangle> t;
  for (int i = 0; i < n; ++i) t.push_back(tri(20.0f + i, 0, 21.0f + i, 0, 20.0f + i, 1));
  return stl_encode(t, announced);
}

const Malformed MALFORMED[] = {
    {"EmptyFile", [] { return std::string(); }},
    {"HeaderOnly", [] { return std::string(80, 'h'); }},
    {"CountCutShort", [] { return facets(0, 0).substr(0, 82); }},
    {"CountWithoutFacets", [] { return facets(0, 1); }},
    {"FewerFacetsThanCounted", [] { return facets(2, 3); }},
    {"LastFacetCutShort", [] { return facets(2, 2).substr(0, 84 + 50 + 49); }},
    {"LastFacetWithoutAttributeBytes", [] { return facets(1, 1).substr(0, 84 + 48); }},
    {"HugeCount", [] { return facets(1, 0x7fffffff); }},
    {"NegativeCount", [] { return facets(1, 0xffffffffLL); }},
    {"MostNegativeCount", [] { return facets(1, 0x80000000LL); }},
    {"MoreThanTwoBlocksAnnounced", [] { return facets(5000, 9000); }},
};

struct MalformedStl : NavTest, ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedStl, FailsAndKeepsThePreviousMap) {
  ASSERT_EQ(load({tri(0, 0, 1, 0, 1, 1), tri(0, 0, 1, 1, 0, 1)}), 1);
  const SceneMap before = scene_map;
  Path* path = nav_find_path(node(0), node(1));
  ASSERT_NE(path, nullptr);

  EXPECT_EQ(scene_map_load(write_bytes(GetParam().bytes()).c_str()), 0);

  EXPECT_EQ(scene_map.triangle_count, before.triangle_count);
  EXPECT_EQ(scene_map.triangles, before.triangles);
  EXPECT_EQ(scene_map.wall_edge_count, 4);
  EXPECT_EQ(scene_map.wall_edges, before.wall_edges);
  EXPECT_EQ(scene_map.nav_graph.nodes, before.nav_graph.nodes);
  EXPECT_EQ(scene_map.nav_graph.node_count, 2);
  EXPECT_EQ(scene_map.generation, before.generation);
  const Vec2 p{0.9f, 0.1f};
  EXPECT_EQ(nav_find_node(&p), node(0));
  EXPECT_EQ(path->head->point, &node(0)->centroid);
  EXPECT_EQ(path->tail->point, &node(1)->centroid);
  Path* again = nav_find_path(node(1), node(0));
  EXPECT_NE(again, nullptr);
  path_destroy(again);
  path_destroy(path);
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedStl, ::testing::ValuesIn(MALFORMED),
                         [](const ::testing::TestParamInfo<Malformed>& i) {
                           return std::string(i.param.name);
                         });

// Floors whose triangles the linking rule would pair up by the billion: thousands of
// facets on one edge, or holding one corner twice. The third corners differ, so nothing
// else about the file is odd.
struct Crowded {
  const char* name;
  StlTriangle (*facet)(int k);
};

const Crowded CROWDED[] = {
    {"FanOnOneEdge", [](int k) { return tri(0, 0, 1, 0, 0.5f + 0.001f * k, 1.0f + 0.002f * k); }},
    {"OneTriangleOverAndOver", [](int) { return tri(0, 0, 1, 0, 0, 1); }},
    {"CornerHeldTwice", [](int k) { return tri(0, 0, 0, 0, 1.0f + 0.001f * k, 2.0f); }},
};

struct CrowdedStl : NavTest, ::testing::WithParamInterface<Crowded> {};

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST_P(CrowdedStl, IsRefusedInLinearTimeAndMemoryKeepingThePreviousMap) {
  std::vector<StlTriangle> facets;
  for (int k = 0; k < 40000; ++k) facets.push_back(GetParam().facet(k));
  const std::string path = write_floor(facets);  // 2 MB
  ASSERT_EQ(std::filesystem::file_size(path), 84u + 50u * 40000u);

  // First in a child that a watchdog ends at 1 GB more than it started with or after a
  // minute (pairwise links took tens of gigabytes); it reports how much it grew.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::freopen("/dev/null", "w", stderr);
    const long before = max_rss_kb();
    std::thread([before] {
      for (int i = 0; i < 12000; ++i) {
        if (max_rss_kb() - before > 1024 * 1024) _exit(90);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      _exit(91);
    }).detach();
    const int result = scene_map_load(path.c_str());
    const long grown_mb = (max_rss_kb() - before) / 1024;
    _exit(result == 0 ? static_cast<int>(std::min(grown_mb, 80L)) : 92);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  ASSERT_NE(code, 90) << "the load grew by more than 1 GB";
  ASSERT_NE(code, 91) << "the load took more than a minute";
  ASSERT_NE(code, 92) << "the floor was loaded";
  EXPECT_LT(code, 64) << "the load grew by " << code << " MB or more for a 2 MB file";

  // Then here: refused with a reason, said once, and the previous map stays in use.
  ASSERT_EQ(load({tri(0, 0, 1, 0, 1, 1), tri(0, 0, 1, 1, 0, 1)}), 1);
  const SceneMap before = scene_map;
  Path* path_before = nav_find_path(node(0), node(1));
  ASSERT_NE(path_before, nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(scene_map_load(path.c_str()), 0);
  EXPECT_EQ(scene_map_load(path.c_str()), 0);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(path), std::string::npos) << said;
  EXPECT_NE(said.find("previous map kept"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line, once: " << said;
  EXPECT_EQ(scene_map.triangles, before.triangles);
  EXPECT_EQ(scene_map.wall_edges, before.wall_edges);
  EXPECT_EQ(scene_map.nav_graph.nodes, before.nav_graph.nodes);
  EXPECT_EQ(scene_map.generation, before.generation);
  const Vec2 p{0.9f, 0.1f};
  EXPECT_EQ(nav_find_node(&p), node(0));
  EXPECT_EQ(path_before->tail->point, &node(1)->centroid);
  path_destroy(path_before);

  // The graph builder refuses the same triangles alike.
  std::vector<Vec2> flat;
  for (const StlTriangle& t : facets)
    for (const Vec3& v : t.v) flat.push_back(Vec2{v.x, v.y});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nav_graph_build(flat.data(), static_cast<int32_t>(facets.size())), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(scene_map.nav_graph.nodes, before.nav_graph.nodes);
}

INSTANTIATE_TEST_SUITE_P(Floors, CrowdedStl, ::testing::ValuesIn(CROWDED),
                         [](const ::testing::TestParamInfo<Crowded>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(MapLoad, MapsKeptUntilExitStayReachable) {
  // Replaced maps are kept for the paths into them until the process ends; a leak
  // checker at exit must still find them through the map's own records. A child loads
  // two maps and exits as the runtime does, without any reset.
  const std::string a = write_floor({tri(0, 0, 1, 0, 0, 1), tri(1, 0, 1, 1, 0, 1)});
  const std::string b = write_floor({tri(5, 5, 6, 5, 5, 6)});
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = scene_map_load(a.c_str()) == 1;
    Path* path = ok ? nav_find_path(node(0), node(1)) : nullptr;  // makes the search's arrays
    ok = path && scene_map_load(b.c_str()) == 1;
    path_destroy(path);
    std::exit(ok ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child failed, or a leak check at its exit found the maps lost";
}

TEST_F(MapLoad, UnopenablePathsFailAndKeepThePreviousMap) {
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1)}), 1);
  const float* triangles = scene_map.triangles;
  EXPECT_EQ(scene_map_load((dir / "missing.stl").c_str()), 0);
  EXPECT_EQ(scene_map_load(dir.c_str()), 0);  // a folder opens but cannot be read
  EXPECT_EQ(scene_map_load(nullptr), 0);
  EXPECT_EQ(scene_map.triangles, triangles);
  EXPECT_EQ(scene_map.wall_edge_count, 3);
  EXPECT_EQ(scene_map.nav_graph.node_count, 1);
}

}  // namespace

namespace {

// The stl_floor tool: a text grid and an OBJ mesh become floors the loader reads.
TEST_F(MapLoad, StlFloorToolWritesLoadableFloors) {
  const std::string tool = std::string(STOAT_TOOLS_DIR) + "/stl_floor";
  const std::filesystem::path grid = dir / "grid.txt", obj = dir / "quad.obj";
  std::ofstream(grid) << "..#\n...\n";
  std::ofstream(obj) << "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nf 1 2 3 4\n";
  const std::string out1 = (dir / "grid.stl").string(), out2 = (dir / "quad.stl").string();
  ASSERT_EQ(std::system((tool + " --cell 2 " + grid.string() + " " + out1 + " > /dev/null").c_str()), 0);
  ASSERT_EQ(scene_map_load(out1.c_str()), 1);
  EXPECT_EQ(scene_map.triangle_count, 10);  // five walkable cells
  const Vec2 top_right{5.0f, 3.0f}, bottom_right{5.0f, 1.0f};
  EXPECT_EQ(nav_find_node(&top_right), nullptr);  // the '#' cell, top row, third column
  EXPECT_NE(nav_find_node(&bottom_right), nullptr);
  EXPECT_EQ(scene_map.wall_edge_count, 10);  // the outline of the L shape, in unit edges
  ASSERT_EQ(std::system((tool + " " + obj.string() + " " + out2 + " > /dev/null").c_str()), 0);
  ASSERT_EQ(scene_map_load(out2.c_str()), 1);
  EXPECT_EQ(scene_map.triangle_count, 2);
  EXPECT_EQ(scene_map.wall_edge_count, 4);
  EXPECT_EQ(std::system((tool + " --help > /dev/null").c_str()), 0);
  EXPECT_NE(std::system((tool + " " + (dir / "none.txt").string() + " " + out2 + " 2> /dev/null").c_str()),
            0);
}

}  // namespace
