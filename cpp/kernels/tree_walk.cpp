/*
 * Walks a node table depth first from a start node, keeping each path's box sides in an explicit
 * stack of frames. At a split node, feature_number reads the feature key and child_position checks
 * both child entries. Each child then gets the parent's sides, narrowed by the split's threshold.
 * A leaf hands its frame's sides out as a LeafBox. A visit counter bounded by the table size ends
 * walks over cycles or shared nodes with an exception.
 */
#include "kernels/tree_walk.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace velto {

namespace {

// Compared with == against the feature entry, so only an exact -2.0 marks a leaf.
constexpr double kLeaf = -2.0;

std::int64_t child_position(const double* children, std::int64_t node, std::size_t size,
                            const char* side) {
  // A null array throws only when a split node is reached, so a walk that meets no split may pass
  // null children.
  if (children == nullptr) throw std::invalid_argument(std::string("node table has no ") + side);
  const double c = children[node];
  // A child entry that is no whole number inside the table cannot be followed.
  if (!(c >= 0.0) || c >= static_cast<double>(size) || std::floor(c) != c) {
    throw std::out_of_range("node " + std::to_string(node) + ": " + side + " child " +
                            std::to_string(c) + " is not a node of a table of " +
                            std::to_string(size) + " nodes");
  }
  return static_cast<std::int64_t>(c);
}

BoxSide* find_side(std::vector<BoxSide>& sides, std::int64_t key) {
  for (auto& s : sides) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

}  // namespace

std::int64_t feature_number(double feature) {
  // 2^63: beyond it the truncation has no int64 value.
  constexpr double kLimit = 9223372036854775808.0;
  // The cast truncates toward zero: 3.7 gives 3 and -1.5 gives -1. -2^63 itself is accepted
  // because it fits in int64.
  if (!std::isfinite(feature) || feature >= kLimit || feature < -kLimit) {
    throw std::invalid_argument("feature entry " + std::to_string(feature) +
                                " is not a feature number");
  }
  return static_cast<std::int64_t>(feature);
}

std::vector<LeafBox> walk_leaves(const NodeArrays& nodes, std::int64_t start,
                                 const std::vector<BoxSide>& given) {
  const std::size_t size = nodes.size;
  if (start < 0 || static_cast<std::size_t>(start) >= size) {
    throw std::out_of_range("start node " + std::to_string(start) +
                            " is not a node of a table of " + std::to_string(size) + " nodes");
  }
  struct Frame {
    std::int64_t node;
    std::vector<BoxSide> sides;
  };
  std::vector<LeafBox> leaves;
  std::vector<Frame> stack;
  stack.push_back(Frame{start, given});
  std::size_t visits = 0;
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    // A tree visits each node once; more visits mean a cycle or a shared node.
    if (++visits > size) {
      throw std::invalid_argument("node table is not a tree: the walk from node " +
                                  std::to_string(start) + " visits more than " +
                                  std::to_string(size) + " nodes");
    }
    const std::int64_t node = frame.node;
    const double feature = nodes.feature[node];
    const double threshold = nodes.threshold[node];
    if (feature == kLeaf) {
      leaves.push_back(LeafBox{node, std::move(frame.sides)});
      continue;
    }
    const std::int64_t key = feature_number(feature);
    const std::int64_t left = child_position(nodes.left, node, size, "left");
    const std::int64_t right = child_position(nodes.right, node, size, "right");

    std::vector<BoxSide> left_sides = frame.sides;
    if (BoxSide* s = find_side(left_sides, key)) {
      // Replaces the bound when the threshold is at or below it. With ub 5, threshold 3 sets ub to
      // 3; threshold 5 keeps 5 but records this node as the source; threshold 7 changes nothing.
      if (!(s->ub < threshold)) {
        s->ub = threshold;
        s->ub_source = node;
      }
    } else {
      // A feature first bounded going left: lb stays -inf with an open source, and ub_first is
      // set.
      left_sides.push_back(BoxSide{key, -INFINITY, threshold, kBoundOpen, node, true});
    }
    // The left copy must be taken before this move empties frame.sides.
    std::vector<BoxSide> right_sides = std::move(frame.sides);
    if (BoxSide* s = find_side(right_sides, key)) {
      if (!(s->lb > threshold)) {
        s->lb = threshold;
        s->lb_source = node;
      }
    } else {
      // A feature first met going right is open above, and ub_first stays false.
      right_sides.push_back(BoxSide{key, threshold, INFINITY, node, kBoundOpen, false});
    }
    // Right is pushed first so that the left subtree is walked first.
    stack.push_back(Frame{right, std::move(right_sides)});
    stack.push_back(Frame{left, std::move(left_sides)});
  }
  return leaves;
}

}  // namespace velto
