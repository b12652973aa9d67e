// The navigation graph, the node search and A*: the small cases by hand, then the
// indexed versions against the plain quadratic ones on random maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "nav/nav.h"
#include "nav/nav_internal.h"
#include "nav_fixture.h"
#include "nav_literal.h"

namespace {

using NavSearch = NavTest;

std::vector<NavNode*> path_nodes(const Path* path) {
  std::vector<NavNode*> out;
  for (const PathPoint* p = path ? path->head : nullptr; p; p = p->next)
    out.push_back(reinterpret_cast<NavNode*>(p->point));  // centroid is a node's first field
  return out;
}

// The path's links hold together in both directions.
void expect_well_formed(const Path* path) {
  ASSERT_NE(path, nullptr);
  ASSERT_NE(path->head, nullptr);
  EXPECT_EQ(path->head->previous, nullptr);
  EXPECT_EQ(path->tail->next, nullptr);
  for (const PathPoint* p = path->head; p->next; p = p->next) EXPECT_EQ(p->next->previous, p);
}

std::vector<int> link_indices(const NavNode& n) {
  std::vector<int> out;
  for (int32_t k = 0; k < n.neighbour_count; ++k)
    out.push_back(static_cast<int>(n.links[k].node - scene_map.nav_graph.nodes));
  return out;
}

TEST_F(NavSearch, UnitSquarePairIsTwoLinkedNodesAtTheCentroids) {
  ASSERT_EQ(load({tri(0, 0, 1, 0, 1, 1), tri(0, 0, 1, 1, 0, 1)}), 1);
  ASSERT_EQ(scene_map.nav_graph.node_count, 2);
  EXPECT_FLOAT_EQ(node(0)->centroid.x, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(node(0)->centroid.y, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(node(1)->centroid.x, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(node(1)->centroid.y, 2.0f / 3.0f);
  EXPECT_EQ(link_indices(*node(0)), std::vector<int>{1});
  EXPECT_EQ(link_indices(*node(1)), std::vector<int>{0});
  // A point on the shared diagonal belongs to the first triangle in the file.
  const Vec2 diagonal{0.5f, 0.5f}, outside{2, 2}, corner{1, 1};
  EXPECT_EQ(nav_find_node(&diagonal), node(0));
  EXPECT_EQ(nav_find_node(&corner), node(0));
  EXPECT_EQ(nav_find_node(&outside), nullptr);
}

TEST_F(NavSearch, LinksListLowerNeighboursDownwardsThenHigherOnesUpwards) {
  // A fan of four triangles around (0, 0); 0 and 1 touch only at a corner.
  ASSERT_EQ(load({tri(0, 0, 1, 0, 1, 1), tri(0, 0, -1, -1, 0, -1), tri(0, 0, 1, 1, 0, 1),
                  tri(0, 0, 0, -1, 1, 0), tri(0, 0, 0, 1, -1, 1)}),
            1);
  EXPECT_EQ(link_indices(*node(0)), (std::vector<int>{2, 3}));
  EXPECT_EQ(link_indices(*node(1)), (std::vector<int>{3}));
  EXPECT_EQ(link_indices(*node(3)), (std::vector<int>{1, 0}));
  EXPECT_EQ(link_indices(*node(2)), (std::vector<int>{0, 4}));
  // A degenerate triangle holding a position twice pairs up on that one shared position.
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1), tri(5, 5, 0, 1, 0, 1), tri(9, 9, 8, 9, 0, 1)}), 1);
  EXPECT_EQ(link_indices(*node(1)), (std::vector<int>{0, 2}));
  EXPECT_EQ(link_indices(*node(0)), (std::vector<int>{1}));
}

TEST_F(NavSearch, StartAtTheGoalGivesOnePointAtItsCentroid) {
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1)}), 1);
  Path* path = nav_find_path(node(0), node(0));
  expect_well_formed(path);
  EXPECT_EQ(path->head, path->tail);
  EXPECT_EQ(path->head->point, &node(0)->centroid);
  EXPECT_EQ(path->end.x, node(0)->centroid.x);
  EXPECT_EQ(path->end.y, node(0)->centroid.y);
  path_destroy(path);
}

// How near a path's points come to the walls, as a square box measures it: the largest
// half side a box on every point can have without touching a wall.
TEST_F(NavSearch, WallClearanceIsTheNearestPointsBoxDistance) {
  struct Case {
    const char* what;
    std::vector<StlTriangle> floor;
    int from, to;
    float clearance;
  };
  const Case cases[] = {
      // The centroid (1, 1) is 1 from the legs but only 0.5 from the slope x + y = 3 by
      // the box's measure (the corner (1.5, 1.5) of a box of half side 0.5 touches it).
      {"a slope nearer than the legs", {tri(0, 0, 3, 0, 0, 3)}, 0, 0, 0.5f},
      // A strip of six triangles one cell high: its centroids lie 1/3 from the walls.
      {"a strip",
       {tri(0, 0, 1, 0, 0, 1), tri(1, 0, 1, 1, 0, 1), tri(1, 0, 2, 0, 2, 1), tri(1, 0, 2, 1, 1, 1)},
       0,
       3,
       1.0f / 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(load(c.floor), 1);
    Path* path = nav_find_path(node(c.from), node(c.to));
    ASSERT_NE(path, nullptr);
    EXPECT_NEAR(path_wall_clearance(path), c.clearance, 1e-6);
    path_destroy(path);
  }
  EXPECT_EQ(path_wall_clearance(nullptr), INFINITY);
}

TEST_F(NavSearch, StripPathVisitsEveryTriangleInOrder) {
  // A strip of six triangles along x, listed out of order.
  const std::vector<StlTriangle> strip = {tri(2, 0, 3, 0, 2, 1), tri(0, 0, 1, 0, 0, 1),
                                          tri(1, 0, 2, 1, 1, 1), tri(1, 0, 1, 1, 0, 1),
                                          tri(1, 0, 2, 0, 2, 1), tri(3, 0, 3, 1, 2, 1)};
  ASSERT_EQ(load(strip), 1);
  Path* path = nav_find_path(node(1), node(5));
  expect_well_formed(path);
  EXPECT_EQ(path_nodes(path), (std::vector<NavNode*>{node(1), node(3), node(2), node(4), node(0), node(5)}));
  EXPECT_EQ(path->end.x, node(5)->centroid.x);
  EXPECT_EQ(path->end.y, node(5)->centroid.y);
  path_destroy(path);
}

TEST_F(NavSearch, TakesTheShorterOfTwoRoutesAroundAHole) {
  // A ring of cells; from the lower left to the upper left the left side is short.
  ASSERT_EQ(load(stl_floor_from_text({"........", ".######.", ".######.", "........"}, 1.0f)), 1);
  const Vec2 a{0.6f, 0.5f}, b{0.6f, 3.5f};
  NavNode* start = nav_find_node(&a);
  NavNode* goal = nav_find_node(&b);
  ASSERT_TRUE(start && goal);
  Path* path = nav_find_path(start, goal);
  expect_well_formed(path);
  for (const PathPoint* p = path->head; p; p = p->next) EXPECT_LT(p->point->x, 1.0f);
  path_destroy(path);
  // From the lower right corner cell, the bottom row is shorter than going over the top.
  const Vec2 c{7.5f, 0.5f};
  path = nav_find_path(nav_find_node(&c), start);
  expect_well_formed(path);
  for (const PathPoint* p = path->head; p; p = p->next) EXPECT_LT(p->point->y, 1.0f);
  path_destroy(path);
}

TEST_F(NavSearch, EqualCostRoutesStillGiveAShortestPath) {
  // A grid of unit cells has countless routes of exactly equal cost; the search keeps one
  // record per improvement and returns a path as short as Dijkstra's in the graph.
  const int side = 96;
  ASSERT_EQ(load(stl_grid_floor(side, side, 1.0f, [](int c, int r) { return c % 8 < 3 || r % 8 < 3; })), 1);
  const int32_t n = scene_map.nav_graph.node_count;
  auto dist = [](const NavNode* a, const NavNode* b) {
    return std::hypot(static_cast<double>(a->centroid.x) - b->centroid.x,
                      static_cast<double>(a->centroid.y) - b->centroid.y);
  };
  const Vec2 a{0.3f, 0.5f}, b{side - 0.3f, side - 6.5f};
  NavNode* start = nav_find_node(&a);
  NavNode* goal = nav_find_node(&b);
  ASSERT_TRUE(start && goal);
  std::vector<double> best(static_cast<size_t>(n), 1e300);
  std::vector<std::pair<double, int32_t>> heap{{0.0, static_cast<int32_t>(start - node(0))}};
  best[static_cast<size_t>(heap[0].second)] = 0;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    const auto [d, i] = heap.back();
    heap.pop_back();
    if (d > best[static_cast<size_t>(i)]) continue;
    for (int32_t k = 0; k < node(i)->neighbour_count; ++k) {
      const NavNode* m = node(i)->links[k].node;
      const size_t j = static_cast<size_t>(m - node(0));
      if (d + dist(node(i), m) < best[j]) {
        best[j] = d + dist(node(i), m);
        heap.emplace_back(best[j], static_cast<int32_t>(j));
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
      }
    }
  }
  Path* path = nav_find_path(start, goal);
  expect_well_formed(path);
  double length = 0;
  for (const PathPoint* p = path->head; p->next; p = p->next)
    length +=
        dist(reinterpret_cast<const NavNode*>(p->point), reinterpret_cast<const NavNode*>(p->next->point));
  EXPECT_NEAR(length, best[static_cast<size_t>(goal - node(0))], 1e-3);
  path_destroy(path);
}

TEST_F(NavSearch, UnreachableAndMissingEndsGiveNoPath) {
  ASSERT_EQ(load({tri(0, 0, 1, 0, 0, 1), tri(5, 5, 6, 5, 5, 6)}), 1);
  EXPECT_EQ(nav_find_path(node(0), node(1)), nullptr);
  EXPECT_EQ(nav_find_path(nullptr, node(1)), nullptr);
  EXPECT_EQ(nav_find_path(node(0), nullptr), nullptr);
  path_destroy(nullptr);
}

TEST_F(NavSearch, NoMapHasNoNodes) {
  const Vec2 p{0, 0};
  EXPECT_EQ(nav_find_node(&p), nullptr);
  EXPECT_EQ(nav_find_node(nullptr), nullptr);
}

TEST_F(NavSearch, HandBuiltGraphsAreSearchedToo) {
  // Nodes that no map load made (as a script's FFI or a test may build them).
  NavNode n[3] = {};
  NavLink l01{&n[1]}, l10[2] = {{&n[0]}, {&n[2]}}, l21{&n[1]};
  n[0] = NavNode{Vec2{0, 0}, 1, &l01};
  n[1] = NavNode{Vec2{1, 0}, 2, l10};
  n[2] = NavNode{Vec2{2, 0}, 1, &l21};
  Path* path = nav_find_path(&n[0], &n[2]);
  expect_well_formed(path);
  EXPECT_EQ(path_nodes(path), (std::vector<NavNode*>{&n[0], &n[1], &n[2]}));
  path_destroy(path);
}

// Random maps and queries against the plain algorithms.

const float NaN = std::numeric_limits<float>::quiet_NaN();

struct RandomMap {
  std::vector<StlTriangle> triangles;
  std::vector<Vec2> probes;  // points worth asking the node search about
};

// Triangles on a small lattice, so that vertices, edges and whole triangles coincide
// often: shared and non-manifold edges, duplicates, degenerate triangles, both windings,
// signed zeros, z-only differences, the odd NaN vertex, and many equal path costs.
RandomMap lattice_soup(std::mt19937& rng, int count, int side, bool with_nan) {
  std::uniform_int_distribution<int> coord(0, side), pct(0, 99);
  RandomMap m;
  auto lattice = [&] {
    float x = static_cast<float>(coord(rng)), y = static_cast<float>(coord(rng));
    if (x == 0 && pct(rng) < 30) x = -0.0f;
    if (y == 0 && pct(rng) < 30) y = -0.0f;
    return Vec3{x, y, static_cast<float>(coord(rng) % 3)};
  };
  for (int i = 0; i < count; ++i) {
    StlTriangle t;
    const int kind = pct(rng);
    if (kind < 15 && !m.triangles.empty()) {
      // An earlier triangle again, rotated or reversed.
      t = m.triangles[std::uniform_int_distribution<size_t>(0, m.triangles.size() - 1)(rng)];
      if (pct(rng) < 50) std::swap(t.v[1], t.v[2]);
      if (pct(rng) < 50) std::swap(t.v[0], t.v[1]);
    } else {
      for (Vec3& v : t.v) v = lattice();
      if (kind < 20) t.v[2] = t.v[pct(rng) % 2];  // a repeated vertex
    }
    if (with_nan && pct(rng) < 3) t.v[pct(rng) % 3].x = NaN;
    m.triangles.push_back(t);
  }
  for (int x = -1; x <= 2 * side + 1; ++x)
    for (int y = -1; y <= 2 * side + 1; ++y) m.probes.push_back(Vec2{x * 0.5f, y * 0.5f});
  std::uniform_real_distribution<float> any(-1.0f, side + 1.0f);
  for (int i = 0; i < 300; ++i) m.probes.push_back(Vec2{any(rng), any(rng)});
  return m;
}

// A grid floor with holes, shuffled, with rotated vertex order, some cells split the
// other way and non-integral coordinates.
RandomMap holey_grid(std::mt19937& rng, int columns, int rows, float cell) {
  std::uniform_int_distribution<int> pct(0, 99);
  RandomMap m;
  m.triangles = stl_grid_floor(
      columns, rows, cell, [&](int, int) { return pct(rng) >= 15; }, -3.1f, 1.7f);
  for (StlTriangle& t : m.triangles) {
    const int r = pct(rng) % 3;
    std::rotate(t.v, t.v + r, t.v + 3);
  }
  std::shuffle(m.triangles.begin(), m.triangles.end(), rng);
  std::uniform_real_distribution<float> fx(-3.5f, -3.1f + columns * cell + 0.4f),
      fy(1.3f, 1.7f + rows * cell + 0.4f);
  for (int i = 0; i < 2000; ++i) m.probes.push_back(Vec2{fx(rng), fy(rng)});
  for (const StlTriangle& t : m.triangles)
    for (int k = 0; k < 3; ++k) {
      const Vec3 a = t.v[k], b = t.v[(k + 1) % 3];
      m.probes.push_back(Vec2{a.x, a.y});
      m.probes.push_back(Vec2{0.5f * a.x + 0.5f * b.x, 0.5f * a.y + 0.5f * b.y});
    }
  return m;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void compare_with_literal(NavTest& t, const RandomMap& m, std::mt19937& rng, int path_queries) {
  ASSERT_EQ(t.load(m.triangles), 1);
  const int32_t n = scene_map.triangle_count;
  ASSERT_EQ(static_cast<size_t>(n), m.triangles.size());

  const std::vector<WallEdge> edges = literal::boundary_edges(scene_map.triangles, n);
  ASSERT_EQ(static_cast<size_t>(scene_map.wall_edge_count), edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    const WallEdge& e = scene_map.wall_edges[i];
    ASSERT_TRUE(same_bits(e.a.x, edges[i].a.x) && same_bits(e.a.y, edges[i].a.y) &&
                same_bits(e.b.x, edges[i].b.x) && same_bits(e.b.y, edges[i].b.y))
        << "wall edge " << i;
  }

  Vec2* flat = triangles_to_2d(scene_map.triangles, n);
  const std::vector<std::vector<int32_t>> links = literal::graph_links(flat, n);
  for (int32_t i = 0; i < n; ++i) {
    const NavNode& node = scene_map.nav_graph.nodes[i];
    Vec2 c;
    triangle2_centroid(flat + 3 * i, &c);
    ASSERT_TRUE(same_bits(node.centroid.x, c.x) && same_bits(node.centroid.y, c.y)) << "node " << i;
    std::vector<int32_t> got;
    for (int32_t k = 0; k < node.neighbour_count; ++k)
      got.push_back(static_cast<int32_t>(node.links[k].node - scene_map.nav_graph.nodes));
    ASSERT_EQ(got, links[static_cast<size_t>(i)]) << "links of node " << i;
  }
  std::free(flat);

  for (const Vec2& p : m.probes) {
    const int32_t want = literal::find_node(scene_map.triangles, n, p);
    const NavNode* got = nav_find_node(&p);
    ASSERT_EQ(got ? static_cast<int32_t>(got - scene_map.nav_graph.nodes) : -1, want)
        << "node search at (" << p.x << ", " << p.y << ")";
  }

  std::uniform_int_distribution<int32_t> pick(0, n - 1);
  for (int q = 0; q < path_queries; ++q) {
    NavNode* a = t.node(pick(rng));
    NavNode* b = t.node(pick(rng));
    const std::vector<NavNode*> want = literal::find_path(a, b);
    Path* path = nav_find_path(a, b);
    if (want.empty()) {
      ASSERT_EQ(path, nullptr) << "query " << q;
      continue;
    }
    expect_well_formed(path);
    ASSERT_EQ(path_nodes(path), want) << "query " << q;
    EXPECT_TRUE(same_bits(path->end.x, b->centroid.x) && same_bits(path->end.y, b->centroid.y));
    path_destroy(path);
  }
}

TEST_F(NavSearch, LatticeSoupsMatchThePlainAlgorithms) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    compare_with_literal(*this, lattice_soup(rng, 30 + 15 * round, 3 + round % 5, round % 3 == 2), rng, 80);
    if (HasFatalFailure()) return;
  }
}

TEST_F(NavSearch, HoleyGridsMatchThePlainAlgorithms) {
  std::mt19937 rng(77);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Unit cells give many exactly equal route costs; 0.37 gives rounded ones.
    compare_with_literal(*this, holey_grid(rng, 12 + 5 * round, 9 + 3 * round, round % 2 ? 1.0f : 0.37f), rng,
                         120);
    if (HasFatalFailure()) return;
  }
}

TEST_F(NavSearch, LongSearchesOnAWideFloorMatchThePlainSearch) {
  // Wide enough for a search front of hundreds of open records, so the open heap runs
  // several levels deep; unit cells make most route costs tie exactly.
  std::mt19937 rng(901);
  for (const float cell : {1.0f, 0.37f}) {
    SCOPED_TRACE(cell);
    const RandomMap m = holey_grid(rng, 44, 30, cell);
    ASSERT_EQ(load(m.triangles), 1);
    std::uniform_int_distribution<int32_t> pick(0, scene_map.nav_graph.node_count - 1);
    for (int q = 0; q < 12; ++q) {
      NavNode* a = node(pick(rng));
      NavNode* b = node(pick(rng));
      const std::vector<NavNode*> want = literal::find_path(a, b);
      Path* path = nav_find_path(a, b);
      ASSERT_EQ(path_nodes(path), want) << "query " << q;
      path_destroy(path);
    }
  }
}

// Floors made for ties, where only the order among equal f decides the path: a bare
// symmetric room (every query also asked mirrored), a long corridor, a ring with two
// equal ways round, and two islands (queries between them find nothing either way).
TEST_F(NavSearch, SymmetricFloorsCorridorsRingsAndIslandsMatchThePlainSearch) {
  struct Floor {
    const char* what;
    std::vector<std::string> rows;
  };
  const std::vector<Floor> floors = {
      {"symmetric room", std::vector<std::string>(12, "............")},
      {"corridor", {"............................................................"}},
      {"ring",
       {"..........", "..........", "..######..", "..######..", "..######..", "..######..", "..........",
        ".........."}},
      {"islands", {"......    ......", "......    ......", "..##..    ..##..", "......    ......"}},
  };
  std::mt19937 rng(29);
  for (const Floor& f : floors) {
    SCOPED_TRACE(f.what);
    RandomMap m;
    m.triangles = stl_floor_from_text(f.rows, 1.0f);
    m.probes.push_back(Vec2{0.5f, 0.5f});
    compare_with_literal(*this, m, rng, 150);
    if (HasFatalFailure()) return;
    // Mirror images of the room's queries: the same costs, other ties.
    const int side = static_cast<int>(f.rows.size());
    if (std::string(f.what) != "symmetric room") continue;
    for (int q = 0; q < 40; ++q) {
      std::uniform_real_distribution<float> at(0.1f, side - 0.1f);
      const Vec2 a{at(rng), at(rng)}, b{side - a.x, side - a.y};
      NavNode* from = nav_find_node(&a);
      NavNode* to = nav_find_node(&b);
      ASSERT_TRUE(from && to);
      for (int way = 0; way < 2; ++way) {
        Path* path = way ? nav_find_path(to, from) : nav_find_path(from, to);
        ASSERT_EQ(path_nodes(path), way ? literal::find_path(to, from) : literal::find_path(from, to)) << q;
        path_destroy(path);
      }
    }
  }
}

TEST_F(NavSearch, SearchMarksRunningOutChangeNoPath) {
  // Every search marks the nodes it touches with a number of its own; when the numbers
  // run out they start again from a cleared graph, and no old mark may pass for new.
  std::mt19937 rng(12);
  const RandomMap m = holey_grid(rng, 14, 10, 1.0f);
  ASSERT_EQ(load(m.triangles), 1);
  std::uniform_int_distribution<int32_t> pick(0, scene_map.nav_graph.node_count - 1);
  std::vector<std::pair<NavNode*, NavNode*>> queries;
  for (int q = 0; q < 40; ++q) queries.emplace_back(node(pick(rng)), node(pick(rng)));
  // The first search's numbers are the first ones handed out again.
  path_destroy(nav_find_path(queries[0].first, queries[0].second));
  nav::GraphData* g = nav::nav_graph_of(node(0));
  ASSERT_NE(g, nullptr);
  g->mark = 0xfffffff0u;  // run out at the next search
  for (int q = 0; q < static_cast<int>(queries.size()); ++q) {
    Path* path = nav_find_path(queries[static_cast<size_t>(q)].first, queries[static_cast<size_t>(q)].second);
    ASSERT_EQ(path_nodes(path), literal::find_path(queries[static_cast<size_t>(q)].first,
                                                   queries[static_cast<size_t>(q)].second))
        << "query " << q << ", mark " << g->mark;
    path_destroy(path);
  }
  EXPECT_LT(g->mark, 0xfffffff0u);  // it did start again
}

TEST_F(NavSearch, ShuffledFanMatchesThePlainAlgorithms) {
  // Eighty triangles around one centre, listed out of order: the centre holds many open
  // edges at once and lies in every triangle, the case the indexed passes treat apart.
  std::mt19937 rng(3);
  RandomMap m;
  const int n = 80;
  for (int k = 0; k < n; ++k) {
    const double a0 = 2 * M_PI * k / n, a1 = 2 * M_PI * (k + 1) / n;
    m.triangles.push_back(tri(0, 0, static_cast<float>(4 * std::cos(a0)),
                              static_cast<float>(4 * std::sin(a0)), static_cast<float>(4 * std::cos(a1)),
                              static_cast<float>(4 * std::sin(a1))));
  }
  std::shuffle(m.triangles.begin(), m.triangles.end(), rng);
  for (int k = 0; k < 12; ++k) {  // some met again: their edges open a second time
    StlTriangle t = m.triangles[static_cast<size_t>(5 * k)];
    std::swap(t.v[1], t.v[2]);
    m.triangles.push_back(t);
  }
  m.triangles.insert(m.triangles.begin() + 40, tri(0, 0, 0, 0, 9, 9));  // holds the centre twice
  std::uniform_real_distribution<float> u(-4.5f, 4.5f);
  for (int i = 0; i < 500; ++i) m.probes.push_back(Vec2{u(rng), u(rng)});
  m.probes.push_back(Vec2{0, 0});
  compare_with_literal(*this, m, rng, 60);
}

TEST_F(NavSearch, CrowdedEdgesAndCornersMatchThePlainAlgorithms) {
  // Short of what a floor is refused for: an edge under a hundred facets whose two ends
  // lie on many more triangles, a corner held twice by dozens, copies of one triangle,
  // all inside an ordinary grid and listed out of order.
  std::mt19937 rng(41);
  RandomMap m;
  m.triangles = stl_grid_floor(8, 8, 1.0f, [](int, int) { return true; });
  for (int k = 0; k < 90; ++k) m.triangles.push_back(tri(2, 2, 3, 2, 2.5f + 0.01f * k, 9.0f + 0.1f * k));
  for (int k = 0; k < 40; ++k) m.triangles.push_back(tri(3, 3, 3, 3, -1.0f - 0.1f * k, -2.0f));
  for (int k = 0; k < 50; ++k) m.triangles.push_back(tri(2, 2, 2.5f + 0.01f * k, 9.0f + 0.1f * k, 6, 6));
  for (int k = 0; k < 30; ++k) m.triangles.push_back(tri(5, 5, 6, 5, 6, 6));
  std::shuffle(m.triangles.begin(), m.triangles.end(), rng);
  for (int x = -2; x <= 20; ++x)
    for (int y = -2; y <= 20; ++y) m.probes.push_back(Vec2{x * 0.5f, y * 0.5f});
  compare_with_literal(*this, m, rng, 80);
}

TEST_F(NavSearch, OddTrianglesAndFarPointsMatchThePlainNodeSearch) {
  // Slivers, near-collinear and huge triangles, infinities: the ones the index keeps out
  // of its tree, and points far outside every box.
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<StlTriangle> t = {tri(0, 0, 10, 0, 20, 1e-6f),
                                tri(0, 0, 1e-30f, 0, 0, 1e-30f),
                                tri(-1e20f, 0, 1e20f, 0, 0, 1e20f),
                                tri(0, 0, inf, 0, 0, 1),
                                tri(1, 1, 2, 1, NaN, 2),
                                tri(3, 3, 4, 3, 3, 4),
                                tri(0, 5, 1, 5.0000005f, 2, 5.000001f)};
  RandomMap m;
  m.triangles = t;
  const float far[] = {0, 1, -1, 0.5f, 1e-31f, 5, 20, 1e10f, 1e19f, -1e19f, 3e38f, inf, -inf, NaN};
  for (float x : far)
    for (float y : far) m.probes.push_back(Vec2{x, y});
  for (int i = 0; i <= 40; ++i) m.probes.push_back(Vec2{i * 0.5f, 5.0f + i * 2.5e-8f});
  // Points just outside a triangle's bounding box that rounding puts inside the triangle.
  const float rounding[][8] = {{-0x1.baf16ap+2f, 0x1.6ad48p+1f, 0x1.2bb37p+3f, -0x1.d17c1p+2f, -0x1.0582ep+0f,
                                0x1.88c7p-4f, 0x1.2bb37ap+3f, -0x1.d17c2p+2f},
                               {0x1.5d942p+0f, 0x1.4ed82p-1f, 0x1.335f44p+3f, 0x1.ef247p+2f, -0x1.ef1b44p+2f,
                                -0x1.2f0308p+3f, -0x1.ef1b46p+2f, -0x1.2f030ap+3f},
                               {-0x1.2c0ep-4f, 0x1.3fac2p+1f, -0x1.8eb6fap+2f, -0x1.4b08a2p+2f,
                                -0x1.6330a4p+2f, 0x1.41ece4p+2f, -0x1.2c0dbap-4f, 0x1.3fac1ep+1f}};
  for (const auto& r : rounding) {
    m.triangles.push_back(tri(r[0], r[1], r[2], r[3], r[4], r[5], 100.0f));
    m.probes.push_back(Vec2{r[6], r[7]});
  }
  std::mt19937 rng(5);
  compare_with_literal(*this, m, rng, 20);
  // Nothing but NaN corners: no position equals another.
  RandomMap nan_only;
  nan_only.triangles = {tri(NaN, NaN, NaN, NaN, NaN, NaN), tri(NaN, 0, 1, NaN, NaN, NaN)};
  nan_only.probes = {Vec2{0, 0}, Vec2{NaN, NaN}};
  compare_with_literal(*this, nan_only, rng, 4);
}

}  // namespace
