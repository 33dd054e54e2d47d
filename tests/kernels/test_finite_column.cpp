#include <gtest/gtest.h>

#include <vector>

#include "ieee_constants.hpp"
#include "kernels/finite_column.hpp"

namespace velto {

namespace {

// all_finite's answer wherever the bad value sits: first row, either side of a read block's end
// (2048 values), last row, in a row-major, column-major, strided or reversed view.
TEST(FiniteColumn, AgreesWithAllFiniteForEveryLayout) {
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
      };
      for (const auto& v : views) {
        EXPECT_EQ(all_finite_columns(v), bad_row < 0) << "row " << bad_row;
        EXPECT_EQ(all_finite_columns(v), all_finite(v)) << "row " << bad_row;
      }
    }
  }
}

TEST(FiniteColumn, EmptyAndFloatColumns) {
  EXPECT_TRUE(all_finite_columns(TableView<double>{nullptr, 0, 1, 8, 0}));
  std::vector<float> f(5000, 2.0f);
  const char* p = reinterpret_cast<const char*>(f.data());
  const TableView<float> every_other{p, 2500, 1, 2 * sizeof(float), 0};
  EXPECT_TRUE(all_finite_columns(every_other));
  f[4998] = static_cast<float>(kInf);
  EXPECT_FALSE(all_finite_columns(every_other));
}

}  // namespace
}  // namespace velto
