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

#include "nav/nav.h"
#include "nav/nav_internal.h"

namespace nav {
namespace {

constexpr double MIN_TWICE_AREA_RATIO = 1e-3;  // twice the area over the longest edge squared
constexpr double MARGIN_RATIO = 4e-3;  // box widening, times the longest edge
constexpr double MAX_COORD = 1e15;  // keeps every cross product far from overflow
constexpr float MAX_QUERY_COORD = 1e18f;
constexpr double MIN_EDGE_SQUARED = 1e-20;  // keeps the products clear of underflow
constexpr int LEAF_SIZE = 4;

struct Box {
  float min_x, min_y, max_x, max_y;
};

struct TreeNode {
  Box box;
  int32_t first;  // leaf: first item; inner: first child (the second follows it)
  int32_t count;  // leaf: item count; inner: 0
  int32_t min_triangle;  // lowest triangle number below this node
};

struct Item {
  Box box;
  float center_x, center_y;
  int32_t triangle;
};

struct NodeIndex {
  bool built;
  const float* triangles;
  int32_t triangle_count;
  uint32_t generation;
  int32_t* always;  // triangles outside the tree, ascending
  int32_t always_count;
  Item* items;
  TreeNode* tree;
  int32_t tree_size;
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
  out->min_x = std::nextafter(static_cast<float>(lo_x), -INFINITY);
  out->min_y = std::nextafter(static_cast<float>(lo_y), -INFINITY);
  out->max_x = std::nextafter(static_cast<float>(hi_x), INFINITY);
  out->max_y = std::nextafter(static_cast<float>(hi_y), INFINITY);
  return true;
}

Box box_union(const Box& a, const Box& b) {
  return Box{std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
             std::max(a.max_y, b.max_y)};
}

bool box_holds(const Box& b, const Vec2& p) {
  return p.x >= b.min_x && p.x <= b.max_x && p.y >= b.min_y && p.y <= b.max_y;
}

// Builds the subtree over items[first, first + count) into tree[at]; median splits keep
// the depth at about log2 of the item count.
void build_tree(NodeIndex& ix, int32_t at, int32_t first, int32_t count) {
  TreeNode& node = ix.tree[at];
  Box box = ix.items[first].box;
  float c_lo_x = ix.items[first].center_x, c_hi_x = c_lo_x;
  float c_lo_y = ix.items[first].center_y, c_hi_y = c_lo_y;
  int32_t lowest = ix.items[first].triangle;
  for (int32_t k = first + 1; k < first + count; ++k) {
    const Item& it = ix.items[k];
    box = box_union(box, it.box);
    c_lo_x = std::min(c_lo_x, it.center_x);
    c_hi_x = std::max(c_hi_x, it.center_x);
    c_lo_y = std::min(c_lo_y, it.center_y);
    c_hi_y = std::max(c_hi_y, it.center_y);
    lowest = std::min(lowest, it.triangle);
  }
  node.box = box;
  node.min_triangle = lowest;
  if (count <= LEAF_SIZE) {
    node.first = first;
    node.count = count;
    return;
  }
  const bool split_x = (c_hi_x - c_lo_x) >= (c_hi_y - c_lo_y);
  const int32_t half = count / 2;
  std::nth_element(ix.items + first, ix.items + first + half, ix.items + first + count,
                   [split_x](const Item& a, const Item& b) {
                     return split_x ? a.center_x < b.center_x : a.center_y < b.center_y;
                   });
  const int32_t child = ix.tree_size;
  ix.tree_size += 2;
  node.first = child;
  node.count = 0;
  build_tree(ix, child, first, half);
  build_tree(ix, child + 1, first + half, count - half);
}

void index_free(NodeIndex& ix) {
  std::free(ix.always);
  std::free(ix.items);
  std::free(ix.tree);
  ix = NodeIndex{};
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

void node_index_reset() { index_free(node_index); }

void node_index_build() {
  NodeIndex& ix = node_index;
  index_free(ix);
  ix.triangles = scene_map.triangles;
  ix.triangle_count = scene_map.triangle_count;
  ix.generation = scene_map.generation;
  const int32_t n = scene_map.triangle_count > 0 && scene_map.triangles ? scene_map.triangle_count : 0;
  if (n > 0) {
    ix.items = static_cast<Item*>(std::malloc(static_cast<size_t>(n) * sizeof(Item)));
    ix.always = static_cast<int32_t*>(std::malloc(static_cast<size_t>(n) * sizeof(int32_t)));
    ix.tree = static_cast<TreeNode*>(std::malloc(static_cast<size_t>(2 * static_cast<int64_t>(n)) * sizeof(TreeNode)));
    if (!ix.items || !ix.always || !ix.tree) {
      // Without an index the search scans every triangle: slower, same answers.
      index_free(ix);
      return;
    }
  }
  int32_t item_count = 0;
  for (int32_t i = 0; i < n; ++i) {
    const float* t = scene_map.triangles + 9 * static_cast<int64_t>(i);
    Box box;
    if (tree_box(t, &box)) {
      ix.items[item_count++] = Item{box, 0.5f * box.min_x + 0.5f * box.max_x, 0.5f * box.min_y + 0.5f * box.max_y, i};
    } else {
      ix.always[ix.always_count++] = i;
    }
  }
  if (item_count > 0) {
    ix.tree_size = 1;
    build_tree(ix, 0, 0, item_count);
  }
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
  for (int32_t k = 0; k < ix.always_count; ++k) {
    const int32_t i = ix.always[k];
    if (i >= best) break;
    if (triangle_holds(scene_map.triangles + 9 * static_cast<int64_t>(i), &p)) {
      best = i;
      break;
    }
  }
  if (ix.tree_size > 0) {
    int32_t stack[128];
    int depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
      const TreeNode& node = ix.tree[stack[--depth]];
      if (node.min_triangle >= best || !box_holds(node.box, p)) continue;
      if (node.count > 0) {
        for (int32_t k = node.first; k < node.first + node.count; ++k) {
          const int32_t i = ix.items[k].triangle;
          if (i < best && box_holds(ix.items[k].box, p) &&
              triangle_holds(scene_map.triangles + 9 * static_cast<int64_t>(i), &p))
            best = i;
        }
        continue;
      }
      // Visit the child with the lower triangle numbers first: its answer prunes more.
      const int32_t a = node.first;
      const int32_t b = node.first + 1;
      const bool a_first = ix.tree[a].min_triangle <= ix.tree[b].min_triangle;
      stack[depth++] = a_first ? b : a;
      stack[depth++] = a_first ? a : b;
    }
  }
  return best < limit ? scene_map.nav_graph.nodes + best : nullptr;
}
