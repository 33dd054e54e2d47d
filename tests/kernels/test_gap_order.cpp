/*
 * Checks order_by_gap_desc: indices by descending gap, equal gaps in input order, NaN gaps last in
 * input order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "kernels/gap_order.hpp"

namespace velto {
namespace {

TEST(GapOrder, LargestFirstStableNanLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> gaps{0.5, nan, 2.0, 0.5, nan, -1.0};
  EXPECT_EQ(order_by_gap_desc(gaps), (std::vector<std::size_t>{2, 0, 3, 5, 1, 4}));
}

}  // namespace
}  // namespace velto
