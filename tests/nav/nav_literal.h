// The map and navigation algorithms in their plain quadratic form: an ordered list of
// open edges, every pair of triangles compared, every triangle scanned, and A* over
// sorted linked lists. The runtime's indexed versions must agree with these exactly;
// tests compare them on random maps, benchmarks time them. As in the runtime, A* makes a
// new record for an open node only when it lowers the node's g (equal-cost copies
// multiply on grid floors).
#pragma once
#include <cstdint>
#include <iterator>
#include <list>
#include <vector>

#include "math/vmath.h"
#include "nav/nav.h"

namespace literal {

inline bool same_point(Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; }

inline std::vector<WallEdge> boundary_edges(const float* triangles, int32_t count) {
  std::list<WallEdge> open;
  for (int32_t t = 0; t < count; ++t) {
    const float* v = triangles + 9 * static_cast<int64_t>(t);
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3;
      const Vec2 p{v[3 * i], v[3 * i + 1]};
      const Vec2 q{v[3 * j], v[3 * j + 1]};
      auto it = open.begin();
      for (; it != open.end(); ++it)
        if ((same_point(it->a, p) && same_point(it->b, q)) || (same_point(it->b, p) && same_point(it->a, q)))
          break;
      if (it != open.end()) {
        open.erase(it);
      } else {
        open.push_back(WallEdge{p, q});
      }
    }
  }
  return std::vector<WallEdge>(open.begin(), open.end());
}

// Node i's links as triangle numbers, in link order.
inline std::vector<std::vector<int32_t>> graph_links(const Vec2* triangles, int32_t count) {
  std::vector<std::vector<int32_t>> links(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const Vec2* a = triangles + 3 * i;
    for (int32_t j = i - 1; j >= 0; --j) {
      const Vec2* b = triangles + 3 * j;
      int matches = 0;
      for (int x = 0; x < 3 && matches < 2; ++x)
        for (int y = 0; y < 3 && matches < 2; ++y)
          if (a[x].x == b[y].x && a[x].y == b[y].y) ++matches;
      if (matches == 2) {
        links[static_cast<size_t>(i)].push_back(j);
        links[static_cast<size_t>(j)].push_back(i);
      }
    }
  }
  return links;
}

inline int32_t find_node(const float* triangles, int32_t count, Vec2 p) {
  for (int32_t i = 0; i < count; ++i) {
    const float* t = triangles + 9 * static_cast<int64_t>(i);
    const Vec2 v0{t[0], t[1]}, v1{t[3], t[4]}, v2{t[6], t[7]};
    const Vec2 e0[2] = {v0, v1}, e1[2] = {v1, v2}, e2[2] = {v2, v0};
    if (point_in_triangle2(t, &p, 4) || point_on_segment2(e0, &p) || point_on_segment2(e1, &p) ||
        point_on_segment2(e2, &p))
      return i;
  }
  return -1;
}

struct SearchRecord {
  float g, h, f;
  SearchRecord* parent;
  NavNode* node;
  std::vector<NavNode*> neighbours;  // the node's links, the parent's node replaced by null
};

// The nodes of the path from start to goal; empty when the goal cannot be reached.
inline std::vector<NavNode*> find_path(NavNode* start, NavNode* goal) {
  std::list<SearchRecord*> open, closed;
  std::vector<SearchRecord*> all;
  auto make = [&](NavNode* node, SearchRecord* parent, float g, float h) {
    SearchRecord* r = new SearchRecord{g, h, g + h, parent, node, {}};
    for (int32_t k = 0; k < node->neighbour_count; ++k) {
      NavNode* n = node->links[k].node;
      r->neighbours.push_back(parent && n == parent->node ? nullptr : n);
    }
    all.push_back(r);
    return r;
  };
  auto insert = [&](SearchRecord* r) {
    if (!open.empty() && r->f > open.back()->f) {
      open.push_back(r);
      return;
    }
    auto after = open.end();  // the last record whose f is smaller
    for (auto it = open.begin(); it != open.end(); ++it)
      if ((*it)->f < r->f) after = it;
    open.insert(after == open.end() ? open.begin() : std::next(after), r);
  };
  std::vector<NavNode*> result;
  insert(make(start, nullptr, 0.0f, 0.0f));
  while (!open.empty()) {
    SearchRecord* best = open.front();
    if (best->node == goal) {
      for (SearchRecord* r = best; r; r = r->parent) result.insert(result.begin(), r->node);
      break;
    }
    open.pop_front();
    closed.push_back(best);
    for (NavNode* n : best->neighbours) {
      if (!n) continue;
      bool is_closed = false;
      for (SearchRecord* c : closed) is_closed = is_closed || c->node == n;
      if (is_closed) continue;
      const float g = best->g + vec2_distance(&n->centroid, &best->node->centroid);
      const float h = vec2_distance(&n->centroid, &goal->centroid);
      SearchRecord* first = nullptr;
      for (SearchRecord* o : open)
        if (o->node == n) {
          first = o;
          break;
        }
      if (first && g >= first->g) continue;
      insert(make(n, best, g, h));
    }
  }
  for (SearchRecord* r : all) delete r;
  return result;
}

}  // namespace literal
