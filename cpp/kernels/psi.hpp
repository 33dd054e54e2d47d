// Population stability index of two samples, and the ranking of features by it.
//
// Non-finite values are dropped from both samples first. The inner edges are the distinct linear
// quantiles (numpy's default method) of the reference sample at k / 10, k = 1 .. 9; the bins are
// right-closed: (-inf, e0], (e0, e1], ..., (e_last, inf), two bins for a constant reference.
// Each bin's share is its count over the sample size, floored at 1e-4 so that an empty bin has a
// finite logarithm; PSI = sum over the bins, in ascending order, of (pa - pe) * ln(pa / pe).
// An empty sample (after dropping) gives NaN.
#pragma once

#include <cstddef>
#include <vector>

#include "strided.hpp"

namespace velto {

inline constexpr double kPsiShareFloor = 1e-4;

// np.quantile(values, level) with the "linear" method for finite values. Reorders `values` (a
// partial sort); `values` must not be empty.
double linear_quantile(std::vector<double>& values, double level);

// np.unique(np.quantile(values, [k / 10 for k = 1 .. 9])): the inner edges. Reorders `values`.
std::vector<double> decile_edges(std::vector<double>& values);

double population_stability_index(StridedView<double> expected, StridedView<double> actual);

// Positions of `values` by descending value, equal values in position order, NaN after every
// number (in position order); at most `limit` of them.
std::vector<std::size_t> rank_descending(const std::vector<double>& values, std::size_t limit);

}  // namespace velto
