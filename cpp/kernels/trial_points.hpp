// The per-trial arithmetic of the score-against-count Pareto plot: the trials' two objectives
// oriented for the front, the axis spans of the trials that take part, and the points of a group
// of trials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/pareto_front.hpp"

namespace velto {

// The front of `score` (larger is better for sign > 0, smaller for sign < 0) against `count`
// (smaller is better): pareto_split of gain = sign * score and size = -count over `order`, a
// permutation of [0, n) that sorts the counts ascending. Throws std::invalid_argument as
// pareto_split does.
ParetoSplit score_count_front(const double* score, const double* count, std::size_t n, double sign,
                              const std::int64_t* order);

// Largest minus smallest of `v` over the trials of the front and the rest (NaN trials take no
// part); -infinity when both are empty.
double trial_span(const double* v, const ParetoSplit& split);

// v[t] for each trial t of `trials`, in order, written to `out` (trials.size() values).
void gather_trials(const double* v, const std::vector<std::int64_t>& trials, double* out);

}  // namespace velto
