/*
 * Checks the row mask kernels: clear_outside and clear_unflagged only clear mask bytes, so
 * conditions combine as AND. rows_inside lists the positions still set, and first_outside finds
 * the first row index outside the table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/row_mask.hpp"

namespace velto {
namespace {

TEST(RowMask, EveryConditionNarrowsTheMaskAndNanIsOutside) {
  const std::vector<double> x0{0.1, 0.5, kNan, 0.9, 0.5, 0.3};
  const std::vector<std::int64_t> x1{1, 2, 3, 4, 5, 6};
  std::vector<std::uint8_t> mask(6, 1);
  clear_outside(StridedView<double>(x0.data(), 6), Interval{0.2, 0.9, false}, mask);
  // 0.9 sits on the open upper bound and NaN fails the comparison, so both rows clear.
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 1, 0, 0, 1, 1}));
  clear_outside(StridedView<std::int64_t>(x1.data(), 6), Interval{2, 5, false}, mask);
  // Rows 1 and 4 survived the first condition; of these, only row 1 (value 2) is inside [2, 5).
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(rows_inside(mask), (std::vector<Index>{1}));
  // A cleared row stays out whatever a later condition says.
  clear_outside(StridedView<double>(x0.data(), 6), Interval{-1, 2, true}, mask);
  EXPECT_EQ(rows_inside(mask), (std::vector<Index>{1}));
}

TEST(RowMask, FlagsClearTheRowsTheyRejectAndLengthsMustAgree) {
  const bool flags[] = {true, false, true, true};
  std::vector<std::uint8_t> mask{1, 1, 0, 1};
  clear_unflagged(StridedView<bool>(flags, 4), mask);
  EXPECT_EQ(rows_inside(mask), (std::vector<Index>{0, 3}));
  EXPECT_THROW(clear_unflagged(StridedView<bool>(flags, 3), mask), std::invalid_argument);
  const std::vector<double> x{0, 1};
  EXPECT_THROW(clear_outside(StridedView<double>(x.data(), 2), Interval{0, 1, false}, mask),
               std::invalid_argument);
  EXPECT_TRUE(rows_inside({}).empty());
}

TEST(RowMask, FirstPositionOutsideTheTable) {
  const std::vector<Index> rows{0, 3, 4, -1};
  // first_outside(rows, count, n) gives the position of the first index outside [0, n), or -1; 4
  // is out when n = 4.
  EXPECT_EQ(first_outside(rows.data(), 2, 4), -1);
  EXPECT_EQ(first_outside(rows.data(), 3, 4), 2);
  EXPECT_EQ(first_outside(rows.data() + 3, 1, 4), 0);
  EXPECT_EQ(first_outside(nullptr, 0, 0), -1);
}

}  // namespace
}  // namespace velto
