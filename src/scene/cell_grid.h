// A uniform grid over axis-aligned boxes, for the collision passes to skip what cannot
// touch: wall edges and body boxes are both indexed by it. Box coordinates are doubles.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

struct Box {
  double x0, y0, x1, y1;
};

inline bool box_is_finite(const Box& b) {
  return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
}

inline bool boxes_overlap(const Box& a, const Box& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// Items whose box spans more cells than this are tested by every query.
constexpr size_t MAX_ITEM_CELLS = 256;
// Boxes more than this many times the median extent are outliers to a grid.
constexpr double OUTLIER_EXTENT = 4096.0;

// A uniform grid over the boxes of a set of items, stored as one item array per cell,
// each in increasing item order. Items with an unbounded box, or a box over too many
// cells, go into `always`.
struct CellGrid {
  double origin_x = 0, origin_y = 0, end_x = 0, end_y = 0, cell = 1;
  // The bounds of every finite box, outliers included.
  double all_x0 = 0, all_y0 = 0, all_x1 = 0, all_y1 = 0;
  double outlier = INFINITY;  // boxes of a larger extent are kept in `always`
  int64_t nx = 0, ny = 0;
  std::vector<uint32_t> cell_start;
  std::vector<uint32_t> cell_items;
  std::vector<uint32_t> always;
  // Build scratch, kept so that a grid rebuilt every frame does not allocate.
  std::vector<double> extents;
  std::vector<uint8_t> spread;  // 1: the item is in the cells, 0: in `always`
  std::vector<int32_t> ranges;  // columns c0, c1 and rows r0, r1 of each item in the cells
  std::vector<uint32_t> fill;

  static double extent(const Box& b) { return std::max(b.x1 - b.x0, b.y1 - b.y0); }

  int64_t column(double x) const { return clamp_cell((x - origin_x) / cell, nx); }
  int64_t row(double y) const { return clamp_cell((y - origin_y) / cell, ny); }

  static int64_t clamp_cell(double scaled, int64_t count) {
    double c = std::floor(scaled);
    if (!(c >= 0.0)) return 0;
    if (c >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<int64_t>(c);
  }

  void clear();
  void build(const std::vector<Box>& boxes);

  enum class Query { Cells, Nothing, TooWide };

  // cells_of for the query box of item k itself, without computing its cells again.
  Query cells_of_item(uint32_t k, const Box& q, int64_t* c0, int64_t* c1, int64_t* r0, int64_t* r1) const;
  // The cells under a finite query box. TooWide when scanning them would not beat
  // testing every item.
  Query cells_of(const Box& q, int64_t* c0, int64_t* c1, int64_t* r0, int64_t* r1) const;
};

// Marks items already collected during one query.
struct Stamps {
  std::vector<uint32_t> marks;
  uint32_t current = 0;

  void begin(size_t count) {
    if (marks.size() != count) {
      marks.assign(count, 0);
      current = 0;
    }
    if (++current == 0) {
      std::fill(marks.begin(), marks.end(), 0);
      current = 1;
    }
  }
  bool first_visit(uint32_t item) {
    if (marks[item] == current) return false;
    marks[item] = current;
    return true;
  }
};
