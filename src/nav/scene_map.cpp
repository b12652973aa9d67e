// The scene map: binary STL floor reading, boundary wall edges, and the replacement of
// the current map by a new one.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nav/nav.h"
#include "nav/nav_internal.h"

SceneMap scene_map;

namespace {

// Triangle and wall arrays of every map loaded. Replaced maps are kept, like their graphs:
// another subsystem may still hold a pointer into them while a script replaces the map
// from inside a frame (a trigger call, a hook), and maps are replaced rarely. Only these
// are ever freed, never arrays that someone else stored in scene_map.
struct LoadedMap {
  float* triangles;
  WallEdge* wall_edges;
};
nav::Buffer<LoadedMap> loaded_maps;

constexpr long STL_HEADER_SIZE = 80;
constexpr long STL_FACET_SIZE = 50;
// Facets read per block: bounds the memory used before the file proves it holds them.
constexpr int32_t STL_BLOCK_FACETS = 4096;

float read_le_float(const unsigned char* p) {
  const uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                        (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

int stl_read_triangles(const char* path, int32_t* count_out, float** triangles_out) {
  *count_out = 0;
  *triangles_out = nullptr;
  if (!path) return 0;
  FILE* file = std::fopen(path, "rb");
  if (!file) return 0;
  unsigned char head[STL_HEADER_SIZE + 4];
  if (std::fread(head, 1, sizeof head, file) != sizeof head) {
    std::fclose(file);
    return 0;
  }
  const uint32_t raw = static_cast<uint32_t>(head[80]) | (static_cast<uint32_t>(head[81]) << 8) |
                       (static_cast<uint32_t>(head[82]) << 16) |
                       (static_cast<uint32_t>(head[83]) << 24);
  int32_t count;
  std::memcpy(&count, &raw, sizeof count);
  if (count < 0) {
    std::fclose(file);
    return 0;
  }
  // The announced count is not trusted for allocation: the array grows with the facets
  // actually read, so a lying header costs at most one block before the short read.
  nav::Buffer<float> triangles;
  static unsigned char block[STL_BLOCK_FACETS * STL_FACET_SIZE];
  int32_t done = 0;
  while (done < count) {
    const int32_t n = count - done < STL_BLOCK_FACETS ? count - done : STL_BLOCK_FACETS;
    const size_t bytes = static_cast<size_t>(n) * STL_FACET_SIZE;
    if (std::fread(block, 1, bytes, file) != bytes ||
        !triangles.reserve((static_cast<int64_t>(done) + n) * 9)) {
      std::fclose(file);
      return 0;
    }
    for (int32_t k = 0; k < n; ++k) {
      const unsigned char* facet = block + k * STL_FACET_SIZE + 12;  // past the normal
      float* out = triangles.data + (static_cast<int64_t>(done) + k) * 9;
      for (int c = 0; c < 9; ++c) out[c] = read_le_float(facet + 4 * c);
    }
    done += n;
    triangles.size = static_cast<int64_t>(done) * 9;
  }
  std::fclose(file);
  *count_out = count;
  *triangles_out = triangles.release();
  return 1;
}

int map_boundary_edges(const float* triangles, int32_t count, WallEdge** edges_out,
                       int32_t* edge_count_out) {
  *edges_out = nullptr;
  *edge_count_out = 0;
  if (count <= 0) return 1;
  // Occurrence numbers are stored as int32; a map this large (tens of gigabytes of STL)
  // is refused rather than miscounted.
  if (count > INT32_MAX / 3) return 0;
  // An edge is open from its first meeting until the next meeting of the same end points
  // (in either direction) closes it; at most one edge per key is open at any time, so a
  // map from the key to the open occurrence gives the list's first match. The survivors
  // keep the order in which they were appended.
  const int64_t occurrences = static_cast<int64_t>(count) * 3;
  unsigned char* open = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(occurrences)));
  if (!open) return 0;
  nav::KeyMap<4> table;
  if (!table.init(1024)) {
    std::free(open);
    return 0;
  }
  int64_t survivors = 0;
  for (int64_t k = 0; k < occurrences; ++k) {
    const float* t = triangles + (k / 3) * 9;
    const int i = static_cast<int>(k % 3);
    const int j = (i + 1) % 3;
    const Vec2 p{t[3 * i], t[3 * i + 1]};
    const Vec2 q{t[3 * j], t[3 * j + 1]};
    if (nav::has_nan(p) || nav::has_nan(q)) {
      open[k] = 1;  // never matched, never matches
      ++survivors;
      continue;
    }
    uint32_t key[4];
    nav::edge_key(p, q, key);
    const int64_t slot = table.find(key);
    if (slot >= 0) {
      open[table.slots[slot].value] = 0;
      table.erase(slot);
      open[k] = 0;
      --survivors;
    } else {
      if (!table.insert(key, static_cast<int32_t>(k))) {
        std::free(open);
        return 0;
      }
      open[k] = 1;
      ++survivors;
    }
  }
  WallEdge* edges = nullptr;
  if (survivors > 0) {
    edges = static_cast<WallEdge*>(std::malloc(static_cast<size_t>(survivors) * sizeof(WallEdge)));
    if (!edges) {
      std::free(open);
      return 0;
    }
    int64_t n = 0;
    for (int64_t k = 0; k < occurrences; ++k) {
      if (!open[k]) continue;
      const float* t = triangles + (k / 3) * 9;
      const int i = static_cast<int>(k % 3);
      const int j = (i + 1) % 3;
      edges[n++] = WallEdge{Vec2{t[3 * i], t[3 * i + 1]}, Vec2{t[3 * j], t[3 * j + 1]}};
    }
  }
  std::free(open);
  *edges_out = edges;
  *edge_count_out = static_cast<int32_t>(survivors);
  return 1;
}

Vec2* triangles_to_2d(const float* triangles, int32_t count) {
  if (count <= 0) return nullptr;
  Vec2* out = static_cast<Vec2*>(std::malloc(static_cast<size_t>(count) * 3 * sizeof(Vec2)));
  if (!out) return nullptr;
  for (int64_t v = 0; v < static_cast<int64_t>(count) * 3; ++v)
    out[v] = Vec2{triangles[v * 3], triangles[v * 3 + 1]};
  return out;
}

int scene_map_load(const char* path) {
  int32_t count = 0;
  float* triangles = nullptr;
  if (!stl_read_triangles(path, &count, &triangles)) return 0;
  WallEdge* edges = nullptr;
  int32_t edge_count = 0;
  if (!map_boundary_edges(triangles, count, &edges, &edge_count)) {
    std::free(triangles);
    return 0;
  }
  Vec2* flat = triangles_to_2d(triangles, count);
  nav::GraphData* graph = (count == 0 || flat) ? nav::nav_graph_create(flat, count) : nullptr;
  std::free(flat);
  // Nothing of the new map is published unless all of it was built, so the triangles
  // and the graph always agree in count and a failed load leaves the old map working.
  if (!graph || !loaded_maps.reserve(loaded_maps.size + 1) || !nav::nav_graph_register(graph)) {
    if (graph) nav::nav_graph_free(graph);
    std::free(edges);
    std::free(triangles);
    return 0;
  }
  loaded_maps.push(LoadedMap{triangles, edges});
  scene_map.triangle_count = count;
  scene_map.triangles = triangles;
  scene_map.wall_edge_count = edge_count;
  scene_map.wall_edges = edges;
  scene_map.nav_graph = graph->graph;
  ++scene_map.generation;
  nav::node_index_build();
  return 1;
}

void SceneMap_Reset() {
  for (int64_t i = 0; i < loaded_maps.size; ++i) {
    std::free(loaded_maps[i].triangles);
    std::free(loaded_maps[i].wall_edges);
  }
  loaded_maps.clear();
  nav::nav_graphs_free_all();
  nav::node_index_reset();
  const uint32_t generation = scene_map.generation;
  scene_map = SceneMap{};
  // Still a replacement: caches keyed on the generation must not take the empty map for
  // the one they saw before.
  scene_map.generation = generation + 1;
}
