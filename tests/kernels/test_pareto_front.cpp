// The one-sweep Pareto front against the literal pairwise scan, and the label crowding test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/pareto_front.hpp"

namespace velto {
namespace {

// The pairwise scan: i leaves the front at the first j at least as good in both objectives and
// strictly better in one. NaN trials are set aside first.
std::vector<char> pairwise_front(const std::vector<double>& gain, const std::vector<double>& size) {
  const std::size_t n = gain.size();
  std::vector<char> front(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(gain[i]) || std::isnan(size[i])) {
      front[i] = 0;
      continue;
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (std::isnan(gain[j]) || std::isnan(size[j])) continue;
      if (gain[j] >= gain[i] && size[j] >= size[i] && (gain[j] > gain[i] || size[j] > size[i])) {
        front[i] = 0;
        break;
      }
    }
  }
  return front;
}

// What the sweep must return for `order`: front and rest in that order, NaN trials dropped.
ParetoSplit expected_split(const std::vector<double>& gain, const std::vector<double>& size,
                           const std::vector<std::int64_t>& order) {
  const std::vector<char> front = pairwise_front(gain, size);
  ParetoSplit out;
  for (std::int64_t t : order) {
    if (std::isnan(gain[t]) || std::isnan(size[t])) continue;
    (front[t] ? out.front : out.rest).push_back(t);
  }
  return out;
}

std::string describe_points(const std::vector<double>& gain, const std::vector<double>& size) {
  std::ostringstream out;
  for (std::size_t i = 0; i < gain.size(); ++i) out << " (" << gain[i] << ", " << size[i] << ")";
  return out.str();
}

// Counts ascending; among equal counts by trial number, or reversed.
std::vector<std::int64_t> count_order(const std::vector<double>& size, bool reverse_ties) {
  std::vector<std::int64_t> order(size.size());
  std::iota(order.begin(), order.end(), std::int64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    if (std::isnan(size[a]) || std::isnan(size[b]))
      return !std::isnan(size[a]) && std::isnan(size[b]);
    if (size[a] != size[b]) return size[a] > size[b];
    return reverse_ties ? a > b : false;
  });
  return order;
}

// Few distinct values, so that ties, duplicates and both zeros are common; both signs.
std::vector<double> draw(std::mt19937_64& gen, std::size_t n, bool with_nan) {
  static const double values[] = {-2.5, -1.0, -0.0, 0.0, 0.5, 1.0, 3.0};
  std::uniform_int_distribution<int> pick(0, 6);
  std::uniform_int_distribution<int> nan_pick(0, 9);
  std::vector<double> out(n);
  for (auto& v : out) v = (with_nan && nan_pick(gen) == 0) ? kNan : values[pick(gen)];
  return out;
}

TEST(ParetoSplit, EqualsThePairwiseScanOnRandomSmallInputs) {
  std::mt19937_64 gen(20240611);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = static_cast<std::size_t>(round % 13);
    const bool with_nan = round % 3 == 0;
    const std::vector<double> gain = draw(gen, n, with_nan);
    const std::vector<double> size = draw(gen, n, with_nan);
    for (bool reverse_ties : {false, true}) {
      const std::vector<std::int64_t> order = count_order(size, reverse_ties);
      const ParetoSplit got = pareto_split(gain.data(), size.data(), n, order.data());
      const ParetoSplit want = expected_split(gain, size, order);
      ASSERT_EQ(got.front, want.front)
          << describe_points(gain, size) << " reverse ties " << reverse_ties;
      ASSERT_EQ(got.rest, want.rest)
          << describe_points(gain, size) << " reverse ties " << reverse_ties;
    }
    const ParetoSplit own = pareto_split(gain.data(), size.data(), n);
    ASSERT_EQ(own.front, expected_split(gain, size, count_order(size, false)).front)
        << describe_points(gain, size);
  }
}

TEST(ParetoSplit, KnownFrontInCountOrder) {
  // Scores (0.9, 0.8, 0.95, 0.85), counts (5, 2, 8, 6): trial 3 is dominated by trial 0.
  const std::vector<double> gain = {0.9, 0.8, 0.95, 0.85};
  const std::vector<double> size = {-5, -2, -8, -6};
  const ParetoSplit out = pareto_split(gain.data(), size.data(), 4);
  EXPECT_EQ(out.front, (std::vector<std::int64_t>{1, 0, 2}));
  EXPECT_EQ(out.rest, (std::vector<std::int64_t>{3}));
}

TEST(ParetoSplit, DuplicatesStayOrLeaveTogetherAndZerosAreEqual) {
  // Trials 0 and 1 are duplicates on the front; 2 and 3 are dominated duplicates; trial 4 ties
  // trial 0 through -0.0 == 0.0 in both objectives, so it is a duplicate too.
  const std::vector<double> gain = {0.0, 0.0, -1.0, -1.0, -0.0, 2.0};
  const std::vector<double> size = {-1.0, -1.0, -3.0, -3.0, -1.0, -4.0};
  const ParetoSplit out = pareto_split(gain.data(), size.data(), gain.size());
  EXPECT_EQ(out.front, (std::vector<std::int64_t>{0, 1, 4, 5}));
  EXPECT_EQ(out.rest, (std::vector<std::int64_t>{2, 3}));
}

TEST(ParetoSplit, EmptySingleAndAllNaN) {
  EXPECT_TRUE(pareto_split(nullptr, nullptr, 0).front.empty());
  const double one_gain = -0.0, one_size = 7.0;
  EXPECT_EQ(pareto_split(&one_gain, &one_size, 1).front, (std::vector<std::int64_t>{0}));
  const std::vector<double> gain = {kNan, 1.0};
  const std::vector<double> size = {1.0, kNan};
  const ParetoSplit out = pareto_split(gain.data(), size.data(), 2);
  EXPECT_TRUE(out.front.empty());
  EXPECT_TRUE(out.rest.empty());
}

TEST(ParetoSplit, RejectsAnOrderThatIsNotACountOrderOrNotAPermutation) {
  const std::vector<double> gain = {1.0, 2.0, 3.0};
  const std::vector<double> size = {-1.0, -2.0, -3.0};
  const std::vector<std::vector<std::int64_t>> bad = {
      {1, 0, 2},   // counts 2, 1, 3: not ascending
      {0, 0, 2},   // repeats a trial
      {0, 1, 3},   // out of range
      {-1, 1, 2},  // negative
  };
  for (const auto& order : bad) {
    EXPECT_THROW(pareto_split(gain.data(), size.data(), 3, order.data()), std::invalid_argument)
        << order[0] << " " << order[1] << " " << order[2];
  }
}

TEST(CrowdedLabels, CloseEarlierPointsMoveALabelAndTheFirstNeverMoves) {
  // Distances to the first point: 0.03 + 0.02 (close), then 0.5 + 0.5 from both (far).
  const std::vector<double> x = {0.0, 0.03, 0.5};
  const std::vector<double> y = {0.0, 0.2, 5.0};
  EXPECT_EQ(crowded_labels(x.data(), y.data(), 3, 1.0, 10.0, 0.08), (std::vector<char>{0, 1, 0}));
  // Exactly at the limit is not close.
  const std::vector<double> edge_x = {0.0, 0.08};
  const std::vector<double> edge_y = {0.0, 0.0};
  EXPECT_EQ(crowded_labels(edge_x.data(), edge_y.data(), 2, 1.0, 1.0, 0.08),
            (std::vector<char>{0, 0}));
}

TEST(CrowdedLabels, ZeroAndNegativeRanges) {
  const std::vector<double> x = {1.0, 1.0};
  const std::vector<double> y = {2.0, 2.0};
  // 0/0 is NaN on both axes: never close, even for duplicates.
  EXPECT_EQ(crowded_labels(x.data(), y.data(), 2, 0.0, 0.0, 0.08), (std::vector<char>{0, 0}));
  // A negative range makes that axis's share negative, so far points count as close.
  const std::vector<double> far_x = {0.0, 10.0};
  EXPECT_EQ(crowded_labels(far_x.data(), y.data(), 2, -1.0, 1.0, 0.08), (std::vector<char>{0, 1}));
}

}  // namespace
}  // namespace velto
