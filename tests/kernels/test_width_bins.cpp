#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/width_bins.hpp"

namespace velto {
namespace {

// The bin of v by the definition: e[i] < v <= e[i + 1], bin 0 also v == e[0], the last bin
// every v above its lower edge.
int bin_by_definition(double v, const std::vector<double>& e) {
  const std::size_t last = e.size() - 2;
  for (std::size_t i = 0; i + 1 < e.size(); ++i) {
    if ((e[i] < v && (v <= e[i + 1] || i == last)) || (i == 0 && v == e[0])) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TEST(WidthBins, ExtremesIgnoreNaN) {
  const std::vector<double> v{kNan, 3.0, -1.0, kNan, 2.0};
  const auto e = nan_extremes(StridedView<double>(v.data(), 5));
  EXPECT_TRUE(e.any);
  EXPECT_EQ(e.lo, -1.0);
  EXPECT_EQ(e.hi, 3.0);
  const std::vector<double> none{kNan, kNan};
  EXPECT_FALSE(nan_extremes(StridedView<double>(none.data(), 2)).any);
}

TEST(WidthBins, EdgesOfAKnownRange) {
  EXPECT_EQ(float_bin_edges(0.0, 9.0, 3), (std::vector<double>{0.0, 3.0, 6.0, 9.0}));
  EXPECT_EQ(integer_bin_edges(0, 9, 3), (std::vector<double>{0.0, 3.0, 6.0, 9.0}));
  EXPECT_EQ(integer_bin_edges(-7, 3, 4), (std::vector<double>{-7.0, -4.5, -2.0, 0.5, 3.0}));
}

TEST(WidthBins, IntegerEdgesDoNotWrapNearTheInt64Range) {
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min() / 2;
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max() / 2 + 1000;
  const auto e = integer_bin_edges(lo, hi, 100);  // 100 * (hi - lo) is beyond 2^63
  EXPECT_TRUE(edges_finite_rising(e));
  EXPECT_EQ(e.front(), static_cast<double>(lo));
  EXPECT_DOUBLE_EQ(e.back(), static_cast<double>(hi));
}

TEST(WidthBins, UnsignedEdgesDoNotWrapNearTheUint64Range) {
  // numpy's uint64 product 3 * 2^63 wraps to 2^63 and its edges fall; exact products rise.
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(unsigned_bin_edges(0, top, 4),
            (std::vector<double>{0.0, 0x1p62, 0x1p63, 0x1.8p63, 0x1p64}));
  const auto e = unsigned_bin_edges(0, (std::uint64_t{1} << 63) + 5, 4);
  EXPECT_TRUE(edges_finite_rising(e));
  EXPECT_EQ(e[2], 0x1p62);
  EXPECT_EQ(unsigned_bin_edges(3, 9, 3), (std::vector<double>{3.0, 5.0, 7.0, 9.0}));
}

TEST(WidthBins, ProductsBeyondDoubleAreTakenInLongDouble) {
  // r = 1.5e308 is a double, 2 * r is not; every edge lies inside the range all the same.
  const auto e = float_bin_edges(0.0, 1.5e308, 4);
  EXPECT_TRUE(edges_finite_rising(e));
  EXPECT_EQ(e.front(), 0.0);
  EXPECT_EQ(e.back(), 1.5e308);
  EXPECT_EQ(e[2], 0.75e308);
  // Without an overflow the edges are double's own: lo + ((i * r) / bins).
  const auto plain = float_bin_edges(0.1, 0.7, 7);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i], 0.1 + ((static_cast<double>(i) * (0.7 - 0.1)) / 7.0));
  }
  // A range beyond double is left to the caller to refuse.
  EXPECT_FALSE(edges_finite_rising(float_bin_edges(-1e308, 1e308, 4)));
}

TEST(WidthBins, BinarySearchEqualsTheDefinition) {
  // Values on every edge, between edges, outside the range, NaN; a zero-width range too.
  const std::vector<std::vector<double>> edge_sets{float_bin_edges(0.0, 9.0, 3),
                                                   float_bin_edges(0.1, 0.7, 7),
                                                   float_bin_edges(2.0, 2.0, 4),
                                                   {-1.0, 0.0, 0.0, 0.0, 5.0}};
  for (const auto& e : edge_sets) {
    std::vector<double> v{kNan, -5.0, 100.0};
    for (double x : e) v.insert(v.end(), {x, std::nextafter(x, -1e9), std::nextafter(x, 1e9)});
    std::vector<std::int32_t> ids(v.size());
    edge_bins(StridedView<double>(v.data(), static_cast<std::ptrdiff_t>(v.size())), e, ids.data());
    for (std::size_t i = 0; i < v.size(); ++i) {
      EXPECT_EQ(ids[i], bin_by_definition(v[i], e)) << "value " << v[i];
    }
  }
}

TEST(WidthBins, ZeroRangePutsEveryRowInBinZero) {
  const std::vector<std::int64_t> v{4, 4, 4};
  std::vector<std::int32_t> ids(3);
  edge_bins(StridedView<std::int64_t>(v.data(), 3), integer_bin_edges(4, 4, 5), ids.data());
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 0, 0}));
}

TEST(WidthBins, TheLastBinHoldsTheLargestValueBeyondItsRoundedEdge) {
  // The largest value of a column whose computed last edge rounds below it, ties included.
  const std::vector<double> e{0.0, 1.0, 2.0};
  const std::vector<double> v{0.0, 2.0, std::nextafter(2.0, 3.0), std::nextafter(2.0, 3.0)};
  std::vector<std::int32_t> ids(v.size());
  edge_bins(StridedView<double>(v.data(), 4), e, ids.data());
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 1, 1, 1}));
  // One bin holds everything from its lower edge on.
  edge_bins(StridedView<double>(v.data(), 4), {0.0, 1.0}, ids.data());
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 0, 0, 0}));
}

TEST(WidthBins, FiniteRisingRejectsNaNInfiniteAndFallingEdges) {
  EXPECT_FALSE(edges_finite_rising(float_bin_edges(kNan, kNan, 2)));
  EXPECT_FALSE(edges_finite_rising({0.0, 2.0, 1.0}));
  EXPECT_FALSE(edges_finite_rising({0.0, 1.0, kInf}));
  EXPECT_TRUE(edges_finite_rising({0.0, 0.0, 1.0}));
  EXPECT_THROW(float_bin_edges(0.0, 1.0, 0), std::invalid_argument);
  std::vector<std::int32_t> ids(1);
  const std::vector<double> v{1.0};
  EXPECT_THROW(edge_bins(StridedView<double>(v.data(), 1), {0.0}, ids.data()),
               std::invalid_argument);
}

}  // namespace
}  // namespace velto
