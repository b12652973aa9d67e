// The triangle adjacency graph. Two triangles are linked when at least two (vertex of one,
// vertex of the other) pairs have equal x and y. Instead of comparing every pair of
// triangles, candidates come from hash maps keyed on exact coordinates, and every
// candidate pair is then confirmed by that same pair count.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "nav/nav.h"
#include "nav/nav_internal.h"

namespace nav {
namespace {

Buffer<GraphData*> graphs;  // every registered graph, oldest first

// The pair count of the adjacency rule, stopping at two.
bool triangles_linked(const Vec2* a, const Vec2* b) {
  int matches = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (a[i].x == b[j].x && a[i].y == b[j].y && ++matches == 2) return true;
  return false;
}

// A chain of triangle numbers hanging off a hash entry, newest first.
struct ChainEntry {
  int32_t triangle;
  int32_t next;
};

// The distinct (non-NaN) positions of a triangle with their multiplicities.
struct Positions {
  Vec2 point[3];
  int multiplicity[3];
  int count;
};

Positions distinct_positions(const Vec2* t) {
  Positions p{};
  for (int v = 0; v < 3; ++v) {
    if (has_nan(t[v])) continue;  // a NaN vertex matches nothing
    int k = 0;
    while (k < p.count && !(p.point[k].x == t[v].x && p.point[k].y == t[v].y)) ++k;
    if (k == p.count) {
      p.point[k] = t[v];
      p.multiplicity[k] = 0;
      ++p.count;
    }
    ++p.multiplicity[k];
  }
  return p;
}

// Candidate pairs. Sharing two distinct positions means sharing an edge key. A pair count
// of two on a single position needs that position twice in one of the triangles (a
// degenerate triangle); such positions get chains of their own: all triangles on it, and
// the ones holding it at least twice.
struct Candidates {
  KeyMap<4> edges;  // edge key -> head of chain
  KeyMap<2> heavy_points;  // position held twice by some triangle -> index into point_heads
  Buffer<int32_t> all_heads;  // per heavy position: chain of all triangles on it
  Buffer<int32_t> heavy_heads;  // per heavy position: chain of triangles holding it twice
  Buffer<ChainEntry> chain;
};

bool chain_push(Candidates& c, int32_t* head, int32_t triangle) {
  if (!c.chain.push(ChainEntry{triangle, *head})) return false;
  *head = static_cast<int32_t>(c.chain.size - 1);
  return true;
}

}  // namespace

GraphData* nav_graph_create(const Vec2* triangles, int32_t count) {
  // Chain positions are int32 and a triangle adds at most nine entries; beyond that size
  // (far more than memory holds anyway) the build is refused.
  if (count < 0 || count > INT32_MAX / 9) return nullptr;
  GraphData* data = static_cast<GraphData*>(std::calloc(1, sizeof(GraphData)));
  if (!data) return nullptr;
  if (count == 0) return data;
  NavNode* nodes = static_cast<NavNode*>(std::calloc(static_cast<size_t>(count), sizeof(NavNode)));
  int32_t* lower_count = static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t)));
  int32_t* higher_count = static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t)));
  Buffer<int32_t> lower;  // per triangle, its linked lower-numbered triangles, decreasing
  Buffer<int32_t> found;
  Candidates c;
  bool ok = nodes && lower_count && higher_count && c.edges.init(static_cast<int64_t>(count) * 3 / 2 + 16) &&
            c.heavy_points.init(16) && lower.reserve(static_cast<int64_t>(count) * 3);

  // Positions that some triangle holds at least twice.
  for (int32_t i = 0; ok && i < count; ++i) {
    const Positions p = distinct_positions(triangles + 3 * static_cast<int64_t>(i));
    for (int k = 0; ok && k < p.count; ++k) {
      if (p.multiplicity[k] < 2) continue;
      const uint64_t key64 = point_key(p.point[k]);
      const uint32_t key[2] = {static_cast<uint32_t>(key64), static_cast<uint32_t>(key64 >> 32)};
      if (c.heavy_points.find(key) >= 0) continue;
      ok = c.heavy_points.insert(key, static_cast<int32_t>(c.all_heads.size)) && c.all_heads.push(-1) &&
           c.heavy_heads.push(-1);
    }
  }

  for (int32_t i = 0; ok && i < count; ++i) {
    const Vec2* t = triangles + 3 * static_cast<int64_t>(i);
    Vec2 centroid;
    triangle2_centroid(t, &centroid);
    nodes[i].centroid = centroid;
    const Positions p = distinct_positions(t);
    found.clear();
    for (int a = 0; ok && a < p.count; ++a) {
      for (int b = a + 1; ok && b < p.count; ++b) {
        uint32_t key[4];
        edge_key(p.point[a], p.point[b], key);
        const int64_t slot = c.edges.find(key);
        if (slot < 0) {
          ok = c.chain.push(ChainEntry{i, -1}) && c.edges.insert(key, static_cast<int32_t>(c.chain.size - 1));
          continue;
        }
        for (int32_t e = c.edges.slots[slot].value; ok && e >= 0; e = c.chain[e].next)
          ok = found.push(c.chain[e].triangle);
        ok = ok && chain_push(c, &c.edges.slots[slot].value, i);
      }
    }
    if (c.heavy_points.count > 0) {
      for (int k = 0; ok && k < p.count; ++k) {
        const uint64_t key64 = point_key(p.point[k]);
        const uint32_t key[2] = {static_cast<uint32_t>(key64), static_cast<uint32_t>(key64 >> 32)};
        const int64_t slot = c.heavy_points.find(key);
        if (slot < 0) continue;
        const int32_t h = c.heavy_points.slots[slot].value;
        // Held twice here: every triangle on the position pairs up; else only those
        // that hold it twice.
        const bool twice = p.multiplicity[k] >= 2;
        for (int32_t e = twice ? c.all_heads[h] : c.heavy_heads[h]; ok && e >= 0; e = c.chain[e].next)
          ok = found.push(c.chain[e].triangle);
        ok = ok && chain_push(c, &c.all_heads[h], i);
        if (twice) ok = ok && chain_push(c, &c.heavy_heads[h], i);
      }
    }
    if (!ok) break;
    // Node i lists its lower neighbours first, nearest number first.
    std::sort(found.data, found.data + found.size, [](int32_t x, int32_t y) { return x > y; });
    int32_t previous = -1;
    for (int64_t f = 0; ok && f < found.size; ++f) {
      const int32_t j = found[f];
      if (j == previous) continue;
      previous = j;
      if (!triangles_linked(t, triangles + 3 * static_cast<int64_t>(j))) continue;
      ok = lower.push(j);
      ++lower_count[i];
      ++higher_count[j];
    }
  }

  int64_t total = 0;
  for (int32_t i = 0; ok && i < count; ++i) total += static_cast<int64_t>(lower_count[i]) + higher_count[i];
  NavLink* block = nullptr;
  if (ok && total > 0) {
    block = static_cast<NavLink*>(std::malloc(static_cast<size_t>(total) * sizeof(NavLink)));
    ok = block != nullptr;
  }
  if (!ok) {
    std::free(nodes);
    std::free(lower_count);
    std::free(higher_count);
    std::free(data);
    return nullptr;
  }
  // Lay the links out node by node: lower neighbours (decreasing), then the higher ones,
  // which arrive in increasing order as the triangles that found them are walked.
  int64_t offset = 0;
  int64_t next = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t n = lower_count[i] + higher_count[i];
    nodes[i].links = n ? block + offset : nullptr;
    for (int32_t k = 0; k < lower_count[i]; ++k) nodes[i].links[k].node = nodes + lower[next + k];
    nodes[i].neighbour_count = lower_count[i];
    next += lower_count[i];
    offset += n;
  }
  next = 0;
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t k = 0; k < lower_count[i]; ++k) {
      NavNode* j = nodes + lower[next + k];
      j->links[j->neighbour_count++].node = nodes + i;
    }
    next += lower_count[i];
  }
  std::free(lower_count);
  std::free(higher_count);
  data->graph.node_count = count;
  data->graph.nodes = nodes;
  data->link_block = block;
  return data;
}

void nav_graph_free(GraphData* data) {
  if (!data) return;
  std::free(data->graph.nodes);
  std::free(data->link_block);
  std::free(data->stamp);
  std::free(data->front);
  std::free(data);
}

bool nav_graph_register(GraphData* data) { return graphs.push(data); }

GraphData* nav_graph_of(const NavNode* node) {
  // Newest first: paths are mostly searched on the current map.
  for (int64_t i = graphs.size - 1; i >= 0; --i) {
    const NavGraph& g = graphs[i]->graph;
    if (g.node_count > 0 && node >= g.nodes && node < g.nodes + g.node_count) return graphs[i];
  }
  return nullptr;
}

void nav_graphs_free_all() {
  for (int64_t i = 0; i < graphs.size; ++i) nav_graph_free(graphs[i]);
  graphs.clear();
}

}  // namespace nav

int nav_graph_build(const Vec2* triangles, int32_t count) {
  nav::GraphData* data = nav::nav_graph_create(triangles, count);
  if (!data) return 0;
  if (!nav::nav_graph_register(data)) {
    nav::nav_graph_free(data);
    return 0;
  }
  // The graph it replaces stays registered and allocated: paths may point into it.
  scene_map.nav_graph = data->graph;
  return 1;
}
