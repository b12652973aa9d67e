// Shared internals of the map and navigation code: growable buffers and an exact-key
// hash map over float coordinates. Everything allocates with malloc and reports failure
// by its result, so a load that runs out of memory fails cleanly.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/buffer.h"
#include "nav/nav.h"

namespace nav {

// The engine's growable array and never-destroyed holder (base/), under their old names.
using ::Buffer;
using ::Immortal;

inline uint64_t mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// The bits of a coordinate such that equal bits mean float ==: both zeros share one
// pattern. NaN must be filtered out by the caller (it equals nothing, not even itself).
inline uint32_t coord_key(float v) {
  if (v == 0.0f) return 0u;
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline bool has_nan(Vec2 p) { return p.x != p.x || p.y != p.y; }

// Open-addressing map (linear probing, backward-shift erase) from a key of W 32-bit
// words to a non-negative int32 value.
template <int W>
struct KeyMap {
  struct Slot {
    uint32_t key[W];
    int32_t value;  // -1: empty
  };
  Slot* slots = nullptr;
  uint64_t mask = 0;
  int64_t count = 0;

  KeyMap() = default;
  KeyMap(const KeyMap&) = delete;
  KeyMap& operator=(const KeyMap&) = delete;
  ~KeyMap() { std::free(slots); }

  static uint64_t hash(const uint32_t* k) {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < W; i += 2) {
      const uint64_t w =
          static_cast<uint64_t>(k[i]) | (i + 1 < W ? static_cast<uint64_t>(k[i + 1]) << 32 : 0);
      h = mix64(h ^ w);
    }
    return h;
  }
  static bool same(const uint32_t* a, const uint32_t* b) {
    for (int i = 0; i < W; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  // Empties the map, sized for about `expected` keys; storage of a fitting size is reused.
  bool init(int64_t expected) {
    uint64_t cap = 64;
    while (cap < static_cast<uint64_t>(expected) * 2) cap *= 2;
    if (slots && mask + 1 >= cap && mask + 1 <= cap * 8) {
      for (uint64_t i = 0; i <= mask; ++i) slots[i].value = -1;
      count = 0;
      return true;
    }
    std::free(slots);
    slots = nullptr;
    mask = 0;
    count = 0;
    return rehash(cap);
  }

  bool rehash(uint64_t cap) {
    Slot* fresh = static_cast<Slot*>(std::malloc(cap * sizeof(Slot)));
    if (!fresh) return false;
    for (uint64_t i = 0; i < cap; ++i) fresh[i].value = -1;
    Slot* old = slots;
    const uint64_t old_cap = slots ? mask + 1 : 0;
    slots = fresh;
    mask = cap - 1;
    for (uint64_t i = 0; i < old_cap; ++i) {
      if (old[i].value < 0) continue;
      uint64_t s = hash(old[i].key) & mask;
      while (slots[s].value >= 0) s = (s + 1) & mask;
      slots[s] = old[i];
    }
    std::free(old);
    return true;
  }

  // The slot holding key, or -1.
  int64_t find(const uint32_t* key) const {
    uint64_t s = hash(key) & mask;
    while (slots[s].value >= 0) {
      if (same(slots[s].key, key)) return static_cast<int64_t>(s);
      s = (s + 1) & mask;
    }
    return -1;
  }

  // Stores value under key, which must not be present yet; false when growing failed.
  bool insert(const uint32_t* key, int32_t value) {
    if (static_cast<uint64_t>(count + 1) * 2 > mask + 1 && !rehash((mask + 1) * 2)) return false;
    uint64_t s = hash(key) & mask;
    while (slots[s].value >= 0) s = (s + 1) & mask;
    std::memcpy(slots[s].key, key, sizeof slots[s].key);
    slots[s].value = value;
    ++count;
    return true;
  }

  // Empties the slot that find returned.
  void erase(int64_t slot) {
    uint64_t hole = static_cast<uint64_t>(slot);
    slots[hole].value = -1;
    --count;
    uint64_t s = (hole + 1) & mask;
    while (slots[s].value >= 0) {
      const uint64_t home = hash(slots[s].key) & mask;
      // Move the entry back when the hole lies on its probe path (cyclically between
      // its home slot and its current slot).
      if (((s - home) & mask) >= ((s - hole) & mask)) {
        slots[hole] = slots[s];
        slots[s].value = -1;
        hole = s;
      }
      s = (s + 1) & mask;
    }
  }
};

// The (x, y) corners of triangles stored with `stride` floats per vertex: 2 for arrays
// of Vec2, 3 for the map's x, y, z (read in place instead of copied out).
struct Corners {
  const float* base;
  int stride;
  Vec2 at(int64_t k) const { return Vec2{base[k * stride], base[k * stride + 1]}; }
};

// Numbers the distinct (x, y) positions of n corners in order of first appearance, so
// that equal numbers mean equal coordinates under float ==; a NaN position equals nothing
// and gets -1. False when memory runs out.
bool number_positions(Corners corners, int64_t n, int32_t* ids, int32_t* distinct);

// An open edge of the boundary pass, filed under its lower position number.
struct OpenEdge {
  int32_t higher;      // the other position number
  int32_t occurrence;  // 3 * triangle + corner it starts at
};

// Working memory of map loads. It is kept from one load to the next, so that reloading a
// large map finds its pages mapped already instead of faulting them in again; a map keeps
// only the one block its results are copied into.
struct LoadScratch {
  Buffer<float> triangles;       // as read from a file of unknown size
  Buffer<int32_t> ids;           // position number of every corner
  KeyMap<2> positions;           // numbering: coordinates -> number
  Buffer<unsigned char> open;    // boundary pass: the occurrence is an open edge
  Buffer<int32_t> bucket_start;  // boundary pass: per lower position, its open edges
  Buffer<int32_t> bucket_fill;
  Buffer<OpenEdge> buckets;
  KeyMap<2> crowded;  // open edges of positions with too many for a bucket scan
  Buffer<WallEdge> walls;
  Buffer<int32_t> on_start;  // graph: per position, the triangles on it
  Buffer<int32_t> on_item;
  Buffer<int32_t> twice_start;  // graph: per position, the triangles holding it twice
  Buffer<int32_t> twice_item;
  Buffer<int32_t> list_fill;
  Buffer<int32_t> found;
  Buffer<int32_t> seen;        // graph: per triangle, the last one it was seen from
  Buffer<int32_t> links;       // graph: neighbour numbers, node after node
  KeyMap<2> edge_ids;          // graph: edges between two crowded positions -> number
  Buffer<int32_t> edge_start;  // graph: per such edge, the triangles on it
  Buffer<int32_t> edge_item;
  Buffer<int32_t> edge_fill;
};
LoadScratch& load_scratch();

// An STL file opened past its header, with the facet count it announces (not negative)
// and, when the file can tell, the number of facets it holds; null when it cannot be
// opened or has no complete header.
FILE* stl_open(const char* path, int32_t* count, int64_t* held);
// Reads count facets into 9 floats each; false when the file ends first.
bool stl_read_facets(FILE* file, int32_t count, float* out);
// Reads all announced facets of an opened file into a growing buffer: memory follows
// the data actually read, whatever the count claims.
bool stl_read_growing(FILE* file, int32_t count, Buffer<float>& triangles);

// The boundary edges of the triangles (with their position numbers, 3 per triangle)
// into walls; see map_boundary_edges. False when memory runs out.
bool boundary_edges_numbered(const float* triangles, int32_t count, const int32_t* ids,
                             Buffer<WallEdge>& walls);

enum class GraphResult { BUILT, NO_MEMORY, CROWDED };

// Computes the graph of the triangles: centroids and neighbour counts into nodes (one per
// triangle), the neighbours' numbers into the scratch links; ids are the triangles'
// position numbers. CROWDED, with nothing built, when so many triangles share an edge
// (or a position that some of them hold twice) that linking them pairwise would cost
// more than a bounded number of links per triangle; *pairs then tells how many.
GraphResult nav_graph_compute(Corners triangles, int32_t count, const int32_t* ids, int32_t distinct,
                              NavNode* nodes, int64_t* pairs);
// The most links beyond the ordinary ones a graph of count triangles may be given.
int64_t nav_crowded_limit(int32_t count);
// Says on stderr (once per distinct text) why a floor was refused.
void nav_report_crowded(const char* path, int32_t count, int64_t pairs);
// Fills links (scratch links.size of them) from the computed graph and points the nodes
// at them.
void nav_graph_place(NavNode* nodes, int32_t count, NavLink* links);

// A navigation graph in the form the path search walks: per node its centroid, its run
// of links and its state in the current search, in one cache line's half; per link the
// neighbour's number and the distance to it, measured once for all searches.
struct alignas(32) SearchNode {
  Vec2 centroid;
  int32_t first;  // first link
  int32_t count;
  uint32_t mark;   // the search's open mark, its closed mark, or older: untouched
  float g;         // open: the cost of the node's best record
  int32_t parent;  // the node whose expansion made that record, -1 for the start
};
struct SearchLink {
  int32_t node;
  float cost;
};

// A navigation graph known to the path search, with the scratch space of the search.
struct GraphData {
  NavGraph graph;
  void* storage;  // freed with the graph; null when a map's block holds the graph
  // Made by the first search on the graph.
  SearchNode* nodes;
  SearchLink* links;
  int64_t link_count;
  int32_t max_degree;  // the most links of one node
  bool finite;         // no centroid is infinite or NaN
  uint32_t mark;       // the last search's open mark; its closed mark is one more
};

// Registers a graph: the path search finds a node's graph by its address. Null when
// memory runs out (storage is then left to the caller).
GraphData* nav_graph_register(NavGraph graph, void* storage);
// The registered graph whose node array holds node, or null.
GraphData* nav_graph_of(const NavNode* node);
// Frees every registered graph.
void nav_graphs_free_all();

// What the heap searches did, for tests and benchmarks: counts since the last reset.
struct SearchCounters {
  uint64_t searches;    // searches that reached their goal
  uint64_t expansions;  // nodes they expanded
};
extern SearchCounters search_counters;

// The path search as the linear open and closed lists do it; used where the fast search
// cannot reproduce their order (unknown graphs, NaN costs).
Path* nav_find_path_lists(NavNode* start, NavNode* goal);

// Drops the node search index (it is rebuilt for the current map on demand).
void node_index_reset();
// Builds the node search index for the current scene triangles.
void node_index_build();

}  // namespace nav
