// A* over the triangle centroids.
//
// The search is defined by a sorted open list: f ascending, and among equal f the newest
// record first; a node's records all stay open until one of them is taken (a taken
// record is expanded even when its node was expanded before), and a new record for a
// node is made only when its g is below that of the node's first open record. A binary
// heap ordered by (f, newest first) takes the records in the same order, and per-node
// state keeps that first record, so the search below expands the same records and
// returns the same path as the lists do. The order only exists while every f compares,
// so a NaN cost (non-finite centroids) hands the query to the lists.
//
// A record that merely equals the node's best g is not made: on floors with many
// equal-cost routes (any regular grid) such copies, each expanded again, multiply along
// the search front, and one query on a floor of 40,000 triangles took tens of millions
// of records. Refusing them keeps a shortest path and leaves only the choice among
// equally short ones to the order above.
#include <cstdlib>

#include "nav/nav.h"
#include "nav/nav_internal.h"

namespace nav {
namespace {

constexpr int32_t NODE_CLOSED = -1;

struct Record {
  float g, h, f;
  int32_t parent;  // record number, -1 for the start
  int32_t node;
};

// A heap entry carries its record's f, so ordering needs no look into the records.
struct Open {
  float f;
  int32_t record;
};

// Scratch kept between searches.
struct Search {
  Buffer<Record> records;
  Buffer<Open> heap;
};
Search search;

// True when a comes before b in the open list's order.
bool before(const Open& a, const Open& b) {
  if (a.f < b.f) return true;
  if (b.f < a.f) return false;
  return a.record > b.record;  // newest first
}

bool heap_push(int32_t rec) {
  if (!search.heap.push(Open{search.records[rec].f, rec})) return false;
  Open* h = search.heap.data;
  int64_t i = search.heap.size - 1;
  const Open item = h[i];
  while (i > 0) {
    const int64_t up = (i - 1) / 2;
    if (!before(item, h[up])) break;
    h[i] = h[up];
    i = up;
  }
  h[i] = item;
  return true;
}

int32_t heap_pop() {
  Open* h = search.heap.data;
  const int32_t top = h[0].record;
  const int64_t n = --search.heap.size;
  if (n > 0) {
    const Open item = h[n];
    int64_t i = 0;
    for (;;) {
      const int64_t a = 2 * i + 1;
      if (a >= n) break;
      int64_t m = a;
      if (a + 1 < n && before(h[a + 1], h[a])) m = a + 1;
      if (!before(h[m], item)) break;
      h[i] = h[m];
      i = m;
    }
    h[i] = item;
  }
  return top;
}

bool scratch_ready(GraphData* g) {
  if (g->stamp) return true;
  const NavNode* nodes = g->graph.nodes;
  const int32_t count = g->graph.node_count;
  int64_t links = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!g->link_base && nodes[i].links) g->link_base = nodes[i].links;
    links += nodes[i].neighbour_count;
  }
  g->stamp = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(count), sizeof(uint32_t)));
  g->front = static_cast<int32_t*>(std::malloc(static_cast<size_t>(count) * sizeof(int32_t)));
  g->link_cost = static_cast<float*>(std::malloc(static_cast<size_t>(links) * sizeof(float) + 1));
  if (g->stamp && g->front && g->link_cost) {
    for (int32_t i = 0; i < count; ++i)
      for (int32_t k = 0; k < nodes[i].neighbour_count; ++k)
        g->link_cost[&nodes[i].links[k] - g->link_base] =
            vec2_distance(&nodes[i].links[k].node->centroid, &nodes[i].centroid);
    return true;
  }
  std::free(g->stamp);
  std::free(g->front);
  std::free(g->link_cost);
  g->stamp = nullptr;
  g->front = nullptr;
  g->link_cost = nullptr;
  g->link_base = nullptr;
  return false;
}

// Builds the path from the goal's record back through its parents; R has the fields
// parent and node, node_of turns a record's node into the graph node.
template <typename R, typename NodeOf>
Path* path_from(int32_t last, const R* records, NodeOf node_of) {
  Path* path = static_cast<Path*>(std::calloc(1, sizeof(Path)));
  if (!path) return nullptr;
  for (int32_t r = last; r >= 0; r = records[r].parent) {
    PathPoint* point = static_cast<PathPoint*>(std::malloc(sizeof(PathPoint)));
    if (!point) {
      path_destroy(path);
      return nullptr;
    }
    NavNode* node = node_of(records[r].node);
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

Outcome heap_search(GraphData* g, NavNode* start, NavNode* goal, Path** out) {
  NavNode* const nodes = g->graph.nodes;
  if (++g->search == 0) {
    // Stamps wrapped: clear them so no old search looks current.
    for (int32_t i = 0; i < g->graph.node_count; ++i) g->stamp[i] = 0;
    g->search = 1;
  }
  const uint32_t stamp = g->search;
  const int32_t goal_index = static_cast<int32_t>(goal - nodes);
  search.records.clear();
  search.heap.clear();
  const int32_t start_index = static_cast<int32_t>(start - nodes);
  if (!search.records.push(Record{0.0f, 0.0f, 0.0f, -1, start_index}) || !heap_push(0))
    return Outcome::NO_PATH;
  g->stamp[start_index] = stamp;
  g->front[start_index] = 0;
  while (search.heap.size > 0) {
    const int32_t best = heap_pop();
    const Record b = search.records[best];
    if (b.node == goal_index) {
      *out = path_from(best, search.records.data, [nodes](int32_t i) { return nodes + i; });
      return *out ? Outcome::FOUND : Outcome::NO_PATH;
    }
    g->front[b.node] = NODE_CLOSED;
    const int32_t from = b.parent >= 0 ? search.records[b.parent].node : -1;
    const NavNode* node = nodes + b.node;
    const float* link_cost = node->neighbour_count ? g->link_cost + (node->links - g->link_base) : nullptr;
    for (int32_t k = 0; k < node->neighbour_count; ++k) {
      NavNode* next = node->links[k].node;
      const int32_t n = static_cast<int32_t>(next - nodes);
      if (n == from) continue;
      const bool touched = g->stamp[n] == stamp;
      if (touched && g->front[n] == NODE_CLOSED) continue;
      const float cost = b.g + link_cost[k];
      if (cost != cost) return Outcome::FALLBACK;
      if (touched && cost >= search.records[g->front[n]].g) continue;
      // h matters only for a record that is made.
      const float h = vec2_distance(&next->centroid, &goal->centroid);
      if (h != h) return Outcome::FALLBACK;
      const Record rec{cost, h, cost + h, best, n};
      if (!search.records.push(rec)) return Outcome::NO_PATH;
      const int32_t id = static_cast<int32_t>(search.records.size - 1);
      if (!heap_push(id)) return Outcome::NO_PATH;
      // A node's records share h and the new one has a lower g, hence no greater f:
      // newest first among equal f, it now leads the node's open records.
      g->front[n] = id;
      g->stamp[n] = stamp;
    }
  }
  return Outcome::NO_PATH;
}

}  // namespace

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
      result = path_from(best, records.data, [](NavNode* n) { return n; });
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
  if (!g || !scratch_ready(g)) return nav_find_path_lists(start, goal);
  // A built graph links only within itself: a goal elsewhere cannot be reached.
  if (nav_graph_of(goal) != g) return nullptr;
  Path* path = nullptr;
  switch (heap_search(g, start, goal, &path)) {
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
