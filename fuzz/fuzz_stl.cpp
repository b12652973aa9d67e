// STL floor: reading, boundary edges, the navigation graph, the node search, A* and the
// wall sweep. Besides staying in bounds, the indexed versions must agree exactly with the
// plain loops they replace, on whatever coordinates a file holds (NaN, infinities,
// denormals, huge values). The 80 header bytes, which the loader skips, give the bodies
// that are swept against the walls.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_file.h"
#include "nav/nav.h"
#include "scene/collision.h"
// The collision oracle shared with the tests.
#include "../tests/support/collision_oracle.h"

namespace {

// Keeps the quadratic reference loops quick.
constexpr int32_t MAX_CHECKED_TRIANGLES = 400;

bool same_point(Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; }
bool same_bits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

std::vector<WallEdge> literal_edges(const float* t, int32_t count) {
  std::vector<WallEdge> open;
  for (int32_t k = 0; k < count; ++k) {
    const float* v = t + 9 * k;
    for (int i = 0; i < 3; ++i) {
      int j = (i + 1) % 3;
      Vec2 p{v[3 * i], v[3 * i + 1]}, q{v[3 * j], v[3 * j + 1]};
      size_t at = 0;
      while (at < open.size() && !((same_point(open[at].a, p) && same_point(open[at].b, q)) ||
                                   (same_point(open[at].b, p) && same_point(open[at].a, q))))
        ++at;
      if (at < open.size())
        open.erase(open.begin() + long(at));
      else
        open.push_back(WallEdge{p, q});
    }
  }
  return open;
}

int32_t literal_find_node(const float* t, int32_t count, Vec2 p) {
  for (int32_t i = 0; i < count; ++i) {
    const float* v = t + 9 * i;
    const Vec2 v0{v[0], v[1]}, v1{v[3], v[4]}, v2{v[6], v[7]};
    const Vec2 e0[2] = {v0, v1}, e1[2] = {v1, v2}, e2[2] = {v2, v0};
    if (point_in_triangle2(v, &p, 4) || point_on_segment2(e0, &p) || point_on_segment2(e1, &p) ||
        point_on_segment2(e2, &p))
      return i;
  }
  return -1;
}

void check_links(const Vec2* flat, int32_t count) {
  std::vector<std::vector<int32_t>> links(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = i - 1; j >= 0; --j) {
      int matches = 0;
      for (int x = 0; x < 3 && matches < 2; ++x)
        for (int y = 0; y < 3 && matches < 2; ++y)
          if (flat[3 * i + x].x == flat[3 * j + y].x && flat[3 * i + x].y == flat[3 * j + y].y) ++matches;
      if (matches == 2) {
        links[size_t(i)].push_back(j);
        links[size_t(j)].push_back(i);
      }
    }
  const NavGraph& g = scene_map.nav_graph;
  for (int32_t i = 0; i < count; ++i) {
    const NavNode& n = g.nodes[i];
    Vec2 c;
    triangle2_centroid(flat + 3 * i, &c);
    FUZZ_CHECK(same_bits(&c, &n.centroid, sizeof c));
    FUZZ_CHECK(size_t(n.neighbour_count) == links[size_t(i)].size());
    for (int32_t k = 0; k < n.neighbour_count; ++k)
      FUZZ_CHECK(n.links[k].node == &g.nodes[links[size_t(i)][size_t(k)]]);
  }
}

// The search with a sorted open list and a closed list, record for record; gives up
// (false) past `max_records`, since ties and zero-length links make the record count of
// this form grow far faster than the graph on degenerate maps.
struct ListRecord {
  float g, h, f;
  int32_t parent;
  NavNode* node;
};

bool literal_path(NavNode* start, NavNode* goal, size_t max_records, std::vector<NavNode*>* out) {
  std::vector<ListRecord> records{{0.0f, 0.0f, 0.0f, -1, start}};
  std::vector<int32_t> open{0};
  // Membership is all the search asks of the closed list.
  std::vector<char> closed(size_t(scene_map.nav_graph.node_count), 0);
  auto index = [](const NavNode* n) { return size_t(n - scene_map.nav_graph.nodes); };
  out->clear();
  while (!open.empty()) {
    const int32_t best = open.front();
    const ListRecord b = records[size_t(best)];
    if (b.node == goal) {
      for (int32_t r = best; r >= 0; r = records[size_t(r)].parent)
        out->insert(out->begin(), records[size_t(r)].node);
      return true;
    }
    open.erase(open.begin());
    closed[index(b.node)] = 1;
    NavNode* from = b.parent >= 0 ? records[size_t(b.parent)].node : nullptr;
    for (int32_t k = 0; k < b.node->neighbour_count; ++k) {
      NavNode* next = b.node->links[k].node;
      if (next == from) continue;
      if (closed[index(next)]) continue;
      const float g = b.g + vec2_distance(&next->centroid, &b.node->centroid);
      const float h = vec2_distance(&next->centroid, &goal->centroid);
      int64_t first = -1;
      for (size_t o = 0; o < open.size() && first < 0; ++o)
        if (records[size_t(open[o])].node == next) first = int64_t(o);
      // A record is made only when it lowers the node's g (copies of equal cost would
      // multiply on every grid floor).
      if (first >= 0 && g >= records[size_t(open[size_t(first)])].g) continue;
      records.push_back(ListRecord{g, h, g + h, best, next});
      if (records.size() > max_records) return false;
      const int32_t id = int32_t(records.size() - 1);
      const float f = g + h;
      size_t at = 0;
      if (!open.empty() && f > records[size_t(open.back())].f) {
        at = open.size();
      } else {
        for (size_t o = 0; o < open.size(); ++o)
          if (records[size_t(open[o])].f < f) at = o + 1;
      }
      open.insert(open.begin() + long(at), id);
    }
  }
  return true;  // no path: `out` stays empty
}

void check_path(NavNode* start, NavNode* goal) {
  Path* path = nav_find_path(start, goal);
  std::vector<NavNode*> want;
  if (literal_path(start, goal, 2000, &want)) {
    FUZZ_CHECK((path == nullptr) == want.empty());
    if (path) {
      FUZZ_CHECK(same_bits(&path->end, &goal->centroid, sizeof path->end));
      size_t k = 0;
      for (const PathPoint* p = path->head; p; p = p->next, ++k)
        FUZZ_CHECK(k < want.size() && p->point == &want[k]->centroid);
      FUZZ_CHECK(k == want.size());
      FUZZ_CHECK(path->tail && path->tail->point == &goal->centroid);
    }
  }
  path_destroy(path);
}

float header_float(const uint8_t* data, size_t size, int k) {
  float f = 0;
  if (size_t(4 * k + 4) <= size && 4 * k + 4 <= 80) std::memcpy(&f, data + 4 * k, 4);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile file(data, size);
  const uint32_t generation = scene_map.generation;
  if (!scene_map_load(file.path)) {
    FUZZ_CHECK(scene_map.generation == generation);
    return 0;
  }
  const int32_t count = scene_map.triangle_count;
  FUZZ_CHECK(count >= 0 && size >= 84 + 50 * size_t(count));
  FUZZ_CHECK(scene_map.nav_graph.node_count == count);
  // The triangles are the file's vertices, facet by facet.
  for (int32_t k = 0; k < count; ++k)
    FUZZ_CHECK(same_bits(scene_map.triangles + 9 * k, data + 84 + 50 * size_t(k) + 12, 36));

  if (count <= MAX_CHECKED_TRIANGLES) {
    std::vector<WallEdge> edges = literal_edges(scene_map.triangles, count);
    FUZZ_CHECK(size_t(scene_map.wall_edge_count) == edges.size());
    if (!edges.empty())
      FUZZ_CHECK(same_bits(edges.data(), scene_map.wall_edges, edges.size() * sizeof(WallEdge)));
    Vec2* flat = triangles_to_2d(scene_map.triangles, count);
    FUZZ_CHECK(count == 0 || flat);
    check_links(flat, count);

    // Nodes under the vertices, the centroids, the edge midpoints and a header point.
    std::vector<Vec2> points;
    for (int32_t i = 0; i < count && i < 64; ++i) {
      for (int v = 0; v < 3; ++v) {
        Vec2 a = flat[3 * i + v], b = flat[3 * i + (v + 1) % 3];
        points.push_back(a);
        points.push_back(Vec2{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f});
      }
      points.push_back(scene_map.nav_graph.nodes[i].centroid);
    }
    points.push_back(Vec2{header_float(data, size, 0), header_float(data, size, 1)});
    std::free(flat);
    for (const Vec2& p : points) {
      NavNode* node = nav_find_node(&p);
      int32_t want = literal_find_node(scene_map.triangles, count, p);
      FUZZ_CHECK(node == (want < 0 ? nullptr : &scene_map.nav_graph.nodes[want]));
    }

    if (count > 0) {
      NavNode* nodes = scene_map.nav_graph.nodes;
      check_path(&nodes[0], &nodes[count - 1]);
      check_path(&nodes[count - 1], &nodes[0]);
      check_path(&nodes[count / 2], &nodes[count / 2]);
    }
  }

  // Bodies from the header: centre near a triangle's centroid, a displacement, a size.
  for (int b = 0; b < 4; ++b) {
    EntityBody body{};
    Vec2 base{0, 0};
    if (count > 0) base = scene_map.nav_graph.nodes[(b * 7) % count].centroid;
    body.position =
        Vec2{base.x + header_float(data, size, 5 * b), base.y + header_float(data, size, 5 * b + 1)};
    body.displacement = Vec2{header_float(data, size, 5 * b + 2), header_float(data, size, 5 * b + 3)};
    float h = header_float(data, size, 5 * b + 4);
    body.half_size = Vec2{h, h};
    for (int respond = 0; respond < 2; ++respond) {
      EntityBody fast = body, plain = body;
      int hit_fast = map_sweep_walls(&fast, wall_edge_test, respond ? wall_slide : nullptr);
      int hit_plain = oracle::sweep_walls(&plain, respond != 0);
      FUZZ_CHECK(hit_fast == hit_plain);
      FUZZ_CHECK(same_bits(&fast.displacement, &plain.displacement, sizeof(Vec2)));
    }
  }

  // Thirty entities (enough for the body grid) from the same parameters: the pass over
  // every ordered pair must come out as the plain double loop does, slide for slide.
  constexpr int BODIES = 30;
  std::vector<EntityBody> plain;
  for (int k = 0; k < BODIES; ++k) {
    const int b = k % 4;
    Vec2 base{0, 0};
    if (count > 0) base = scene_map.nav_graph.nodes[(k * 5) % count].centroid;
    const float scale = float(1 + k % 3);
    Vec2 d{header_float(data, size, 5 * b + 2), header_float(data, size, 5 * b + 3)};
    for (int turn = 0; turn < k % 4; ++turn) d = Vec2{-d.y, d.x};
    EntitySpec desc{};
    desc.position = Vec2{base.x + scale * header_float(data, size, 5 * b),
                         base.y + scale * header_float(data, size, 5 * b + 1)};
    desc.size = header_float(data, size, 5 * b + 4) * (k % 2 ? 1.25f : 1.0f);
    desc.instance_scale = 1.0f;
    Entity* entity = entity_create(&desc);
    FUZZ_CHECK(entity);
    entity->body->displacement = d;
    plain.push_back(*entity->body);
  }
  for (size_t i = 0; i < plain.size(); ++i) {
    const Vec2 before = plain[i].displacement;
    for (size_t j = 0; j < plain.size(); ++j) {
      WallHit hit;
      if (i != j && oracle::box_sweep(&plain[i], &plain[j], &hit)) oracle::slide(&plain[i], &hit);
    }
    if (!oracle::same_vec2(before, plain[i].displacement)) oracle::sweep_walls(&plain[i], true);
  }
  scene_collide_bodies();
  size_t k = 0;
  for (EntityBody* body = scene_entities.body_head; body; body = body->next, ++k)
    FUZZ_CHECK(same_bits(&body->displacement, &plain[k].displacement, sizeof(Vec2)));
  FUZZ_CHECK(k == plain.size());

  SceneEntities_Reset();
  SceneMap_Reset();
  SceneCollision_Reset();
  return 0;
}
