#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "kernels/finite_scan.hpp"

namespace velto {
namespace {

TEST(FiniteScan, FindsNanAndInfinityThroughStrides) {
  // A 3 x 2 view of every other column of a 3 x 4 row-major array.
  std::vector<double> a{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const char* p = reinterpret_cast<const char*>(a.data());
  const TableView<double> every_other{p, 3, 2, 4 * sizeof(double), 2 * sizeof(double)};
  EXPECT_TRUE(all_finite(every_other));
  a[3] = std::numeric_limits<double>::quiet_NaN();  // outside the view
  EXPECT_TRUE(all_finite(every_other));
  a[10] = -std::numeric_limits<double>::infinity();  // inside it
  EXPECT_FALSE(all_finite(every_other));
  EXPECT_TRUE(all_finite(TableView<double>{p, 0, 2, 0, 0}));
}

TEST(FiniteScan, ReadsUnalignedFloats) {
  std::vector<char> buf(1 + 3 * sizeof(float));
  const float values[3] = {1.0f, 2.0f, std::numeric_limits<float>::infinity()};
  std::memcpy(buf.data() + 1, values, sizeof(values));
  EXPECT_TRUE(all_finite(TableView<float>{buf.data() + 1, 2, 1, sizeof(float), 0}));
  EXPECT_FALSE(all_finite(TableView<float>{buf.data() + 1, 3, 1, sizeof(float), 0}));
}

TEST(FiniteScan, CountsNanInfinityAndRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 3 x 2 row-major: row 0 finite, row 1 NaN and -inf, row 2 +inf.
  std::vector<double> a{0, 1, nan, -inf, inf, 5};
  const char* p = reinterpret_cast<const char*>(a.data());
  const NonFiniteCount c =
      count_non_finite(TableView<double>{p, 3, 2, 2 * sizeof(double), sizeof(double)});
  EXPECT_EQ(c.nan, 1);
  EXPECT_EQ(c.inf, 2);
  EXPECT_EQ(c.rows, 2);
  // The first column alone, read as a one-column table.
  const NonFiniteCount first = count_non_finite(TableView<double>{p, 3, 1, 2 * sizeof(double), 0});
  EXPECT_EQ(first.nan, 1);
  EXPECT_EQ(first.inf, 1);
  EXPECT_EQ(first.rows, 2);
  const NonFiniteCount none = count_non_finite(TableView<double>{p, 0, 2, 0, 0});
  EXPECT_EQ(none.nan + none.inf + none.rows, 0);
}

TEST(FiniteScan, CountsRowsOutsideARange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rows: inside, one value above 1, a NaN, two values below 0, the bounds themselves.
  std::vector<double> a{0.2, 0.8, 0.5, 1.5, nan, 0.1, -1, -2, 0, 1};
  const char* p = reinterpret_cast<const char*>(a.data());
  const TableView<double> t{p, 5, 2, 2 * sizeof(double), sizeof(double)};
  EXPECT_EQ(rows_outside(t, 0.0, 1.0), 3);
  EXPECT_EQ(rows_outside(t, -2.0, 2.0), 1);
}

}  // namespace
}  // namespace velto
