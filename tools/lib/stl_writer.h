// Binary STL floors for tests, benchmarks and the demo: triangles to file bytes, and
// grid floors with holes (two counter-clockwise triangles per walkable cell).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "math/vmath.h"

struct StlTriangle {
  Vec3 v[3];
};

// The bytes of a binary STL file: an 80-byte header, the facet count, and per facet its
// normal, three vertices and a zero attribute count. `announced` < 0 writes the real
// count; otherwise that number is written as the count (for malformed files).
std::string stl_encode(const std::vector<StlTriangle>& triangles, long long announced = -1);
bool stl_write_file(const std::string& path, const std::vector<StlTriangle>& triangles);

// Cell (c, r) spans x in [x0 + c*cell, x0 + (c+1)*cell] and y likewise from y0; every cell
// for which walkable(c, r) holds gives the triangles (a, b, c') and (a, c', d) of its
// corners a = lower left, b = lower right, c' = upper right, d = upper left, both wound
// counter-clockwise seen from +z. Cells are emitted row by row from r = 0.
std::vector<StlTriangle> stl_grid_floor(int columns, int rows, float cell,
                                        const std::function<bool(int, int)>& walkable, float x0 = 0.0f,
                                        float y0 = 0.0f, float z = 0.0f);

// A grid floor from text: each line is a row, the first line the top (highest y); '#'
// and ' ' are holes, every other character a walkable cell. Columns beyond a short
// line are holes.
std::vector<StlTriangle> stl_floor_from_text(const std::vector<std::string>& lines, float cell,
                                             float z = 0.0f);

// Triangles of a Wavefront OBJ text ("v x y z" and "f i j k ..." lines, polygons fanned
// from their first vertex, negative indices counted from the end). Returns false with a
// message for a face that names a missing vertex.
bool stl_triangles_from_obj(const std::string& text, std::vector<StlTriangle>* out, std::string* error);
