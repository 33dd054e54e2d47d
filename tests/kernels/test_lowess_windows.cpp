#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/lowess_windows.hpp"

namespace velto {
namespace {

LowessWindows windows(const std::vector<double>& x, const std::vector<double>& y,
                      double frac = 0.1) {
  return lowess_windows(StridedView<double>(x.data(), static_cast<std::ptrdiff_t>(x.size())),
                        StridedView<double>(y.data(), static_cast<std::ptrdiff_t>(y.size())), frac);
}

TEST(LowessWindow, IsStatsmodelsTruncatedFractionBetweenTwoAndTheRows) {
  struct Case {
    double frac;
    std::size_t rows;
    std::size_t expected;
  };
  // clang-format off
  const std::vector<Case> cases{
      {0.1, 400, 40}, {0.1, 399, 39},
      {0.1, 30, 3}, {0.1, 70, 7},  // 0.1 * 30 is 3.0000000000000004, 0.1 * 70 is 7.000000000000001
      {0.1, 19, 2}, {0.1, 1, 1}, {0.1, 0, 0}, {1.0, 5, 5}, {0.0, 10, 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(lowess_window(c.frac, c.rows), c.expected) << c.frac << " of " << c.rows;
  }
}

TEST(LowessWindows, CountTheLargestTieAmongRowsWithBothValuesFinite) {
  struct Case {
    const char* name;
    std::vector<double> x;
    std::vector<double> y;
    std::size_t rows;
    std::size_t tie;
    double value;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"two values",         {0, 1, 0, 1, 1},       {1, 2, 3, 4, 5}, 5, 3, 1.0},
      {"signed zeros",       {-0.0, 0.0, 2.0},      {1, 1, 1},       3, 2, 0.0},  // one value
      {"label not finite",   {1, 1, 2},             {kNan, 1, 1},    2, 1, 1.0},  // row dropped
      {"value not finite",   {kNan, kNan, kInf, 3}, {1, 1, 1, 1},    1, 1, 3.0},  // rows dropped
      {"distinct values",    {3, 1, 2},             {0, 0, 0},       3, 1, 3.0},
      {"no rows",            {},                    {},              0, 0, 0.0},
  };
  // clang-format on
  for (const Case& c : cases) {
    const LowessWindows w = windows(c.x, c.y);
    EXPECT_EQ(w.rows, c.rows) << c.name;
    EXPECT_EQ(w.largest_tie, c.tie) << c.name;
    EXPECT_EQ(w.tied_value, c.value) << c.name;
    EXPECT_EQ(w.window, lowess_window(0.1, c.rows)) << c.name;
  }
}

TEST(LowessWindows, AWindowHasNoSpreadExactlyWhenATieFillsIt) {
  // 400 rows: a window of 40. A value held by 39 rows leaves every window a spread; 40 do not.
  for (const std::size_t tie : {39u, 40u, 200u}) {
    std::vector<double> x(400);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = i < tie ? 0.0 : static_cast<double>(i);
    const std::vector<double> y(400, 1.0);
    EXPECT_EQ(windows(x, y).without_spread(), tie >= 40) << tie;
  }
  // Dropped rows shrink the window: 39 tied rows fill the window of 390 kept rows.
  std::vector<double> x(400), y(400, 1.0);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = i < 39 ? 0.0 : static_cast<double>(i);
  for (std::size_t i = 100; i < 110; ++i) y[i] = kNan;
  EXPECT_TRUE(windows(x, y).without_spread());
  // One kept row is a window of one; no kept row is no curve to smooth at all.
  EXPECT_TRUE(windows({1.0, kNan}, {1.0, 1.0}).without_spread());
  EXPECT_FALSE(windows({kNan}, {1.0}).without_spread());
  // Strided views read every other value.
  const std::vector<double> pairs{5, 0, 5, 1, 6, 2};
  const LowessWindows w =
      lowess_windows(StridedView<double>(pairs.data(), 3, 2 * sizeof(double)),
                     StridedView<double>(pairs.data() + 1, 3, 2 * sizeof(double)), 0.1);
  EXPECT_EQ(w.largest_tie, 2u);
  EXPECT_TRUE(w.without_spread());
}

TEST(LowessWindows, AWindowOfThreeRowsOrFewerIsTooSmallToSmooth) {
  // frac 0.1: 39 kept rows give a window of 3, 40 a window of 4; rows without a finite label
  // do not count.
  for (const std::size_t n : {0u, 1u, 3u, 19u, 39u, 40u, 400u}) {
    std::vector<double> x(n), y(n, 1.0);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i);
    EXPECT_EQ(windows(x, y).too_small(), n < 40) << n;
  }
  std::vector<double> x(41), y(41, 1.0);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i);
  y[0] = y[1] = kNan;
  EXPECT_TRUE(windows(x, y).too_small());
}

TEST(FewestSmoothingRows, IsTheFirstCountWhoseWindowHoldsFourRows) {
  EXPECT_EQ(fewest_smoothing_rows(0.1), 40u);
  EXPECT_EQ(fewest_smoothing_rows(1.0), 4u);
  EXPECT_EQ(fewest_smoothing_rows(0.3), 14u);  // 0.3 * 13 is 3.9, 0.3 * 14 is 4.2
  for (const double frac : {0.0, -0.1, 1.5, kNan}) {
    EXPECT_THROW(fewest_smoothing_rows(frac), std::invalid_argument) << frac;
  }
}

}  // namespace
}  // namespace velto
