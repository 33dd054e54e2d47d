#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/histogram_bins.hpp"
#include "sample_columns.hpp"

namespace velto {
namespace {

struct HistogramCase {
  const char* name;
  std::vector<double> values;
  std::vector<double> edges;
  bool last_closed;
  std::vector<std::int32_t> expected;
};

TEST(HistogramBinIds, HalfOpenBinsWithClosedLastBin) {
  const std::vector<HistogramCase> cases{
      {"interior edge goes up", {0.0, 1.0, 2.0, 3.0}, {0.0, 1.0, 2.0, 3.0}, true, {0, 1, 2, 2}},
      {"open last bin drops its top", {0.0, 3.0}, {0.0, 1.5, 3.0}, false, {0, -1}},
      {"outside and NaN", {-1.0, kNan, 4.0, 0.5}, {0.0, 1.0, 3.0}, true, {-1, -1, -1, 0}},
      {"single bin", {5.0, 5.0}, {4.5, 5.5}, false, {0, 0}},
      // Uneven edges: the guess from the mean width is corrected by the real edges.
      {"uneven edges",
       {0.5, 1.0, 8.9, 9.0, 9.5, 10.0},
       {0.0, 1.0, 9.0, 9.5, 10.0},
       true,
       {0, 1, 1, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    const StridedView<double> view(c.values.data(), static_cast<std::ptrdiff_t>(c.values.size()));
    EXPECT_EQ(histogram_bin_ids(view, c.edges, c.last_closed), c.expected) << c.name;
  }
}

// A range of a few subnormals makes k / (last - first) overflow to infinity; the guessed bin must
// not come from converting an infinite or NaN offset to an integer.
TEST(HistogramBinIds, SubnormalRange) {
  const double t = 1e-310;
  const std::vector<double> values{0.0, t, 2 * t, 3 * t, 2.5 * t};
  const StridedView<double> view(values.data(), static_cast<std::ptrdiff_t>(values.size()));
  EXPECT_EQ(histogram_bin_ids(view, {0.0, t, 2 * t, 3 * t}, true),
            (std::vector<std::int32_t>{0, 1, 2, 2, 2}));
}

TEST(HistogramBinIds, SameIdsForEveryThreadCount) {
  const std::vector<double> v = samples::awkward_column(3000);
  const StridedView<double> view(v.data(), static_cast<std::ptrdiff_t>(v.size()));
  const std::vector<double> edges{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<std::int32_t> one = histogram_bin_ids(view, edges, true, 1);
  for (unsigned threads : {2u, 5u, 16u}) {
    EXPECT_EQ(histogram_bin_ids(view, edges, true, threads), one) << threads;
  }
}

TEST(StrictlyIncreasing, RejectsRepeatsAndNan) {
  EXPECT_TRUE(strictly_increasing({0.0, 1.0, 2.0}));
  EXPECT_FALSE(strictly_increasing({0.0, 1.0, 1.0}));
  EXPECT_FALSE(strictly_increasing({0.0, kNan, 2.0}));
}

}  // namespace
}  // namespace velto
