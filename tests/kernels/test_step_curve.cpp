/*
 * Checks fill_step_curve, which writes each step's value at the grid points inside its interval,
 * with later steps overwriting earlier ones, against naive_curve's point-by-point pass. The other
 * tests cover the helpers for a covered grid range, padded plot limits and the curve's extent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <tuple>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/step_curve.hpp"

namespace velto {
namespace {

// Reference: the point-by-point comparison, one pass per step.
std::vector<double> naive_curve(const std::vector<double>& grid, const std::vector<Step>& steps) {
  // Both this reference and curve() start from zeros, so uncovered points compare as 0.
  std::vector<double> out(grid.size(), 0.0);
  for (const Step& s : steps) {
    for (std::size_t i = 0; i < grid.size(); ++i) {
      const double p = grid[i];
      // NaN in a bound or a point fails every comparison, so such steps or points stay uncovered.
      if (s.lb <= p && (s.closed ? p <= s.ub : p < s.ub)) out[i] = s.value;
    }
  }
  return out;
}

std::vector<double> curve(const std::vector<double>& grid, const std::vector<Step>& steps) {
  std::vector<double> out(grid.size(), 0.0);
  fill_step_curve(grid.data(), grid.size(), steps, out.data());
  return out;
}

std::string describe_steps(const std::vector<Step>& steps) {
  std::ostringstream s;
  for (const Step& st : steps) {
    s << "[" << st.lb << ", " << st.ub << (st.closed ? "]" : ")") << "=" << st.value << " ";
  }
  return s.str();
}

struct CurveCase {
  const char* name;
  std::vector<double> grid;
  std::vector<Step> steps;
  std::vector<double> expected;
};

TEST(StepCurve, KnownCurves) {
  const std::vector<double> g{0, 1, 2, 3, 4};
  const std::vector<CurveCase> cases{
      {"half-open leaves its upper bound to the next step",
       g,
       {{0, 2, false, 5}, {2, 4, true, 7}},
       {5, 5, 7, 7, 7}},
      {"open top leaves the last point", g, {{0, 4, false, 1}}, {1, 1, 1, 1, 0}},
      {"later step overwrites", g, {{0, 4, true, 1}, {1, 3, false, 2}}, {1, 2, 2, 1, 1}},
      {"infinite bounds reach both ends", g, {{-kInf, kInf, false, 3}}, {3, 3, 3, 3, 3}},
      {"NaN bound covers nothing", g, {{kNan, 3, false, 3}, {0, kNan, true, 4}}, {0, 0, 0, 0, 0}},
      {"empty interval", g, {{3, 1, true, 9}}, {0, 0, 0, 0, 0}},
      {"constant grid closed at its value", {2, 2, 2}, {{1, 2, true, 6}}, {6, 6, 6}},
      {"constant grid open at its value", {2, 2, 2}, {{1, 2, false, 6}}, {0, 0, 0}},
      {"NaN grid point is never covered", {0, kNan, 2}, {{-kInf, kInf, false, 1}}, {1, 0, 1}},
      {"empty grid", {}, {{0, 1, true, 1}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(curve(c.grid, c.steps), c.expected) << c.name << ": " << describe_steps(c.steps);
  }
}

TEST(StepCurve, AgreesWithPointwiseComparisonOnRandomSteps) {
  std::vector<double> grid(1000);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = -3.0 + static_cast<double>(i) * 0.0071;
  unsigned state = 12345;
  // A fixed-seed linear congruential generator keeps every trial repeatable; unsigned arithmetic
  // wraps mod 2^32, and each result lies in [0, 1) in steps of 1e-4.
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) % 10000) / 10000.0;
  };
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<Step> steps;
    for (int k = 0; k < 20; ++k) {
      // Bounds lie in [-4, 5), past both ends of the grid (-3 to about 4.09), and b may fall below
      // lb, which gives an empty step.
      const double a = -4.0 + 9.0 * next();
      const double b = -4.0 + 9.0 * next();
      // Bounds on grid points exercise the tie handling.
      const double lb = k % 3 == 0 ? grid[static_cast<std::size_t>(next() * 999)] : a;
      steps.push_back({lb, b, next() < 0.5, next()});
    }
    EXPECT_EQ(curve(grid, steps), naive_curve(grid, steps)) << describe_steps(steps);
  }
}

TEST(StepCurve, CoveredRangeMeanIsMidpoint) {
  const std::vector<double> g{0, 1, 2, 3, 4, 5};
  // last is one past the covered points 1, 2 and 3, so their mean position is 2.
  const GridRange r = covered_range(g.data(), g.size(), 1, 4, false);
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.last, 4);
  EXPECT_EQ(r.mean_position(), 2.0);
  // [4.5, 4.7] holds no grid point, so the mean position is NaN.
  EXPECT_TRUE(std::isnan(covered_range(g.data(), g.size(), 4.5, 4.7, true).mean_position()));
}

TEST(StepCurve, LimitsSpanTheFiniteCurveAndTheThresholdWithPadding) {
  const std::vector<double> curve{1.0, INFINITY, 3.0, NAN};
  // The finite points 1 and 3 span 2, with infinity and NaN skipped; the padding is 15% of the
  // span, 0.3, plus 1e-4.
  auto [lo, hi] = padded_curve_limits(curve.data(), curve.size(), 2.0);
  EXPECT_DOUBLE_EQ(lo, 1.0 - 0.3 - 1e-4);
  EXPECT_DOUBLE_EQ(hi, 3.0 + 0.3 + 1e-4);
  std::tie(lo, hi) = padded_curve_limits(curve.data(), curve.size(), 5.0);
  // With threshold 5, the span runs from 1 to 5, so the padding is 0.6.
  EXPECT_DOUBLE_EQ(hi, 5.0 + 0.6 + 1e-4);
  // No finite point: the threshold alone.
  const std::vector<double> none{NAN, -INFINITY};
  std::tie(lo, hi) = padded_curve_limits(none.data(), none.size(), 2.0);
  EXPECT_EQ(lo, 2.0 - 1e-4);
  EXPECT_EQ(hi, 2.0 + 1e-4);
}

TEST(StepCurve, ExtentIsNanAsSoonAsOnePointIs) {
  const std::vector<double> curve{1.0, -2.0, 4.0};
  // The extent is max minus min: 4 - (-2) = 6.
  EXPECT_EQ(curve_extent(curve.data(), curve.size()), 6.0);
  const std::vector<double> with_nan{1.0, NAN, 4.0};
  EXPECT_TRUE(std::isnan(curve_extent(with_nan.data(), with_nan.size())));
}

}  // namespace
}  // namespace velto
