// The walkable floor: STL triangles, boundary wall edges, navigation graph and paths.
#pragma once
#include <cstdint>
#include "math/vmath.h"

struct WallEdge {
  Vec2 a;
  Vec2 b;  // walkable side on the left of a -> b
};

struct NavNode;
struct NavLink {
  NavNode* node;
};
struct NavNode {
  Vec2 centroid;  // first field: a node handle serves as a position handle
  int32_t neighbour_count;
  NavLink* links;
};
struct NavGraph {
  int32_t node_count;
  NavNode* nodes;
};

struct PathPoint {
  Vec2* point;  // a node's centroid inside the graph the path was found on
  PathPoint* next;  // towards the goal
  PathPoint* previous;  // towards the start
};
struct Path {
  PathPoint* head;
  PathPoint* tail;
  Vec2 end;
};

struct SceneMap {
  int32_t triangle_count;
  float* triangles;  // 9 floats per triangle
  int32_t wall_edge_count;
  WallEdge* wall_edges;
  NavGraph nav_graph;
  uint32_t generation;  // raised whenever the map is replaced, so indexes can rebuild
};
extern SceneMap scene_map;

// Loads an STL floor into scene_map; 1 on success, 0 on failure (previous map kept).
int scene_map_load(const char* path);
int nav_graph_build(const Vec2* triangles, int32_t count);
NavNode* nav_find_node(const Vec2* point);
// The A* path from start to goal, or null when the goal cannot be reached.
Path* nav_find_path(NavNode* start, NavNode* goal);
void path_destroy(Path* path);
// Empties the map (tests only).
void SceneMap_Reset();
