// The uniform grid of the collision passes: sizing it to the boxes, filling the cells and
// finding the cells under a query.
#include "scene/cell_grid.h"

#include <algorithm>
#include <cmath>

// Indexes boxes by the uniform grid cells they cover, so a query reads a few cells instead of
// testing each item. Building picks a cell size from the boxes, counts the items per cell, then
// fills one shared array that `cell_start` slices. Items unsuited to the cells go to `always`,
// which the queries here do not report, so a caller has to test that list as well. Queries rely on
// the origin, cell size and ranges of the latest build.
void CellGrid::clear() {
  nx = ny = 0;
  cell_start.clear();
  cell_items.clear();
  always.clear();
  spread.clear();
}

void CellGrid::build(const std::vector<Box>& boxes) {
  clear();
  extents.clear();
  for (const Box& b : boxes)
    if (box_is_finite(b)) extents.push_back(extent(b));
  // With no finite box, `nx` stays 0, so `cells_of` answers Nothing and the items are reachable
  // through `always` alone.
  if (extents.empty()) {
    for (uint32_t k = 0; k < boxes.size(); ++k) always.push_back(k);
    return;
  }
  size_t middle = extents.size() / 2;
  std::nth_element(extents.begin(), extents.begin() + middle, extents.end());
  // A few boxes far larger than the rest (a giant body) go to `always` and do not
  // stretch the grid over their extent, which would put every other item in one cell.
  outlier = extents[middle] > 0.0 ? extents[middle] * OUTLIER_EXTENT : INFINITY;
  Box bounds{INFINITY, INFINITY, -INFINITY, -INFINITY};
  size_t kept = 0;
  for (const Box& b : boxes) {
    if (!box_is_finite(b) || extent(b) > outlier) continue;
    bounds.x0 = std::min(bounds.x0, b.x0);
    bounds.y0 = std::min(bounds.y0, b.y0);
    bounds.x1 = std::max(bounds.x1, b.x1);
    bounds.y1 = std::max(bounds.y1, b.y1);
    ++kept;
  }
  double width = bounds.x1 - bounds.x0;
  double height = bounds.y1 - bounds.y0;
  // The larger of the median extent and the side that gives about one cell per kept box: 100 boxes
  // over 200 x 50 with median 4 get max(4, 10) = 10.
  double size = std::max(extents[middle], std::sqrt(width * height / static_cast<double>(kept)));
  // The negated test also catches NaN. Boxes that are all one same point have no width or height
  // either, and end with size 1.
  if (!(size > 0.0) || !std::isfinite(size)) size = std::max(width, height);
  if (!(size > 0.0) || !std::isfinite(size)) size = 1.0;
  size = std::max(size, std::max(width, height) * 1e-6);
  // At most a few cells per item, and never a count that overflows.
  double cell_limit = 4.0 * static_cast<double>(kept) + 64.0;
  for (;;) {
    double cx = std::floor(width / size) + 1.0;
    double cy = std::floor(height / size) + 1.0;
    if (cx * cy <= cell_limit) {
      nx = static_cast<int64_t>(cx);
      ny = static_cast<int64_t>(cy);
      break;
    }
    // Growing by at least 1.5 each round keeps the loop from stalling just above the limit.
    size *= std::max(1.5, std::sqrt(cx * cy / cell_limit));
  }
  origin_x = bounds.x0;
  origin_y = bounds.y0;
  end_x = bounds.x1;
  end_y = bounds.y1;
  cell = size;
  all_x0 = bounds.x0, all_y0 = bounds.y0, all_x1 = bounds.x1, all_y1 = bounds.y1;
  for (const Box& b : boxes) {
    if (!box_is_finite(b)) continue;
    all_x0 = std::min(all_x0, b.x0), all_y0 = std::min(all_y0, b.y0);
    all_x1 = std::max(all_x1, b.x1), all_y1 = std::max(all_y1, b.y1);
  }

  size_t cells = static_cast<size_t>(nx * ny);
  // Counts go one slot ahead, so the running sum leaves each cell's start at its own index: counts
  // 2, 0, 3 become 0, 2, 2, 5.
  cell_start.assign(cells + 1, 0);
  spread.assign(boxes.size(), 0);
  ranges.resize(4 * boxes.size());
  for (uint32_t k = 0; k < boxes.size(); ++k) {
    const Box& b = boxes[k];
    if (!box_is_finite(b) || extent(b) > outlier) {
      always.push_back(k);
      continue;
    }
    int64_t c0 = column(b.x0), c1 = column(b.x1), r0 = row(b.y0), r1 = row(b.y1);
    // 16 x 16 cells still fit; 17 x 16 = 272 do not.
    if (static_cast<size_t>((c1 - c0 + 1) * (r1 - r0 + 1)) > MAX_ITEM_CELLS) {
      always.push_back(k);
      continue;
    }
    spread[k] = 1;
    ranges[4 * k] = static_cast<int32_t>(c0);
    ranges[4 * k + 1] = static_cast<int32_t>(c1);
    ranges[4 * k + 2] = static_cast<int32_t>(r0);
    ranges[4 * k + 3] = static_cast<int32_t>(r1);
    for (int64_t r = r0; r <= r1; ++r)
      for (int64_t c = c0; c <= c1; ++c) ++cell_start[static_cast<size_t>(r * nx + c) + 1];
  }
  for (size_t c = 0; c < cells; ++c) cell_start[c + 1] += cell_start[c];
  cell_items.resize(cell_start[cells]);
  // Write cursors, advanced per cell while `cell_start` stays intact. Visiting items by rising `k`
  // keeps each cell's list sorted.
  fill.assign(cell_start.begin(), cell_start.end() - 1);
  for (uint32_t k = 0; k < boxes.size(); ++k) {
    if (!spread[k]) continue;
    const Box& b = boxes[k];
    int64_t c0 = column(b.x0), c1 = column(b.x1), r0 = row(b.y0), r1 = row(b.y1);
    for (int64_t r = r0; r <= r1; ++r)
      for (int64_t c = c0; c <= c1; ++c) cell_items[fill[static_cast<size_t>(r * nx + c)]++] = k;
  }
}

CellGrid::Query CellGrid::cells_of_item(uint32_t k, const Box& q, int64_t* c0, int64_t* c1, int64_t* r0,
                                        int64_t* r1) const {
  // Items in `always` have no stored range, so theirs is computed from `q`.
  if (k >= spread.size() || !spread[k]) return cells_of(q, c0, c1, r0, r1);
  *c0 = ranges[4 * k];
  *c1 = ranges[4 * k + 1];
  *r0 = ranges[4 * k + 2];
  *r1 = ranges[4 * k + 3];
  size_t covered = static_cast<size_t>((*c1 - *c0 + 1) * (*r1 - *r0 + 1));
  size_t total = static_cast<size_t>(nx * ny);
  if (covered > 64 && covered > total / 2) return Query::TooWide;
  return Query::Cells;
}

CellGrid::Query CellGrid::cells_of(const Box& q, int64_t* c0, int64_t* c1, int64_t* r0, int64_t* r1) const {
  // Touching the grid's edge still counts as inside. On Nothing the outputs are left unwritten.
  if (nx == 0 || q.x1 < origin_x || q.x0 > end_x || q.y1 < origin_y || q.y0 > end_y) return Query::Nothing;
  *c0 = column(q.x0);
  *c1 = column(q.x1);
  *r0 = row(q.y0);
  *r1 = row(q.y1);
  size_t covered = static_cast<size_t>((*c1 - *c0 + 1) * (*r1 - *r0 + 1));
  size_t total = static_cast<size_t>(nx * ny);
  // In a 10 x 10 grid, 64 covered cells are scanned, while 70 are TooWide.
  if (covered > 64 && covered > total / 2) return Query::TooWide;
  return Query::Cells;
}
