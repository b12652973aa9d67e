// A* over the triangle centroids.
//
// The search is defined by a sorted open list: f ascending, and among equal f the newest
// record first; a node's records all stay open until one of them is taken (a taken
// record is expanded even when its node was expanded before), and a new record for a
// node is made only when its g is below that of the node's first open record.
//
// A node's records therefore have falling g and, sharing h, no rising f: the newest is
// its first in the list, and the first of them taken. Its expansion leaves every open
// neighbour with a record no dearer than through this node, so the node's older records,
// taken later, make no record at all. The search below thus keeps per node only its
// newest record (g and the node it came from) and a mark saying whether the node is
// open or closed; a heap ordered by (f, newest first) takes the nodes in the list's
// order, and an entry of a node closed meanwhile is passed over. It expands the same
// records and returns the same path as the lists do. The order only exists while every
// f compares, so a NaN cost (non-finite centroids) hands the query to the lists.
//
// A record that merely equals the node's best g is not made: on floors with many
// equal-cost routes (any regular grid) such copies, each expanded again, multiply along
// the search front, and one query on a floor of 40,000 triangles took tens of millions
// of records. Refusing them keeps a shortest path and leaves only the choice among
// equally short ones to the order above.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nav/nav.h"
#include "nav/nav_internal.h"

namespace nav {
namespace {

// A heap entry: f and the record's number in one key that orders like (f ascending,
// newest first). f is never negative and never NaN here, so its bits order like its
// value; the low half is the record number counted down.
struct Open {
  uint64_t key;
};
// The node of every record of the current search, by record number.
Buffer<int32_t> record_node;
// The keys of the records one expansion makes.
Buffer<uint64_t> pending_keys;

uint64_t open_key(float f, uint32_t record) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return (static_cast<uint64_t>(bits) << 32) | (0xffffffffu - record);
}

// A 4-ary heap: half the depth of a binary one, and the four children of an entry share
// a cache line. Keys are unique (no two records share a number), so any minimum is the
// minimum. The top entry is read in place and removed only once the expansion it starts
// has made its first record, which then takes its place: new records rank close to the
// top, so moving one down from there ends within a level or two, where removing the top
// and adding the record at the bottom would each cross the whole heap.
Buffer<Open> heap;

inline bool heap_push(Open item) {
  if (heap.size == heap.capacity && !heap.reserve(heap.size + 1)) return false;
  Open* h = heap.data;
  int64_t i = heap.size++;
  while (i > 0) {
    const int64_t up = (i - 1) >> 2;
    if (h[up].key <= item.key) break;
    h[i] = h[up];
    i = up;
  }
  h[i] = item;
  return true;
}

// Puts item where the top entry was and moves it down into place.
inline void heap_replace_top(Open item) {
  Open* h = heap.data;
  const int64_t n = heap.size;
  int64_t i = 0;
  for (;;) {
    const int64_t first = 4 * i + 1;
    int64_t m;
    if (first + 4 <= n) {
      const uint64_t k0 = h[first].key, k1 = h[first + 1].key, k2 = h[first + 2].key, k3 = h[first + 3].key;
      const int64_t a = first + (k1 < k0);
      const uint64_t ka = k1 < k0 ? k1 : k0;
      const int64_t b = first + 2 + (k3 < k2);
      const uint64_t kb = k3 < k2 ? k3 : k2;
      m = kb < ka ? b : a;
    } else if (first < n) {
      m = first;
      for (int64_t c = first + 1; c < n; ++c)
        if (h[c].key < h[m].key) m = c;
    } else {
      break;
    }
    if (h[m].key >= item.key) break;
    h[i] = h[m];
    i = m;
  }
  h[i] = item;
}

// Removes the top entry: the last one takes its place.
inline void heap_remove_top() {
  const int64_t n = --heap.size;
  if (n > 0) heap_replace_top(heap.data[n]);
}

bool search_ready(GraphData* g) {
  if (g->nodes) return true;
  const NavNode* nodes = g->graph.nodes;
  const int32_t count = g->graph.node_count;
  int64_t links = 0;
  for (int32_t i = 0; i < count; ++i) links += nodes[i].neighbour_count;
  if (links > INT32_MAX) return false;
  g->nodes = static_cast<SearchNode*>(
      std::aligned_alloc(alignof(SearchNode), (static_cast<size_t>(count) + 1) * sizeof(SearchNode)));
  g->links = static_cast<SearchLink*>(std::malloc(static_cast<size_t>(links) * sizeof(SearchLink) + 1));
  if (!g->nodes || !g->links) {
    std::free(g->nodes);
    std::free(g->links);
    g->nodes = nullptr;
    g->links = nullptr;
    return false;
  }
  int32_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    const NavNode& n = nodes[i];
    g->nodes[i] = SearchNode{n.centroid, at, n.neighbour_count, 0, 0.0f, -1};
    for (int32_t k = 0; k < n.neighbour_count; ++k, ++at)
      g->links[at] = SearchLink{static_cast<int32_t>(n.links[k].node - nodes),
                                vec2_distance(&n.links[k].node->centroid, &n.centroid)};
  }
  g->mark = 0;  // mark 0 is nobody's
  g->link_count = links;
  g->max_degree = 0;
  for (int32_t i = 0; i < count; ++i) g->max_degree = std::max(g->max_degree, nodes[i].neighbour_count);
  g->finite = true;
  for (int32_t i = 0; i < count; ++i)
    g->finite = g->finite && std::isfinite(nodes[i].centroid.x) && std::isfinite(nodes[i].centroid.y);
  return true;
}

// The path through the parents of the goal's record, or null when memory runs out.
Path* path_from(GraphData* g, int32_t goal) {
  Path* path = static_cast<Path*>(std::calloc(1, sizeof(Path)));
  if (!path) return nullptr;
  for (int32_t n = goal; n >= 0; n = g->nodes[n].parent) {
    PathPoint* point = static_cast<PathPoint*>(std::malloc(sizeof(PathPoint)));
    if (!point) {
      path_destroy(path);
      return nullptr;
    }
    NavNode* node = g->graph.nodes + n;
    point->point = &node->centroid;
    point->previous = nullptr;
    point->next = path->head;
    if (path->head) {
      path->head->previous = point;
    } else {
      path->tail = point;
      path->end = node->centroid;
    }
    path->head = point;
  }
  return path;
}

enum class Outcome { FOUND, NO_PATH, FALLBACK };

// FINITE: every centroid of the graph is finite, so no cost or estimate is NaN (sums and
// square roots of non-negative numbers, at worst infinite).
template <bool FINITE>
Outcome heap_search(GraphData* g, int32_t start, int32_t goal, Path** out) {
  if (g->mark >= 0xfffffff0u) {
    // Marks ran out: clear them so no old search looks current.
    for (int32_t i = 0; i < g->graph.node_count; ++i) g->nodes[i].mark = 0;
    g->mark = 0;
  }
  g->mark += 2;
  const uint32_t open = g->mark, closed = g->mark + 1;
  SearchNode* const nodes = g->nodes;
  const SearchLink* const links = g->links;
  const Vec2 goal_centroid = nodes[goal].centroid;
  uint32_t records = 1;  // the start's is record 0
  nodes[start].mark = open;
  nodes[start].g = 0.0f;
  nodes[start].parent = -1;
  heap.clear();
  if (!record_node.reserve(g->link_count + 2) || !pending_keys.reserve(g->max_degree + 1) ||
      !heap_push(Open{open_key(0.0f, 0)}))
    return Outcome::NO_PATH;
  int32_t* const record_of = record_node.data;
  uint64_t* const pending = pending_keys.data;
  record_of[0] = start;
  while (heap.size > 0) {
    const int32_t best = record_of[0xffffffffu - static_cast<uint32_t>(heap.data[0].key)];
    SearchNode& b = nodes[best];
    if (b.mark == closed) {  // an older record of a node expanded already
      heap_remove_top();
      continue;
    }
    if (best == goal) {
      ++search_counters.searches;
      *out = path_from(g, best);
      return *out ? Outcome::FOUND : Outcome::NO_PATH;
    }
    b.mark = closed;
    ++search_counters.expansions;
    const float g_best = b.g;
    // The tests go without branches (which way they go is hard to foresee): every
    // neighbour's would-be record is written, and counted only when it is made; the
    // records made enter the heap after the loop, in the order they were made.
    int32_t made = 0;
    for (const SearchLink *l = links + b.first, *end = l + b.count; l < end; ++l) {
      SearchNode& s = nodes[l->node];
      const float cost = g_best + l->cost;
      const uint32_t mark = s.mark;
      if (!FINITE && mark != closed && cost != cost) return Outcome::FALLBACK;
      // The node it was reached from is closed, like every other closed node skipped.
      const bool make = (mark != closed) & ((mark != open) | !(cost >= s.g));
      const float h = vec2_distance(&s.centroid, &goal_centroid);
      if (!FINITE && make && h != h) return Outcome::FALLBACK;
      record_of[records] = l->node;
      pending[made] = open_key(cost + h, records);
      records += make;
      made += make;
      const uint32_t keep = make ? 0u : ~0u;
      s.mark = (mark & keep) | (open & ~keep);
      uint32_t g_bits, cost_bits;
      std::memcpy(&g_bits, &s.g, sizeof g_bits);
      std::memcpy(&cost_bits, &cost, sizeof cost_bits);
      g_bits = (g_bits & keep) | (cost_bits & ~keep);
      std::memcpy(&s.g, &g_bits, sizeof g_bits);
      s.parent = static_cast<int32_t>((static_cast<uint32_t>(s.parent) & keep) |
                                      (static_cast<uint32_t>(best) & ~keep));
      // The node's links are read when it is expanded: start fetching them now.
      __builtin_prefetch(links + s.first);
    }
    if (made == 0) {
      heap_remove_top();
      continue;
    }
    heap_replace_top(Open{pending[0]});
    for (int32_t k = 1; k < made; ++k)
      if (!heap_push(Open{pending[k]})) return Outcome::NO_PATH;
  }
  return Outcome::NO_PATH;
}

}  // namespace

SearchCounters search_counters;

Path* nav_find_path_lists(NavNode* start, NavNode* goal) {
  // Records hold node pointers here; the open list is kept as an array in list order.
  struct ListRecord {
    float g, h, f;
    int32_t parent;
    NavNode* node;
  };
  Buffer<ListRecord> records;
  Buffer<int32_t> open;
  Buffer<NavNode*> closed;
  Path* result = nullptr;
  auto insert = [&](const ListRecord& r) -> bool {
    if (!records.push(r) || !open.reserve(open.size + 1)) return false;
    const int32_t id = static_cast<int32_t>(records.size - 1);
    int64_t at;
    if (open.size > 0 && r.f > records[open[open.size - 1]].f) {
      at = open.size;
    } else {
      at = 0;  // directly after the last record with a smaller f, or first
      for (int64_t k = 0; k < open.size; ++k)
        if (records[open[k]].f < r.f) at = k + 1;
    }
    for (int64_t k = open.size; k > at; --k) open[k] = open[k - 1];
    open[at] = id;
    ++open.size;
    return true;
  };
  if (!insert(ListRecord{0.0f, 0.0f, 0.0f, -1, start})) return nullptr;
  while (open.size > 0) {
    const int32_t best = open[0];
    const ListRecord b = records[best];
    if (b.node == goal) {
      result = static_cast<Path*>(std::calloc(1, sizeof(Path)));
      for (int32_t r = best; result && r >= 0; r = records[r].parent) {
        PathPoint* point = static_cast<PathPoint*>(std::malloc(sizeof(PathPoint)));
        if (!point) {
          path_destroy(result);
          return nullptr;
        }
        *point = PathPoint{&records[r].node->centroid, result->head, nullptr};
        if (result->head) {
          result->head->previous = point;
        } else {
          result->tail = point;
          result->end = records[r].node->centroid;
        }
        result->head = point;
      }
      break;
    }
    for (int64_t k = 1; k < open.size; ++k) open[k - 1] = open[k];
    --open.size;
    if (!closed.push(b.node)) return nullptr;
    NavNode* from = b.parent >= 0 ? records[b.parent].node : nullptr;
    for (int32_t k = 0; k < b.node->neighbour_count; ++k) {
      NavNode* next = b.node->links[k].node;
      if (!next || next == from) continue;
      bool is_closed = false;
      for (int64_t c = 0; c < closed.size && !is_closed; ++c) is_closed = closed[c] == next;
      if (is_closed) continue;
      const float g = b.g + vec2_distance(&next->centroid, &b.node->centroid);
      const float h = vec2_distance(&next->centroid, &goal->centroid);
      int64_t first = -1;
      for (int64_t o = 0; o < open.size && first < 0; ++o)
        if (records[open[o]].node == next) first = o;
      if (first >= 0 && g >= records[open[first]].g) continue;
      if (!insert(ListRecord{g, h, g + h, best, next})) return nullptr;
    }
  }
  return result;
}

}  // namespace nav

Path* nav_find_path(NavNode* start, NavNode* goal) {
  using namespace nav;
  if (!start || !goal) return nullptr;
  GraphData* g = nav_graph_of(start);
  if (!g || !search_ready(g)) return nav_find_path_lists(start, goal);
  // A built graph links only within itself: a goal elsewhere cannot be reached.
  if (nav_graph_of(goal) != g) return nullptr;
  Path* path = nullptr;
  const int32_t from = static_cast<int32_t>(start - g->graph.nodes),
                to = static_cast<int32_t>(goal - g->graph.nodes);
  switch (g->finite ? heap_search<true>(g, from, to, &path) : heap_search<false>(g, from, to, &path)) {
    case Outcome::FOUND:
      return path;
    case Outcome::NO_PATH:
      return nullptr;
    case Outcome::FALLBACK:
      break;
  }
  return nav_find_path_lists(start, goal);
}

void path_destroy(Path* path) {
  if (!path) return;
  PathPoint* point = path->head;
  while (point) {
    PathPoint* next = point->next;
    std::free(point);
    point = next;
  }
  std::free(path);
}
