/*
 * Checks distinct_codes, which returns the sorted distinct values of a strided column with a
 * single NaN last, and writes each row's position in that list into codes. It also checks
 * at_most_one_value on mixed, single, all-NaN and empty columns. sorted_unique sorts and
 * deduplicates a list the same way. distinct_count_capped counts distinct values but stops at cap
 * + 1, counting signed zeros as one value and all NaNs as one value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/distinct_values.hpp"

namespace velto {
namespace {

TEST(DistinctValues, CodesNumberTheSortedValuesWithNanLast) {
  const std::vector<double> v{2.5, NAN, -1.0, 2.5, 7.0, NAN, -0.0, 0.0};
  std::vector<std::int64_t> codes;
  const auto distinct = distinct_codes(StridedView<double>(v.data(), 8), codes);
  ASSERT_EQ(distinct.size(), 5u);  // -1, 0, 2.5, 7, NaN (-0.0 and 0.0 are one value)
  EXPECT_EQ(distinct[2], 2.5);
  EXPECT_TRUE(std::isnan(distinct[4]));
  // Codes follow the sorted list: -1 is 0, both zeros are 1, 2.5 is 2, 7 is 3 and both NaNs are 4.
  EXPECT_EQ(codes, (std::vector<std::int64_t>{2, 4, 0, 2, 3, 4, 1, 1}));
  EXPECT_FALSE(at_most_one_value(StridedView<double>(v.data(), 8)));
  EXPECT_TRUE(at_most_one_value(StridedView<double>(v.data() + 1, 1)));
  const std::vector<double> nans{NAN, NAN};
  // Two NaNs count as one value.
  EXPECT_TRUE(at_most_one_value(StridedView<double>(nans.data(), 2)));
  // An empty view also holds at most one value.
  EXPECT_TRUE(at_most_one_value(StridedView<double>(nullptr, 0)));
  const std::vector<std::int64_t> ints{1, 1, 0};
  // The same codes vector is reused and overwritten. The integer column yields the values {0, 1}
  // and the codes {1, 1, 0}.
  EXPECT_EQ(distinct_codes(StridedView<std::int64_t>(ints.data(), 3), codes).size(), 2u);
  EXPECT_EQ(codes, (std::vector<std::int64_t>{1, 1, 0}));
}

TEST(DistinctValues, SortedUniqueCollapsesNanLast) {
  // The infinities sort as ordinary extremes, and the NaN comes after +inf.
  const auto u = sorted_unique({3, NAN, -INFINITY, 1, 3, NAN, INFINITY, 1});
  ASSERT_EQ(u.size(), 5u);
  EXPECT_EQ(u[0], -INFINITY);
  EXPECT_EQ(u[1], 1);
  EXPECT_EQ(u[2], 3);
  EXPECT_EQ(u[3], INFINITY);
  EXPECT_TRUE(std::isnan(u[4]));
}

TEST(DistinctCountCapped, CountsLikeNumpyUniqueUpToTheCap) {
  const std::vector<double> f{0.0, -0.0, kNan, kNan, 1.0, 1.0};
  const StridedView<double> fv(f.data(), static_cast<std::ptrdiff_t>(f.size()));
  EXPECT_EQ(distinct_count_capped(fv, 10), 3u);  // 0 (both signs), NaN once, 1
  // Three distinct values against a cap of 2 give cap + 1, which here also equals the true count.
  EXPECT_EQ(distinct_count_capped(fv, 2), 3u);   // beyond the cap: cap + 1
  // int64 values that round to the same double stay distinct.
  const std::vector<std::int64_t> big{(1LL << 53), (1LL << 53) + 1};
  const StridedView<std::int64_t> iv(big.data(), 2);
  EXPECT_EQ(distinct_count_capped(iv, 10), 2u);
}

TEST(DistinctCountCapped, TableOfColumns) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::size_t cap;
    std::size_t expected;
  };
  const std::vector<Case> cases{
      {"below cap", {1, 1, 2, 3, 3}, 10, 3},
      {"at cap", {1, 2, 3, 4}, 4, 4},
      {"above cap stops at cap + 1", {1, 2, 3, 4, 5, 6}, 4, 5},
      {"NaNs are one value", {kNan, 1, kNan, kNan}, 10, 2},
      {"signed zeros are one value", {0.0, -0.0}, 10, 1},
      {"empty", {}, 10, 0},
      {"cap zero", {1, 2}, 0, 1},
  };
  // With cap 0, the first value already goes past the cap, so {1, 2} gives 1, and an empty column
  // gives 0 whatever the cap.
  for (const auto& c : cases) {
    StridedView<double> v(c.values.data(), static_cast<std::ptrdiff_t>(c.values.size()));
    EXPECT_EQ(distinct_count_capped(v, c.cap), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velto
