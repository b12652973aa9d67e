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
  Vec2* point;          // a node's centroid inside the graph the path was found on
  PathPoint* next;      // towards the goal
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
// Replaced maps stay allocated, so nodes and paths of earlier maps keep working.
int scene_map_load(const char* path);
// Reads a binary STL file: 1 with the facet count and 9 floats per facet (malloc'ed,
// null for zero facets), or 0 when the file cannot be opened or holds fewer facets than
// it announces (or a negative count).
int stl_read_triangles(const char* path, int32_t* count, float** triangles);
// The boundary edges of the triangles (9 floats each) in the order they were first met:
// 1 with a malloc'ed array (null when empty), or 0 when memory runs out.
int map_boundary_edges(const float* triangles, int32_t count, WallEdge** edges, int32_t* edge_count);
// The (x, y) of every vertex, 3 per triangle (malloc'ed); null for no triangles or no memory.
Vec2* triangles_to_2d(const float* triangles, int32_t count);
// Replaces scene_map.nav_graph by the graph of the triangles (3 Vec2 each): 1, or 0 with
// the previous graph kept when memory runs out. The replaced graph stays allocated.
int nav_graph_build(const Vec2* triangles, int32_t count);
NavNode* nav_find_node(const Vec2* point);
// The node behind a script handle: a node of the current graph or of a replaced one, or
// null for any other address. The current graph is tested first, in constant time.
NavNode* NavNode_From_Handle(const void* handle);
// The A* path from start to goal, or null when the goal cannot be reached.
Path* nav_find_path(NavNode* start, NavNode* goal);
void path_destroy(Path* path);
// The largest half side of a square box that every point of the path can hold without
// touching a wall of the current map (infinite without walls or points): a box of that
// half size or more touches a wall on some point of the path.
float path_wall_clearance(const Path* path);
// Empties the map and frees every map loaded so far, with their graphs (tests only: no
// node or path of an earlier map may be used afterwards).
void SceneMap_Reset();
