/*
 * Checks walk_leaves, which walks a tree stored as four parallel double columns (feature,
 * threshold, left child, right child) from a start node. It returns the leaves left to right, each
 * with one box side per feature split on the way: its bounds, the node that set each bound, and
 * the first direction taken. Table owns the columns and lends them as NodeArrays. describe_leaves
 * turns the result into one string, so each case compares in one check. The cases cover narrowing,
 * ties, a given starting rule, malformed tables and a chain deep enough to need an iterative walk.
 * The file ends with checks of the box_clamp comparisons.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels/tree_walk.hpp"

namespace velto {
namespace {

constexpr double L = -2.0;  // leaf marker in the feature column; -1 children at leaves

// Holds the node columns as doubles, so children and features can be fractional, negative or NaN
// to exercise the walk's checks; arrays() points into these vectors, so the Table must outlive the
// call.
struct Table {
  std::vector<double> feature, threshold, left, right;
  NodeArrays arrays() const {
    return NodeArrays{feature.data(), threshold.data(), left.data(), right.data(), feature.size()};
  }
};

// Leaf boxes written as "node:key[lb,ub]..." so that a failing case prints the whole walk.
std::string describe_leaves(const std::vector<LeafBox>& leaves) {
  std::string out;
  for (const auto& leaf : leaves) {
    out += std::to_string(leaf.node) + ":";
    for (const auto& s : leaf.sides) {
      char buf[96];
      // ub_first picks the sign: "<" when the first split on that feature, or the given side's
      // flag, sent the walk left and so set the upper bound first; 'one split' prints leaf 1 as
      // f0<[-inf,2.5].
      std::snprintf(buf, sizeof buf, "f%lld%s[%g,%g]", static_cast<long long>(s.key),
                    s.ub_first ? "<" : ">", s.lb, s.ub);
      out += buf;
    }
    out += " ";
  }
  return out;
}

struct WalkCase {
  const char* name;
  Table table;
  std::string expected;
};

class TreeWalkCases : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TreeWalkCases, LeavesComeOutLeftToRightWithTheirBoxes) {
  const WalkCase& c = GetParam();
  EXPECT_EQ(describe_leaves(walk_leaves(c.table.arrays(), 0, {})), c.expected) << c.name;
}

// Each table lists the feature, threshold, left and right columns in that order. In 'split outside
// the bounds', node 1 splits at 9 under the root's bound of 5. Leaf 3 keeps ub 5, since 9 is not
// tighter, while leaf 2 takes lb 9 and prints [9,5].
INSTANTIATE_TEST_SUITE_P(
    Tables, TreeWalkCases,
    ::testing::Values(
        WalkCase{"root leaf", {{L}, {L}, {-1}, {-1}}, "0: "},
        WalkCase{"one split",
                 {{0, L, L}, {2.5, L, L}, {1, -1, -1}, {2, -1, -1}},
                 "1:f0<[-inf,2.5] 2:f0>[2.5,inf] "},
        // Nested splits on one feature narrow the box; the first direction fixes the order.
        WalkCase{"same feature twice",
                 {{0, 0, L, L, L}, {5, 2, L, L, L}, {1, 3, -1, -1, -1}, {4, 2, -1, -1, -1}},
                 "3:f0<[-inf,2] 2:f0<[2,5] 4:f0>[5,inf] "},
        WalkCase{"second feature first",
                 {{1, 0, L, L, L}, {7, 3, L, L, L}, {1, 2, -1, -1, -1}, {4, 3, -1, -1, -1}},
                 "2:f1<[-inf,7]f0<[-inf,3] 3:f1<[-inf,7]f0>[3,inf] 4:f1>[7,inf] "},
        // A later split outside the current bounds leaves them as they are.
        WalkCase{"split outside the bounds",
                 {{0, 0, L, L, L}, {5, 9, L, L, L}, {1, 3, -1, -1, -1}, {4, 2, -1, -1, -1}},
                 "3:f0<[-inf,5] 2:f0<[9,5] 4:f0>[5,inf] "}),
    [](const ::testing::TestParamInfo<WalkCase>& info) {
      // Test names may hold only letters, digits and underscores, so every other character, such
      // as the spaces in the case names, becomes '_'.
      std::string n = info.param.name;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// Leaf 3 (leaves[0]) records node 1 as the source of its upper bound. Leaf 2 (leaves[1]) takes lb
// from node 1, while its ub stays with the root, node 0.
TEST(TreeWalk, TieGoesToTheThresholdNode) {
  // Both splits at 5: the deeper node supplies the bound.
  const Table t{{0, 0, L, L, L}, {5, 5, L, L, L}, {1, 3, -1, -1, -1}, {4, 2, -1, -1, -1}};
  const auto leaves = walk_leaves(t.arrays(), 0, {});
  ASSERT_EQ(leaves.size(), 3u);
  EXPECT_EQ(leaves[0].sides[0].ub_source, 1);
  EXPECT_EQ(leaves[1].sides[0].lb_source, 1);
  EXPECT_EQ(leaves[1].sides[0].ub_source, 0);
}

TEST(TreeWalk, StartingRuleIsKeptAtALeafAndNarrowedBelowASplit) {
  const Table t{{0, L, L}, {2.5, L, L}, {1, -1, -1}, {2, -1, -1}};
  // A given side on feature 0 with bounds [1,3], kBoundGiven as both sources and ub_first false,
  // which prints as '>'.
  const std::vector<BoxSide> given{BoxSide{0, 1.0, 3.0, kBoundGiven, kBoundGiven, false}};
  // Starting at node 1, a leaf, returns that leaf with the given side unchanged.
  EXPECT_EQ(describe_leaves(walk_leaves(t.arrays(), 1, given)), "1:f0>[1,3] ");
  const auto leaves = walk_leaves(t.arrays(), 0, given);
  // The root's 2.5 lies inside [1,3]. Leaf 1 keeps lb 1 and narrows ub to 2.5, and leaf 2 takes lb
  // 2.5 and keeps ub 3. Both keep the given '>' direction.
  EXPECT_EQ(describe_leaves(leaves), "1:f0>[1,2.5] 2:f0>[2.5,3] ");
  // Leaf 1's lower bound was never replaced, so its source stays kBoundGiven.
  EXPECT_EQ(leaves[0].sides[0].lb_source, kBoundGiven);
}

struct BadCase {
  const char* name;
  Table table;
  // True expects std::out_of_range, for child indices that are not whole positions inside the
  // table; false expects std::invalid_argument.
  bool index_error;
};

class TreeWalkBadTables : public ::testing::TestWithParam<BadCase> {};

TEST_P(TreeWalkBadTables, FailWithoutReadingOutsideTheTable) {
  const BadCase& c = GetParam();
  if (c.index_error) {
    EXPECT_THROW(walk_leaves(c.table.arrays(), 0, {}), std::out_of_range) << c.name;
  } else {
    EXPECT_THROW(walk_leaves(c.table.arrays(), 0, {}), std::invalid_argument) << c.name;
  }
}

// In 'cycle', node 1 points back to node 0. 'shared node' sends both root children to node 1. 'nan
// feature' puts NaN where a feature index belongs.
INSTANTIATE_TEST_SUITE_P(
    Tables, TreeWalkBadTables,
    ::testing::Values(
        BadCase{"child beyond the end", {{0, L}, {1, L}, {1, -1}, {2, -1}}, true},
        BadCase{"negative child", {{0, L}, {1, L}, {-1, -1}, {1, -1}}, true},
        BadCase{"fractional child", {{0, L, L}, {1, L, L}, {1.5, -1, -1}, {2, -1, -1}}, true},
        BadCase{"cycle", {{0, 0}, {1, 1}, {1, 0}, {1, 0}}, false},
        BadCase{"shared node", {{0, L}, {1, L}, {1, -1}, {1, -1}}, false},
        BadCase{"nan feature", {{NAN, L}, {1, L}, {1, -1}, {1, -1}}, false}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(TreeWalk, StartOutsideTheTableIsAnIndexError) {
  const Table t{{L}, {L}, {-1}, {-1}};
  // The start index is signed: both one past the end and -1 are index errors.
  EXPECT_THROW(walk_leaves(t.arrays(), 1, {}), std::out_of_range);
  EXPECT_THROW(walk_leaves(t.arrays(), -1, {}), std::out_of_range);
}

TEST(TreeWalk, DeepChainDoesNotRecurse) {
  // A chain of 100000 splits, each with a leaf on the right: a recursive walk would overflow.
  const std::size_t depth = 100000;
  // Split node i sits at threshold depth - i and goes left to i + 1, the last one to leaf node
  // depth. Right children are leaves depth + 1 + i, giving depth + 1 leaves at nodes depth through
  // 2 * depth.
  Table t;
  for (std::size_t i = 0; i < depth; ++i) {
    t.feature.push_back(0);
    t.threshold.push_back(static_cast<double>(depth - i));
    t.left.push_back(static_cast<double>(i + 1 < depth ? i + 1 : depth));
    t.right.push_back(static_cast<double>(depth + 1 + i));
  }
  for (std::size_t i = 0; i < depth + 1; ++i) {
    t.feature.push_back(L);
    t.threshold.push_back(L);
    t.left.push_back(-1);
    t.right.push_back(-1);
  }
  const auto leaves = walk_leaves(t.arrays(), 0, {});
  ASSERT_EQ(leaves.size(), depth + 1);
  // The leftmost leaf went left at every split, so its upper bound is the smallest threshold,
  // depth - (depth - 1) = 1.
  EXPECT_EQ(leaves.front().sides[0].ub, 1.0);
}

}  // namespace
}  // namespace velto

#include "kernels/box_clamp.hpp"

namespace velto {
namespace {

// In these cases, equal arguments make both takes_column checks false, and a NaN second argument
// makes them true. upper_point_at_maximum holds for equal finite values but not for two
// infinities. below_maximum(1.0) is the double just under 1.0.
TEST(BoxClamp, TiesKeepTheRuleAndNanPropagates) {
  EXPECT_FALSE(lower_takes_column(1.0, 1.0));
  EXPECT_TRUE(lower_takes_column(-INFINITY, 0.5));
  EXPECT_FALSE(lower_takes_column(2.0, 0.5));
  EXPECT_TRUE(lower_takes_column(2.0, NAN));
  EXPECT_FALSE(upper_takes_column(3.0, 3.0));
  EXPECT_TRUE(upper_takes_column(INFINITY, 3.0));
  EXPECT_TRUE(upper_takes_column(1.0, NAN));
  EXPECT_TRUE(upper_point_at_maximum(1.0, 1.0));
  EXPECT_FALSE(upper_point_at_maximum(INFINITY, INFINITY));
  EXPECT_FALSE(upper_point_at_maximum(0.5, 1.0));
  EXPECT_LT(below_maximum(1.0), 1.0);
  EXPECT_EQ(std::nextafter(below_maximum(1.0), 2.0), 1.0);
}

}  // namespace
}  // namespace velto
