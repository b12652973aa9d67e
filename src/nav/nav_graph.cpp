// The triangle adjacency graph. Two triangles are linked when at least two (vertex of one,
// vertex of the other) pairs have equal x and y. Instead of comparing every pair of
// triangles, the distinct positions are numbered and each position lists the triangles on
// it; the neighbours of a triangle are read off those lists.
//
// The pair count is the sum over shared positions of the product of how often each
// triangle holds the position. It reaches two when the triangles share two positions
// (then both lists of those positions hold both triangles), or when one of them holds a
// shared position twice (a degenerate triangle): the second kind is found through a list
// per position of the triangles holding it twice.
//
// A position on many triangles (the centre of a fan) is not scanned for each of them: a
// neighbour sharing it shares another position too, whose list is short, or which is
// crowded as well, and then the neighbour is on the list of that edge.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/record.h"
#include "io/report.h"
#include "nav/nav.h"
#include "nav/nav_internal.h"

namespace nav {
namespace {

Immortal<Buffer<GraphData*>> graphs_store;
Buffer<GraphData*>& graphs = graphs_store.value;  // every registered graph, oldest first

// Positions on more triangles than this are crowded: their lists are not scanned whole
// for every triangle on them.
constexpr int64_t SHORT_LIST = 32;

// Per position, the triangles on it in increasing order (compressed rows).
struct Lists {
  const int32_t* start;
  const int32_t* item;
  const int32_t* begin(int32_t v) const { return item + start[v]; }
  const int32_t* end(int32_t v) const { return item + start[v + 1]; }
};

// The distinct position numbers of a triangle, with how often it holds each.
struct Held {
  int32_t id[3];
  int times[3];
  int count;
};

Held held(const int32_t* ids) {
  Held h{};
  for (int v = 0; v < 3; ++v) {
    if (ids[v] < 0) continue;
    int k = 0;
    while (k < h.count && h.id[k] != ids[v]) ++k;
    if (k == h.count) {
      h.id[k] = ids[v];
      h.times[k] = 0;
      ++h.count;
    }
    ++h.times[k];
  }
  return h;
}

// Fills start/item with, per position, the triangles for which keep(times) holds.
template <typename Keep>
bool build_lists(const int32_t* ids, int32_t count, int32_t distinct, Buffer<int32_t>& start,
                 Buffer<int32_t>& item, Buffer<int32_t>& fill, Keep keep, Lists* out) {
  if (!start.resize(static_cast<int64_t>(distinct) + 1) || !fill.resize(static_cast<int64_t>(distinct) + 1))
    return false;
  std::memset(start.data, 0, (static_cast<size_t>(distinct) + 1) * sizeof(int32_t));
  int64_t total = 0;
  for (int32_t t = 0; t < count; ++t) {
    const Held h = held(ids + 3 * static_cast<int64_t>(t));
    for (int k = 0; k < h.count; ++k)
      if (keep(h.times[k])) {
        ++start[h.id[k] + 1];
        ++total;
      }
  }
  for (int32_t v = 0; v < distinct; ++v) start[v + 1] += start[v];
  if (!item.resize(total > 0 ? total : 1)) return false;
  std::memcpy(fill.data, start.data, static_cast<size_t>(distinct) * sizeof(int32_t));
  for (int32_t t = 0; t < count; ++t) {
    const Held h = held(ids + 3 * static_cast<int64_t>(t));
    for (int k = 0; k < h.count; ++k)
      if (keep(h.times[k])) item[fill[h.id[k]]++] = t;
  }
  *out = Lists{start.data, item.data};
  return true;
}

bool push_all(const int32_t* a, const int32_t* a_end, int32_t self, Buffer<int32_t>& out) {
  for (; a < a_end; ++a)
    if (*a != self && !out.push(*a)) return false;
  return true;
}

void insertion_sort(int32_t* a, int64_t n) {
  for (int64_t i = 1; i < n; ++i) {
    const int32_t v = a[i];
    int64_t j = i;
    for (; j > 0 && a[j - 1] > v; --j) a[j] = a[j - 1];
    a[j] = v;
  }
}

}  // namespace

LoadScratch& load_scratch() {
  static LoadScratch scratch;
  return scratch;
}

bool number_positions(Corners corners, int64_t n, int32_t* ids, int32_t* distinct) {
  KeyMap<2>& table = load_scratch().positions;
  // A closed floor holds each position in about six corners; the table grows if not.
  if (!table.init(n / 6 + 16)) return false;
  // Corners listed close together mostly repeat recent positions (triangles sharing an
  // edge follow each other in most files), so a few recent ones are tried first.
  constexpr int RECENT = 8;
  uint32_t recent_key[RECENT][2] = {};
  int32_t recent_id[RECENT];
  for (int32_t& r : recent_id) r = -1;
  int next_recent = 0;
  int32_t next = 0;
  for (int64_t k = 0; k < n; ++k) {
    const Vec2 p = corners.at(k);
    if (has_nan(p)) {
      ids[k] = -1;
      continue;
    }
    const uint32_t key[2] = {coord_key(p.x), coord_key(p.y)};
    int32_t id = -1;
    for (int r = 0; r < RECENT && id < 0; ++r)
      if (recent_id[r] >= 0 && recent_key[r][0] == key[0] && recent_key[r][1] == key[1]) id = recent_id[r];
    if (id < 0) {
      const int64_t slot = table.find(key);
      if (slot >= 0) {
        id = table.slots[slot].value;
      } else {
        if (!table.insert(key, next)) return false;
        id = next++;
      }
      recent_key[next_recent][0] = key[0];
      recent_key[next_recent][1] = key[1];
      recent_id[next_recent] = id;
      next_recent = (next_recent + 1) % RECENT;
    }
    ids[k] = id;
  }
  *distinct = next;
  return true;
}

int64_t nav_crowded_limit(int32_t count) { return 32 * static_cast<int64_t>(count) + (int64_t{1} << 20); }

void nav_report_crowded(const char* path, int32_t count, int64_t pairs) {
  // Once per distinct text, through the report-once channel: a script that retries the
  // same file says it once.
  Report_Oncef(
      "stoat: the floor %s%s%sis refused and the previous map kept: its %d triangles would need up to %lld "
      "links, because many of them share one edge or a corner that some of them hold twice; "
      "give every edge at most two triangles and remove duplicate and degenerate triangles",
      path ? "\"" : "", path ? path : "", path ? "\" " : "", static_cast<int>(count),
      static_cast<long long>(pairs));
}

namespace {

// What the phases of nav_graph_compute share: the triangles' position numbers, the lists
// of the triangles on each position, and the lists of the edges between two crowded
// positions.
struct GraphWork {
  const int32_t* ids;
  int32_t count;
  int32_t distinct;
  bool any_twice;  // some triangle holds a position twice
  Lists on;        // per position, its triangles
  Lists twice;     // per position, the triangles holding it twice (when any_twice)
  KeyMap<2>* edge_ids;
  const int32_t* edge_start;  // per edge between crowded positions, its triangles
  const int32_t* edge_item;
  int64_t edges;

  bool crowded(int32_t v) const { return on.end(v) - on.begin(v) > SHORT_LIST; }
  Held held_by(int32_t t) const { return held(ids + 3 * static_cast<int64_t>(t)); }
  static void edge_key(int32_t a, int32_t b, uint32_t* key) {
    key[0] = static_cast<uint32_t>(a < b ? a : b);
    key[1] = static_cast<uint32_t>(a < b ? b : a);
  }
  int32_t edge_of(int32_t a, int32_t b) const {
    uint32_t key[2];
    edge_key(a, b, key);
    return edge_ids->slots[edge_ids->find(key)].value;
  }
};

// The lists of the triangles on each position (and of those holding it twice).
bool position_lists(LoadScratch& scratch, GraphWork& w) {
  w.any_twice = false;
  for (int32_t t = 0; t < w.count && !w.any_twice; ++t) {
    const int32_t* v = w.ids + 3 * static_cast<int64_t>(t);
    w.any_twice = v[0] >= 0 && (v[0] == v[1] || v[0] == v[2]);
    w.any_twice = w.any_twice || (v[1] >= 0 && v[1] == v[2]);
  }
  w.twice = Lists{};
  return build_lists(
             w.ids, w.count, w.distinct, scratch.on_start, scratch.on_item, scratch.list_fill,
             [](int) { return true; }, &w.on) &&
         (!w.any_twice || build_lists(
                              w.ids, w.count, w.distinct, scratch.twice_start, scratch.twice_item,
                              scratch.list_fill, [](int times) { return times >= 2; }, &w.twice));
}

// Numbers the edges between two crowded positions, counting the triangles on each into
// scratch.edge_fill; false when memory runs out.
bool number_crowded_edges(LoadScratch& scratch, GraphWork& w) {
  KeyMap<2>& edge_ids = scratch.edge_ids;
  Buffer<int32_t>& edge_fill = scratch.edge_fill;
  edge_fill.clear();
  w.edge_ids = &edge_ids;
  if (!edge_ids.init(16)) return false;
  int32_t crowded_positions = 0;  // most floors have none, nor need the pass below
  for (int32_t v = 0; v < w.distinct; ++v) crowded_positions += w.crowded(v);
  for (int32_t t = 0; crowded_positions > 1 && t < w.count; ++t) {
    const Held h = w.held_by(t);
    for (int a = 0; a < h.count; ++a)
      for (int b = a + 1; b < h.count; ++b) {
        if (!w.crowded(h.id[a]) || !w.crowded(h.id[b])) continue;
        uint32_t key[2];
        GraphWork::edge_key(h.id[a], h.id[b], key);
        const int64_t slot = edge_ids.find(key);
        if (slot >= 0) {
          ++edge_fill[edge_ids.slots[slot].value];
        } else if (!edge_ids.insert(key, static_cast<int32_t>(edge_fill.size)) || !edge_fill.push(1)) {
          return false;
        }
      }
  }
  w.edges = edge_fill.size;
  return true;
}

// Every triangle on an edge between crowded positions links to all others on it, and a
// triangle holding a position twice to all others on that position: with many of them
// that is quadratic (a bad export stacking thousands of facets on one edge), and such a
// floor is refused before anything is built. Ordinary floors link a handful of
// neighbours per triangle. This counts those links.
int64_t crowded_links(const LoadScratch& scratch, const GraphWork& w) {
  int64_t extra = 0;
  for (int64_t e = 0; e < w.edges; ++e)
    extra += static_cast<int64_t>(scratch.edge_fill[e]) * (scratch.edge_fill[e] - 1);
  for (int32_t v = 0; w.any_twice && v < w.distinct; ++v)
    if (w.crowded(v))
      extra += 2 * static_cast<int64_t>(w.twice.end(v) - w.twice.begin(v)) * (w.on.end(v) - w.on.begin(v));
  return extra;
}

// The triangles on each edge between crowded positions, edge after edge.
bool crowded_edge_lists(LoadScratch& scratch, GraphWork& w) {
  Buffer<int32_t>& edge_fill = scratch.edge_fill;
  if (!scratch.edge_start.resize(w.edges + 1)) return false;
  int32_t* edge_start = scratch.edge_start.data;
  edge_start[0] = 0;
  for (int64_t e = 0; e < w.edges; ++e) edge_start[e + 1] = edge_start[e] + edge_fill[e];
  if (!scratch.edge_item.resize(edge_start[w.edges] > 0 ? edge_start[w.edges] : 1)) return false;
  int32_t* edge_item = scratch.edge_item.data;
  for (int64_t e = 0; e < w.edges; ++e) edge_fill[e] = edge_start[e];
  for (int32_t t = 0; w.edges > 0 && t < w.count; ++t) {
    const Held h = w.held_by(t);
    for (int a = 0; a < h.count; ++a)
      for (int b = a + 1; b < h.count; ++b)
        if (w.crowded(h.id[a]) && w.crowded(h.id[b])) edge_item[edge_fill[w.edge_of(h.id[a], h.id[b])]++] = t;
  }
  w.edge_start = edge_start;
  w.edge_item = edge_item;
  return true;
}

// The candidates for triangle i's neighbours into found, possibly repeated. seen and
// taken hold per triangle the last triangle whose lists it was met in, and whether it was
// taken as a neighbour of that one: a triangle met in two of the three lists shares two
// positions with it.
bool neighbour_candidates(const GraphWork& w, int32_t i, int32_t* seen, int32_t* taken,
                          Buffer<int32_t>& found) {
  const Held h = w.held_by(i);
  found.clear();
  bool ok = true;
  bool short_lists = true;
  for (int a = 0; a < h.count; ++a) short_lists = short_lists && !w.crowded(h.id[a]);
  if (short_lists) {
    for (int a = 0; ok && a < h.count; ++a)
      for (const int32_t* j = w.on.begin(h.id[a]); ok && j < w.on.end(h.id[a]); ++j) {
        if (*j == i) continue;
        if (seen[*j] != i) {
          seen[*j] = i;
        } else if (taken[*j] != i) {
          taken[*j] = i;
          ok = found.push(*j);
        }
      }
  } else {
    // A neighbour shares two positions with this triangle. When one of them is not
    // crowded, its list holds the neighbour and the neighbour's corners tell; when both
    // are, the list of their edge holds it.
    for (int a = 0; ok && a < h.count; ++a) {
      if (w.crowded(h.id[a])) continue;
      for (const int32_t* j = w.on.begin(h.id[a]); ok && j < w.on.end(h.id[a]); ++j) {
        if (*j == i) continue;
        const int32_t* theirs = w.ids + 3 * static_cast<int64_t>(*j);
        int shared = 0;
        for (int k = 0; k < h.count; ++k)
          shared += theirs[0] == h.id[k] || theirs[1] == h.id[k] || theirs[2] == h.id[k];
        if (shared >= 2) ok = found.push(*j);
      }
    }
    for (int a = 0; ok && a < h.count; ++a)
      for (int b = a + 1; ok && b < h.count; ++b) {
        if (!w.crowded(h.id[a]) || !w.crowded(h.id[b])) continue;
        const int32_t e = w.edge_of(h.id[a], h.id[b]);
        ok = push_all(w.edge_item + w.edge_start[e], w.edge_item + w.edge_start[e + 1], i, found);
      }
  }
  for (int k = 0; ok && w.any_twice && k < h.count; ++k) {
    const int32_t v = h.id[k];
    ok = h.times[k] >= 2 ? push_all(w.on.begin(v), w.on.end(v), i, found)
                         : push_all(w.twice.begin(v), w.twice.end(v), i, found);
  }
  return ok;
}

// Appends the distinct candidates to links in link order: lower neighbours first, nearest
// number first; then the higher ones, increasing. The number appended, or -1 when memory
// runs out.
int32_t append_links(int32_t i, Buffer<int32_t>& found, Buffer<int32_t>& links) {
  // Usually a handful of candidates, every one of them linked (see the top of the file).
  if (found.size <= 32) {
    insertion_sort(found.data, found.size);
  } else {
    std::sort(found.data, found.data + found.size);
  }
  const int64_t unique = std::unique(found.data, found.data + found.size) - found.data;
  int64_t split = 0;
  while (split < unique && found[split] < i) ++split;
  const int64_t before = links.size;
  bool ok = true;
  for (int64_t j = split - 1; ok && j >= 0; --j) ok = links.push(found[j]);
  for (int64_t j = split; ok && j < unique; ++j) ok = links.push(found[j]);
  return ok ? static_cast<int32_t>(links.size - before) : -1;
}

}  // namespace

GraphResult nav_graph_compute(Corners triangles, int32_t count, const int32_t* ids, int32_t distinct,
                              NavNode* nodes, int64_t* pairs) {
  LoadScratch& scratch = load_scratch();
  *pairs = 0;
  // Lists hold int32 offsets, three per triangle at most.
  if (count < 0 || count > INT32_MAX / 3) return GraphResult::NO_MEMORY;
  scratch.links.clear();
  if (count == 0) return GraphResult::BUILT;
  GraphWork w{};
  w.ids = ids;
  w.count = count;
  w.distinct = distinct;
  if (!position_lists(scratch, w) || !number_crowded_edges(scratch, w)) return GraphResult::NO_MEMORY;
  const int64_t extra = crowded_links(scratch, w);
  if (extra > nav_crowded_limit(count)) {
    *pairs = extra;
    return GraphResult::CROWDED;
  }
  if (!crowded_edge_lists(scratch, w) || !scratch.links.reserve(static_cast<int64_t>(count) * 3) ||
      !scratch.seen.resize(2 * static_cast<int64_t>(count)))
    return GraphResult::NO_MEMORY;
  int32_t* seen = scratch.seen.data;
  int32_t* taken = scratch.seen.data + count;
  for (int64_t k = 0; k < 2 * static_cast<int64_t>(count); ++k) seen[k] = -1;
  for (int32_t i = 0; i < count; ++i) {
    const Vec2 t[3] = {triangles.at(3 * static_cast<int64_t>(i)),
                       triangles.at(3 * static_cast<int64_t>(i) + 1),
                       triangles.at(3 * static_cast<int64_t>(i) + 2)};
    triangle2_centroid(t, &nodes[i].centroid);
    nodes[i].links = nullptr;
    if (!neighbour_candidates(w, i, seen, taken, scratch.found)) return GraphResult::NO_MEMORY;
    nodes[i].neighbour_count = append_links(i, scratch.found, scratch.links);
    if (nodes[i].neighbour_count < 0) return GraphResult::NO_MEMORY;
  }
  return GraphResult::BUILT;
}

void nav_graph_place(NavNode* nodes, int32_t count, NavLink* links) {
  const LoadScratch& scratch = load_scratch();
  int64_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    NavNode& n = nodes[i];
    n.links = n.neighbour_count ? links + offset : nullptr;
    for (int32_t k = 0; k < n.neighbour_count; ++k, ++offset)
      links[offset].node = nodes + scratch.links[offset];
  }
}

GraphData* nav_graph_register(NavGraph graph, void* storage) {
  GraphData* data = static_cast<GraphData*>(std::calloc(1, sizeof(GraphData)));
  if (!data) return nullptr;
  data->graph = graph;
  data->storage = storage;
  if (!graphs.push(data)) {
    std::free(data);
    return nullptr;
  }
  return data;
}

GraphData* nav_graph_of(const NavNode* node) {
  // Newest first: paths are mostly searched on the current map.
  for (int64_t i = graphs.size - 1; i >= 0; --i) {
    const NavGraph& g = graphs[i]->graph;
    if (g.node_count > 0 && node >= g.nodes && node < g.nodes + g.node_count) return graphs[i];
  }
  return nullptr;
}

void nav_graphs_free_all() {
  for (int64_t i = 0; i < graphs.size; ++i) {
    std::free(graphs[i]->storage);
    std::free(graphs[i]->nodes);
    std::free(graphs[i]->links);
    std::free(graphs[i]);
  }
  graphs.clear();
}

}  // namespace nav

NavNode* NavNode_From_Handle(const void* handle) {
  const NavGraph& current = scene_map.nav_graph;
  auto count = [](const NavGraph& g) { return g.node_count > 0 ? size_t(g.node_count) : 0; };
  if (NavNode* node = Record_At(handle, current.nodes, count(current))) return node;
  const nav::GraphData* g = handle ? nav::nav_graph_of(static_cast<const NavNode*>(handle)) : nullptr;
  return g ? Record_At(handle, g->graph.nodes, count(g->graph)) : nullptr;
}

int nav_graph_build(const Vec2* triangles, int32_t count) {
  if (count < 0) return 0;
  nav::LoadScratch& scratch = nav::load_scratch();
  const nav::Corners corners{triangles ? &triangles[0].x : nullptr, 2};
  int32_t distinct = 0;
  if (!scratch.ids.resize(static_cast<int64_t>(count) * 3) ||
      !nav::number_positions(corners, static_cast<int64_t>(count) * 3, scratch.ids.data, &distinct))
    return 0;
  const size_t node_bytes = static_cast<size_t>(count) * sizeof(NavNode);
  NavNode* nodes = static_cast<NavNode*>(std::malloc(node_bytes + 1));
  int64_t pairs = 0;
  const nav::GraphResult built =
      nodes ? nav::nav_graph_compute(corners, count, scratch.ids.data, distinct, nodes, &pairs)
            : nav::GraphResult::NO_MEMORY;
  if (built != nav::GraphResult::BUILT) {
    if (built == nav::GraphResult::CROWDED) nav::nav_report_crowded(nullptr, count, pairs);
    std::free(nodes);
    return 0;
  }
  // Nodes and links in one block, freed with the graph.
  void* storage =
      std::realloc(nodes, node_bytes + static_cast<size_t>(scratch.links.size) * sizeof(NavLink) + 1);
  if (!storage) {
    std::free(nodes);
    return 0;
  }
  nodes = static_cast<NavNode*>(storage);
  nav::nav_graph_place(nodes, count, reinterpret_cast<NavLink*>(static_cast<char*>(storage) + node_bytes));
  const NavGraph graph{count, count ? nodes : nullptr};
  if (!nav::nav_graph_register(graph, storage)) {
    std::free(storage);
    return 0;
  }
  // The graph it replaces stays registered and allocated: paths may point into it.
  scene_map.nav_graph = graph;
  return 1;
}
