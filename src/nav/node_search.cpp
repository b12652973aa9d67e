// The node under a point: the lowest-numbered triangle that holds the point (inside by
// the same-side rule, or on one of its edges). A bounding-box tree narrows the search to
// the triangles that can hold the point; the predicates then decide exactly as a scan of
// every triangle would.
//
// The boxes are widened so that rounding can never make a triangle hold a point outside
// its box: for a triangle whose every angle has a sine of at least 1e-3, the computed
// crosses of a point farther than about 7e-4 times the longest edge from the triangle
// have both signs, and its edge tests fail there too. Triangles outside that shape (slivers,
// tiny or huge ones, non-finite coordinates) are always tested, as are points far out.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nav/nav.h"
#include "nav/nav_internal.h"

namespace nav {
namespace {

constexpr double MIN_TWICE_AREA_RATIO = 1e-3;  // twice the area over the longest edge squared
constexpr double MARGIN_RATIO = 4e-3;          // box widening, times the longest edge
constexpr double MAX_COORD = 1e15;             // keeps every cross product far from overflow
constexpr float MAX_QUERY_COORD = 1e18f;
constexpr double MIN_EDGE_SQUARED = 1e-20;  // keeps the products clear of underflow
constexpr int LEAF_SIZE = 4;

struct Box {
  float min_x, min_y, max_x, max_y;
};

// A packed tree: items sorted along a Morton curve, LEAF_SIZE of them per leaf, BRANCH
// nodes per parent. Built in linear time, so the index does not slow down the load of
// large maps more than their size does.
constexpr int BRANCH = 4;

struct TreeNode {
  Box box;
  int32_t first;  // leaf: first item; inner: first child node
  int16_t count;  // items or children
  int16_t leaf;
  int32_t min_triangle;  // lowest triangle number below this node
};

struct Item {
  Box box;
  int32_t triangle;
};

// The index of the current map. Its arrays keep their memory from one map to the next,
// like the load scratch: a reload then finds its pages mapped already.
struct NodeIndex {
  bool built;
  const float* triangles;
  int32_t triangle_count;
  uint32_t generation;
  Buffer<int32_t> always;      // triangles outside the tree, ascending
  Buffer<Item> items;          // the tree's triangles with their boxes, in tree order
  Buffer<TreeNode> tree;       // the root is the last node
  Buffer<Item> boxes;          // building: the tree's triangles with their boxes, in file order
  Buffer<uint64_t> sort_keys;  // building: Morton code and box number, sorted
};
NodeIndex node_index;

bool triangle_holds(const float* t, const Vec2* p) {
  if (point_in_triangle2(t, p, 4)) return true;
  const Vec2 v0{t[0], t[1]};
  const Vec2 v1{t[3], t[4]};
  const Vec2 v2{t[6], t[7]};
  const Vec2 e0[2] = {v0, v1};
  const Vec2 e1[2] = {v1, v2};
  const Vec2 e2[2] = {v2, v0};
  return point_on_segment2(e0, p) || point_on_segment2(e1, p) || point_on_segment2(e2, p);
}

float round_down(double v) {
  const float f = static_cast<float>(v);
  return static_cast<double>(f) > v ? std::nextafter(f, -INFINITY) : f;
}

float round_up(double v) {
  const float f = static_cast<float>(v);
  return static_cast<double>(f) < v ? std::nextafter(f, INFINITY) : f;
}

// The widened box of a well-shaped triangle, or false for one that must always be tested.
bool tree_box(const float* t, Box* out) {
  const double x[3] = {t[0], t[3], t[6]};
  const double y[3] = {t[1], t[4], t[7]};
  for (int v = 0; v < 3; ++v)
    if (!(std::fabs(x[v]) <= MAX_COORD && std::fabs(y[v]) <= MAX_COORD)) return false;  // NaN too
  double longest = 0;
  for (int v = 0; v < 3; ++v) {
    const double dx = x[(v + 1) % 3] - x[v];
    const double dy = y[(v + 1) % 3] - y[v];
    longest = std::max(longest, dx * dx + dy * dy);
  }
  const double twice_area = std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]));
  if (longest < MIN_EDGE_SQUARED || twice_area < MIN_TWICE_AREA_RATIO * longest) return false;
  const double margin = MARGIN_RATIO * std::sqrt(longest);
  const double lo_x = std::min({x[0], x[1], x[2]}) - margin;
  const double lo_y = std::min({y[0], y[1], y[2]}) - margin;
  const double hi_x = std::max({x[0], x[1], x[2]}) + margin;
  const double hi_y = std::max({y[0], y[1], y[2]}) + margin;
  // Round outwards so the float box still contains the double one.
  out->min_x = round_down(lo_x);
  out->min_y = round_down(lo_y);
  out->max_x = round_up(hi_x);
  out->max_y = round_up(hi_y);
  return true;
}

Box box_union(const Box& a, const Box& b) {
  return Box{std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
             std::max(a.max_y, b.max_y)};
}

bool box_holds(const Box& b, const Vec2& p) {
  return p.x >= b.min_x && p.x <= b.max_x && p.y >= b.min_y && p.y <= b.max_y;
}

uint32_t spread_bits(uint32_t v) {
  v &= 0xffff;
  v = (v | (v << 8)) & 0x00ff00ff;
  v = (v | (v << 4)) & 0x0f0f0f0f;
  v = (v | (v << 2)) & 0x33333333;
  v = (v | (v << 1)) & 0x55555555;
  return v;
}

// The order of the n items along a Morton curve over their box centres, as item
// positions in the low halves of the returned keys (a stable radix sort, so items of one
// code keep their file order); null when memory runs out. A grid of 256 x 256 cells
// orders up to a few hundred thousand triangles well (about one cell each, leaves of
// four stay compact), finer grids take two more passes.
const uint64_t* sort_items(const Item* items, int32_t n) {
  double lo_x = items[0].box.min_x, hi_x = items[0].box.max_x;
  double lo_y = items[0].box.min_y, hi_y = items[0].box.max_y;
  for (int32_t k = 1; k < n; ++k) {
    lo_x = std::min(lo_x, static_cast<double>(items[k].box.min_x));
    hi_x = std::max(hi_x, static_cast<double>(items[k].box.max_x));
    lo_y = std::min(lo_y, static_cast<double>(items[k].box.min_y));
    hi_y = std::max(hi_y, static_cast<double>(items[k].box.max_y));
  }
  const int axis_bits = n <= (1 << 18) ? 8 : 16;
  const double cells = static_cast<double>((1u << axis_bits) - 1);
  const double sx = hi_x > lo_x ? cells / (hi_x - lo_x) : 0.0;
  const double sy = hi_y > lo_y ? cells / (hi_y - lo_y) : 0.0;
  Buffer<uint64_t>& keys = node_index.sort_keys;
  if (!keys.resize(2 * static_cast<int64_t>(n))) return nullptr;
  uint64_t* key = keys.data;
  uint64_t* spare = keys.data + n;
  for (int32_t k = 0; k < n; ++k) {
    const Box& b = items[k].box;
    const double cx = 0.5 * b.min_x + 0.5 * static_cast<double>(b.max_x);
    const double cy = 0.5 * b.min_y + 0.5 * static_cast<double>(b.max_y);
    const uint32_t qx = static_cast<uint32_t>(std::min(cells, (cx - lo_x) * sx));
    const uint32_t qy = static_cast<uint32_t>(std::min(cells, (cy - lo_y) * sy));
    const uint32_t code = spread_bits(qx) | (spread_bits(qy) << 1);
    key[k] = (static_cast<uint64_t>(code) << 32) | static_cast<uint32_t>(k);
  }
  // Byte digits: few buckets keep the scatter of each pass cache-friendly.
  for (int shift = 32; shift < 32 + 2 * axis_bits; shift += 8) {
    int32_t bucket[257] = {};
    for (int32_t k = 0; k < n; ++k) ++bucket[((key[k] >> shift) & 0xff) + 1];
    for (int d = 0; d < 256; ++d) bucket[d + 1] += bucket[d];
    for (int32_t k = 0; k < n; ++k) spare[bucket[(key[k] >> shift) & 0xff]++] = key[k];
    std::swap(key, spare);
  }
  return key;
}

TreeNode make_node(const TreeNode* children, int32_t first, int32_t count) {
  TreeNode node{children[first].box, first, static_cast<int16_t>(count), 0, children[first].min_triangle};
  for (int32_t k = first + 1; k < first + count; ++k) {
    node.box = box_union(node.box, children[k].box);
    node.min_triangle = std::min(node.min_triangle, children[k].min_triangle);
  }
  return node;
}

// Leaves over consecutive items in curve order, then each level over consecutive nodes
// of the one below.
void build_tree(NodeIndex& ix, const Item* items, const uint64_t* order, int32_t item_count) {
  for (int32_t k = 0; k < item_count; ++k) ix.items[k] = items[static_cast<uint32_t>(order[k])];
  int64_t size = 0;
  for (int32_t k = 0; k < item_count; k += LEAF_SIZE) {
    const int32_t n = std::min<int32_t>(LEAF_SIZE, item_count - k);
    const Item& first = items[static_cast<uint32_t>(order[k])];
    TreeNode leaf{first.box, k, static_cast<int16_t>(n), 1, first.triangle};
    for (int32_t j = k + 1; j < k + n; ++j) {
      const Item& it = items[static_cast<uint32_t>(order[j])];
      leaf.box = box_union(leaf.box, it.box);
      leaf.min_triangle = std::min(leaf.min_triangle, it.triangle);
    }
    ix.tree[size++] = leaf;
  }
  int64_t level = 0;
  while (size - level > 1) {
    const int64_t level_end = size;
    for (int64_t k = level; k < level_end; k += BRANCH)
      ix.tree[size++] = make_node(ix.tree.data, static_cast<int32_t>(k),
                                  static_cast<int32_t>(std::min<int64_t>(BRANCH, level_end - k)));
    level = level_end;
  }
  ix.tree.size = size;
}

void index_clear(NodeIndex& ix) {
  ix.built = false;
  ix.triangles = nullptr;
  ix.triangle_count = 0;
  ix.always.clear();
  ix.items.clear();
  ix.tree.clear();
}

bool index_current(const NodeIndex& ix) {
  return ix.built && ix.triangles == scene_map.triangles && ix.triangle_count == scene_map.triangle_count &&
         ix.generation == scene_map.generation;
}

int32_t scan_all(const float* triangles, int32_t limit, const Vec2* p) {
  for (int32_t i = 0; i < limit; ++i)
    if (triangle_holds(triangles + 9 * static_cast<int64_t>(i), p)) return i;
  return -1;
}

}  // namespace

void node_index_reset() { index_clear(node_index); }

void node_index_build() {
  NodeIndex& ix = node_index;
  index_clear(ix);
  const int32_t n = scene_map.triangle_count > 0 && scene_map.triangles ? scene_map.triangle_count : 0;
  // Without the arrays the search scans every triangle: slower, same answers.
  if (!ix.boxes.resize(n) || !ix.always.reserve(n)) return;
  int32_t item_count = 0;
  for (int32_t i = 0; i < n; ++i) {
    Box box;
    if (tree_box(scene_map.triangles + 9 * static_cast<int64_t>(i), &box)) {
      ix.boxes[item_count++] = Item{box, i};
    } else {
      ix.always.push(i);
    }
  }
  if (item_count > 0) {
    // Leaves, then each level a quarter of the one below (rounded up): under half the
    // leaf count again, plus one node per level.
    const int32_t leaves = (item_count + LEAF_SIZE - 1) / LEAF_SIZE;
    const uint64_t* order =
        ix.items.resize(item_count) && ix.tree.reserve(static_cast<int64_t>(leaves) * 2 + 64)
            ? sort_items(ix.boxes.data, item_count)
            : nullptr;
    if (!order) {
      index_clear(ix);
      return;
    }
    build_tree(ix, ix.boxes.data, order, item_count);
  }
  ix.triangles = scene_map.triangles;
  ix.triangle_count = scene_map.triangle_count;
  ix.generation = scene_map.generation;
  ix.built = true;
}

}  // namespace nav

NavNode* nav_find_node(const Vec2* point) {
  using namespace nav;
  if (!point || !scene_map.triangles || scene_map.triangle_count <= 0) return nullptr;
  // Node i belongs to triangle i; a triangle without a node cannot be answered.
  const int32_t limit = std::min(scene_map.triangle_count, scene_map.nav_graph.node_count);
  if (limit <= 0 || !scene_map.nav_graph.nodes) return nullptr;
  const Vec2 p = *point;
  if (!index_current(node_index)) node_index_build();
  const NodeIndex& ix = node_index;
  int32_t best = limit;
  if (!ix.built || !(std::fabs(p.x) <= MAX_QUERY_COORD && std::fabs(p.y) <= MAX_QUERY_COORD)) {
    // Far or non-finite points go through infinite and NaN crosses: test every triangle.
    const int32_t i = scan_all(scene_map.triangles, limit, &p);
    return i >= 0 ? scene_map.nav_graph.nodes + i : nullptr;
  }
  for (int64_t k = 0; k < ix.always.size; ++k) {
    const int32_t i = ix.always[k];
    if (i >= best) break;
    if (triangle_holds(scene_map.triangles + 9 * static_cast<int64_t>(i), &p)) {
      best = i;
      break;
    }
  }
  if (ix.tree.size > 0) {
    // Depth is log4 of the item count: a few dozen entries suffice for any int32 count.
    int32_t stack[256];
    int depth = 0;
    stack[depth++] = static_cast<int32_t>(ix.tree.size - 1);
    while (depth > 0) {
      const TreeNode& node = ix.tree[stack[--depth]];
      if (node.min_triangle >= best || !box_holds(node.box, p)) continue;
      if (node.leaf) {
        for (int32_t k = node.first; k < node.first + node.count; ++k) {
          const int32_t i = ix.items[k].triangle;
          if (i < best && box_holds(ix.items[k].box, p) &&
              triangle_holds(scene_map.triangles + 9 * static_cast<int64_t>(i), &p))
            best = i;
        }
        continue;
      }
      for (int32_t k = node.first + node.count - 1; k >= node.first; --k) stack[depth++] = k;
    }
  }
  return best < limit ? scene_map.nav_graph.nodes + best : nullptr;
}
