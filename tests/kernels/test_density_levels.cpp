/*
 * Checks level_crossings on small density grids. top is the position of the largest point, taking
 * the first of equal ones and treating a NaN as the top. all_below marks a non-empty grid whose
 * points all lie under the level. on_level lists the points equal to the level, and brackets lists
 * each position i where points i and i + 1 lie strictly on opposite sides. round5 rounds to five
 * decimal places.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ieee_constants.hpp"
#include "kernels/density_levels.hpp"

namespace velto {
namespace {

struct LevelCase {
  const char* name;
  std::vector<double> density;
  double level;
  bool all_below;
  std::size_t top;
  std::vector<std::size_t> on_level;
  std::vector<std::size_t> brackets;
};

TEST(DensityLevels, CrossingsOfKnownCurves) {
  const std::vector<LevelCase> cases{
      {"one peak", {0, 2, 0}, 1, false, 1, {}, {0, 1}},
      {"two peaks", {0, 2, 0, 3, 0}, 1, false, 3, {}, {0, 1, 2, 3}},
      {"touching the level is no bracket", {0, 1, 3, 1, 0}, 1, false, 2, {1, 3}, {}},
      {"level above every point", {0.1, 0.3, 0.2}, 1, true, 1, {}, {}},
      {"first of equal tops", {0, 2, 2, 0}, 1, false, 1, {}, {0, 2}},
      {"NaN is the top and crosses nothing", {0.1, kNan, 5}, 1, false, 1, {}, {}},
      {"no grid", {}, 1, false, 0, {}, {}},
  };
  for (const auto& c : cases) {
    // brackets hold the left position of each crossing segment. In {0, 2, 0}, segments 0-1 and 1-2
    // cross level 1, giving {0, 1}. A point equal to the level ends no bracket.
    const LevelCrossings got = level_crossings(c.density.data(), c.density.size(), c.level);
    EXPECT_EQ(got.all_below, c.all_below) << c.name;
    EXPECT_EQ(got.top, c.top) << c.name;
    EXPECT_EQ(got.on_level, c.on_level) << c.name;
    EXPECT_EQ(got.brackets, c.brackets) << c.name;
  }
}

TEST(DensityLevels, RoundingToFiveDecimalsIsAbsolute) {
  EXPECT_EQ(round5(0.123454), 0.12345);
  EXPECT_EQ(round5(0.123456), 0.12346);
  // Below 5e-6 every level rounds to zero.
  EXPECT_EQ(round5(4.9e-6), 0.0);
  // Both levels round to 0, so two different small levels become equal.
  EXPECT_EQ(round5(1e-7), round5(3e-6));
}

}  // namespace
}  // namespace velto
