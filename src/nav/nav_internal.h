// Shared internals of the map and navigation code: growable buffers and an exact-key
// hash map over float coordinates. Everything allocates with malloc and reports failure
// by its result, so a load that runs out of memory fails cleanly.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nav/nav.h"

namespace nav {

// A growable array of trivially copyable values.
template <typename T>
struct Buffer {
  T* data = nullptr;
  int64_t size = 0;
  int64_t capacity = 0;

  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { std::free(data); }

  bool reserve(int64_t n) {
    if (n <= capacity) return true;
    int64_t c = capacity ? capacity : 16;
    while (c < n) c *= 2;
    T* p = static_cast<T*>(std::realloc(data, static_cast<size_t>(c) * sizeof(T)));
    if (!p) return false;
    data = p;
    capacity = c;
    return true;
  }
  bool push(const T& v) {
    if (size == capacity && !reserve(size + 1)) return false;
    data[size++] = v;
    return true;
  }
  void clear() { size = 0; }
  // Hands the storage over to the caller (to be released with free).
  T* release() {
    T* p = data;
    data = nullptr;
    size = capacity = 0;
    return p;
  }
  T& operator[](int64_t i) { return data[i]; }
  const T& operator[](int64_t i) const { return data[i]; }
};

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

inline uint64_t point_key(Vec2 p) {
  return static_cast<uint64_t>(coord_key(p.x)) | (static_cast<uint64_t>(coord_key(p.y)) << 32);
}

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
      const uint64_t w = static_cast<uint64_t>(k[i]) |
                         (i + 1 < W ? static_cast<uint64_t>(k[i + 1]) << 32 : 0);
      h = mix64(h ^ w);
    }
    return h;
  }
  static bool same(const uint32_t* a, const uint32_t* b) {
    for (int i = 0; i < W; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  bool init(int64_t expected) {
    uint64_t cap = 64;
    while (cap < static_cast<uint64_t>(expected) * 2) cap *= 2;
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

// The edge p-q without direction: the two points' keys, the smaller first.
inline void edge_key(Vec2 p, Vec2 q, uint32_t out[4]) {
  uint64_t a = point_key(p);
  uint64_t b = point_key(q);
  if (b < a) {
    const uint64_t t = a;
    a = b;
    b = t;
  }
  out[0] = static_cast<uint32_t>(a);
  out[1] = static_cast<uint32_t>(a >> 32);
  out[2] = static_cast<uint32_t>(b);
  out[3] = static_cast<uint32_t>(b >> 32);
}

// A navigation graph made by nav_graph_create, with the storage behind its links and the
// scratch space of the path search over it.
struct GraphData {
  NavGraph graph;
  NavLink* link_block;
  uint32_t* stamp;  // search number that last touched each node
  int32_t* front;  // first open record of each node, or GRAPH_CLOSED
  uint32_t search;
};

// Builds a graph from 2D triangles without publishing it; null when memory runs out.
GraphData* nav_graph_create(const Vec2* triangles, int32_t count);
void nav_graph_free(GraphData* data);
// Makes the graph known to the path search (the search finds a node's graph by address).
bool nav_graph_register(GraphData* data);
// The registered graph whose node array holds node, or null.
GraphData* nav_graph_of(const NavNode* node);
// Frees every registered graph.
void nav_graphs_free_all();

// The path search as the linear open and closed lists do it; used where the fast search
// cannot reproduce their order (unknown graphs, NaN costs).
Path* nav_find_path_lists(NavNode* start, NavNode* goal);

// Drops the node search index (it is rebuilt for the current map on demand).
void node_index_reset();
// Builds the node search index for the current scene triangles.
void node_index_build();

}  // namespace nav
