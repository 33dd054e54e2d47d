// The Pareto plot's per-trial arithmetic: the oriented front, the axis spans and the gathered
// points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/trial_points.hpp"

namespace velto {
namespace {

// One orientation of the score, with the trials expected on the front and in the rest, each listed
// in count order.
struct FrontCase {
  const char* name;
  double sign;
  std::vector<std::int64_t> front;
  std::vector<std::int64_t> rest;
};

// Scores (0.9, 0.8, 0.95, 0.85, NaN), counts (5, 2, 8, 6, 1), in count order 4, 1, 0, 3, 2.
TEST(ScoreCountFront, OrientsTheScoreBySignAndTheCountDownward) {
  const std::vector<double> score = {0.9, 0.8, 0.95, 0.85, kNan};
  const std::vector<double> count = {5, 2, 8, 6, 1};
  // Trials by ascending count: 1, 2, 5, 6, 8.
  const std::vector<std::int64_t> order = {4, 1, 0, 3, 2};
  // With sign 1, trial 3 (0.85 at count 6) is beaten by trial 0 (0.9 at count 5). With sign -1,
  // trial 1 has both the lowest score and the lowest count and beats all. Trial 4's NaN keeps it
  // out of both lists, and sign 0.5 orders scores as sign 1 does.
  const std::vector<FrontCase> cases = {
      {"larger is better", 1.0, {1, 0, 2}, {3}},
      {"smaller is better", -1.0, {1}, {0, 3, 2}},
      {"scaled sign", 0.5, {1, 0, 2}, {3}},
  };
  for (const FrontCase& c : cases) {
    const ParetoSplit got =
        score_count_front(score.data(), count.data(), score.size(), c.sign, order.data());
    EXPECT_EQ(got.front, c.front) << c.name;
    EXPECT_EQ(got.rest, c.rest) << c.name;
  }
}

TEST(ScoreCountFront, EqualsTheSplitOfTheOrientedObjectives) {
  // Zero scores and counts of both signs: sign * score and -count as the module computed them.
  const std::vector<double> score = {0.0, -0.0, 1.5, -2.0, 1.5, kNan};
  // Counts 0 and -0.0 tie, as do the two 3s, so the order must settle those ties.
  const std::vector<double> count = {3, 3, 0, -0.0, 7, 2};
  const std::vector<std::int64_t> order = {3, 2, 5, 0, 1, 4};
  for (double sign : {1.0, -1.0, -3.0}) {
    std::vector<double> gain, size;
    for (std::size_t i = 0; i < score.size(); ++i) {
      gain.push_back(sign * score[i]);
      size.push_back(-count[i]);
    }
    // The reference is pareto_split on the two oriented columns with the same order; front and
    // rest must match exactly, including where 0.0, -0.0 and NaN fall.
    const ParetoSplit want = pareto_split(gain.data(), size.data(), gain.size(), order.data());
    const ParetoSplit got =
        score_count_front(score.data(), count.data(), score.size(), sign, order.data());
    EXPECT_EQ(got.front, want.front) << sign;
    EXPECT_EQ(got.rest, want.rest) << sign;
  }
}

TEST(ScoreCountFront, RejectsAnOrderThatDoesNotSortTheCounts) {
  const std::vector<double> score = {1.0, 2.0};
  const std::vector<double> count = {2.0, 1.0};
  // Counts 2 then 1 fall along this order, which must list counts ascending, so the call throws.
  const std::vector<std::int64_t> order = {0, 1};
  EXPECT_THROW(score_count_front(score.data(), count.data(), 2, 1.0, order.data()),
               std::invalid_argument);
}

TEST(TrialSpan, CoversTheFrontAndTheRestOnly) {
  // Trial 3 (the largest value) takes part in neither group: a NaN trial.
  const std::vector<double> v = {4.0, -1.5, 2.0, 100.0};
  ParetoSplit split;
  split.front = {2, 0};
  split.rest = {1};
  // Largest minus smallest over front and rest: 4 - (-1.5) = 5.5. Without the rest it is 4 - 2 =
  // 2, and an empty split gives -inf.
  EXPECT_EQ(trial_span(v.data(), split), 5.5);
  split.rest.clear();
  EXPECT_EQ(trial_span(v.data(), split), 2.0);
  EXPECT_EQ(trial_span(v.data(), ParetoSplit{}), -kInf);
}

TEST(GatherTrials, CopiesTheValuesOfTheTrialsInTheirOrder) {
  const std::vector<double> v = {0.5, -0.0, kInf, 3.0};
  std::vector<double> out(3, 9.0);
  // Indices may repeat and come in any order; out[j] becomes v[trials[j]], so every preset 9.0 is
  // overwritten and -0.0 keeps its sign.
  gather_trials(v.data(), {3, 1, 3}, out.data());
  EXPECT_EQ(out, (std::vector<double>{3.0, -0.0, 3.0}));
  EXPECT_TRUE(std::signbit(out[1]));
}

}  // namespace
}  // namespace velto
