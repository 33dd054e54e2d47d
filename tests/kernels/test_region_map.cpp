/*
 * Checks paint_region_map against a mask-painting reference. Each region paints the grid points
 * whose first coordinate lies in its first interval and whose second lies in its second, with
 * later regions painted over earlier ones. The image is shown as one display row per
 * second-feature value, highest first. paint() wraps the call over vectors and can hand back the
 * per-region labels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/region_map.hpp"

namespace velto {
namespace {

// Reference: the (n1, n2) image painted with masks, then transposed and flipped.
std::vector<double> naive_display(const std::vector<double>& x1, const std::vector<double>& x2,
                                  const std::vector<MapRegion>& regions, double background) {
  // img is indexed [i * n2 + j] by x1 and x2 position. Regions are painted in list order, so where
  // they overlap the last one wins.
  const std::size_t n1 = x1.size(), n2 = x2.size();
  std::vector<double> img(n1 * n2, background);
  for (const MapRegion& r : regions) {
    for (std::size_t i = 0; i < n1; ++i) {
      for (std::size_t j = 0; j < n2; ++j) {
        if (r.first.contains(x1[i]) && r.second.contains(x2[j])) img[i * n2 + j] = r.colour;
      }
    }
  }
  // Display row r shows x2 position n2 - 1 - r and column c shows x1 position c, so the display is
  // n2 rows of n1 with the largest x2 position on top.
  std::vector<double> display(n1 * n2);
  for (std::size_t r = 0; r < n2; ++r) {
    for (std::size_t c = 0; c < n1; ++c) display[r * n1 + c] = img[c * n2 + (n2 - 1 - r)];
  }
  return display;
}

std::vector<double> paint(const std::vector<double>& x1, const std::vector<double>& x2,
                          const std::vector<MapRegion>& regions, double background,
                          std::vector<MapLabel>* labels = nullptr) {
  // Filled with 7.0, which no region or background here uses, so any cell the kernel leaves
  // unwritten shows up as a mismatch.
  std::vector<double> display(x1.size() * x2.size(), 7.0);
  auto l = paint_region_map(x1.data(), x1.size(), x2.data(), x2.size(), regions, background,
                            display.data());
  if (labels != nullptr) *labels = l;
  return display;
}

TEST(RegionMap, DisplayRowsRunFromTheTopOfTheSecondFeature) {
  const std::vector<double> x1{0, 1, 2};
  const std::vector<double> x2{0, 10};
  // Region covering x1 in [1, 2] and x2 = 10 only (the top row of the display).
  const std::vector<MapRegion> regions{{{1, 2, true}, {5, 10, true}, 3}};
  const std::vector<double> expected{-1, 3,  3,    // x2 = 10
                                     -1, -1, -1};  // x2 = 0
  EXPECT_EQ(paint(x1, x2, regions, -1), expected);
}

TEST(RegionMap, AgreesWithMaskPaintingIncludingOverlapsAndNanGrids) {
  std::vector<double> x1(37), x2(23);
  for (std::size_t i = 0; i < x1.size(); ++i) x1[i] = 0.25 * static_cast<double>(i);
  for (std::size_t j = 0; j < x2.size(); ++j) x2[j] = -5.0 + 0.5 * static_cast<double>(j);
  // The x1 step is 0.25 and x2 runs from -5 to 6 in steps of 0.5. The regions overlap, and they
  // include a reversed x1 interval (5 to 1), one that holds only x1 = 3, and one that holds no x1
  // grid point at all.
  const std::vector<MapRegion> regions{
      {{0, 4, false}, {-5, 0, false}, 1},     {{2, 9, true}, {-2, 6, true}, 2},
      {{3, 3.1, false}, {-10, 10, false}, 3}, {{8.5, 9, true}, {5.5, 6, true}, 4},
      {{5, 1, true}, {0, 1, true}, 5},        {{1.1, 1.2, false}, {0, 1, true}, 1}};
  for (double background : {-1.0, 0.0}) {
    EXPECT_EQ(paint(x1, x2, regions, background), naive_display(x1, x2, regions, background));
  }
  std::vector<double> nan_grid = x1;
  // Both sides test the NaN grid value through the same contains.
  nan_grid[5] = kNan;
  EXPECT_EQ(paint(nan_grid, x2, regions, -1), naive_display(nan_grid, x2, regions, -1));
}

TEST(RegionMap, LabelsAreMeanGridPositions) {
  const std::vector<double> x1{0, 1, 2, 3, 4};
  const std::vector<double> x2{0, 1, 2, 3};
  std::vector<MapLabel> labels;
  // The third member of an interval decides whether its upper bound is included: [1, 3] holds x1
  // positions 1, 2 and 3, and [0, 2) holds x2 positions 0 and 1.
  paint(x1, x2, {{{1, 3, true}, {0, 2, false}, 1}, {{1.2, 1.4, false}, {0, 3, true}, 2}}, -1,
        &labels);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].mean1, 2.0);           // positions 1, 2, 3
  EXPECT_EQ(labels[0].mean2, 0.5);           // positions 0, 1
  EXPECT_TRUE(std::isnan(labels[1].mean1));  // no grid point in [1.2, 1.4)
  EXPECT_EQ(labels[1].count1, 0);
  EXPECT_EQ(labels[1].mean2, 1.5);
}

}  // namespace
}  // namespace velto
