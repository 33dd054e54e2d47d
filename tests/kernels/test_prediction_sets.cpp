/*
 * Checks the prediction-set kernels against small worked tables. order_test_rows sorts each row in
 * descending order and marks where the running sum first reaches q. calibration_scores reads that
 * running sum at the true class. label_codes maps labels to their rank among the distinct values,
 * and set_statistics summarises a list of sets against label codes. Tables are laid over vectors
 * by table(), and order_rows gathers the outputs of one order_test_rows call so that each test
 * reads them by name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/prediction_sets.hpp"

namespace velto {
namespace {

// Views a vector as a row-major table. rows is the size divided by cols, so any remainder is left
// out; the row stride is one row of T in bytes and the element stride is one T. cols must be
// nonzero.
template <typename T>
TableView<T> table(const std::vector<T>& v, std::ptrdiff_t cols) {
  const auto rows = static_cast<std::ptrdiff_t>(v.size()) / cols;
  return TableView<T>{reinterpret_cast<const char*>(v.data()), rows, cols,
                      static_cast<std::ptrdiff_t>(cols * sizeof(T)), sizeof(T)};
}

// The outputs of one order_test_rows call: for each element, the column position and value in its
// row's order; for each row, the place where the set ends; and the value the call returns.
struct Ordered {
  std::vector<Index> index;
  std::vector<double> value;
  std::vector<Index> ends;
  double max;
};

Ordered order_rows(const std::vector<double>& v, std::ptrdiff_t cols, double q) {
  const auto rows = v.size() / static_cast<std::size_t>(cols);
  // index and value get one slot per table element and ends one per row, because order_test_rows
  // receives only raw pointers.
  Ordered o{std::vector<Index>(v.size()), std::vector<double>(v.size()), std::vector<Index>(rows),
            0.0};
  o.max = order_test_rows(table(v, cols), q, o.index.data(), o.value.data(), o.ends.data());
  return o;
}

TEST(OrderRows, TiesByDescendingPositionNaNFirst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Row 0 (0.5, 0.5, 0.2) orders as 1, 0, 2 because equal values go by the higher position first.
  // Row 1 (0.3, 0.2, NaN) orders as 2, 0, 1 because NaN comes before every number, so value[3],
  // the first place of row 1, is the NaN.
  const auto o = order_rows({0.5, 0.5, 0.2, 0.3, 0.2, nan}, 3, 2.0);
  EXPECT_EQ(o.index, (std::vector<Index>{1, 0, 2, 2, 0, 1}));
  EXPECT_TRUE(std::isnan(o.max));  // np.max propagates NaN
  EXPECT_TRUE(std::isnan(o.value[3]));
}

TEST(OrderRows, SetEndsWhereTheRunningSumReachesQ) {
  // Row 0 reaches 0.9 exactly at its second place; row 1 never reaches it (sum 0.8).
  const auto o = order_rows({0.5, 0.4, 0.1, 0.5, 0.2, 0.1}, 3, 0.9);
  // ends holds the last place kept rather than a count, so the unreached row 1 gets 2, the last of
  // its three places.
  EXPECT_EQ(o.ends, (std::vector<Index>{1, 2}));
  // 0.5 is the largest value anywhere in the table.
  EXPECT_EQ(o.max, 0.5);
  // Against a NaN q the running sum never counts as reaching it, so the two-column row ends at its
  // last place, 1.
  EXPECT_EQ(order_rows({0.6, 0.4}, 2, std::numeric_limits<double>::quiet_NaN()).ends[0], 1);
}

TEST(OrderRows, Float32SumsStayFloat32) {
  // 0.1f + 0.2f + 0.3f in float is 0.6000000238f; in double it would be 0.6000000089.
  const std::vector<float> v{0.3f, 0.2f, 0.1f};
  std::vector<Index> idx(3), ends(1);
  std::vector<float> val(3);
  // q is the float running sum widened to double, so a float sum meets it exactly at place 2.
  const double q = static_cast<double>((0.3f + 0.2f) + 0.1f);
  order_test_rows(table(v, 3), q, idx.data(), val.data(), ends.data());
  EXPECT_EQ(ends[0], 2);
  // The next double above q lies beyond the float sum.
  order_test_rows(table(v, 3), std::nextafter(q, 2.0), idx.data(), val.data(), ends.data());
  EXPECT_EQ(ends[0], 2);  // never reached: the whole row
}

TEST(CalibrationScores, RunningSumDownToTheTrueClass) {
  const std::vector<double> v{0.5, 0.5, 0.1, 0.6, 0.3};
  const std::vector<Index> pos{0, 1};
  std::vector<double> scores(2);
  // Row [0.5, 0.5] is ordered class 1, class 0: class 0 scores 1.0; [0.1, 0.6, 0.3] scores 0.6.
  const std::vector<double> two{0.5, 0.5, 0.5, 0.5};
  // Both rows of two are equal, so each orders as class 1 then class 0. The true class 0 of row 0
  // sits at the second place with running sum 1.0, and the true class 1 of row 1 sits at the first
  // place with 0.5.
  calibration_scores(table(two, 2), StridedView<Index>(pos.data(), 2), scores.data());
  EXPECT_EQ(scores, (std::vector<double>{1.0, 0.5}));
  // Position 2 lies outside a two-column table and is refused.
  const std::vector<Index> bad{2, 0};
  EXPECT_THROW(calibration_scores(table(two, 2), StridedView<Index>(bad.data(), 2), scores.data()),
               std::invalid_argument);
}

TEST(OrderRows, ThreadedEqualsRowByRow) {
  // Three times kRowsPerThread plus five rows; values come in steps of 0.1 from 0 to 0.5.
  const std::size_t rows = 3 * kRowsPerThread + 5;
  const std::ptrdiff_t k = 4;
  std::mt19937_64 gen(11);
  std::uniform_int_distribution<int> tick(0, 5);  // coarse values: many ties
  std::vector<double> v(rows * k);
  for (double& x : v) x = tick(gen) / 10.0;
  const auto all = order_rows(v, k, 0.7);
  // Every 997th row is ordered on its own and must match both its end and its order in the full
  // run.
  for (std::size_t r = 0; r < rows; r += 997) {
    const std::vector<double> one(v.begin() + static_cast<std::ptrdiff_t>(r) * k,
                                  v.begin() + static_cast<std::ptrdiff_t>(r + 1) * k);
    const auto o = order_rows(one, k, 0.7);
    ASSERT_EQ(o.ends[0], all.ends[r]);
    for (std::ptrdiff_t j = 0; j < k; ++j) {
      const auto col = static_cast<std::size_t>(j);
      ASSERT_EQ(o.index[col], all.index[r * static_cast<std::size_t>(k) + col]);
    }
  }
}

TEST(LabelCodes, ShortRangeAndWideRange) {
  const std::vector<std::int64_t> few{3, 1, 3, 2};
  auto c = label_codes(StridedView<std::int64_t>(few.data(), 4));
  EXPECT_EQ(c.values, (std::vector<std::int64_t>{1, 2, 3}));
  // Each code is the label's position among the sorted distinct values: 3 is at 2, 1 at 0 and 2 at
  // 1.
  EXPECT_EQ(c.codes, (std::vector<std::int64_t>{2, 0, 2, 1}));
  const std::vector<std::int64_t> wide{std::numeric_limits<std::int64_t>::max(), -5,
                                       std::numeric_limits<std::int64_t>::min(), -5};
  // Here the labels span the whole int64 range, whose width max - min does not fit in an int64.
  c = label_codes(StridedView<std::int64_t>(wide.data(), 4));
  EXPECT_EQ(c.values, (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), -5,
                                                 std::numeric_limits<std::int64_t>::max()}));
  EXPECT_EQ(c.codes, (std::vector<std::int64_t>{2, 1, 0, 1}));
}

// Packs the sets end to end in items. offsets gets the end of each set, so it has one entry per
// set and no leading zero.
SetRows rows_of(const std::vector<std::vector<std::int64_t>>& sets) {
  SetRows out;
  for (const auto& s : sets) {
    out.items.insert(out.items.end(), s.begin(), s.end());
    out.offsets.push_back(out.items.size());
  }
  return out;
}

TEST(SetStatistics, DistinctSetsPairsSizesAndCoverage) {
  // Labels (codes) 0, 0, 1, 1, 2; label 2 (code 2) stands for no class position.
  const SetRows sets = rows_of({{2, 0}, {0}, {0, 2}, {2, 0}, {1}});
  // The distinct sets come out in lexicographic order, [0], [0, 2], [1], [2, 0], with offsets
  // starting at 0. [0, 2] and [2, 0] stay apart, so element order matters. Each pair is (label
  // code, distinct set index, count), sorted by label and then by set; row 2, for example, gives
  // label 1 with [0, 2] at index 1.
  const SetStatistics s = set_statistics(sets, {0, 0, 1, 1, 2}, 3, {0, 1, 0}, {1, 1, 0});
  EXPECT_EQ(s.distinct.items, (std::vector<std::int64_t>{0, 0, 2, 1, 2, 0}));
  EXPECT_EQ(s.distinct.offsets, (std::vector<std::size_t>{0, 1, 3, 4, 6}));
  ASSERT_EQ(s.pairs.size(), 5u);
  const std::vector<std::vector<std::size_t>> expected{
      {0, 0, 1}, {0, 3, 1}, {1, 1, 1}, {1, 3, 1}, {2, 2, 1}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.pairs[i].label, expected[i][0]);
    EXPECT_EQ(s.pairs[i].set, expected[i][1]);
    EXPECT_EQ(s.pairs[i].count, expected[i][2]);
  }
  // The one-element sets are rows 1 and 4; the two-element sets are rows 0, 2 and 3.
  EXPECT_EQ(s.sizes, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(s.size_counts, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(s.covered, 2u);  // rows 0 and 1 hold class 0; rows 2, 3 lack class 1; row 4 none
  // The mean of 1 / set size over the five rows.
  EXPECT_EQ(s.mean_reciprocal, (0.5 + 1.0 + 0.5 + 0.5 + 1.0) / 5.0);
}

TEST(SetStatistics, ManyLabelsUseTheSparseCount) {
  // 5000 labels x 4000 sets is beyond the dense table.
  std::vector<std::vector<std::int64_t>> sets;
  std::vector<std::int64_t> codes;
  // Every set is a single item from 0 to 3999, so a set's distinct index equals its item.
  for (std::int64_t i = 0; i < 5000; ++i) {
    sets.push_back({i % 4000});
    codes.push_back(4999 - i);
  }
  const SetStatistics s =
      set_statistics(rows_of(sets), codes, 5000, std::vector<std::int64_t>(5000, 0),
                     std::vector<std::uint8_t>(5000, 0));
  ASSERT_EQ(s.pairs.size(), 5000u);
  for (std::size_t i = 1; i < s.pairs.size(); ++i) {
    ASSERT_LT(s.pairs[i - 1].label, s.pairs[i].label);
  }
  EXPECT_EQ(s.pairs.front().set, 999u % 4000u);  // label code 0 is row 4999, set [999]
}

TEST(SetStatistics, MalformedInputIsRefused) {
  const SetRows sets = rows_of({{0}});
  // Two label codes for one set is a length mismatch, and code 3 with only one label is out of
  // range.
  EXPECT_THROW(set_statistics(sets, {0, 0}, 1, {0}, {1}), std::invalid_argument);
  EXPECT_THROW(set_statistics(sets, {3}, 1, {0}, {1}), std::out_of_range);
}

}  // namespace
}  // namespace velto
