/*
 * Checks fill_standard_normal, which fills a buffer with standard normal draws for a seed, bit for
 * bit against stored reference values. Also checks check_normal_scale, which refuses negative
 * scales with a fixed message. The draws are compared with EXPECT_EQ on doubles, so any change in
 * the arithmetic or order of the draws fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kernels/legacy_normal.hpp"

namespace velto {
namespace {

// numpy 2's `RandomState(seed).normal(0.0, 1.0, size=1001)`: the first five draws and the last
// three, written as hexadecimal floats so that the comparison is bit for bit.
struct Reference {
  std::uint32_t seed;
  double head[5];
  double tail[3];  // draws 998, 999, 1000
};

// The seeds include 0, small values and the largest uint32.
const Reference kReferences[] = {
    {0,
     {0x1.c398ef3e5cfa5p+0, 0x1.99c2cfacc8953p-2, 0x1.f51d25222c9abp-1, 0x1.1ed5969e3314ep+1,
      0x1.de1847cb13ddap+0},
     {-0x1.25c9d4b4a2077p+0, -0x1.6eb574c9b16b2p-2, 0x1.1ca723ee4cda9p-1}},
    {1,
     {0x1.9fd5190657c50p+0, -0x1.393822fb7d9adp-1, -0x1.0e6c872548fd2p-1, -0x1.12ae1255cb80cp+0,
      0x1.bb16b5735117dp-1},
     {0x1.6a5d0259eef59p-2, -0x1.7ee2458ea67ffp-3, -0x1.39d3e17ad5739p-3}},
    {3,
     {0x1.c9e38e3e13df2p+0, 0x1.befc703152c8ap-2, 0x1.8b40edd841de6p-4, -0x1.dd0ddb9948fd7p+0,
      -0x1.1c0ba72861dcdp-2},
     {0x1.8f598741bc92dp+0, -0x1.0193133ea0c92p-1, 0x1.1c1be18f94a4ap-5}},
    {4294967295u,
     {0x1.4bfc38c486d8ap-1, 0x1.56b192e507eeep-1, -0x1.149e836f192fdp+0, 0x1.23543dec5a0fcp-2,
      0x1.d27bf27c6aaafp-4},
     {-0x1.e0546b7384a1bp+0, 0x1.adea44c300e5dp-1, -0x1.6aad57c204043p-1}},
};

TEST(LegacyNormal, DrawsEqualNumpysLegacyGenerator) {
  for (const auto& ref : kReferences) {
    std::vector<double> z(1001);
    fill_standard_normal(ref.seed, z.data(), z.size());
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(z[i], ref.head[i]) << "seed " << ref.seed << ", draw " << i;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(z[998 + i], ref.tail[i]) << "seed " << ref.seed << ", draw " << 998 + i;
    }
  }
}

TEST(LegacyNormal, ScaledDrawIsZeroPlusScaleTimesTheStandardDraw) {
  // numpy: RandomState(0).normal(0.0, 0.03, size=(2, 2))[1, 1], the fourth draw.
  std::vector<double> z(4);
  fill_standard_normal(0, z.data(), z.size());
  // The loc-plus-scale-times-draw expression is written out so that its rounding matches the
  // stored value exactly.
  EXPECT_EQ(0.0 + 0.03 * z[3], 0x1.135c67a21c8efp-4);
}

TEST(LegacyNormal, ACountThatEndsOnACachedValueDoesNotShiftTheSequence) {
  // Draws come in pairs; an odd prefix must be a prefix of the longer sequence.
  std::vector<double> a(7);
  std::vector<double> b(10);
  fill_standard_normal(5, a.data(), a.size());
  fill_standard_normal(5, b.data(), b.size());
  // Two calls with the same seed must agree on the first seven draws, even though seven ends
  // partway through a pair.
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "draw " << i;
}

TEST(LegacyNormal, ScaleWithTheSignBitSetIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // -0.0 and -1e-300 are refused along with the ordinary negatives, and the message must be
  // exactly "scale < 0".
  for (double bad : {-1.0, -0.0, -1e-300, -std::numeric_limits<double>::infinity()}) {
    try {
      check_normal_scale(bad);
      ADD_FAILURE() << "scale " << bad << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "scale < 0");
    }
  }
  // Zero, tiny positives, infinity and both signs of NaN all pass.
  for (double good : {0.0, 1e-300, 2.5, std::numeric_limits<double>::infinity(), nan, -nan}) {
    EXPECT_NO_THROW(check_normal_scale(good)) << good;
  }
}

}  // namespace
}  // namespace velto
