// The scene map: binary STL floor reading, boundary wall edges, and the replacement of
// the current map by a new one.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/file.h"
#include "io/load_error.h"
#include "nav/nav.h"
#include "nav/nav_internal.h"

SceneMap scene_map;

namespace {

// The storage blocks of every map loaded: its triangles and nodes, its walls and links. Replaced
// maps are kept: their graphs must outlive the paths found on them, and another subsystem
// may still hold a pointer into their walls while a script replaces the map from inside a
// frame (a trigger call, a hook). Maps are replaced rarely. Only these blocks are ever
// freed, never arrays that someone else stored in scene_map.
nav::Immortal<nav::Buffer<void*>> loaded_maps_store;
nav::Buffer<void*>& loaded_maps = loaded_maps_store.value;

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

// Open edges per lower position are looked for by a scan while they are few; a position
// with more (the centre of a fan listed out of order) moves them to a hash map.
constexpr int32_t BUCKET_SCAN = 16;

size_t round_up8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

}  // namespace

namespace nav {

FILE* stl_open(const char* path, int32_t* count, int64_t* held) {
  *count = 0;
  *held = -1;
  if (!path) return nullptr;
  FILE* file = File_Open_Regular(path);
  if (!file) return nullptr;
  unsigned char head[STL_HEADER_SIZE + 4];
  const size_t got = std::fread(head, 1, sizeof head, file);
  if (got != sizeof head) {
    std::fclose(file);
    Load_Error_Set("truncated: %zu bytes, shorter than the 84-byte binary STL header", got);
    return nullptr;
  }
  const uint32_t raw = static_cast<uint32_t>(head[80]) | (static_cast<uint32_t>(head[81]) << 8) |
                       (static_cast<uint32_t>(head[82]) << 16) | (static_cast<uint32_t>(head[83]) << 24);
  std::memcpy(count, &raw, sizeof *count);
  if (*count < 0) {
    std::fclose(file);
    Load_Error_Set("the facet count %u is negative as a signed number%s", raw,
                   std::memcmp(head, "solid", 5) == 0 ? " (a text STL? only binary STL is read)" : "");
    return nullptr;
  }
  // The size of a regular file tells how many facets it holds; a pipe cannot tell.
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size >= 0) *held = (static_cast<int64_t>(size) - (STL_HEADER_SIZE + 4)) / STL_FACET_SIZE;
  }
  if (std::fseek(file, STL_HEADER_SIZE + 4, SEEK_SET) != 0) {
    std::fclose(file);
    Load_Error_Set("cannot read it");
    return nullptr;
  }
  if (*held >= 0 && *count > *held) {
    Load_Error_Set("truncated: %d facets announced, %lld held%s", *count, static_cast<long long>(*held),
                   std::memcmp(head, "solid", 5) == 0 ? " (a text STL? only binary STL is read)" : "");
  }
  return file;
}

bool stl_read_facets(FILE* file, int32_t count, float* out) {
  static unsigned char block[STL_BLOCK_FACETS * STL_FACET_SIZE];
  for (int32_t done = 0; done < count;) {
    const int32_t n = count - done < STL_BLOCK_FACETS ? count - done : STL_BLOCK_FACETS;
    const size_t bytes = static_cast<size_t>(n) * STL_FACET_SIZE;
    if (std::fread(block, 1, bytes, file) != bytes) return false;
    for (int32_t k = 0; k < n; ++k) {
      const unsigned char* facet = block + k * STL_FACET_SIZE + 12;  // past the normal
      float* v = out + (static_cast<int64_t>(done) + k) * 9;
      for (int c = 0; c < 9; ++c) v[c] = read_le_float(facet + 4 * c);
    }
    done += n;
  }
  return true;
}

bool stl_read_growing(FILE* file, int32_t count, Buffer<float>& triangles) {
  triangles.clear();
  for (int32_t done = 0; done < count;) {
    const int32_t n = count - done < STL_BLOCK_FACETS ? count - done : STL_BLOCK_FACETS;
    if (!triangles.reserve((static_cast<int64_t>(done) + n) * 9) ||
        !stl_read_facets(file, n, triangles.data + static_cast<int64_t>(done) * 9)) {
      triangles.clear();
      return false;
    }
    done += n;
    triangles.size = static_cast<int64_t>(done) * 9;
  }
  return true;
}

bool boundary_edges_numbered(const float* triangles, int32_t count, const int32_t* ids,
                             Buffer<WallEdge>& walls) {
  walls.clear();
  if (count <= 0) return true;
  // Occurrence numbers are stored as int32; a map this large (tens of gigabytes of STL)
  // is refused rather than miscounted.
  if (count > INT32_MAX / 3) return false;
  // An edge is open from its first meeting until the next meeting of the same two
  // positions (in either direction) closes it. At most one edge per position pair is open
  // at any time, so finding the open edge of a pair gives the list's first match, and the
  // survivors keep the order in which they were appended. Open edges are filed under their
  // lower position number, whose neighbours in the file are mostly numbered close by.
  LoadScratch& scratch = load_scratch();
  const int64_t occurrences = static_cast<int64_t>(count) * 3;
  int32_t distinct = 0;
  for (int64_t k = 0; k < occurrences; ++k) distinct = ids[k] >= distinct ? ids[k] + 1 : distinct;
  if (!scratch.open.resize(occurrences) || !scratch.bucket_start.resize(static_cast<int64_t>(distinct) + 1) ||
      !scratch.bucket_fill.resize(static_cast<int64_t>(distinct) + 1) || !scratch.crowded.init(16))
    return false;
  unsigned char* open = scratch.open.data;
  int32_t* start = scratch.bucket_start.data;
  int32_t* fill = scratch.bucket_fill.data;
  auto other = [&](int64_t k) { return ids[k % 3 == 2 ? k - 2 : k + 1]; };
  std::memset(start, 0, (static_cast<size_t>(distinct) + 1) * sizeof(int32_t));
  for (int64_t k = 0; k < occurrences; ++k) {
    const int32_t p = ids[k], q = other(k);
    if (p >= 0 && q >= 0) ++start[(p < q ? p : q) + 1];
  }
  for (int32_t v = 0; v < distinct; ++v) start[v + 1] += start[v];
  if (!scratch.buckets.resize(start[distinct] > 0 ? start[distinct] : 1)) return false;
  OpenEdge* buckets = scratch.buckets.data;
  std::memset(fill, 0, static_cast<size_t>(distinct) * sizeof(int32_t));

  int64_t survivors = 0;
  for (int64_t k = 0; k < occurrences; ++k) {
    const int32_t p = ids[k], q = other(k);
    if (p < 0 || q < 0) {
      open[k] = 1;  // a NaN end: never matched, never matches
      ++survivors;
      continue;
    }
    const int32_t lo = p < q ? p : q, hi = p < q ? q : p;
    int32_t match = -1;
    if (fill[lo] >= 0) {
      OpenEdge* bucket = buckets + start[lo];
      const int32_t n = fill[lo];
      for (int32_t j = 0; j < n; ++j)
        if (bucket[j].higher == hi) {
          match = bucket[j].occurrence;
          bucket[j] = bucket[n - 1];
          fill[lo] = n - 1;
          break;
        }
      if (match < 0 && n == BUCKET_SCAN) {
        for (int32_t j = 0; j < n; ++j) {
          const uint32_t key[2] = {static_cast<uint32_t>(lo), static_cast<uint32_t>(bucket[j].higher)};
          if (!scratch.crowded.insert(key, bucket[j].occurrence)) return false;
        }
        fill[lo] = -1;
      } else if (match < 0) {
        bucket[n] = OpenEdge{hi, static_cast<int32_t>(k)};
        fill[lo] = n + 1;
      }
    }
    if (fill[lo] < 0) {
      const uint32_t key[2] = {static_cast<uint32_t>(lo), static_cast<uint32_t>(hi)};
      const int64_t slot = scratch.crowded.find(key);
      if (slot >= 0) {
        match = scratch.crowded.slots[slot].value;
        scratch.crowded.erase(slot);
      } else if (!scratch.crowded.insert(key, static_cast<int32_t>(k))) {
        return false;
      }
    }
    if (match >= 0) {
      open[match] = 0;
      open[k] = 0;
      --survivors;
    } else {
      open[k] = 1;
      ++survivors;
    }
  }
  if (!walls.resize(survivors)) return false;
  int64_t n = 0;
  for (int64_t k = 0; k < occurrences; ++k) {
    if (!open[k]) continue;
    const float* t = triangles + (k / 3) * 9;
    const int i = static_cast<int>(k % 3);
    const int j = (i + 1) % 3;
    walls[n++] = WallEdge{Vec2{t[3 * i], t[3 * i + 1]}, Vec2{t[3 * j], t[3 * j + 1]}};
  }
  return true;
}

}  // namespace nav

int stl_read_triangles(const char* path, int32_t* count_out, float** triangles_out) {
  *count_out = 0;
  *triangles_out = nullptr;
  int32_t count = 0;
  int64_t held = -1;
  FILE* file = nav::stl_open(path, &count, &held);
  if (!file) return 0;
  nav::Buffer<float> triangles;
  const bool ok = (held < 0 || count <= held) && nav::stl_read_growing(file, count, triangles);
  std::fclose(file);
  if (!ok) {
    if (held < 0 || count <= held) Load_Error_Set("truncated before its last facet, or out of memory");
    return 0;
  }
  *count_out = count;
  *triangles_out = triangles.release();
  return 1;
}

int map_boundary_edges(const float* triangles, int32_t count, WallEdge** edges_out, int32_t* edge_count_out) {
  *edges_out = nullptr;
  *edge_count_out = 0;
  if (count <= 0) return 1;
  if (count > INT32_MAX / 3) return 0;
  nav::LoadScratch& scratch = nav::load_scratch();
  int32_t distinct = 0;
  nav::Buffer<WallEdge> walls;
  if (!scratch.ids.resize(static_cast<int64_t>(count) * 3) ||
      !nav::number_positions(nav::Corners{triangles, 3}, static_cast<int64_t>(count) * 3, scratch.ids.data,
                             &distinct) ||
      !nav::boundary_edges_numbered(triangles, count, scratch.ids.data, walls))
    return 0;
  *edge_count_out = static_cast<int32_t>(walls.size);
  *edges_out = walls.size ? walls.release() : nullptr;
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
  nav::LoadScratch& scratch = nav::load_scratch();
  int32_t count = 0;
  int64_t held = -1;
  FILE* file = nav::stl_open(path, &count, &held);
  if (!file) return 0;
  // Facet numbers times three must stay int32 (a map of tens of gigabytes is refused),
  // and a file that holds fewer facets than it announces fails before any allocation.
  if (count > INT32_MAX / 3 || (held >= 0 && count > held) || !loaded_maps.reserve(loaded_maps.size + 2)) {
    std::fclose(file);
    return 0;
  }
  // The triangles and nodes share a block: the triangles are read straight into it when
  // the file's size vouches for the count, through a growing buffer otherwise.
  const size_t triangle_bytes = round_up8(static_cast<size_t>(count) * 9 * sizeof(float));
  const size_t node_bytes = static_cast<size_t>(count) * sizeof(NavNode);
  char* block = nullptr;
  bool ok;
  if (held >= 0) {
    block = static_cast<char*>(std::malloc(triangle_bytes + node_bytes + 8));
    ok = block && nav::stl_read_facets(file, count, reinterpret_cast<float*>(block));
  } else {
    ok = nav::stl_read_growing(file, count, scratch.triangles) &&
         (block = static_cast<char*>(std::malloc(triangle_bytes + node_bytes + 8))) != nullptr;
    if (ok && count)
      std::memcpy(block, scratch.triangles.data, static_cast<size_t>(count) * 9 * sizeof(float));
  }
  std::fclose(file);
  float* triangles = reinterpret_cast<float*>(block);
  NavNode* nodes = reinterpret_cast<NavNode*>(block + triangle_bytes);
  // The walls and the graph both compare positions: number them once for both. The graph
  // reads the (x, y) of the triangles in place, the same values a 2D copy would hold.
  const nav::Corners corners{triangles, 3};
  int32_t distinct = 0;
  int64_t pairs = 0;
  ok = ok && scratch.ids.resize(static_cast<int64_t>(count) * 3) &&
       nav::number_positions(corners, static_cast<int64_t>(count) * 3, scratch.ids.data, &distinct) &&
       nav::boundary_edges_numbered(triangles, count, scratch.ids.data, scratch.walls);
  if (ok) {
    const nav::GraphResult built =
        nav::nav_graph_compute(corners, count, scratch.ids.data, distinct, nodes, &pairs);
    if (built == nav::GraphResult::CROWDED) nav::nav_report_crowded(path, count, pairs);
    ok = built == nav::GraphResult::BUILT;
  }
  // Walls and links, whose numbers are known only now, share a second block.
  const size_t wall_bytes = static_cast<size_t>(scratch.walls.size) * sizeof(WallEdge);
  const size_t link_bytes = static_cast<size_t>(scratch.links.size) * sizeof(NavLink);
  char* rest = ok ? static_cast<char*>(std::malloc(wall_bytes + link_bytes + 8)) : nullptr;
  const NavGraph graph{count, count ? nodes : nullptr};
  // Nothing of the new map is published unless all of it was built, so the triangles
  // and the graph always agree in count and a failed load leaves the old map working.
  if (!rest || !nav::nav_graph_register(graph, nullptr)) {
    std::free(rest);
    std::free(block);
    return 0;
  }
  WallEdge* walls = reinterpret_cast<WallEdge*>(rest);
  if (wall_bytes) std::memcpy(walls, scratch.walls.data, wall_bytes);
  nav::nav_graph_place(nodes, count, reinterpret_cast<NavLink*>(rest + wall_bytes));
  loaded_maps.push(block);
  loaded_maps.push(rest);
  scene_map.triangle_count = count;
  scene_map.triangles = count ? triangles : nullptr;
  scene_map.wall_edge_count = static_cast<int32_t>(scratch.walls.size);
  scene_map.wall_edges = scratch.walls.size ? walls : nullptr;
  scene_map.nav_graph = graph;
  ++scene_map.generation;
  nav::node_index_build();
  return 1;
}

void SceneMap_Reset() {
  for (int64_t i = 0; i < loaded_maps.size; ++i) std::free(loaded_maps[i]);
  loaded_maps.clear();
  nav::nav_graphs_free_all();
  nav::node_index_reset();
  const uint32_t generation = scene_map.generation;
  scene_map = SceneMap{};
  // Still a replacement: caches keyed on the generation must not take the empty map for
  // the one they saw before.
  scene_map.generation = generation + 1;
}
