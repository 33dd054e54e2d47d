#include <gtest/gtest.h>

#include <vector>

#include "ieee_constants.hpp"
#include "kernels/finite_chunks.hpp"

namespace velto {
namespace {

// Every thread count gives all_finite's answer, wherever the bad value sits: first row, either side
// of a read block's end (2048 values) or of a thread's block, last row, in a row-major,
// column-major or strided view.
TEST(FiniteChunks, AgreesWithOneThreadForEveryLayout) {
  const std::ptrdiff_t rows = 5001, cols = 3;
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
      const auto d = static_cast<std::ptrdiff_t>(sizeof(double));
      const TableView<double> views[] = {
          {pc, rows, cols, cols * d, d},      // row-major
          {pf, rows, cols, d, rows * d},      // column-major
          {pc + 2 * d, rows, 1, cols * d, 0}  // the last column, strided
      };
      for (const auto& v : views) {
        for (const unsigned threads : {1u, 2u, 3u, 4u, 64u}) {
          EXPECT_EQ(all_finite_chunked(v, threads), bad_row < 0)
              << "row " << bad_row << ", threads " << threads;
        }
      }
    }
  }
}

TEST(FiniteChunks, EmptyAndFloatTables) {
  EXPECT_TRUE(all_finite_chunked(TableView<double>{nullptr, 0, 3, 0, 0}, 4));
  std::vector<float> f(5000, 2.0f);
  const char* p = reinterpret_cast<const char*>(f.data());
  EXPECT_TRUE(all_finite_chunked(TableView<float>{p, 5000, 1, sizeof(float), 0}, 4));
  f[4999] = static_cast<float>(kInf);
  EXPECT_FALSE(all_finite_chunked(TableView<float>{p, 5000, 1, sizeof(float), 0}, 4));
}

}  // namespace
}  // namespace velto
