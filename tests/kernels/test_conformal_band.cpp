/*
 * Checks the conformal band kernels against hand-worked values and per-row reference loops.
 * residuals and conformity_scores fill a caller's buffer and return how many results are not
 * finite. band_bounds widens pred plus each quantile prediction by a correction. check_band counts
 * covered rows, lists the uncovered ones in ascending order and writes band widths, and
 * reference_rows picks rows using the uncovered list and the widths. Several tests size their
 * inputs from kRowsPerThread so the work spans more than one chunk, and the threaded results must
 * match a single-pass answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/conformal_band.hpp"
#include "sample_columns.hpp"

namespace velto {
namespace {

using samples::view;

// The score is max(lower - r, r - upper) for residual r = y - pred, so it is positive outside the
// band and negative inside. A NaN anywhere in a row gives NaN, as numpy's maximum does, rather
// than the other side's value.
TEST(ConformityScores, DistanceOutsideTheQuantileBandWithNumpysNaNRule) {
  const std::vector<double> y{5.0, 0.0, 2.0, kNan, 1.0};
  const std::vector<std::int64_t> pred{1, 1, 1, 1, 1};
  const std::vector<double> lower{-1.0, -0.5, -1.0, 0.0, kNan};
  const std::vector<double> upper{1.0, 0.5, 2.0, 0.0, 0.0};
  std::vector<double> s(5);
  // The returned 2 counts the NaN scores of rows 3 and 4.
  EXPECT_EQ(conformity_scores(view(y), view(pred), view(lower), view(upper), s.data()), 2u);
  EXPECT_EQ(s[0], 3.0);   // residual 4, 3 above the upper quantile
  EXPECT_EQ(s[1], 0.5);   // residual -1, 0.5 below the lower one
  // Row 2: r = 2 - 1 = 1, and max(-1 - 1, 1 - 2) = max(-2, -1) = -1.
  EXPECT_EQ(s[2], -1.0);  // residual 1 inside: the distance to the nearer edge, negative
  EXPECT_TRUE(std::isnan(s[3]));
  EXPECT_TRUE(std::isnan(s[4]));
}

TEST(ConformityScores, NonFiniteResidualsAndScoresAreCountedOverEveryChunk) {
  // Finite labels and predictions whose difference overflows, and quantile predictions that are
  // infinite or NaN, spread over several chunks.
  const std::size_t n = 3 * kRowsPerThread + 5;
  std::vector<double> y(n, 1.0), pred(n, 0.5), lower(n, -1.0), upper(n, 1.0);
  const double big = std::numeric_limits<double>::max();
  // Rows 0, kRowsPerThread and n - 1 fall in the first, second and last chunk. big - (-big)
  // overflows to +inf although both inputs are finite.
  for (const std::size_t i : {std::size_t{0}, kRowsPerThread, n - 1}) {
    y[i] = big;
    pred[i] = -big;
  }
  upper[7] = -kInf;
  lower[2 * kRowsPerThread + 1] = kNan;
  std::vector<double> out(n);
  EXPECT_EQ(residuals(view(y), view(pred), out.data()), 3u);
  EXPECT_EQ(out[kRowsPerThread], kInf);
  EXPECT_EQ(out[1], 0.5);
  // 5 = the three overflowed rows, plus row 7 (0.5 - (-inf) is +inf), plus the row whose lower
  // quantile is NaN.
  EXPECT_EQ(conformity_scores(view(y), view(pred), view(lower), view(upper), out.data()), 5u);
  EXPECT_EQ(out[7], kInf);
  EXPECT_TRUE(std::isnan(out[2 * kRowsPerThread + 1]));
  // -1 - (-inf) and NaN - 1; nothing once both are finite again.
  EXPECT_EQ(residuals(view(lower), view(upper), out.data()), 2u);
  upper[7] = 1.0;
  lower[2 * kRowsPerThread + 1] = 0.0;
  // With both rows finite again the count is zero, so the previous call's count does not carry
  // into this one.
  EXPECT_EQ(residuals(view(lower), view(upper), out.data()), 0u);
}

TEST(BandBounds, AddTheQuantileBeforeTheCorrection) {
  // (pred + upper) + q differs from pred + (upper + q) for these values.
  const std::vector<double> pred{0.1};
  const std::vector<double> lower{0.2};
  const std::vector<double> upper{0.2};
  std::vector<double> low(1), up(1);
  // The correction 0.3 is added to pred + upper and subtracted from pred + lower.
  band_bounds(view(pred), view(lower), view(upper), 0.3, low.data(), up.data());
  EXPECT_EQ(up[0], (0.1 + 0.2) + 0.3);
  EXPECT_NE(up[0], 0.1 + (0.2 + 0.3));
  // The lower bound keeps the same order: pred plus the quantile first, then the correction.
  EXPECT_EQ(low[0], (0.1 + 0.2) - 0.3);
}

// Rows 0 and 1 sit exactly on an edge and count as covered. Row 2 has low 3 above up 1, row 3 a
// NaN label, row 4 a NaN lower edge and row 5 a label above the band, so these four are uncovered.
TEST(CheckBand, EdgesCoverInvertedAndNaNDoNot) {
  const std::vector<double> low{0.0, 0.0, 3.0, 0.0, kNan, 0.0};
  const std::vector<double> up{1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  const std::vector<double> y{0.0, 1.0, 2.0, kNan, 0.5, 1.5};
  std::vector<double> width(6);
  const BandCheck c = check_band(view(low), view(up), view(y), width.data(), true);
  EXPECT_EQ(c.covered, 2u);
  EXPECT_EQ(c.uncovered, (std::vector<Index>{2, 3, 4, 5}));
  EXPECT_EQ(width[2], 0.0);  // inverted band
  // A NaN edge gives a NaN width, while the inverted band (3 to 1) has width 0 rather than -2.
  EXPECT_TRUE(std::isnan(width[4]));
  EXPECT_EQ(width[0], 1.0);
}

TEST(CheckBand, ThreadedEqualsOneChunk) {
  // Enough rows for several threads; the uncovered rows come back in ascending order.
  const std::size_t n = 5 * kRowsPerThread + 17;
  std::mt19937_64 gen(3);
  std::normal_distribution<double> normal;
  std::vector<double> low(n), up(n);
  std::vector<std::int32_t> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    low[i] = normal(gen);
    // Adding 2 * normal(gen) puts up below low in roughly half the rows, so inverted bands are
    // mixed in.
    up[i] = low[i] + 2.0 * normal(gen);
    // The labels are int32, so this call checks an integer label column against double edges.
    y[i] = static_cast<std::int32_t>(std::lround(normal(gen)));
  }
  std::vector<double> width(n);
  const BandCheck c = check_band(view(low), view(up), view(y), width.data(), true);
  std::size_t covered = 0;
  std::vector<Index> missed;
  for (std::size_t i = 0; i < n; ++i) {
    // Reference rule: a row is covered when low <= y <= up, with both edges inclusive. No NaN
    // occurs in this data.
    const bool in = low[i] <= y[i] && y[i] <= up[i];
    covered += in;
    if (!in) missed.push_back(static_cast<Index>(i));
    // Every width must equal band_width bit for bit, whichever thread wrote it.
    ASSERT_EQ(width[i], band_width(low[i], up[i]));
  }
  EXPECT_EQ(c.covered, covered);
  EXPECT_EQ(c.uncovered, missed);
}

TEST(CheckBand, ArraysOfDifferentLengthAreRefused) {
  const std::vector<double> a{0.0, 1.0};
  const std::vector<double> b{0.0};
  // Inputs of lengths 2 and 1 throw std::invalid_argument, in check_band and residuals alike.
  EXPECT_THROW(check_band(view(a), view(b), view(a), nullptr, false), std::invalid_argument);
  std::vector<double> out(2);
  EXPECT_THROW(residuals(view(a), view(b), out.data()), std::invalid_argument);
}

TEST(ReferenceRows, InsideRowsAndWideRows) {
  const std::vector<Index> uncovered{1, 3, 4};
  const std::vector<double> width{1.0, 5.0, 1.0, 2.0, kNan};
  // Rows 0 and 2 are not in the uncovered list and come back despite width 1. Uncovered rows 1 and
  // 3 come back because their widths 5 and 2 reach 2.0, so the bound is inclusive. Row 4's NaN
  // width keeps it out.
  EXPECT_EQ(reference_rows(5, view(uncovered), view(width), 2.0), (std::vector<Index>{0, 1, 2, 3}));
  const std::vector<Index> outside{5};
  // Row 5 lies outside the five rows, so std::out_of_range is thrown.
  EXPECT_THROW(reference_rows(5, view(outside), view(width), 2.0), std::out_of_range);
}

}  // namespace
}  // namespace velto
