// Depth-first leaf walk over a fitted binary tree stored as parallel node arrays.
//
// A node is a leaf when its feature entry equals -2. At a split on feature f with threshold t the
// left child receives the box side v < t ("ub" = t) and the right child v >= t ("lb" = t). The walk
// visits the left subtree before the right one, so leaves come out in left-to-right order. Along a
// path a feature's "ub" only falls and its "lb" only rises; a threshold equal to the current bound
// replaces it (the tie goes to the threshold).
//
// The arrays need not describe a tree: a child position outside the table throws
// std::out_of_range, and a walk that visits more nodes than the table holds (a cycle always does)
// throws std::invalid_argument. A node reached from two parents is walked once per path, within
// that same bound. The walk keeps an explicit stack, so no table can make it recurse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto {

// The node arrays, all of length `size`. Feature numbers are read as doubles so that tables with
// integer or floating-point feature columns go through the same walk; `left`/`right` are read only
// at split nodes and may be null when the walk never meets one.
struct NodeArrays {
  const double* feature = nullptr;
  const double* threshold = nullptr;
  const double* left = nullptr;
  const double* right = nullptr;
  std::size_t size = 0;
};

// Where a bound of a leaf's box comes from: kOpen (-inf or +inf, never bounded), kGiven (the
// walk's starting rule), or the position of the split node whose threshold it is.
inline constexpr std::int64_t kBoundOpen = -1;
inline constexpr std::int64_t kBoundGiven = -2;

// One feature's bounds in a leaf's box.
struct BoxSide {
  std::int64_t key = 0;  // feature number, or a caller's key id for entries of the starting rule
  double lb = 0.0;
  double ub = 0.0;
  std::int64_t lb_source = kBoundOpen;
  std::int64_t ub_source = kBoundOpen;
  bool ub_first = false;  // the path first bounded this feature going left
};

struct LeafBox {
  std::int64_t node = 0;
  std::vector<BoxSide> sides;  // in order of the path's first split on each feature
};

// Feature number of a split node: the truncated feature entry. Throws std::invalid_argument for a
// NaN or infinite entry, which names no feature.
std::int64_t feature_number(double feature);

// Walks from `start` with the starting rule `given` (possibly empty) and returns every leaf's box
// in walk order. A start at a leaf returns one box equal to `given`.
std::vector<LeafBox> walk_leaves(const NodeArrays& nodes, std::int64_t start,
                                 const std::vector<BoxSide>& given);

}  // namespace velto
