#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ieee_constants.hpp"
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

// Where a bad value may sit for the blockwise pass: first, last of a block, first of the next, the
// last of the table (in the part after the whole blocks) and one row from it.
std::vector<std::ptrdiff_t> block_edges(std::ptrdiff_t rows) {
  const std::ptrdiff_t b = finite_detail::kFiniteBlock;
  return {0, b - 1, b, 2 * b - 1, rows - 2, rows - 1};
}

TEST(FiniteScan, ContiguousBlocksFindEveryPositionAndCountExactly) {
  const std::ptrdiff_t rows = 2 * finite_detail::kFiniteBlock + 37;
  for (const double bad : {kNan, -kInf, kInf}) {
    for (const std::ptrdiff_t at : block_edges(rows)) {
      std::vector<double> a(static_cast<std::size_t>(rows), 0.5);
      a[static_cast<std::size_t>(at)] = bad;
      const char* p = reinterpret_cast<const char*>(a.data());
      const TableView<double> column{p, rows, 1, sizeof(double), 0};
      EXPECT_FALSE(all_finite(column)) << "value " << bad << " at " << at;
      const NonFiniteCount c = count_non_finite(column);
      EXPECT_EQ(c.nan, std::isnan(bad) ? 1 : 0) << at;
      EXPECT_EQ(c.inf, std::isinf(bad) ? 1 : 0) << at;
      EXPECT_EQ(c.rows, 1) << at;
      // The same values as a row-major table of two columns and as a column-major one.
      const TableView<double> by_rows{p, rows / 2, 2, 2 * sizeof(double), sizeof(double)};
      const TableView<double> by_cols{p, rows / 2, 2, sizeof(double), (rows / 2) * sizeof(double)};
      if (at < rows - 1) {
        EXPECT_FALSE(all_finite(by_rows)) << at;
        EXPECT_FALSE(all_finite(by_cols)) << at;
        EXPECT_EQ(count_non_finite(by_rows).rows, 1) << at;
      }
    }
  }
  // The largest finite values and the smallest subnormals are finite.
  std::vector<double> edge(static_cast<std::size_t>(rows), std::numeric_limits<double>::max());
  edge[3] = -std::numeric_limits<double>::max();
  edge[4] = std::numeric_limits<double>::denorm_min();
  edge[5] = -0.0;
  EXPECT_TRUE(all_finite(
      TableView<double>{reinterpret_cast<const char*>(edge.data()), rows, 1, sizeof(double), 0}));
}

TEST(FiniteScan, FloatBlocksAtAnyAddress) {
  const std::ptrdiff_t rows = 2 * finite_detail::kFiniteBlock + 5;
  for (const std::ptrdiff_t at : block_edges(rows)) {
    // One byte past an aligned start: every float is read unaligned.
    std::vector<float> values(static_cast<std::size_t>(rows), std::numeric_limits<float>::max());
    values[static_cast<std::size_t>(at)] = std::numeric_limits<float>::infinity();
    std::vector<char> buf(1 + values.size() * sizeof(float));
    std::memcpy(buf.data() + 1, values.data(), values.size() * sizeof(float));
    const TableView<float> t{buf.data() + 1, rows, 1, sizeof(float), 0};
    EXPECT_FALSE(all_finite(t)) << at;
    const NonFiniteCount c = count_non_finite(t);
    EXPECT_EQ(c.inf, 1) << at;
    EXPECT_EQ(c.nan, 0) << at;
    values[static_cast<std::size_t>(at)] = std::numeric_limits<float>::lowest();
    std::memcpy(buf.data() + 1, values.data(), values.size() * sizeof(float));
    EXPECT_TRUE(all_finite(t)) << at;
  }
}

TEST(FiniteScan, StridedColumnsCountOnlyTheirOwnValues) {
  // Columns 0 and 2 of a row-major table of 3 columns; column 1 is full of NaN and never read.
  const std::ptrdiff_t rows = 2 * finite_detail::kFiniteBlock + 11;
  std::vector<double> a(static_cast<std::size_t>(3 * rows), 1.0);
  for (std::ptrdiff_t i = 0; i < rows; ++i) a[static_cast<std::size_t>(3 * i + 1)] = kNan;
  const char* p = reinterpret_cast<const char*>(a.data());
  const TableView<double> outer{p, rows, 2, 3 * sizeof(double), 2 * sizeof(double)};
  EXPECT_TRUE(all_finite(outer));
  EXPECT_EQ(count_non_finite(outer).rows, 0);
  for (const std::ptrdiff_t at : block_edges(rows)) {
    a[static_cast<std::size_t>(3 * at + 2)] = kInf;
    a[static_cast<std::size_t>(3 * at)] = kNan;
  }
  const NonFiniteCount c = count_non_finite(outer);
  EXPECT_FALSE(all_finite(outer));
  EXPECT_EQ(c.nan, 6);
  EXPECT_EQ(c.inf, 6);
  EXPECT_EQ(c.rows, 6);
  // The last column alone, read as a one-column table.
  const NonFiniteCount last =
      count_non_finite(TableView<double>{p + 2 * sizeof(double), rows, 1, 3 * sizeof(double), 0});
  EXPECT_EQ(last.nan + last.inf + last.rows, 12);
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

// A large table split over threads: the same count whatever the layout and the thread count, and
// none for values on the bounds themselves.
TEST(FiniteScan, RowsOutsideARangeOverThreads) {
  const std::ptrdiff_t rows = 3001, cols = 4;
  const auto d = static_cast<std::ptrdiff_t>(sizeof(double));
  std::vector<double> a(static_cast<std::size_t>(rows * cols), 0.25);
  a[0] = 0.0;
  a[1] = 1.0;
  const char* p = reinterpret_cast<const char*>(a.data());
  const TableView<double> c_order{p, rows, cols, cols * d, d};
  const TableView<double> two_cols{p, rows, 2, cols * d, 2 * d};  // columns 0 and 2
  for (const unsigned threads : {1u, 3u, 8u}) {
    EXPECT_EQ(rows_outside(c_order, 0.0, 1.0, threads), 0) << threads;
  }
  a[static_cast<std::size_t>(2047 * cols + 2)] = kNan;
  a[static_cast<std::size_t>(2048 * cols + 3)] = 1.5;
  a[static_cast<std::size_t>((rows - 1) * cols)] = -kInf;
  for (const unsigned threads : {1u, 3u, 8u}) {
    EXPECT_EQ(rows_outside(c_order, 0.0, 1.0, threads), 3) << threads;
    EXPECT_EQ(rows_outside(two_cols, 0.0, 1.0, threads), 2) << threads;
  }
}

// [0, 1] is read through the bit patterns: every value on either side of its edges, in both
// widths, against the comparison it stands for.
TEST(FiniteScan, UnitRangeEdgesInBothWidths) {
  const auto check = [](auto one) {
    using T = decltype(one);
    using L = std::numeric_limits<T>;
    const T values[] = {T(0),
                        -T(0),
                        T(1),
                        T(0.5),
                        L::denorm_min(),
                        -L::denorm_min(),
                        -T(0.5),
                        -T(1),
                        std::nextafter(T(1), T(2)),
                        T(2),
                        L::max(),
                        -L::max(),
                        L::infinity(),
                        -L::infinity(),
                        L::quiet_NaN(),
                        -L::quiet_NaN(),
                        L::min(),
                        -L::min()};
    for (const T v : values) {
      const TableView<T> one_value{reinterpret_cast<const char*>(&v), 1, 1, sizeof(T), 0};
      EXPECT_EQ(rows_outside(one_value, 0.0, 1.0), (v >= T(0) && v <= T(1)) ? 0 : 1) << v;
    }
  };
  check(0.0);
  check(0.0f);
}

// The answer wherever the bad value sits: first row, either side of a read block's end
// (2048 values), last row, in a row-major, column-major, strided or reversed view, read by one
// thread or split over several (parts of the run, or bands of rows).
TEST(FiniteScan, OneRunOrRowsFindTheBadValueInEveryLayout) {
  const std::ptrdiff_t rows = 5001, cols = 3;
  const auto d = static_cast<std::ptrdiff_t>(sizeof(double));
  for (const std::ptrdiff_t bad_row : {std::ptrdiff_t{-1}, std::ptrdiff_t{0}, std::ptrdiff_t{2047},
                                       std::ptrdiff_t{2048}, std::ptrdiff_t{2501}, rows - 1}) {
    for (const double bad : {kNan, kInf, -kInf}) {
      std::vector<double> c_order(rows * cols, 1.5), f_order(rows * cols, 1.5);
      if (bad_row >= 0) {
        c_order[bad_row * cols + 2] = bad;
        f_order[2 * rows + bad_row] = bad;
      }
      const char* pc = reinterpret_cast<const char*>(c_order.data());
      const char* pf = reinterpret_cast<const char*>(f_order.data());
      const TableView<double> views[] = {
          {pc, rows, cols, cols * d, d},                              // row-major
          {pf, rows, cols, d, rows * d},                              // column-major
          {pc + 2 * d, rows, 1, cols * d, 0},                         // the last column, strided
          {pc + ((rows - 1) * cols + 2) * d, rows, 1, -cols * d, 0},  // the same, reversed
          {pc, rows, 2, cols * d, 2 * d},                             // columns 0 and 2
      };
      for (const auto& v : views) {
        for (const unsigned threads : {1u, 2u, 4u, 7u}) {
          EXPECT_EQ(all_finite(v, threads), bad_row < 0)
              << "row " << bad_row << ", " << threads << " threads";
        }
      }
      EXPECT_EQ(count_non_finite(views[4], 4).rows, bad_row < 0 ? 0 : 1);
    }
  }
}

TEST(FiniteScan, EmptyAndStridedFloatColumns) {
  EXPECT_TRUE(all_finite(TableView<double>{nullptr, 0, 1, 8, 0}));
  std::vector<float> f(5000, 2.0f);
  const char* p = reinterpret_cast<const char*>(f.data());
  const TableView<float> every_other{p, 2500, 1, 2 * sizeof(float), 0};
  EXPECT_TRUE(all_finite(every_other));
  f[4998] = static_cast<float>(kInf);
  EXPECT_FALSE(all_finite(every_other));
}

}  // namespace
}  // namespace velto
