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

TEST(FiniteScan, CountsNonFiniteValuesOfAStridedColumn) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Every other value of a six-value buffer: 0, NaN, -inf (the NaN at index 1 lies outside).
  const std::vector<double> a{0.0, nan, nan, 1.0, -inf, 2.0};
  const StridedView<double> every_other(a.data(), 3, 2 * sizeof(double));
  EXPECT_EQ(count_not_finite(every_other), 2u);
  EXPECT_EQ(count_not_finite(StridedView<double>(a.data(), 1)), 0u);
  EXPECT_EQ(count_not_finite(StridedView<double>(a.data(), 0)), 0u);
}

}  // namespace
}  // namespace velto
